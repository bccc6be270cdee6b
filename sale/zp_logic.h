// The sale engine: finding goods, pricing carts, selling, refunds and shifts.
// One object for the whole run; request threads call it concurrently.
// The database and the 1C object must outlive it; it owns the tax-register
// manager and the receipt printer it is given.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/mutex.h"
#include "core/rec.h"
#include "sale/collaborators.h"
#include "store/sqlite.h"
// The lock order names the writer lock, so the whole DataStore is needed here.
#include "store/zp_store.h"

namespace zp {

// Refusals for the cashier (ready Azerbaijani text, or "ADMIN_PIN").
ZP_DEFINE_ERROR(VuvovError);

struct RefundPlan;

// `at` (a local time) when `shift` was open by then, else nothing: an older
// time would move a record into a day already reported.
std::optional<std::string> within_shift(const std::optional<std::string>& at, const std::optional<Rec>& shift);

class Vuvov {
 public:
  // `sync`, `fm` and `printer` may be null: the engine then runs with no 1C
  // link, no tax register and no receipt printing.
  Vuvov(DataStore& store, std::string data_dir, OneCLink* sync = nullptr, std::unique_ptr<FiscalLink> fm = nullptr,
        std::unique_ptr<ReceiptPrinter> printer = nullptr);
  Vuvov(const Vuvov&) = delete;
  Vuvov& operator=(const Vuvov&) = delete;

  // ---- look-up
  // What a scan or typed text is: {product, qty}, {product, qty, box},
  // {receipt}, {customer} or {list, qty}. Refusals raise VuvovError.
  Rec find(const Rec& q);
  // A weighed-goods barcode split into its product and the weight in kg.
  std::pair<std::optional<Rec>, double> scale_barcode(const std::string& code);

  // ---- pricing
  // `costs`, when given, gets the cost of each priced line's product as
  // read for pricing, in the lines' order. Reads on `c` when given.
  Rec calc(const Rec& cart, Rec* costs = nullptr, Conn* c = nullptr);
  // Bonus percent the customer earns, 0..50.
  double bonus_pct(const Rec& cust);
  // Raises VuvovError when a line's discount is above the seller's limit.
  void check_discount(const Rec& c, const Rec& user);
  // New lines with the bonus payment spread over their `net`.
  static Rec spread_bonus(const Rec& lines, double amount);

  // ---- tax register state
  // Records the register's last answer.
  void _fiscal(bool ok, const std::string& msg);
  // {level, text} for the screen.
  Rec fiscal_status();
  // A copy of the last recorded answer.
  Rec fiscal_state() const;

  // ---- receipts
  // The receipt printer's name (setting `printer`).
  std::string _printer() const;
  // Prints a stored sale or refund; nothing without a printing module or printer.
  void print_sale(const Rec& s, bool drawer = false);
  void print_report(const Rec& sh, const Rec& rep, bool z = false);
  // A sale or refund laid out as receipt lines with the stored settings, or through `meta`.
  ReceiptLayout receipt_lines(const Rec& s);
  ReceiptLayout receipt_lines(const Rec& s, const MetaView& meta);
  // A new made-up sale for the test receipt and the preview.
  Rec sample_sale();
  // The sample receipt as a PNG data URL, the unsaved settings `over` laid over the stored ones.
  std::string receipt_preview(const Rec& over);
  // Prints the sample receipt with the unsaved settings `over` laid over the stored ones: {ok}.
  Rec print_test(const Rec& over);
  // The A4 receipt-invoice on the A4 printer, else the receipt printer.
  void print_a4(const Rec& s);

  // ---- sale, refund and shift operations (other files of the engine)
  // Completes a sale: prices `cart` again, splits `pay` into card, debt and
  // cash, stores it in the open shift, then registers and prints it.
  // {id, no, total, change, fiscal, warnings, bonus_used, bonus_earned}.
  // `clear_cart` empties the screen's saved cart (setting cart_restore) in
  // the sale's own transaction: the sale is one commit, and nothing after
  // it can fail on its own.
  Rec sell(const Rec& cart, const Rec& pay, const Rec& user, bool clear_cart = false);

  // The open shift, opened (with the register's shift) when there is none.
  // Finding and opening are one step under the database's lock, so callers
  // that do not hold the engine lock never open a second shift. `notes`
  // gets what the cashier must read of the register's opening: a Z it took
  // first, or a Z it could not take.
  Rec ensure_shift(const std::string& cashier, Rec* notes = nullptr);
  // Z report, 1C export and the closing stamp: {shift, report, messages}.
  // Waits for the documents out at the register without the engine lock,
  // then holds it from the sums to the stamp, so no sale falls between
  // them; a failed Z printout only adds to `messages`. The program's end
  // during the wait: VuvovError, the shift still open and no Z taken.
  Rec close_shift(const std::string& cashier);
  // Sends the register's unsent documents again: {ok, failed, error}.
  Rec fiscal_retry();
  // Runs f(shift) under the engine lock with the open shift, so a close
  // cannot come between finding the shift and writing into it. For writers
  // of shift-bound records (payments, drawer money) outside sales.
  template <class F>
  auto in_shift(const std::string& cashier, F&& f) EXCLUDES(_lock) {
    MutexLock g(_lock);
    return f(ensure_shift(cashier));
  }

