// The name search's what-ifs: the same statement on a kept warm
// connection, with a trigram index in front, and the baseline of the same
// work on the folded names held in memory.
#include "bench/bench_search.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "bench/rounds.h"
#include "bench/sql_stmt.h"
#include "store/db_file.h"
#include "store/zp_store_values.h"

namespace zp::bench {

namespace {

std::string ms(double s) {
  char b[64];
  std::snprintf(b, sizeof b, "%.3f ms", s * 1000);
  return b;
}

// The words of a typed text, folded as the store folds them.
std::vector<std::string> folded_words(const std::string& q) {
  std::vector<std::string> out;
  std::string f = fold(std::string_view(q)), cur;
  for (char ch : f + " ") {
    if (ch == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else if (ch != '%') {
      cur.push_back(ch);
    }
  }
  return out;
}

// Runs a search-shaped statement over the fragments; `sql` is made per
// number of words. Gives the latencies.
std::vector<double> run_search(sqlite3* db, const ShopInfo& shop, int n,
                               const std::function<std::string(size_t)>& sql) {
  return latencies(n, [&](int i) {
    const std::string& q = shop.fragments[static_cast<size_t>(i) % shop.fragments.size()];
    const auto words = folded_words(q);
    std::string joined;
    for (auto& w : words) joined += (joined.empty() ? "" : " ") + w;
    RawStmt st(db, sql(words.size()).c_str());
    int k = 0;
    for (auto& w : words) st.bind(++k, "%" + w + "%");
    st.bind(k + 1, "%" + q + "%").bind(k + 2, q).bind(k + 3, joined + "%").bind(k + 4, "% " + joined + "%");
    st.run();
  });
}

}  // namespace

// What bounds the name search: the same statement on a kept, warm
// connection, and with a trigram index in front of the scan.
// The last one, the same work on an in-memory copy of the names, is the
// search's baseline: its p99 is given back.
std::vector<BodyRow> search_what_if(const std::string& path, const ShopInfo& shop, double& baseline_p99) {
  std::vector<BodyRow> rows;
  // p99 goes in the value column.
  auto add = [&](const std::string& what, const std::vector<double>& lat, const std::string& ratio) {
    rows.push_back({what, ms(quantile(lat, 0.99)), ms(quantile(lat, 0.5)), ratio});
  };
  Conn c = db_connect(path);
  raw_exec(c.raw(), "PRAGMA cache_size = -400000");
  auto cond = [](size_t words) {
    std::string s;
    for (size_t i = 0; i < words; ++i) s += std::string(i ? " AND " : "") + "fold LIKE ?";
    return s.empty() ? std::string("1=1") : s;
  };
  auto plain = [&](size_t words) {
    return "SELECT * FROM products WHERE active = 1 AND ((" + cond(words) +
           ") OR barcode LIKE ? OR code = ?) ORDER BY CASE WHEN fold LIKE ? THEN 0 WHEN fold LIKE ? THEN 1 ELSE 2 "
           "END, name LIMIT 40";
  };
  run_search(c.raw(), shop, 20, plain);  // warm the cache
  auto warm = run_search(c.raw(), shop, 300, plain);
  add("  what-if: same search SQL, kept warm connection", warm, "");

  raw_exec(c.raw(),
           "CREATE VIRTUAL TABLE temp.pf USING fts5(fold, tokenize = 'trigram', detail = 'none');"
           "INSERT INTO temp.pf (rowid, fold) SELECT rowid, fold FROM main.products");
  auto tri = [&](size_t words) {
    std::string m = "SELECT rowid FROM temp.pf WHERE " + cond(words);
    return "SELECT * FROM products WHERE rowid IN (" + m +
           " UNION SELECT rowid FROM products WHERE barcode LIKE ? UNION SELECT rowid FROM products WHERE code = ?) "
           "AND active = 1 ORDER BY CASE WHEN fold LIKE ? THEN 0 WHEN fold LIKE ? THEN 1 ELSE 2 END, name LIMIT 40";
  };
  auto idx = run_search(c.raw(), shop, 300, tri);
  add("  what-if: trigram index on fold (FTS5), warm", idx, "");

  // The folded names held in memory and scanned with plain substring
  // search; the 40 best then read by rowid.
  struct Item {
    int64_t rowid;
    std::string fold, barcode, code, name;
  };
  std::vector<Item> items;
  {
    RawStmt all(c.raw(), "SELECT rowid, COALESCE(fold, ''), COALESCE(barcode, ''), COALESCE(code, ''), name "
                         "FROM products WHERE active = 1");
    sqlite3_stmt* st = all.get();
    auto text = [&](int k) {
      const unsigned char* t = sqlite3_column_text(st, k);
      return std::string(t ? reinterpret_cast<const char*>(t) : "");
    };
    while (sqlite3_step(st) == SQLITE_ROW)
      items.push_back({sqlite3_column_int64(st, 0), text(1), text(2), text(3), text(4)});
    sqlite3_reset(st);
  }
  RawStmt by_id(c.raw(), "SELECT * FROM products WHERE rowid = ?");
  auto mem = latencies(300, [&](int i) {
    const std::string& q = shop.fragments[static_cast<size_t>(i) % shop.fragments.size()];
    const auto words = folded_words(q);
    std::string joined;
    for (auto& w : words) joined += (joined.empty() ? "" : " ") + w;
    std::vector<std::pair<int, const Item*>> hits;
    for (const Item& it : items) {
      bool all = true;
      for (auto& w : words) all = all && it.fold.find(w) != std::string::npos;
      if (!all && it.barcode.find(q) == std::string::npos && it.code != q) continue;
      const int level = it.fold.rfind(joined, 0) == 0 ? 0 : it.fold.find(" " + joined) != std::string::npos ? 1 : 2;
      hits.emplace_back(level, &it);
    }
    const size_t top = std::min<size_t>(40, hits.size());
    std::partial_sort(hits.begin(), hits.begin() + static_cast<long>(top), hits.end(), [](auto& a, auto& b) {
      return a.first != b.first ? a.first < b.first : a.second->name < b.second->name;
    });
    for (size_t k = 0; k < top; ++k) by_id.bind(1, hits[k].second->rowid).run();
  });
  add("  baseline: folded names in memory, substring scan", mem, "1.00");
  baseline_p99 = quantile(mem, 0.99);
  return rows;
}


}  // namespace zp::bench
