// The tax-register link: settings, the fiscal journal (fiscal.db in the data
// folder, plain SQLite), sending sales and refunds, retries, device shifts.
// Before the register is asked for a document, the journal holds it as
// asking, on disk: a document whose answer was never stored (a power cut, a
// kill, a full disk, then a restart) stays among the unsent as possibly on
// the register and is never sent again by the till itself. A journal write
// that fails after the ask is kept in memory and written before any later
// journal work; a document the register accepted has its fiscal id in its
// own sale row first, and a restart links an asked document whose sale row
// holds it. An answer lost after the request went out leaves the document
// asking until an admin settles it. A record stored while the register is
// on is marked due in its own transaction; a due record without a journal
// row is unsent (the program stopped before it asked) only while the
// journal is the one written beside the database: both carry one identity,
// and a database that comes without its journal (restored on another PC,
// the journal lost) has every marked document listed to be checked.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "fiscal/azsmart.h"
#include "fiscal/mpos.h"
#include "fiscal/omnitech.h"
#include "platform/machine_id.h"
#include "sale/collaborators.h"
#include "store/sqlite.h"

namespace zp {

class DataStore;

// A journal outcome (the arguments of `_log` and the time of the call) that
// could not be written yet, and why.
struct KeptRow {
  std::string sale_id, kind, status;
  std::optional<Rec> params;
  Rec res, err, parent;
  double total;
  std::string at, why;
  bool answers_ask = false;  // the outcome of a send whose asking row is on disk
};

// The client of the protocol that `fiscal_type` chooses.
using RegisterClient = std::variant<fiscal::MposClient, fiscal::AzSmartClient, fiscal::OmnitechClient>;

class FiscalManager : public FiscalLink {
 public:
  // Creates the journal's table and index when missing; raises, naming the
  // file, when it cannot. `busy_ms`: how long a locked journal is waited for;
  // `timeout_s`: how long the register is waited for, to connect and to answer;
  // `pc_dir`: the computer's own folder, where the count of sends is kept;
  // `host`: the computer's name, which the journal's place names.
  FiscalManager(DataStore& store, const std::string& data_dir, int busy_ms = 10000, int timeout_s = fiscal::TIMEOUT,
                const std::string& pc_dir = platform::machine_dir(), const std::string& host = platform::computer_name());
  // Stops the sender of queued refunds after the one it is sending, and
  // joins it.
  ~FiscalManager() override;
  // The same stop, its wait bounded by the register's time-out; a Z whose
  // turn began (its mark may be on disk) is waited for first, as long as
  // its exchange may take. Without `wait` none (the document in hand then
  // stays asking, for an admin).
  void end(bool wait = true) override;
  // A close or an opening waiting for the documents out stops waiting and
  // takes no Z.
  void ending() override;
  void owed(bool begins) override;

  Rec cfg() override;
  bool enabled(const Rec& cfg) override;
  bool own_receipt(const Rec& cfg) override;
  double vat(const Rec& cfg);
  static bool is_azs(const Rec& cfg);
  static bool is_mpos(const Rec& cfg);
  // The Mpos VAT type number; 6 when unset or not a whole number.
  static int64_t vtype(const Rec& cfg);
  // The Mpos VAT type of VAT-free goods (`fiscal_vtype_free`); unset or not a
  // whole number: the same as `vtype`.
  static int64_t vtype_free(const Rec& cfg);
  RegisterClient client(const Rec& cfg);
  void flush_token() override;

  std::optional<Rec> doc_of(const std::string& sale_id, const std::string& kind = "");
  std::optional<Rec> parent_of(const std::string& sale_id);
  std::vector<Rec> pending() override;
  std::pair<size_t, size_t> waiting() override;
  void mark_skip(const std::string& sale_id, double total) override;
  std::string journal_warning(const std::string& sale_id) override;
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
  using FiscalLink::settle;
  std::string settle(const std::vector<SettleAsk>& asks, const std::string& who) override;
  std::string register_warning(const std::string& sale_id) override;

  Outcome open_shift(const Rec& cfg, bool z_owed) override;
  Outcome z_again(const Rec& cfg) override;
  using FiscalLink::close_shift;
  Outcome close_shift(const Rec& cfg, const std::function<void()>& mark) override;
  // Waits for the sales and refunds out at the register: as long as one of
  // them is answered within the longest exchange a document may take
  // (`doc_wait`), and never past Z_WAIT in all.
  bool before_z() override;
  // The longest exchange one document may take with the chosen protocol:
  // its most requests, each within the time-out, and a second to spare.
  std::chrono::seconds doc_wait(const Rec& cfg);
  // The most a close (or an opening's Z) waits for the documents out.
  static constexpr std::chrono::minutes Z_WAIT{5};
  Outcome test(const Rec& cfg) override;

