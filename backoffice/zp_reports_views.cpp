// The back office's read-only views: the dashboard, receipt search and
// view, and the action journal.
#include <chrono>
#include <limits>

#include "backoffice/pending_counts.h"
#include "backoffice/zp_admin.h"
#include "backoffice/zp_reports.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Going through sys_days makes the shift a plain count of days, so it crosses month and year ends
// correctly.
std::string day_text(const year_month_day& d, int shift) { return iso_text(year_month_day(sys_days(d) + days(shift))); }

// Conditions joined with AND; "1" when there are none.
std::string all_of(const std::vector<std::string>& cond) {
  // The parts are joined as they are, so a condition containing OR must bring its own brackets.
  std::string w;
  for (const std::string& c : cond) w += (w.empty() ? "" : " AND ") + c;
  return w.empty() ? "1" : w;
}

// Words of the journal's groups, lower case, matched inside the text.
const std::vector<std::pair<std::string, std::vector<std::string>>>& KW() {
  // Built once, on first use. Groups may overlap: a line with "təsdiqləndi" also contains
  // "təsdiq", so it shows under both docs and approve.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kw = {
      {"price", {"qiymət", "mal kartı"}},
      {"refund", {"qaytarma"}},
      {"approve", {"təsdiq"}},
      {"money", {"pul", "xərc", "seyf", "ödəniş"}},
      {"docs", {"təsdiqləndi", "ləğv", "sənəd", "qaimə"}},
      {"login", {"giriş", "çıxış", "növbə", "servis"}},
  };
  return kw;
}

}  // namespace

