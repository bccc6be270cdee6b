// The Mpos register: its document data (lines with unit prices, payment
// parts) and its client. User name and password travel in every request.
#pragma once
#include <optional>
#include <string>

#include "core/rec.h"
#include "fiscal/register_http.h"

namespace zp::fiscal {

inline constexpr int MPOS_PORT = 5544;

// Register lines of fiscal sale lines; lines of quantity 0 or less are left out.
// Lines of VAT-free products carry `vtype_free` when given, else `vtype`.
Rec mpos_items(const Rec& items, int64_t vtype = 6, std::optional<int64_t> vtype_free = std::nullopt);
// The document sum of register lines (the journal's total; the device adds up itself).
double mpos_sum(const Rec& lines);
// The "sale" data of a fiscal sale record; `sum` gets the document sum.
Rec mpos_sale_data(const Rec& sale, int64_t vtype, std::optional<int64_t> vtype_free = std::nullopt,
                   double* sum = nullptr);
// The "moneyBack" data: lines already built, card and credit parts in manat.
Rec mpos_refund_data(const Rec& parent_long_id, const Rec& lines, double card, double credit, const std::string& cashier);

class MposClient {
 public:
  // Refuses an empty IP and a bad port.
  MposClient(const std::string& ip, const Rec& port = MPOS_PORT, const std::string& user = "kassir",
             const std::string& password = "", int timeout = TIMEOUT);

  const std::string& url() const { return url_; }
  Rec open_shift();
  Rec close_shift();
  DocResult document(const Rec& params, bool refund = false, bool retry_shift = true);
  // The most requests one document() makes, each bounded by the time-out:
  // the document, a shift to open, the document again.
  static constexpr int MOST_REQUESTS = 3;
  // Tries to open the shift; any answer of the device counts as connected.
  std::string test();

 private:
  // The answer object; a device error raises unless `raise_err` is false.
  Rec _post(const std::string& operation, const std::optional<Rec>& data = std::nullopt, bool raise_err = true);
  std::string url_, user_, password_;
  int timeout_;
  long status_ = 0;    // of the last answer
  std::string error_;  // the last answer's error text, "" when none
};

}  // namespace zp::fiscal