  const std::string& path() const { return path_; }

  static constexpr const char* NOT_SENT = "Bu çek vergi kassasından keçməyib — qaytarma vergi kassasına göndərilmədi";
  // The sale went through the register, yet its journal row with the
  // register's document id is missing.
  static constexpr const char* NO_PARENT_DOC =
      "Satış çekinin vergi sənədi jurnalda tapılmadı — qaytarma vurulmamış çeklərdə qaldı";
  // An asked document whose answer was never stored.
  static constexpr const char* ASKED =
      "Çek vergi kassasına göndərilirdi, cavabı yazılmadı — vergi kassasında vurulmuş ola bilər, yoxlayın";
  // A due record with no journal row: it was stored, and the program stopped
  // before the register was asked.
  static constexpr const char* NOT_ASKED_YET =
      "Çek saxlanıldı, proqram onu vergi kassasına göndərmədən dayandı — yenidən göndərin";
  // A marked document of a database opened without the journal written
  // beside it: the register may hold it.
  static constexpr const char* RESTORED =
      "Baza öz vergi jurnalı olmadan açılıb (başqa kompüterdə bərpa olunub və ya jurnal itib) — çek vergi "
      "kassasında vurulmuş ola bilər, yoxlayın";
  // A document the earlier version sent whose answer it did not get (the
  // connection broke, the wait ran out, the answer could not be read).
  static constexpr const char* EARLIER_LOST =
      "Proqramın əvvəlki versiyası çeki vergi kassasına göndərib, cavabını ala bilməyib — çek vergi kassasında "
      "vurulmuş ola bilər, yoxlayın";
  // A document the earlier version kept as refused with the register's own
  // text: it kept the same for a document taken with a warning.
  static constexpr const char* EARLIER_ANSWERED =
      "Proqramın əvvəlki versiyası vergi kassasının cavabını imtina kimi saxlayıb, sənədin ID-lərini saxlamayıb — "
      "vergi kassası çeki xəbərdarlıqla qəbul etmiş ola bilər, yoxlayın";
  // An unsent or marked document of a data folder last written on another computer.
  static constexpr const char* MOVED =
      "Məlumat qovluğu başqa kompüterdən köçürülüb — çek o kompüterdən vergi kassasına göndərilmiş ola bilər, "
      "vergi kassasında yoxlayın";
  // The same of a data folder last written under another name of this
  // computer: renamed, or its disk cloned onto another one.
  static constexpr const char* RENAMED =
      "Kompüterin adı dəyişib (və ya diski başqa kompüterə köçürülüb) — çek vergi kassasına köhnə adla göndərilmiş "
      "ola bilər: vergi kassasında yoxlayın və burada təsdiqləyin";
  // The same of a data folder last written in another folder of this computer.
  static constexpr const char* FOLDER_MOVED =
      "Məlumat qovluğu bu kompüterdə başqa qovluqdan köçürülüb və ya surəti çıxarılıb — çek o qovluqdan vergi "
      "kassasına göndərilmiş ola bilər, vergi kassasında yoxlayın";
  // An unsent or marked document of an old copy of the data folder put back
  // on the computer that sent more from it since.
  static constexpr const char* OLD_COPY =
      "Məlumat qovluğunun köhnə nüsxəsi açılıb, bu kompüter ondan sonra da çek göndərib — çek vergi kassasında "
      "vurulmuş ola bilər, yoxlayın";
  // A record the earlier version stored with the register in use, with no
  // fiscal id and no journal row.
  static constexpr const char* EARLIER =
      "Çeki proqramın əvvəlki versiyası saxlayıb, vergi kassasına getdiyi bilinmir — vergi kassasında yoxlayın";
  // What settles refuse for a document that is not on the unsent list.
  static constexpr const char* NOT_WAITING =
      "Bu çek vurulmamış çeklərin siyahısında deyil — təsdiqlənəcək bir şey yoxdur";
  // What "not on the register" is refused with for a document known not to
  // have reached it.
  static constexpr const char* NOT_ASKED_ONCE =
      "Bu çek vergi kassasına getməyib — «vurulmayıb» yalnız «vurulmuş ola bilər» çekləri üçündür";
  // The document did not reach the register, or the register refused it.
  static std::string not_sent(const std::string& why, bool refund = false) {
    return std::string(refund ? "Qaytarma" : "Çek") + " vergi kassasına göndərilmədi: " + why +
           " — vurulmamış çeklərdə qaldı";
  }
  static std::string refused(const std::string& why, bool refund = false) {
    return std::string(refund ? "Vergi kassası qaytarmanı" : "Vergi kassası çeki") + " qəbul etmədi: " + why +
           " — vurulmamış çeklərdə qaldı";
  }
  // An answer lost after the register was asked; `why` says how.
  static std::string lost(const std::string& why) { return why + " — çek vergi kassasında vurulmuş ola bilər, yoxlayın"; }
  // An admin found the asked document missing on the register.
  static constexpr const char* NOT_ON_REGISTER = "Admin yoxladı: çek vergi kassasında yoxdur — yenidən göndəriləcək";
  // The sale's fiscal id was entered by hand: the register's document id that
  // its refund names is not known.
  static constexpr const char* SETTLED_NO_DOC = REFUND_BY_HAND;
  // Why a document was not sent: the journal could not note the ask first.
  static std::string not_asked(const std::string& why) { return "Vergi jurnalı yazılmır: " + why; }
  // What the cashier is told while an outcome waits in memory for the journal.
  static std::string not_journalled(const std::string& why) {
    return "Vergi jurnalına yazılmadı: " + why + " (proqramı bağlamayın: jurnal açılan kimi yazılacaq)";
  }

