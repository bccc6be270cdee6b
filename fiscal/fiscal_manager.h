// The tax-register link: settings, the fiscal journal (fiscal.db in the data
// folder, plain SQLite), sending sales and refunds, retries, device shifts.
#pragma once
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fiscal/azsmart.h"
#include "fiscal/mpos.h"
#include "fiscal/omnitech.h"
#include "sale/collaborators.h"
#include "store/sqlite.h"

namespace zp {

class DataStore;

// The client of the protocol that `fiscal_type` chooses.
using RegisterClient = std::variant<fiscal::MposClient, fiscal::AzSmartClient, fiscal::OmnitechClient>;

class FiscalManager : public FiscalLink {
 public:
  // Creates the journal's table and index when missing; raises when it cannot.
  FiscalManager(DataStore& store, const std::string& data_dir);

  Rec cfg() override;
  bool enabled(const Rec& cfg) override;
  bool own_receipt(const Rec& cfg) override;
  double vat(const Rec& cfg);
  static bool is_azs(const Rec& cfg);
  static bool is_mpos(const Rec& cfg);
  // The Mpos VAT type number; 6 when unset or not a whole number.
  static int64_t vtype(const Rec& cfg);
  RegisterClient client(const Rec& cfg);
  void flush_token() override;

  Conn _db() const;
  void _log(const std::string& sale_id, const std::string& kind, const std::string& status,
            const std::optional<Rec>& params = std::nullopt, const Rec& res = Rec::object(), const Rec& err = nullptr,
            const Rec& parent = nullptr, double total = 0.0);
  std::optional<Rec> doc_of(const std::string& sale_id, const std::string& kind = "");
  std::optional<Rec> parent_of(const std::string& sale_id);
  std::vector<Rec> pending() override;
  void mark_skip(const std::string& sale_id, double total) override;
  std::vector<Rec> recent(int limit = 30);
  bool skipped(const std::string& sale_id);
  // Takes failed rows (journal ids) off the unsent list; gives how many.
  int64_t discard(const std::vector<int64_t>& ids, const std::string& note = "silindi");
  // A sale written after a partial refund carries the old sale's document.
  void link(const std::string& new_sale_id, const std::string& parent_sale_id);

  Outcome send_sale(const Rec& sale, const Rec& cfg) override;
  Outcome send_refund(const std::string& refund_id, const Rec& parent_sale, const Rec& items, const Rec& cfg,
                      const std::string& cashier) override;
  Outcome retry(const Rec& rec, const Rec& cfg) override;
  Outcome _send(const std::string& sale_id, const std::string& kind, const Rec& params, const Rec& cfg,
                const Rec& parent = nullptr, double total = 0.0);

  Outcome open_shift(const Rec& cfg) override;
  Outcome close_shift(const Rec& cfg) override;
  Outcome test(const Rec& cfg) override;

  const std::string& path() const { return path_; }

  static constexpr const char* NOT_SENT = "Bu çek vergi kassasından keçməyib — qaytarma vergi kassasına göndərilmədi";

 private:
  // Holds one (sale id, kind) while it is being sent; a second sender waits.
  class Sending {
   public:
    Sending(FiscalManager& m, std::string key);
    ~Sending();

   private:
    FiscalManager& m_;
    std::string key_;
  };
  Rec fresh(const Rec& cfg) { return cfg.is_object() && !cfg.empty() ? cfg : this->cfg(); }
  Outcome build_refund(const std::string& refund_id, const Rec& parent_sale, const Rec& items, const Rec& cfg,
                       const std::string& cashier, const Rec& doc);
  Outcome refund_waiting(const std::string& refund_id, const Rec& rec, const Rec& cfg);
  // The refund's sum as the chosen protocol counts its lines.
  double refund_sum(const Rec& items, const Rec& cfg);
  bool sale_pending(const std::string& sale_id);

  DataStore& store_;
  std::string path_;
  std::mutex lock_;
  std::mutex token_mu_;
  std::vector<std::string> token_out_;
  std::mutex sending_mu_;
  std::condition_variable sending_cv_;
  std::set<std::string> sending_;
};

}  // namespace zp
