/*
 * Writes signed rows to the table `money` and works out the balances they are tested against. A
 * request enters through money_op, which cleans its fields, lets `plan` test the balances and
 * choose the rows, and stores these with the log line in one transaction. The safe's balance is
 * the sum of its "done" rows, while the drawer's comes from the report of the open shift, which is
 * why drawer operations look for a shift first. Supplier payments and the transfer at a shift's
 * close write their rows directly, without a balance test that refuses.
 */
#include "backoffice/zp_money.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "store/states.h"
#include "store/zp_store.h"

namespace zp {

// The order matters: _cats takes the last entry as the closing one and puts the users' own
// categories before it.
const std::vector<std::string> EXP_CATS = {
    "İcarə", "Kommunal (işıq, su, qaz)", "Maaş", "Vergi", "Nəqliyyat", "Təsərrüfat", "Reklam", "Digər",
};

const std::vector<std::pair<std::string, std::string>> KIND_T = {
    {"in", "Kassaya pul qoyuldu"},  {"out", "Kassadan pul götürüldü"}, {"transfer", "Köçürmə"},
    {"expense", "Xərc"},            {"sup_pay", "Firmaya ödəniş"},     {"safe_in", "Seyfə pul qoyuldu"},
    {"safe_out", "Seyfdən pul götürüldü"},
};

namespace {

// Six random bytes give a reference of twelve hex digits. Callers take it before their transaction
// starts, so a failure here leaves no rows behind.
std::string new_ref() {
  unsigned char b[6];
  if (RAND_bytes(b, sizeof b) != 1) throw ZpError("RAND_bytes failed");
  return to_hex(b, sizeof b);
}

std::string name_of(const Rec& user) { return user.is_object() ? py_str(user.value("name", Rec(""))) : ""; }

// A field's text: missing, null, false and "" give "".
std::string text_of(const Rec& d, const char* key) {
  if (!d.is_object()) return "";
  auto it = d.find(key);
  return it == d.end() || !truthy(*it) ? std::string() : py_str(*it);
}

// One ledger row still to be written; `plan` gives one for a simple movement and two for a
// transfer between drawer and safe.
struct Row {
  Account account;
  // Positive puts money into the account, negative takes it out.
  double delta;
  std::string kind;
  Rec shift;  // drawer rows: the shift id (null without a shift); safe rows: null
  std::string category;
};

// The rows of one operation after its balance tests; raises AdminError on a
// failed test or an unknown operation. Reads the balances on `c`.
std::vector<Row> plan(MoneyMixin& m, Conn& c, const std::string& op, double a, bool via_safe, Account account,
                      bool drawer, const Rec& sid, const std::string& category) {
  // Both balances are read on the connection that will insert the rows, so the test and the rows
  // belong to one transaction. The drawer's report is read only when the operation touches the
  // drawer.
  const double safe = m._safe_balance(c);
  const double cash = drawer ? m._vuvov_cash(&c).first : 0.0;
  auto need_safe = [&] {
    // The margin of 0.004 absorbs floating-point noise but is smaller than the least step of 0.01:
    // with 10.00 in the safe, 10.00 passes and 10.01 is refused.
    if (a > safe + 0.004) throw AdminError("Seyfdə " + fixed2(safe) + " ₼ var");
  };
  auto need_cash = [&] {
    if (a > cash + 0.004) throw AdminError("Kassada " + fixed2(cash) + " ₼ nağd var");
  };
  if (op == "vuvov_in") {
    // Taking 50 from the safe gives -50 on the safe and +50 in the drawer. The drawer row stands
    // last because money_op takes the title of its log line from the last row.
    if (via_safe) {
      need_safe();
      return {{Account::safe, -a, "transfer", nullptr, ""}, {Account::drawer, a, "in", sid, ""}};
    }
    // Without the safe the money comes from outside both accounts, so there is no balance to test.
    return {{Account::drawer, a, "in", sid, ""}};
  }
  // Only the drawer is tested, as it is the one that gives; with `via_safe` the same amount
  // appears on the safe.
  if (op == "vuvov_out") {
    need_cash();
    if (via_safe) return {{Account::drawer, -a, "transfer", sid, ""}, {Account::safe, a, "transfer", nullptr, ""}};
    return {{Account::drawer, -a, "out", sid, ""}};
  }
  if (op == "seyf_in") return {{Account::safe, a, "safe_in", nullptr, ""}};
  if (op == "seyf_out") {
    need_safe();
    return {{Account::safe, -a, "safe_out", nullptr, ""}};
  }
  if (op == "expense") {
    // An expense is one negative row on the account that paid it. A safe row carries no shift, a
    // drawer row carries the current one.
    if (account == Account::safe) {
      need_safe();
      return {{Account::safe, -a, "expense", nullptr, category}};
    }
    need_cash();
    return {{Account::drawer, -a, "expense", sid, category}};
  }
  // Also reached by a request whose `op` is missing or not a text, since money_op turns that into
  // "".
  throw AdminError("Naməlum əməliyyat");
}

}  // namespace

std::string money_kind_title(const std::string& kind) {
  for (const auto& [k, t] : KIND_T)
    if (k == kind) return t;
  return kind;
}

double MoneyMixin::_safe_balance(Conn& c) {
  // Cancelled rows are left out, so changing a row's status is enough to take it off the balance.
  // COALESCE gives 0 for a safe without rows, and rounding removes the noise of summing doubles.
  return r2(c.scalar("SELECT COALESCE(SUM(delta), 0) FROM money WHERE account = ? AND status = 'done'",
                     {stored(Account::safe)}));
}

std::pair<double, std::optional<Rec>> MoneyMixin::_vuvov_cash(Conn* c) {
  auto sh = store.open_shift(c);
  // With no open shift the drawer counts as empty, so `plan` refuses to take cash out of it.
  if (!sh) return {0.0, std::nullopt};
  const Rec rep = store.shift_report((*sh)["id"].get<int64_t>(), c);
  return {r2(rep["cash_in_box"]), sh};
}

std::vector<std::string> MoneyMixin::_cats(Conn* c) {
  // The last default is held back here and added after the extras, which keeps it at the end of
  // the list.
  std::vector<std::string> out(EXP_CATS.begin(), EXP_CATS.end() - 1);
  const std::string raw = store.meta("expense_cats", "", c);
  if (!raw.empty()) {
    Rec extra;
    try {
      extra = parse_json(raw);
    } catch (const std::exception&) {
      // Stored text that is not valid JSON, or not a list, leaves just the defaults. Entries that
      // are not texts or repeat a default are passed over.
      extra = nullptr;
    }
    if (extra.is_array())
      for (const Rec& e : extra)
        if (e.is_string() && std::find(EXP_CATS.begin(), EXP_CATS.end(), e.get<std::string>()) == EXP_CATS.end())
          out.push_back(e.get<std::string>());
  }
  out.push_back(EXP_CATS.back());
  return out;
}

Rec MoneyMixin::money_op(const Rec& d, const Rec& user, bool cashier) {
  const Rec op_v = d.is_object() ? d.value("op", Rec()) : Rec();
  const std::string op = op_v.is_string() ? op_v.get<std::string>() : std::string();
  // Rounding comes before the test, so 0.004 becomes 0.00 and is refused as no amount.
  const double a = r2(_f_lenient(d.is_object() ? d.value("amount", Rec()) : Rec()));
  // An absurd amount is refused like an unreadable one.
  if (a <= 0 || a > MAX_AMOUNT) throw AdminError("Məbləği yazın");
  if (cashier && op != "vuvov_in" && op != "vuvov_out") throw AdminError("Bu əməliyyat yalnız admin üçündür");

  const std::string note = u8_prefix(strip(text_of(d, "note")), 200);
  const Rec via = d.value("via", Rec());
  // Any `via` other than the safe means that no second account takes part, and an unrecognised
  // `account` falls back to the drawer.
  const bool via_safe = account_of(via) == Account::safe;
  const Account account = account_of(d.value("account", Rec())).value_or(Account::drawer);
  // Decides two things: whether a shift is looked for, and whether `plan` reads the drawer's cash.
  // It has to cover each operation for which `plan` makes a drawer row.
  const bool drawer = op == "vuvov_in" || op == "vuvov_out" || (op == "expense" && account == Account::drawer);
  std::string category;
  if (op == "expense") {
    category = u8_prefix(strip(text_of(d, "category")), 60);
    if (category.empty()) category = "Digər";
  }
  const std::string who = name_of(user);

  // Reference and time are taken once, so both rows of a transfer share them; cancelling finds the
  // pair by this reference.
  const std::string ref = new_ref();
  const std::string at = now();
  std::vector<Row> rows;
  // The category as it was sent. It is empty when the expense fell back to the default category,
  // and then the stored list is left alone.
  const Rec sent = op == "expense" ? d.value("category", Rec()) : Rec();
  // The rows, a new expense category and the log line are one transaction:
  // once it is committed nothing is left to fail.
  auto write = [&](const Rec& shift) {
    const Rec sid = shift.is_object() ? shift.value("id", Rec()) : Rec();
    store.write([&](Conn& c) {
      // Raises before the first INSERT when a balance is too small or the operation is unknown.
      rows = plan(*this, c, op, a, via_safe, account, drawer, sid, category);
      for (const Row& r : rows)
        c.execute(
            "INSERT INTO money (at, account, delta, kind, category, note, who, shift_id, ref) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {at, stored(r.account), r2(r.delta), r.kind, r.category, note, who, r.shift, ref});
      if (truthy(sent)) {
        const auto cats = _cats(&c);
        if (!sent.is_string() || std::find(cats.begin(), cats.end(), sent.get<std::string>()) == cats.end()) {
          // _cats returns defaults and extras together, so the defaults are filtered out again
          // before storing; the setting keeps only the users' own names.
          Rec extras = Rec::array();
          for (const auto& cat : cats)
            if (std::find(EXP_CATS.begin(), EXP_CATS.end(), cat) == EXP_CATS.end()) extras.push_back(cat);
          extras.push_back(u8_prefix(strip(py_str(sent)), 60));
          DataStore::put_meta(c, "expense_cats", to_json(extras));
        }
      }
      // `plan` either raises or returns at least one row, so back() is valid here.
      std::string what = "Pul: " + money_kind_title(rows.back().kind) + " " + fixed2(a) + " ₼";
      if (!note.empty()) what += " — " + note;
      DataStore::put_log(c, who, what);
    });
  };
  if (!drawer) {
    // An operation on the safe alone needs no shift, and its rows carry a null shift id.
    write(nullptr);
  } else {
    // The shift is found or opened before the balances are read; one opened
    // here stays open when the operation is refused.
    if (in_shift) {
      // When `in_shift` is set, it receives `write` and the user's name and provides the shift.
      // Otherwise the open shift is looked up, and a null record stands for none.
      in_shift(who, write);
    } else {
      auto open = store.open_shift();
      write(open ? *open : Rec());
    }
  }
  return {{"ok", true}, {"ref", ref}};
}

void MoneyMixin::pay_from(Conn& c, const std::string& source, const Rec& amount, const std::string& supplier,
                          const Rec& pay_id, const Rec& user, const Rec& shift_id) {
  // Any source other than the drawer is booked on the safe, and only a drawer row keeps the shift
  // id.
  const bool drawer = account_of(source) == Account::drawer;
  // The amount is given as positive and stored as negative. The reference is made from the
  // payment's id, so payment 17 gets "sp17" and its ledger row can be found from the payment.
  c.execute(
      "INSERT INTO money (at, account, delta, kind, category, note, who, shift_id, ref) "
      "VALUES (?, ?, ?, 'sup_pay', 'Firmaya ödəniş', ?, ?, ?, ?)",
      {now(), stored(drawer ? Account::drawer : Account::safe), -r2(amount), supplier, name_of(user),
       drawer ? shift_id : Rec(), "sp" + py_str(pay_id)});
}

Rec MoneyMixin::z_to_safe(const Rec& shift_id, const Rec& amount, const Rec& user, std::string* short_note) {
  const double a = r2(_f_lenient(amount));
  // An unreadable, zero or negative amount ends here, before any reference is made or row written.
  if (a <= 0) return nullptr;
  const std::string sid = py_str(shift_id);
  const std::string who = name_of(user);
  const std::string ref = new_ref();
  const std::string at = now();
  const std::string note = "Z — növbə №" + sid;
  // The drawer's figure and the transfer in one transaction.
  store.write([&](Conn& c) {
    // The cashier counted this cash and carried it to the safe: it moves
    // whole. A drawer record that held less is only pointed out.
    const auto id = parse_int(sid);
    // The report is asked for by this shift's id, not through the open shift as _vuvov_cash does.
    // An id that is not a number counts as a record of 0.
    const double cash = id ? r2(store.shift_report(*id, &c)["cash_in_box"]) : 0.0;
    // With 90.00 on record and 100.00 counted, the warning names both figures and the rows below
    // still move 100.00.
    if (a > cash + 0.004 && short_note)
      *short_note = "Kassanın qeydində " + fixed2(cash) + " ₼ nağd var idi; " + fixed2(a) + " ₼ seyfə köçürüldü";
    // The two rows cancel out over both accounts: the drawer loses what the safe gains. Only the
    // drawer row names the shift, whose record it changes.
    c.execute(
        "INSERT INTO money (at, account, delta, kind, category, note, who, shift_id, ref) "
        "VALUES (?, ?, ?, 'transfer', '', ?, ?, ?, ?)",
        {at, stored(Account::drawer), -a, note, who, shift_id, ref});
    c.execute(
        "INSERT INTO money (at, account, delta, kind, category, note, who, shift_id, ref) "
        "VALUES (?, ?, ?, 'transfer', '', ?, ?, NULL, ?)",
        {at, stored(Account::safe), a, note, who, ref});
  });
  store.log(who, "Növbə №" + sid + ": " + fixed2(a) + " ₼ seyfə keçirildi");
  return a;
}

}  // namespace zp