 private:
  friend struct FiscalManagerProbe;
  Conn _db() const;
  // Raises when the row cannot be written; it is then kept in memory and
  // written ahead of the next journal work.
  void _log(const std::string& sale_id, const std::string& kind, const std::string& status,
            const std::optional<Rec>& params = std::nullopt, const Rec& res = Rec::object(), const Rec& err = nullptr,
            const Rec& parent = nullptr, double total = 0.0, bool answers_ask = false);
  // Notes on disk that the register is about to be asked for the document;
  // false when an earlier ask of it has no stored answer, so it must not go
  // out again. A journal that cannot take the note raises FiscalError.
  bool _asking(const std::string& sale_id, const std::string& kind, const Rec& params, const Rec& parent,
               double total);
  // At start: asked documents whose sale row holds the register's fiscal id
  // become accepted.
  void _link_asked();
  // Makes the journal this database's own: when the two do not carry one
  // identity, every marked document (and, on the earlier version's
  // database, every record of it with no trace) is written as asking, to be
  // checked; then both carry it. False while that cannot be done.
  bool _own_journal();
  // The earlier version's records stored while the register was in use,
  // with no fiscal id, mark or journal row.
  std::vector<Rec> _earlier_unregistered();
  // Where this computer keeps the count of sends of the journal `id` in
  // this data folder (`folder` false: in any, as kept before); "" for none.
  std::string _sends_file(const std::string& id, bool folder) const;
  // Resolves the data folder (folder_) and its tag in file names (folder_tag_).
  void _find_folder();
  // Where the journal is written: this computer's identifier and name, and
  // the data folder, one a line.
  std::string _place() const;
  // That count; 0 when none is kept.
  int64_t _pc_sends(const std::string& id) const;
  // Keeps it; a failure is only logged.
  void _keep_sends(const std::string& id, int64_t n) const;
  // Settles recorded in the database that the journal may miss; then none.
  void _complete_settles();
  // Those settles (on `c` when given).
  Rec _settling(Conn* c = nullptr);
  // Adds these to them in the caller's transaction of the database: one
  // read and one write, whatever their number.
  void _record_settles(Conn& k, const std::vector<Rec>& entries);
  // The journal's outcome of a settle (from its record in the database) over
  // the document's open row; nothing when it has none.
  void _settle_journal(Conn& c, const Rec& how);
  // A settle checked and ready: its record for the journal and its action-log line.
  struct Settled {
    Rec entry;
    std::string line;
  };
  // Checks one settle against the journal and the records; raises its
  // refusal. `azs`: the register is AzSmart; `batch_ids`: fiscal ids given
  // to the others settled with it; `jc`, `sc`: connections of the journal
  // and of the database, read only.
  Settled _settle_one(const SettleAsk& ask, const std::string& who, bool azs, const std::set<std::string>& batch_ids,
                      Conn& jc, Conn& sc);
  // The sale's journal row once no send of that sale is under way.
  std::optional<Rec> _parent_after_send(const std::string& sale_id);
  Outcome _send(const std::string& sale_id, const std::string& kind, const Rec& params, const Rec& cfg,
                const Rec& parent = nullptr, double total = 0.0);
  // Holds one (sale id, kind) while it is being sent; a second sender waits.
  class Sending {
   public:
    Sending(FiscalManager& m, std::string key);
    ~Sending();

