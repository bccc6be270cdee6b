// The report kinds of the back office. Every figure counts every sale
// record, history copies included; a refund counts negatively wherever a
// signed figure is asked for. A period is read a day at a time.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "backoffice/zp_admin.h"
#include "backoffice/zp_admin_handlers.h"
#include "backoffice/zp_reports.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

// -1 for a refund, +1 for any other record `s`.
constexpr const char* SIGN = "(CASE WHEN s.kind = 'refund' THEN -1 ELSE 1 END)";
// A line's own cost when set, else the product's current cost, else 0.
constexpr const char* LINE_COST =
    "(CASE WHEN i.cost IS NOT NULL AND i.cost != '' AND i.cost != 0 THEN i.cost ELSE COALESCE(p.cost, 0) END)";
// Sale lines with their record and, where it still exists, their product.
std::string lines(const DataStore& s) { return s.period_lines() + " LEFT JOIN products p ON p.unit_code = i.unit_code"; }
// Half-open bounds: a record stamped exactly at the border of two adjoining pieces falls in the
// later one alone, so adding up the pieces never counts it twice.
constexpr const char* IN_PIECE = " WHERE s.created_at >= ? AND s.created_at < ?";
// Sales (s), refunds (r), the number of sales (n) and the sales' discount
// (disc) of `sales` rows.
constexpr const char* SALE_SUMS =
    "COALESCE(SUM(CASE WHEN kind = 'sale' THEN total END), 0) AS s, "
    "COALESCE(SUM(CASE WHEN kind = 'refund' THEN total END), 0) AS r, "
    "COUNT(CASE WHEN kind = 'sale' THEN 1 END) AS n, "
    "COALESCE(SUM(CASE WHEN kind = 'sale' THEN discount END), 0) AS disc";
// The records from one time up to another, by their time.
std::string sales_between(const DataStore& s) {
  // The text starts with a space and ends open, so a caller can put it straight after its column
  // list and append its own GROUP BY. There is no alias s here, which is why SIGN can't be used
  // with it.
  return " FROM sales" + s.indexed_by("sales_created") + " WHERE created_at >= ? AND created_at < ?";
}
// The records of one piece, by day.
std::string day_sums_sql(const DataStore& s) {
  // Totals of sales and refunds come out apart and are subtracted later, while cash, card and debt
  // are already net here: a sale paid 50 in cash and a refund of 20 give cash 30.
  return std::string("SELECT substr(created_at, 1, 10) AS day, ") + SALE_SUMS +
         ", COALESCE(SUM(CASE WHEN kind = 'refund' THEN -cash ELSE cash END), 0) AS cash, "
         "COALESCE(SUM(CASE WHEN kind = 'refund' THEN -card ELSE card END), 0) AS card, "
         "COALESCE(SUM(CASE WHEN kind = 'refund' THEN -debt ELSE debt END), 0) AS debt" +
         sales_between(s) + " GROUP BY day";
}

// SIGN reads s.kind, so the result fits only queries that name the sale record s, as those built
// on lines() do.
std::string signed_sum(const std::string& expr) { return "SUM(" + std::string(SIGN) + " * " + expr + ")"; }
// Two pieces sold for 10 net at a cost of 3 each give 10 - 2 * 3 = 4; a refund of the same line
// gives -4, so the two cancel out.
std::string line_profit() { return signed_sum("(i.net - i.qty * " + std::string(LINE_COST) + ")"); }

// A stored time as the tables show it: day, hour and minute.
Rec time_cell(const Rec& v) {
  // Null or a number gives an empty cell. The cut at 16 characters drops the seconds and all after
  // them; a shorter text stays whole.
  if (!v.is_string()) return "";
  std::string t = v.get<std::string>().substr(0, 16);
  for (char& ch : t)
    if (ch == 'T') ch = ' ';
  return t;
}

Rec text_or_empty(const Rec& v) { return truthy(v) ? v : Rec(""); }

// Markup in percent of the cost; null without a cost.
Rec markup(double amount, double cost) {
  // Guards the division. An amount of 10 over a cost of 8 gives 25.0; where refunds outweigh
  // sales, -10 over -8 gives 25.0 as well.
  if (cost == 0) return nullptr;
  return py_round((amount - cost) / cost * 100, 1);
}

// Rows are bare arrays matched to these headings by position, so a kind's headings and the cells
// it pushes must change together.
Rec cols_of(std::initializer_list<std::pair<const char*, const char*>> list) {
  Rec out = Rec::array();
  for (const auto& [t, type] : list) out.push_back(Rec{{"t", t}, {"type", type}});
  return out;
}