  // The sale behind a receipt reference, each line with what is `left`.
  Rec refund_info(const Rec& ref);
  // Takes back `lines` ({unit_code, qty}) of sale `sale_id`:
  // {id, no, total, cash, card, warnings}.
  Rec refund(const Rec& sale_id, const Rec& lines, const Rec& user);
  // Refund without a receipt: linked to a sale of the last 30 days that
  // still holds all the goods, else at today's prices paid as `pay` says.
  // The refund result plus `linked_no`.
  Rec refund_free(const Rec& lines, const Rec& pay, const Rec& user);

  // ---- sales and refunds sent from phones: not registered, not printed
  // Sells `lines` ({unit_code, qty}) as record `id`, priced with no customer,
  // receipt discount or bonus, paid all by card or in cash (`given`, at
  // least the cash part), dated `late` when the shift was open by then;
  // record and log line are one commit (a shift it opens, its own). {no,
  // total}; ValueError "Səbətdə mal yoxdur" when pricing leaves no line.
  Rec phone_sale(const std::string& id, const Rec& lines, bool card, std::optional<double> given,
                 const std::string& cashier, const std::optional<std::string>& late);
  // Takes back the whole of sale `sid`, logged in the same commit; false, and
  // nothing written, when a refund of it is stored already.
  bool refund_all(const std::string& sid, const std::string& cashier);

  DataStore& store;

 private:
  friend struct VuvovProbe;
  // Stores refund `p` of `sale` in the open shift, with `log_line` in the
  // action log when given and the register's due mark when `due`, in one
  // commit: (id, no). `notes`: what the opening of a shift says.
  std::pair<std::string, int64_t> _store_refund(const Rec& sale, const RefundPlan& p, const std::string& cashier,
                                                const std::string& log_line = "", bool due = false,
                                                Rec* notes = nullptr) REQUIRES(_lock);
  // Sends a due record that never reached the journal, its request built
  // from the stored record.
  Outcome _send_due(const Rec& row, const Rec& cfg);
  // The register's answer to opening shift `sid`: stored in the shift, the
  // status and the Z still owed; what the cashier must read goes to the
  // action log and `notes`.
  void _register_opened(int64_t sid, const Outcome& o, const std::string& cashier, Rec* notes);
  // Before a document: while the register's old shift owes its Z, tries it
  // again (at most once a minute) and adds the owed text to `warnings`.
  // False when that try took the time-out: the document waits for a retry.
  bool _z_again(const std::string& cashier, const Rec& cfg, Rec& warnings);
  // The text of the Z still owed ("" for none): the one kept in memory,
  // stored now if the disk takes it, else the stored one.
  std::string _z_owed();
  // The stored receipt feed text, "12" when never set.
  std::string _receipt_feed() const;
  NoOneC _no_sync;

 public:
  OneCLink* sync;
  const std::string data_dir;
  std::unique_ptr<FiscalLink> fm;
  std::unique_ptr<ReceiptPrinter> printer;

  // Extra-till look-ups, installed by the application object; empty otherwise.
  // A sale number to copy from the centre (the answer is not used).
  std::function<bool(int64_t)> node_fetch;
  // A code of 4+ digits missing here: the centre's product, now stored locally.
  std::function<std::optional<Rec>(const std::string&)> node_product;
  // A text that matched no local customer: the centre's matches get stored.
  std::function<void(const std::string&)> node_customer;
  // The clock of the Z's tries again; tests move it.
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };

 private:
  // Held by a sale or refund from pricing to the saved record; not
  // re-entrant, taken before the database's lock.
  Mutex _lock ACQUIRED_BEFORE(store.writer_lock());

 protected:
  mutable std::mutex _fiscal_mu;
  Rec _fiscal_state;
  // Open shifts whose Z the register refused while the refusal could not be
  // stored: their `fiscal_z` 1 is not true.
  std::set<int64_t> _z_refused GUARDED_BY(_lock);
  std::mutex _z_mu;
  // When the register's shift was last opened or its owed Z tried; under _z_mu.
  std::optional<std::chrono::steady_clock::time_point> _z_tried;
  // What the owed Z's setting must say when the disk could not take the
  // register's answer; under _z_mu.
  std::optional<std::string> _z_owed_kept;
};

}  // namespace zp