   private:
    FiscalManager& m_;
    std::string key_;
  };
  // True while a Sending holds this key ("kind\nsale id").
  bool in_flight(const std::string& key);
  Outcome _sale_now(const Rec& sale, const Rec& cfg);
  Outcome _retry_now(const Rec& rec, const Rec& cfg);
  // Queues the refund behind its sale when that sale's document is out
  // right now; false when it is not.
  bool _queue_behind(const std::string& sale_id, const std::string& refund_id, const Rec& inputs);
  // The sale's sender, done with it: hands the refunds queued behind it to
  // their own sender once it went through, else leaves them to the retries.
  void _after_sale(const std::string& sale_id, bool accepted, const Rec& cfg);
  // The loop of that sender.
  void _send_behind();
  // Waits until it has nothing left to send.
  void _drain_behind();
  // Sales and refunds out: being sent, queued behind a sale, handed to the
  // sender and not yet done; sending_mu_ held.
  // `stored`: with those stored and not yet at their sender (a close's).
  size_t _docs_out(bool stored) const;
  // Waits on `l` (sending_mu_) until none is out, or none was answered
  // within `each`, or Z_WAIT ran out; false when the program began to end.
  // `close`: a close's wait, which counts the documents stored and owed too.
  bool _wait_out(std::unique_lock<std::mutex>& l, std::chrono::seconds each, bool close);
  // Right before the register's Z: waits as before_z does (`after_wait`: a
  // close's, no further than its before_z went); false when the program
  // began to end, and no Z may go. Else the refunds still queued or not yet
  // sent stay for the retries with REFUND_AFTER_Z, and the sender sends
  // none of them after the Z, so no register shift of its own opens for them.
  bool _z_turn(const Rec& cfg, bool after_wait);
  // Ends the Z's turn, its exchange over (or never begun).
  void _z_done();
  // Ends it when the call that took it returns, however it returns.
  struct ZTurnOver {
    FiscalManager& m;
    ~ZTurnOver() { m._z_done(); }
  };
  // Those refunds, as the journal lists them from now on.
  void _left_after_z(const std::vector<std::pair<std::string, Rec>>& refunds, const Rec& cfg);
  // The sender is done with `n` documents (sent, or left to the retries).
  void _behind_done(size_t n);
  // Runs a device operation: its FiscalError is `on_error`'s outcome, any
  // other failure "Xəta: ..." (a register fault never blocks the till's shift).
  static Outcome _guarded(const std::function<Outcome()>& fn,
                          const std::function<Outcome(const fiscal::FiscalError&)>& on_error);
  // Where a refund's journal row keeps what its document is built of while it waits.
  static constexpr const char* REFUND_INPUTS = "_refund_inputs";
  Rec fresh(const Rec& cfg) { return cfg.is_object() && !cfg.empty() ? cfg : this->cfg(); }
  // Writes the kept rows, then what `then` writes, in one transaction; lock_ held.
  void _write_kept(const std::function<void(Conn&)>& then = nullptr);
  // Tries to write the kept rows; what is still in memory afterwards.
  std::vector<KeptRow> _catch_up();
  // Why the kept rows cannot be written yet; "" when none are left.
  std::string _kept_reason();
  // _log for a sender: a row that cannot be written stays kept, and
  // journal_warning tells the caller.
  void _log_or_keep(const std::string& sale_id, const std::string& kind, const std::string& status,
                    const std::optional<Rec>& params, const Rec& res, const Rec& err, const Rec& parent, double total,
                    bool answers_ask = false);
  // The fiscal id under which the register already holds this document: from
  // the journal, else from the document's sale row, whose id then goes into
  // the journal with `parent` and `total`. `strict`: a failed look-up raises
  // instead of counting as not found.
  std::optional<std::string> accepted(const std::string& sale_id, const std::string& kind, bool strict,
                                      const Rec& parent, double total);
  Outcome build_refund(const std::string& refund_id, const Rec& parent_sale, const Rec& items, const Rec& cfg,
                       const std::string& cashier, const Rec& doc);
  Outcome refund_waiting(const std::string& refund_id, const Rec& rec, const Rec& cfg);
  // The refund's sum as the chosen protocol counts its lines.
  double refund_sum(const Rec& items, const Rec& cfg);
  bool sale_pending(const std::string& sale_id);
  // True when this till's sale row holds a fiscal id: its register took it.
  bool registered(const std::string& sale_id);
  // Stores the fiscal ids that the sale rows could not take when they came.
  void _file_unfiled();