// SQLite's order of values: null, then numbers, then text (byte order).
bool sql_less(const Rec& a, const Rec& b) {
  // Values of different rank are settled by rank alone; two nulls are equal, so neither is less.
  // The map of groups and the sort of day rows both need this to stay a strict order.
  auto rank = [](const Rec& v) { return v.is_null() ? 0 : v.is_number() ? 1 : 2; };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  if (a.is_number()) return a.get<double>() < b.get<double>();
  if (a.is_string()) return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
  return false;
}

// MAX() over the pieces: nulls never win.
void keep_max(Rec& held, const Rec& v) {
  // The query's own MAX() sees just one piece, so the largest value across the pieces has to be
  // carried here.
  if (!v.is_null() && (held.is_null() || sql_less(held, v))) held = v;
}

// Lets null and text keys live in one map, as the cashier column may give both.
struct RecLess {
  bool operator()(const Rec& a, const Rec& b) const { return sql_less(a, b); }
};

// One row of a grouped kind, summed over the pieces.
struct Group {
  // Carried with keep_max(), not added. Stock is the product's present figure and comes back with
  // every piece the product was sold in, so a sum would multiply it by the number of those days.
  Rec name, barcode, gname, stock;
  double qty = 0, amount = 0, cost = 0;  // goods and groups
  double s = 0, r = 0, disc = 0;         // cashiers
  int64_t n = 0;
};

// Working state of one request: the piece functions add to it, then a by_ function turns it into
// rows. It holds references, so the store and the connection must outlive it. h_report fills the
// first four members by position, so their order matters.
struct Report {
  const DataStore& store;
  Conn& c;
  std::string kind;
  Params period;  // first day, the end of the last day
  // ids is filled by by_supplier alone, one entry for each row in the same order.
  Rec cols = Rec::array(), rows = Rec::array(), ids = Rec::array();
  // The period's key figures, summed over its pieces.
  double sales = 0, refunds = 0, disc = 0, debt = 0, profit = 0;
  // Counts sales only; refunds are not checks.
  int64_t checks = 0;
  std::vector<Rec> days = {};                  // the kind "day": its rows, any order
  std::map<Rec, Group, RecLess> groups = {};  // goods, groups, cashiers: by their key
  std::map<std::string, double> pay = {};     // the kind "pay": its sums by name
};

}  // namespace