Rec h_dashboard(Admin& a, const Rec&, const Rec&) {
  const year_month_day day = today();
  const Params today_range = {iso_text(day), day_end(day)};
  Rec out = Rec::object();
  {
    Conn c = a.store.db();
    // An aggregate without GROUP BY gives one row even on a day without sales, so the dereference
    // holds.
    const Rec t = *c.one(
        "SELECT COALESCE(SUM(CASE WHEN kind = 'sale' THEN total END), 0) AS s, "
        "COALESCE(SUM(CASE WHEN kind = 'refund' THEN total END), 0) AS r, "
        "COUNT(CASE WHEN kind = 'sale' THEN 1 END) AS n, "
        "COALESCE(SUM(CASE WHEN kind = 'sale' THEN card END), 0) AS card, "
        "COALESCE(SUM(CASE WHEN kind = 'refund' THEN -card ELSE card END), 0) AS card_net, "
        "COALESCE(SUM(CASE WHEN kind = 'refund' THEN -cash ELSE cash END), 0) AS cash_net, "
        "COALESCE(SUM(CASE WHEN kind = 'sale' THEN debt END), 0) AS debt, "
        "COUNT(CASE WHEN kind = 'sale' AND card > 0 THEN 1 END) AS card_n "
        "FROM sales WHERE created_at >= ? AND created_at < ?",
        today_range);
    Rec hours = Rec::array();
    // Every hour starts at 0, so the chart has 24 entries even where the query returns no row.
    for (int h = 0; h < 24; ++h) hours.push_back(0);
    c.each(
        "SELECT CASE WHEN substr(created_at, 12, 2) GLOB '[0-9][0-9]' THEN CAST(substr(created_at, 12, 2) AS INTEGER) "
        "END AS h, SUM(CASE WHEN kind = 'refund' THEN -total ELSE total END) AS v "
        "FROM sales WHERE created_at >= ? AND created_at < ? GROUP BY h",
        today_range, [&](const Rec& x) {
          // The hour is characters 12 and 13 of the stored time. A time without two digits there
          // gives null and is left out of the hours, though it still counts in the day's totals.
          if (x["h"].is_number_integer() && x["h"].get<int64_t>() >= 0 && x["h"].get<int64_t>() < 24)
            hours[x["h"].get<size_t>()] = r2(x["v"]);
        });
    // A day at a time, each sum from the index sales_date alone.
    Rec week = Rec::array();
    // Counts down from 6 so that the oldest day comes first and today last.
    for (int i = 6; i >= 0; --i) {
      const std::string d = day_text(day, -i);
      const Rec v = c.scalar(
          "SELECT COALESCE(SUM(CASE WHEN kind = 'refund' THEN -total ELSE total END), 0) "
          "FROM sales WHERE substr(created_at, 1, 10) = ?",
          {d});
      week.push_back(Rec{{"date", d}, {"total", r2(v)}});
    }
    Rec top = Rec::array();
    c.each(
        std::string("SELECT MAX(i.name) AS name, SUM(i.qty) AS qty, SUM(i.net) AS total") + a.store.period_lines() +
            " WHERE s.kind = 'sale' AND s.created_at >= ? AND s.created_at < ? GROUP BY i.unit_code ORDER BY total "
            "DESC LIMIT 6",
        today_range, [&](const Rec& x) { top.push_back(x); });
    // One pass over the index products_stock.
    const Rec st = *c.one(
        "SELECT COALESCE(SUM(CASE WHEN stock > 0 THEN stock * cost END), 0) AS v, "
        "COUNT(CASE WHEN stock <= 0 THEN 1 END) AS zero, COUNT(*) AS n FROM products WHERE active = 1");
    // Goods under their minimum go through the index of products with a
    // minimum (products_low); stock - min_stock <= 0 is stock <= min_stock.
    constexpr const char* LOW = " FROM products WHERE active = 1 AND min_stock > 0 AND stock - min_stock <= 0";
    // Counts all goods that are low, while the list below stops at 8.
    const Rec low_n = c.scalar(std::string("SELECT COUNT(*)") + LOW);
    Rec low = Rec::array();
    c.each(std::string("SELECT unit_code, name, stock, min_stock") + LOW + " ORDER BY stock - min_stock LIMIT 8", {},
           [&](const Rec& x) { low.push_back(x); });
    Rec reopened = Rec::array();
    c.each(
        "SELECT d.id, d.kind, d.no, d.reopened_at, s.name AS supplier, "
        "(SELECT COUNT(*) FROM doc_items i WHERE i.doc_id = d.id) AS n FROM docs d "
        "LEFT JOIN suppliers s ON s.id = d.supplier_id "
        "WHERE d.status = 'draft' AND d.reopened_at IS NOT NULL AND d.reopened_at != '' ORDER BY d.reopened_at",
        {}, [&](const Rec& x) { reopened.push_back(x); });
    const double s = num(t["s"]), r = num(t["r"]);
    out = Rec{{"sales", r2(s)},
              {"refunds", r2(r)},
              {"net", r2(s - r)},
              {"checks", t["n"]},
              {"card", r2(t["card"])},
              {"card_net", r2(t["card_net"])},
              {"cash_net", r2(t["cash_net"])},
              {"debt", r2(t["debt"])},
              {"card_n", t["card_n"]},
              {"hours", std::move(hours)},
              {"days", std::move(week)},
              {"top", std::move(top)},
              {"stock_value", r2(st["v"])},
              {"low_n", low_n},
              {"zero_n", st["zero"]},
              {"products_n", st["n"]},
              {"low", std::move(low)},
              {"reopened", std::move(reopened)}};
  }
  Rec phone = Rec::array();
  // The block above has ended, so its connection is already released when the counts are read.
  try {
    phone = pending_counts(a.store);
  } catch (...) {
    // The dashboard answers without them.
  }
  // An empty array when the counts could not be read, so the key is present either way.
  out["phone_counts"] = std::move(phone);
  out["onec"] = a.onec_on();
  return out;
}

