// The drawer and safe money ledger: every movement of money that is not a
// sale or a refund, as signed rows of table `money` on the accounts "vuvov"
// (the drawer) and "seyf" (the safe). Rows of one movement share a reference.
// A handler group of the back-office object Admin.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backoffice/admin_core.h"
#include "core/rec.h"

namespace zp {

class Conn;
class DataStore;

// Default expense categories; "Digər" is last and the category of an expense sent without one.
extern const std::vector<std::string> EXP_CATS;
// Kind of a ledger row -> its title.
extern const std::vector<std::pair<std::string, std::string>> KIND_T;

// The title of a ledger row's kind; the kind itself when it has none.
std::string money_kind_title(const std::string& kind);

class MoneyMixin : public virtual AdminCore {
 public:
  // One money operation of the request `d` (op, amount, note, via, account,
  // category) by `user` ({name, ...}). `cashier` limits it to the drawer's
  // "vuvov_in" and "vuvov_out". Gives {ok: true, ref}; refusals raise
  // AdminError, and a refused operation writes nothing and opens no shift.
  Rec money_op(const Rec& d, const Rec& user, bool cashier = false);
  Rec h_money_op(const Rec& d, const Rec& user) { return money_op(d, user, false); }

  // The money screen of a period (`from`, `to`; this month by default): the
  // drawer and safe balances, expenses, and the ledger rows filtered by
  // `account` and `kind`, each with `title` and `closed`. Never refuses.
  Rec h_money(const Rec& d, const Rec& user);
  // Cancels the whole operation of ledger row `id`; {ok: true}.
  Rec h_money_cancel(const Rec& d, const Rec& user);

  // One supplier cash payment row on the caller's connection and transaction
  // (no lock, no balance test, no log line).
  void pay_from(Conn& c, const std::string& source, const Rec& amount, const std::string& supplier,
                const Rec& pay_id, const Rec& user, const Rec& shift_id = nullptr);

  // Moves the cash counted at a shift's close from its drawer to the safe,
  // the whole amount. Gives the amount moved, or null when nothing was moved;
  // when the drawer's record held less, `short_note` gets the warning that
  // says so.
  Rec z_to_safe(const Rec& shift_id, const Rec& amount, const Rec& user, std::string* short_note = nullptr);

  // (cash expected in the drawer, the open shift); (0, none) with no open
  // shift. On `c` when given (inside the caller's transaction).
  std::pair<double, std::optional<Rec>> _vuvov_cash(Conn* c = nullptr);
  // Safe balance, read on `c` (inside the caller's transaction).
  double _safe_balance(Conn& c);

 private:
  friend struct MoneyMixinProbe;
  // Expense categories: seven defaults, the users' extras, then "Digər"; on `c` when given.
  std::vector<std::string> _cats(Conn* c = nullptr);
};

}  // namespace zp