namespace {

// The key figures' part of a piece and, for the kind "day", its rows.
void day_sums(Report& r, const Params& piece) {
  // Filled by the first query and read by the second, so the order of the two queries matters: a
  // day row needs its profit when it is built.
  std::map<std::string, double> profit;
  // For goods and groups, goods_piece adds to the profit from its own sums. Running this query for
  // them too would count the profit twice.
  if (r.kind != "goods" && r.kind != "groups")
    r.c.each("SELECT substr(s.created_at, 1, 10) AS day, " + line_profit() + " AS v" + lines(r.store) + IN_PIECE +
                 " GROUP BY day",
             piece, [&](const Rec& x) {
               profit[py_str(x["day"])] = num(x["v"]);
               r.profit += num(x["v"]);
             });
  // Runs for every kind, since the key figures go with each report, whatever its table shows.
  r.c.each(day_sums_sql(r.store), piece, [&](const Rec& x) {
    const double s = num(x["s"]), f = num(x["r"]);
    r.sales += s;
    r.refunds += f;
    r.checks += x["n"].get<int64_t>();
    r.disc += num(x["disc"]);
    r.debt += num(x["debt"]);
    // Leaves only this callback, after the key figures have been added; the next row still comes.
    if (r.kind != "day") return;
    // Records without any lines have no entry in the profit map, so such a day shows a profit of
    // 0.
    auto it = profit.find(py_str(x["day"]));
    r.days.push_back(Rec::array({x["day"], x["n"], r2(s), r2(f), r2(s - f), r2(x["cash"]), r2(x["card"]),
                                 r2(x["debt"]), r2(it == profit.end() ? 0.0 : it->second)}));
  });
}

// Groups the piece's lines by product or by product group and merges them into r.groups, so an
// item sold on several days ends up as one row. The group name is joined in only when it is
// needed.
void goods_piece(Report& r, const Params& piece) {
  const bool groups = r.kind == "groups";
  // A missing product, or one without a group, falls under the empty key.
  const std::string key = groups ? "COALESCE(p.group_code, '')" : "i.unit_code";
  r.c.each("SELECT " + key + " AS k, MAX(i.name) AS name, MAX(i.barcode) AS barcode, " +
               std::string(groups ? "MAX(g.name)" : "NULL") + " AS gname, " + signed_sum("i.qty") + " AS qty, " +
               signed_sum("i.net") + " AS amount, " + signed_sum("i.qty * " + std::string(LINE_COST)) +
               " AS cost, MAX(p.stock) AS stock" + lines(r.store) +
               (groups ? " LEFT JOIN groups g ON g.code = p.group_code" : "") + IN_PIECE + " GROUP BY k",
           piece, [&](const Rec& x) {
             // The first sight of a key creates a group of nulls and zeros. Three sold in one
             // piece and one returned in a later piece leave a quantity of 2.
             Group& g = r.groups[x["k"]];
             keep_max(g.name, x["name"]);
             keep_max(g.barcode, x["barcode"]);
             keep_max(g.gname, x["gname"]);
             keep_max(g.stock, x["stock"]);
             g.qty += num(x["qty"]);
             g.amount += num(x["amount"]);
             g.cost += num(x["cost"]);
             // Added unrounded, as in day_sums, so that rounding happens once, in the output.
             r.profit += num(x["amount"]) - num(x["cost"]);
           });
}

// Refunds stay positive in g.r, and by_cashier subtracts them. The figures come from the sale
// records, not their lines, so no product join is involved.
void cashier_piece(Report& r, const Params& piece) {
  r.c.each(std::string("SELECT cashier, ") + SALE_SUMS + sales_between(r.store) + " GROUP BY cashier",
           piece, [&](const Rec& x) {
             Group& g = r.groups[x["cashier"]];
             g.n += x["n"].get<int64_t>();
             g.s += num(x["s"]);
             g.r += num(x["r"]);
             g.disc += num(x["disc"]);
           });
}

// An aggregate without GROUP BY gives exactly one row even when the piece holds no records, so the
// result can be dereferenced; its sums are then null.
void pay_piece(Report& r, const Params& piece) {
  // Refunds hold the bonus given back as a negative amount.
  const Rec x = *r.c.one(
      "SELECT SUM(CASE WHEN kind = 'sale' THEN cash END) AS sc, SUM(CASE WHEN kind = 'refund' THEN cash END) AS rc, "
      "SUM(CASE WHEN kind = 'sale' THEN card END) AS sk, SUM(CASE WHEN kind = 'refund' THEN card END) AS rk, "
      "SUM(CASE WHEN kind = 'sale' THEN debt END) AS sd, SUM(CASE WHEN kind = 'refund' THEN debt END) AS rd, "
      "SUM(CASE WHEN kind = 'sale' THEN bonus_used END) AS sb, "
      "SUM(CASE WHEN kind = 'refund' THEN -bonus_used END) AS rb" +
          sales_between(r.store),
      piece);
  // The column aliases become the keys of r.pay, and by_payment looks them up by the same
  // two-letter names.
  for (const auto& [k, v] : x.items()) r.pay[k] += num(v);
}

// Goods and groups by their amount, largest first; cashiers by their sales.
std::vector<std::pair<Rec, Group>> ordered(const Report& r, bool by_sales) {
  // The map is ordered by key and can't be sorted by value, hence the copy. The stable sort leaves
  // equal amounts in key order, so the same data gives the same table.
  std::vector<std::pair<Rec, Group>> list(r.groups.begin(), r.groups.end());
  std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
    return by_sales ? a.second.s > b.second.s : a.second.amount > b.second.amount;
  });
  return list;
}

// Must run after all pieces are read, since it takes their sums. Expenses are read here in one
// query over the whole period.
Rec kpi(Report& r) {
  // Expense rows are negative: on the drawer, the safe and the card account.
  // (0.0 - x keeps an empty sum from showing as -0.0.)
  const double expenses = 0.0 - num(r.c.scalar(
      "SELECT COALESCE(SUM(delta), 0) FROM money WHERE kind = 'expense' AND status = 'done' AND at >= ? AND at < ?",
      r.period));
  // Expense rows of -30 and -20 make expenses 50; with a profit of 200 the net profit is 150.
  // Differences are taken first and rounded after.
  return Rec{{"expenses", r2(expenses)},     {"net_profit", r2(r.profit - expenses)}, {"sales", r2(r.sales)},
             {"refunds", r2(r.refunds)},     {"net", r2(r.sales - r.refunds)},        {"checks", r.checks},
             {"discount", r2(r.disc)},       {"profit", r2(r.profit)},                {"debt", r2(r.debt)}};
}