  // Notes (or, `opened` false, forgets) that the register opened its shift
  // for a document; a failure is only logged.
  void _shift_for_documents(bool opened);
  // The database's meta key of that note.
  static constexpr const char* SHIFT_FOR_DOCUMENTS = "fiscal_shift_for_documents";
  // The record's document will never be sent: its due mark goes, when it can.
  void _not_owed(const std::string& record_id);
  // The refund's reason to wait for its sale, "" when it will never be sent.
  const char* refund_wait(const std::string& parent_id, const std::optional<Rec>& parent_doc);
  // Due records with no journal row, as unsent rows; `kept` are the outcomes in memory.
  std::vector<Rec> _due(const std::vector<KeptRow>& kept);
  // Runs `fn` on a connection of the database with the journal attached as `fiscal_journal`.
  void _with_journal(const std::function<void(Conn&)>& fn);
  // What the status line counts, from the files.
  std::pair<size_t, size_t> _count_waiting();
  // The journal file's change counter and size, as its header and the file
  // system give them; "" when they cannot be read.
  std::string _journal_stamp() const;
  // Something here changed what waiting() counts beside the journal file
  // (a due mark, a send under way).
  void _changed() { ++generation_; }

  DataStore& store_;
  std::string path_;
  bool journal_existed_ = false;  // fiscal.db was there before this start
  std::atomic<bool> owned_{false};  // the journal is this database's own
  std::mutex own_mu_;
  int busy_ms_;
  int timeout_s_;
  std::string pc_dir_;
  std::string host_;
  std::string folder_, folder_tag_;  // set once by the constructor
  mutable std::atomic<bool> sends_unkept_{false};  // the count could not be kept on the computer
  std::mutex lock_;
  std::vector<KeptRow> kept_;  // under lock_
  // (sale id, fiscal id) accepted by the register but not yet in the sale row; under lock_
  std::vector<std::pair<std::string, std::string>> unfiled_;
  // The register's warnings that came with accepted documents, by record; under lock_
  std::map<std::string, std::string> warned_;
  std::mutex token_mu_;
  std::vector<std::string> token_out_;
  // The status line's last counts and what they were counted at: the
  // journal's stamp and generation_, which every change of a due mark or a
  // send under way by this manager raises.
  std::atomic<uint64_t> generation_{0};
  struct Counted {
    uint64_t generation = 0;
    std::string stamp;
    std::pair<size_t, size_t> counts;
  };
  std::mutex counted_mu_;
  std::optional<Counted> counted_;  // under counted_mu_
  std::mutex sending_mu_;
  std::condition_variable sending_cv_;
  std::set<std::string> sending_;
  // Refunds (id, inputs) queued behind a sale being sent, by sale id; under sending_mu_.
  std::map<std::string, std::vector<std::pair<std::string, Rec>>> queued_;
  // Under sending_mu_: refunds handed to the sender and not yet done; the
  // number of Z reports asked for (a refund handed on before the last one
  // is left to the retries); a count raised whenever a document is done;
  // the program began to end.
  size_t behind_owed_ = 0;
  uint64_t z_count_ = 0;
  uint64_t docs_done_ = 0;
  bool ending_ = false;
  size_t owed_ = 0;  // documents stored and owed, not yet done with (FiscalLink::Owed)
  bool z_out_ = false;  // under sending_mu_: a Z's turn began and its exchange is not over
  // Under sending_mu_: how far a close's wait before its lock went: its
  // deadline, and the count of documents done when it gave up on one that
  // did not move. The Z's own wait under the lock goes no further.
  struct ZWait {
    std::chrono::steady_clock::time_point until;
    std::optional<uint64_t> stalled_at;
  };
  std::optional<ZWait> z_wait_;
  std::chrono::seconds z_most_ = Z_WAIT;  // Z_WAIT; the tests shorten it
  // Those of sales that went through, for their own sender, with the
  // sale's settings and the Z count they were handed on at.
  struct Behind {
    std::string sale_id;
    std::vector<std::pair<std::string, Rec>> refunds;
    Rec cfg;
    uint64_t z_count = 0;
  };
  std::mutex behind_mu_;
  std::condition_variable behind_cv_;
  std::deque<Behind> behind_;  // under behind_mu_
  bool busy_behind_ = false;   // under behind_mu_: a job is being sent
  bool stopping_ = false;      // under behind_mu_
  std::thread sender_;         // started with the first job, joined by the destructor
};

}  // namespace zp