Rec h_sales_find(Admin& a, const Rec& d, const Rec&) {
  // Ten characters keep the date and drop any time after it.
  const std::string from = u8_prefix(_text(d, "from"), 10), to = u8_prefix(_text(d, "to"), 10);
  const std::string q = strip(_text(d, "q")), kind = _text(d, "kind"), node = _text(d, "node");
  std::vector<std::string> cond;
  Params args;
  // Compared as text: a bare date sorts before every time of that day, so the whole first day is
  // included.
  if (!from.empty()) {
    cond.push_back("created_at >= ?");
    args.push_back(from);
  }
  if (!to.empty()) {
    // Not a date: null, and nothing matches.
    cond.push_back(std::string("created_at < ") + DAY_END_SQL);
    args.push_back(to);
  }
  // Any other value means both kinds and adds no condition.
  if (kind == "sale" || kind == "refund") {
    cond.push_back("kind = ?");
    args.push_back(kind);
  }
  // A till that is not all digits is ignored, not refused.
  if (!node.empty() && node.find_first_not_of("0123456789") == std::string::npos) {
    // Receipt numbers are laid out in blocks of NODE_BASE: till 1 has those below the first
    // multiple, and till 3 those from 3 * NODE_BASE up to, but not including, 4 * NODE_BASE.
    if (node == "1") {
      cond.push_back("no < ?");
      args.push_back(NODE_BASE);
    } else {
      // A block that ends past the 64-bit range holds no receipt.
      constexpr int64_t LAST = std::numeric_limits<int64_t>::max() / NODE_BASE - 1;
      // Leading zeros must not count towards the length: "007" becomes "7". For "000" the search
      // finds nothing, and min() turns that into the full length, leaving no digits and n at 0.
      const size_t lead = std::min(node.find_first_not_of('0'), node.size());
      const std::string digits = node.substr(lead);
      int64_t n = 0;
      // Eighteen digits fit in 64 bits, so the loop below can't overflow; a longer number is never
      // converted.
      bool fits = digits.size() <= 18;
      for (char ch : digits)
        if (fits) n = n * 10 + (ch - '0');
      // LAST leaves room for one block more, so (n + 1) * NODE_BASE stays in range too.
      if (!fits || n > LAST) {
        cond.push_back("0");
      } else {
        cond.push_back("no >= ? AND no < ?");
        args.push_back(n * NODE_BASE);
        args.push_back((n + 1) * NODE_BASE);
      }
    }
  }
  if (!q.empty()) {
    std::string big;
    // The text is tried as a receipt reference first; only what is neither a reference nor too
    // large for one is searched for among the cashiers.
    if (const auto no = parse_label(q, &big)) {
      cond.push_back("no = ?");
      args.push_back(*no);
    } else if (!big.empty()) {
      cond.push_back("0");  // a reference past 64 bits names no receipt
    } else {
      cond.push_back("cashier LIKE ?");
      args.push_back("%" + q + "%");
    }
  }
  // Both queries share this text and args, so the conditions and their arguments must be pushed in
  // the same order.
  const std::string where = " FROM sales WHERE " + all_of(cond);
  Conn c = a.store.db();
  Rec list = Rec::array();
  c.each(
      "SELECT id, no, kind, created_at, cashier, total, cash, card, COALESCE(debt, 0) AS debt, discount, fiscal_id, "
      "exported, customer_code" +
          where + " ORDER BY created_at DESC LIMIT 1000",
      args, [&](const Rec& x) { list.push_back(x); });
  // Runs without the limit, so count and sum cover all matches even when the list stops at 1000.
  const Rec agg = *c.one(
      "SELECT COUNT(*) AS n, COALESCE(SUM(CASE WHEN kind = 'refund' THEN -total ELSE total END), 0) AS s" + where,
      args);
  return Rec{{"list", std::move(list)}, {"count", agg["n"]}, {"sum", r2(agg["s"])}};
}

Rec h_sale(Admin& a, const Rec& d, const Rec&) {
  const std::string id = _text(d, "id");
  // An empty id is not looked up and ends in the same error as an unknown one.
  std::optional<Rec> sale = id.empty() ? std::nullopt : a.store.sale(id);
  if (!sale) throw _err("Çek tapılmadı");
  return *sale;
}

Rec h_audit(Admin& a, const Rec& d, const Rec&) {
  const Period p = AdminExt::_period(d);
  std::vector<std::string> cond = {"at >= ?", "at < ?"};
  Params args = {p.first, p.after};
  if (truthy(_get(d, "who"))) {
    cond.push_back("who = ?");
    args.push_back(_text(d, "who"));
  }
  const std::string q = strip(_text(d, "q"));
  if (!q.empty()) {
    cond.push_back("lower(what) LIKE ?");
    args.push_back("%" + lower(q) + "%");
  }
  const std::string kind = _text(d, "kind");
  // An unknown or empty kind matches no group and so filters nothing.
  for (const auto& [key, words] : KW()) {
    if (key != kind) continue;
    std::string any;
    for (const std::string& w : words) {
      any += (any.empty() ? "" : " OR ") + std::string("lower(what) LIKE ?");
      args.push_back("%" + w + "%");
    }
    // The brackets are needed because AND binds tighter than OR; without them the second word
    // would match outside the period.
    cond.push_back("(" + any + ")");
  }
  Conn c = a.store.db();
  Rec list = Rec::array();
  c.each("SELECT at, who, what FROM log WHERE " + all_of(cond) + " ORDER BY id DESC LIMIT 1000", args,
         [&](const Rec& x) { list.push_back(x); });
  Rec who = Rec::array();
  // Reads the whole journal, not the filtered part, so every user stays available to choose
  // whatever the current filter is.
  c.each("SELECT DISTINCT who FROM log WHERE who IS NOT NULL AND who != '' ORDER BY who", {},
         [&](const Rec& x) { who.push_back(x["who"]); });
  return Rec{{"list", std::move(list)}, {"who", std::move(who)}, {"from", iso_text(p.first_day)},
             {"to", iso_text(p.last_day)}};
}

}  // namespace zp