void by_day(Report& r) {
  r.cols = cols_of({{"Tarix", "t"}, {"Çek", "n"}, {"Satış", "m"}, {"Qaytarma", "m"}, {"Xalis", "m"},
                    {"Nağd", "m"}, {"Kart", "m"}, {"Nisyə", "m"}, {"Qazanc", "m"}});
  // The arguments are swapped to put the latest day first. The first cell is the day as year,
  // month, day text, whose byte order is the date order.
  std::sort(r.days.begin(), r.days.end(), [](const Rec& a, const Rec& b) { return sql_less(b[0], a[0]); });
  // Moves the rows out, so r.days must not be read after this.
  for (Rec& row : r.days) r.rows.push_back(std::move(row));
}

void by_goods(Report& r, bool groups) {
  if (groups)
    r.cols = cols_of({{"Qrup", "s"}, {"Satılıb", "q"}, {"Məbləğ", "m"}, {"Maya", "m"}, {"Qazanc", "m"},
                      {"Əlavə %", "p"}});
  else
    r.cols = cols_of({{"Mal", "s"}, {"Barkod", "c"}, {"Satılıb", "q"}, {"Məbləğ", "m"}, {"Maya", "m"},
                      {"Qazanc", "m"}, {"Əlavə %", "p"}, {"Qalıq", "q"}});
  for (const auto& [key, g] : ordered(r, false)) {
    // Lines of a missing product and of a product without a group share one row, labelled here
    // because no group name was found for them.
    Rec row = groups ? Rec::array({truthy(g.gname) ? g.gname : Rec("Qrupsuz")})
                     : Rec::array({g.name, text_or_empty(g.barcode)});
    for (Rec v : {Rec(py_round(g.qty, 3)), Rec(r2(g.amount)), Rec(r2(g.cost)), Rec(r2(g.amount - g.cost)),
                  markup(g.amount, g.cost)})
      row.push_back(std::move(v));
    // Goods have two more columns than groups, barcode and stock; this cell answers the last
    // heading.
    if (!groups) row.push_back(py_round(num(g.stock), 3));
    r.rows.push_back(std::move(row));
  }
}

void by_cashier(Report& r) {
  r.cols = cols_of({{"Kassir", "s"}, {"Çek", "n"}, {"Satış", "m"}, {"Qaytarma", "m"}, {"Xalis", "m"},
                    {"Endirim", "m"}});
  // A null cashier and an empty one are separate keys, so each has its own row under the same
  // dash.
  for (const auto& [cashier, g] : ordered(r, true))
    r.rows.push_back(Rec::array({truthy(cashier) ? cashier : Rec("—"), g.n, r2(g.s), r2(g.r), r2(g.s - g.r),
                                 r2(g.disc)}));
}

void by_payment(Report& r, const Period& p) {
  r.cols = cols_of({{"Ödəniş", "s"}, {"Satış", "m"}, {"Qaytarma", "m"}, {"Xalis", "m"}});
  for (const auto& [name, s, f] : {std::tuple{"Nağd", "sc", "rc"}, std::tuple{"Kart", "sk", "rk"},
                                   std::tuple{"Nisyə", "sd", "rd"}, std::tuple{"Bonusla", "sb", "rb"}}) {
    // A name that was never added reads as 0 through operator[], so the four rows appear even for
    // a period without records. The lookup may insert, which is why the report is passed as
    // non-const.
    const double a = r.pay[s], b = r.pay[f];
    r.rows.push_back(Rec::array({name, r2(a), r2(b), r2(a - b)}));
  }
  // Payments that lower a debt and belong to no sale. Rows tied to a sale are left out, as the
  // sale's own cash and card are in the rows above.
  const Rec paid = *r.c.one(
      "SELECT COALESCE(SUM(cash), 0) AS cash, COALESCE(SUM(card), 0) AS card FROM cust_debt "
      "WHERE (sale_id IS NULL OR sale_id = '') AND delta < 0 AND at >= ? AND at < ?",
      {p.first, p.after});
  r.rows.push_back(Rec::array({"Borc ödənişi — nağd", r2(paid["cash"]), 0, r2(paid["cash"])}));
  r.rows.push_back(Rec::array({"Borc ödənişi — kart", r2(paid["card"]), 0, r2(paid["card"])}));
}

