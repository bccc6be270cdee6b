// The money screen: the ledger of a period with its balances and expenses,
// and cancelling one ledger operation as a whole.
#include <chrono>
#include <cmath>
#include <mutex>

#include "backoffice/zp_admin.h"
#include "backoffice/zp_admin2.h"
#include "backoffice/zp_admin_handlers.h"
#include "backoffice/zp_money.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "store/zp_store.h"

namespace zp {

namespace {

using std::chrono::year_month_day;

// A drawer row belongs to the open shift only when its shift id is that shift's.
bool in_open_shift(const Rec& row, const std::optional<Rec>& open) {
  // A row without a shift id never belongs to the open shift. The ids are compared as text, so a
  // number and the same number stored as text are equal.
  const Rec sid = row.value("shift_id", Rec());
  return open && !sid.is_null() && py_str(sid) == py_str((*open)["id"]);
}

std::string row_title(const Rec& row) {
  const std::string kind = py_str(row.value("kind", Rec("")));
  // Only "transfer" needs the sign and the account; other kinds have a fixed title.
  if (kind != "transfer") return money_kind_title(kind);
  // The direction follows from account and sign together: -50 on the drawer and +50 on the safe
  // both mean drawer to safe, and the opposite signs mean safe to drawer.
  const bool drawer = account_of(row.value("account", Rec())) == Account::drawer;
  const double delta = to_float(row.value("delta", Rec(0)));
  // Both rows of one transfer get the same title.
  return (drawer ? delta < 0 : delta >= 0) ? "Kassadan seyfə" : "Seyfdən kassaya";
}

year_month_day month_start(const year_month_day& d) { return d.year() / d.month() / std::chrono::day(1); }

}  // namespace

Rec MoneyMixin::h_money(const Rec& d, const Rec&) {
  const std::string account = _text(d, "account");
  // An unrecognised account switches the filter off instead of giving an empty list.
  const bool by_account = account_of(account).has_value();
  const bool expenses = _text(d, "kind") == "expense";
  const year_month_day now_day = today();
  // Only the first ten characters are read, so a time after the date does no harm. An unreadable
  // start falls back to the first of this month and an unreadable end to today.
  const year_month_day first = iso_date(u8_prefix(_text(d, "from"), 10)).value_or(month_start(now_day));
  const year_month_day last = iso_date(u8_prefix(_text(d, "to"), 10)).value_or(now_day);
  const std::string start = iso_text(first);
  // The upper limit is exclusive: the queries compare with `at < end`, which keeps the whole last
  // day in the period.
  const std::string end = day_end(last);

  const auto [cash, open] = _vuvov_cash();
  const std::string month = iso_text(month_start(now_day));

  Conn c = store.db();
  Rec list = Rec::array();
  // A 0 as the first value of each pair turns that filter off, so one SQL text serves all
  // combinations. The list stops at the newest 500 rows; the sums below come from their own
  // queries and are not cut by that limit or by the filters.
  for (Rec& row : c.query("SELECT * FROM money WHERE at >= ? AND at < ? AND (? = 0 OR account = ?) "
                          "AND (? = 0 OR kind = 'expense') ORDER BY id DESC LIMIT 500",
                          {start, end, by_account ? 1 : 0, account, expenses ? 1 : 0})) {
    row["title"] = row_title(row);
    // Marks the drawer rows that h_money_cancel would refuse, by the same test of the open shift.
    // Safe rows are never marked.
    row["closed"] = account_of(row.value("account", Rec())) == Account::drawer && !in_open_shift(row, open);
    list.push_back(std::move(row));
  }
  // The balance covers all time, not the chosen period.
  const double seyf = _safe_balance(c);
  // Expenses are stored as negative amounts, so the sum is turned round: -30 and -20 give 50. This
  // figure starts at the current month whatever period was asked for.
  const double month_exp = r2(c.scalar(
      "SELECT -COALESCE(SUM(delta), 0) FROM money WHERE kind = 'expense' AND status = 'done' AND at >= ?", {month}));
  const double period_exp =
      r2(c.scalar("SELECT -COALESCE(SUM(delta), 0) FROM money "
                  "WHERE kind = 'expense' AND status = 'done' AND at >= ? AND at < ?",
                  {start, end}));
  Rec by_cat = Rec::array();
  for (Rec& g : c.query("SELECT category, ROUND(-SUM(delta), 2) AS total, COUNT(*) AS n FROM money "
                        "WHERE kind = 'expense' AND status = 'done' AND at >= ? AND at < ? "
                        "GROUP BY category ORDER BY total DESC",
                        {start, end}))
    by_cat.push_back(std::move(g));
  Rec cats = Rec::array();
  for (const std::string& cat : _cats()) cats.push_back(cat);
  return Rec{{"vuvov", cash},       {"shift", open ? (*open)["id"] : Rec()},
             {"seyf", seyf},        {"month_exp", month_exp},
             {"period_exp", period_exp}, {"by_cat", by_cat},
             {"list", list},        {"cats", cats},
             {"from", start},       {"to", iso_text(last)}};
}

Rec MoneyMixin::h_money_cancel(const Rec& d, const Rec& user) {
  const int64_t id = _id(_get(d, "id"));
  Rec chosen;
  std::string warning;
  // Tests and update share one transaction, so the balances tested are those the cancellation acts
  // on.
  store.write([&](Conn& c) {
    auto row = c.one("SELECT * FROM money WHERE id = ?", {id});
    if (!row || (*row)["status"] != "done") throw _err("Hərəkət tapılmadı və ya artıq ləğv olunub");
    // Such a row belongs to a supplier payment, which is cancelled along with it on the supplier's
    // side.
    if ((*row)["kind"] == "sup_pay") throw _err("Firmaya ödənişi firmanın kartında ləğv edin");
    chosen = *row;
    const Rec ref = chosen["ref"];
    const auto open = store.open_shift(&c);
    // What the undoing would add to each account, the reverse of each row's amount. A transfer of
    // 50 from drawer to safe gives +50 for the drawer and -50 for the safe.
    double to_drawer = 0, to_safe = 0;
    // The chosen row only leads to the reference; all "done" rows sharing it are taken, so picking
    // either half of a transfer cancels both.
    for (const Rec& r : c.query("SELECT account, delta, shift_id FROM money WHERE ref = ? AND status = 'done'",
                                {ref})) {
      const bool drawer = account_of(r["account"]) == Account::drawer;
      // One drawer row outside the open shift stops the whole operation, because nothing has been
      // updated yet. A row without a shift id is refused too.
      if (drawer && !in_open_shift(r, open)) throw _err("Bu vuvov hərəkəti bağlanmış növbədədir — ləğv olunmur");
      if (drawer) to_drawer -= to_float(r["delta"]);
      if (account_of(r["account"]) == Account::safe) to_safe -= to_float(r["delta"]);
    }
    // A mistaken deposit must always be undoable, even when money has left
    // the safe since: the balance may go below zero, and the reply says so.
    if (to_safe < 0) {
      // The rows still count as "done" at this point, so the new balance is worked out in advance:
      // 30 in the safe and a deposit of 50 undone leave -20.00, which gives the warning.
      const double left = r2(_safe_balance(c) + to_safe);
      if (left < -0.004) warning = "Seyfin qalığı mənfiyə düşdü: " + fixed2(left) + " ₼";
    }
    // Unlike the safe, the drawer may not go below zero: undoing a deposit of 50 with 30 in the
    // drawer is refused.
    if (to_drawer < 0) {
      const double cash = _vuvov_cash(&c).first;
      if (-to_drawer > cash + 0.004) throw _err("Kassada " + fixed2(cash) + " ₼ nağd var");
    }
    // The rows stay in the table with their amounts. The new status alone takes them out of the
    // safe's balance and the expense sums, which count only "done" rows.
    c.execute("UPDATE money SET status = 'cancelled' WHERE ref = ?", {ref});
    DataStore::put_log(c, _user_name(user), "Pul hərəkəti ləğv edildi: " + money_kind_title(py_str(chosen["kind"])) +
                                                " " + fixed2(std::abs(to_float(chosen["delta"]))) + " ₼");
  });
  Rec reply{{"ok", true}};
  if (!warning.empty()) reply["warning"] = warning;
  return reply;
}

void register_money_handlers(AdminTable& t) {
  t.add("h_money_op", &Admin::h_money_op);
  t.add("h_money", &Admin::h_money);
  t.add("h_money_cancel", &Admin::h_money_cancel);
}

}  // namespace zp