// The query binds the period's end first and its start second, the reverse of the other queries.
// At most 200 shifts are listed, highest id first.
void by_shift(Report& r, const DataStore& store) {
  r.cols = cols_of({{"Növbə", "s"}, {"Açılıb", "t"}, {"Bağlanıb", "t"}, {"Kassir", "s"}, {"Çek", "n"},
                    {"Satış", "m"}, {"Qaytarma", "m"}, {"Kassada nağd", "m"}});
  // Overlapping the period: opened before its end, closed (if at all) after its start.
  const std::vector<Rec> shifts = r.c.query(
      "SELECT id, opened_at, closed_at, cashier FROM shifts "
      "WHERE opened_at < ? AND (closed_at IS NULL OR closed_at >= ?) ORDER BY id DESC LIMIT 200",
      {r.period[1], r.period[0]});
  for (const Rec& sh : shifts) {
    // Asked for by shift id alone, so a shift that crosses the period's edge shows its figures for
    // the whole shift, not only for the part inside.
    const Rec rep = store.shift_report(sh["id"].get<int64_t>());
    r.rows.push_back(Rec::array({sale_label(sh["id"]), time_cell(sh["opened_at"]),
                                 truthy(sh["closed_at"]) ? time_cell(sh["closed_at"]) : Rec("açıqdır"),
                                 text_or_empty(sh["cashier"]), rep["sales_n"], rep["sales"], rep["refunds"],
                                 rep["cash_in_box"]}));
  }
}

// A balance within 0.004 of zero counts as settled, which drops the residue of summing fractions.
// Negative balances beyond that are kept and come last.
void by_debt(Report& r) {
  r.cols = cols_of({{"Müştəri", "s"}, {"Telefon", "c"}, {"Borc", "m"}, {"Son hərəkət", "t"}});
  // Balances now, whatever the period. A customer whose record is gone is
  // named by the code.
  r.c.each(
      "SELECT d.code, ROUND(SUM(d.delta), 2) AS bal, MAX(d.at) AS last, MAX(c.name) AS name, MAX(c.phone) AS phone "
      "FROM cust_debt d LEFT JOIN customers c ON c.code = d.code GROUP BY d.code "
      "HAVING ABS(SUM(d.delta)) > 0.004 ORDER BY bal DESC, d.code",
      {}, [&](const Rec& x) {
        r.rows.push_back(Rec::array({truthy(x["name"]) ? x["name"] : x["code"], text_or_empty(x["phone"]),
                                     r2(x["bal"]), time_cell(x["last"])}));
      });
}

// Gathers seven grouped figures into maps by supplier id, then walks the supplier list once and
// joins them in memory. Suppliers missing from a map count 0 there.
void by_supplier(Report& r) {
  r.cols = cols_of({{"Firma", "s"}, {"Telefon", "c"}, {"Əvvəlki borc", "m"}, {"Gələn mal", "m"},
                    {"Qəbul sayı", "n"}, {"Qaytarma", "m"}, {"Ödəniş", "m"}, {"Son borc", "m"}});
  // supplier id -> the grouped figure; null figures count 0.
  auto part = [&](const std::string& sql, const Params& args) {
    std::map<int64_t, Rec> m;
    r.c.each(sql, args, [&](const Rec& x) {
      // Columns are taken by position, as the summed ones have no alias.
      const Rec& id = col(x, 0);
      // Rows whose supplier id is null or not an integer belong to no supplier and are dropped.
      if (id.is_number_integer()) m[id.get<int64_t>()] = col(x, 1).is_null() ? Rec(0) : col(x, 1);
    });
    return m;
  };
  const std::string& first = r.period[0].get_ref<const std::string&>();
  const std::string& after = r.period[1].get_ref<const std::string&>();
  // Both texts stop right before the comparison, so each call adds its own bounds; the arguments
  // must follow the order of the question marks, kind first.
  const std::string docs = "FROM docs WHERE status = 'done' AND kind = ? AND posted_at ";
  const std::string pays = "SELECT supplier_id, SUM(amount) FROM sup_pay WHERE status = 'done' AND at ";
  const auto rec_before = part("SELECT supplier_id, SUM(total) " + docs + "< ? GROUP BY supplier_id", {"receipt", first});
  const auto ret_before = part("SELECT supplier_id, SUM(total) " + docs + "< ? GROUP BY supplier_id", {"return", first});
  const auto pay_before = part(pays + "< ? GROUP BY supplier_id", {first});
  // Starts at the first day, just where the figures before the period stop, so a document falls on
  // one side only.
  const std::string in = ">= ? AND posted_at < ? GROUP BY supplier_id";
  const auto rec_in = part("SELECT supplier_id, SUM(total) " + docs + in, {"receipt", first, after});
  const auto rec_n = part("SELECT supplier_id, COUNT(*) " + docs + in, {"receipt", first, after});
  const auto ret_in = part("SELECT supplier_id, SUM(total) " + docs + in, {"return", first, after});
  const auto pay_in = part(pays + ">= ? AND at < ? GROUP BY supplier_id", {first, after});
  auto get = [](const std::map<int64_t, Rec>& m, int64_t id) {
    auto it = m.find(id);
    return it == m.end() ? Rec(0) : it->second;
  };
  r.c.each("SELECT id, name, phone, opening FROM suppliers ORDER BY name, id", {}, [&](const Rec& s) {
    const int64_t id = s["id"].get<int64_t>();
    // An entered opening of 100, receipts of 500, returns of 50 and payments of 300 before the
    // period give 250.
    const double opening = num(s["opening"]) + num(get(rec_before, id)) - num(get(ret_before, id)) -
                           num(get(pay_before, id));
    const Rec rc = get(rec_in, id), rt = get(ret_in, id), py = get(pay_in, id);
    // From 250, receipts of 200, no returns and payments of 150 within the period give 300.
    const double closing = opening + num(rc) - num(rt) - num(py);
    // Leaves out suppliers with no balance at either end and no movement between. Both tests are
    // needed: receipts and payments that cancel out leave the balances at 0 but still deserve a
    // row.
    if (std::fabs(opening) < 0.005 && std::fabs(closing) < 0.005 && !truthy(rc) && !truthy(py) && !truthy(rt))
      return;
    r.rows.push_back(Rec::array({s["name"], text_or_empty(s["phone"]), r2(opening), r2(rc), get(rec_n, id), r2(rt),
                                 r2(py), r2(closing)}));
    // Pushed after the test above, so that ids and rows keep the same length and order.
    r.ids.push_back(id);
  });
}

}  // namespace

Rec h_report(Admin& a, const Rec& d, const Rec&) {
  std::string kind = _text(d, "kind");
  // A kind outside the list is not refused: it gets an empty title and no rows, but still its key
  // figures.
  if (kind.empty()) kind = "day";
  std::string title;
  for (const auto& [k, t] : REPORTS())
    if (k == kind) title = t;
  const Period p = AdminExt::_period(d);
  Conn c = a.store.db();
  // Filled by position: store, connection, kind and period; the rest starts at zero or empty.
  Report r{a.store, c, kind, {p.first, p.after}};
  // day_sums runs for each piece first, then the reader of the kind, if it has one. Shifts, debts
  // and firms have none and query for themselves further down.
  a.store.each_day(c, p.first, p.after, [&](const Params& piece) {
    day_sums(r, piece);
    if (kind == "goods" || kind == "groups") goods_piece(r, piece);
    else if (kind == "cashiers") cashier_piece(r, piece);
    else if (kind == "pay") pay_piece(r, piece);
  });
  if (kind == "day") by_day(r);
  else if (kind == "goods") by_goods(r, false);
  else if (kind == "groups") by_goods(r, true);
  else if (kind == "cashiers") by_cashier(r);
  else if (kind == "pay") by_payment(r, p);
  else if (kind == "shifts") by_shift(r, a.store);
  else if (kind == "debts") by_debt(r);
  else if (kind == "firms") by_supplier(r);
  const Rec figures = kpi(r);
  // Built from the finished columns and rows, so it has to come after the by_ functions.
  Rec foot = AdminExt::_totals_row(kind, r.cols, r.rows);
  return Rec{{"kind", kind},     {"title", title},   {"from", iso_text(p.first_day)}, {"to", iso_text(p.last_day)},
             {"kpi", figures},   {"cols", r.cols},   {"rows", r.rows},                {"foot", std::move(foot)},
             {"ids", r.ids}};
}

// Handlers are found by these names, so a renamed function must keep its text here. The table also
// takes in the views and the exports.
void register_report_handlers(AdminTable& t) {
  t.add("h_dashboard", h_dashboard);
  t.add("h_report", h_report);
  t.add("h_sales_find", h_sales_find);
  t.add("h_sale", h_sale);
  t.add("h_audit", h_audit);
  t.add("h_export_table", h_export_table);
  t.add("h_products_export", h_products_export);
}

}  // namespace zp
