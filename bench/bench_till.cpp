// bench_till: sales and look-ups of the till against the bare database.
// Builds a shop in a temporary data folder (or reuses one), then measures in
// one run and prints a table of medians, percentiles and ratios:
//   raw sale-shaped write transactions on the same encrypted file,
//   the sale engine in process (1 and 8 threads), sales through the local
//   API (8 clients), barcode look-up, name search, shift and X reports
//   (against their bare statements and on a copy with ten times the
//   history), the query plans of the till's statements on the big tables,
//   the peak memory of the server process, and request bodies at their cap
//   (the parse time of 40 MB of each JSON shape, the server's peak memory
//   under 40 of them at once), and backups (the copy against cp while
//   selling, and the peak memory of a restore of an upload at its cap),
//   and the back office's goods report, dashboard and product export, and
//   the syncs per acknowledged sale against one raw commit, and the start's
//   upgrade of a previous version's file (its time and memory, a disk short
//   of room, a kill midway).
//   Targets are ratios to a baseline of the same run; a figure with a
//   target alternates with its baseline round by round (A B A B ...) and
//   shows the median of the rounds' ratios with their range. Absolute times
//   are printed beside them.
#include <dlfcn.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include "bench/bench_backup.h"
#include "bench/bench_copy.h"
#include "bench/bench_bodies.h"
#include "bench/bench_reports.h"
#include "bench/bench_upgrade.h"
#include "bench/http_client.h"
#include "bench/server_proc.h"
#include "bench/bench_search.h"
#include "bench/raw_sale.h"
#include "bench/rounds.h"
#include "bench/shop.h"
#include "bench/sql_stmt.h"
#include "bench/stats.h"
#include "backoffice/zp_admin.h"
#include "core/timeutil.h"
#include "sale/zp_logic.h"
#include "store/build_config.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "store/zp_store_schema.h"
#include "tests/sync_count.h"

// Every connection the program opens passes here, so the benchmark can say
// how many a sale or a look-up opens.
static std::atomic<int64_t> g_opens{0};
// With C linkage and the library's own name, this definition is found first by the dynamic linker.
// It has to keep the signature of sqlite3_open_v2 exactly and hand back its result code, as
// callers believe they are calling SQLite itself.
extern "C" int sqlite3_open_v2(const char* name, sqlite3** db, int flags, const char* vfs) {
  using Fn = int (*)(const char*, sqlite3**, int, const char*);
  // RTLD_NEXT asks for the definition after this one in the search order; looking the name up
  // normally would find this function again and recurse without end. The static local is set once,
  // even when several threads make the first call together.
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "sqlite3_open_v2"));
  // Counted before the call, so an open that fails counts too. The phases read the counter before
  // and after a run of calls and use the difference.
  g_opens.fetch_add(1);
  return real(name, db, flags, vfs);
}

namespace fs = std::filesystem;
using namespace zp;
using namespace zp::bench;

namespace {

// The defaults stand for whatever the command line leaves out; main fills the rest and the phases
// take it as const.
struct Options {
  std::string dir;  // data folder; a new temporary one when empty
  // Matters only for a temporary folder made by this run: a folder named with --dir is left in
  // place with or without it.
  bool keep = false;
  ShopSize size;
  // With the defaults, 24 seconds in 12 rounds make slices of 2 seconds. More rounds therefore
  // mean shorter slices, not a longer run.
  double seconds = 24;  // per throughput figure, split into `rounds`
  int rounds = 12;
  int threads = 8, clients = 8;
  std::string binary = ZP_BINARY_DIR "/zelmoplus";
  std::string earlier_binary;  // the earlier version's program, for the upgrade's side-by-side sale
  // comma list of phases (raw, lookup, reports, syncs, engine, docs, backoffice, api, bodies, backup,
  // history, upgrade); all when empty
  std::string only;
  int64_t history_small = 100000, history_large = 2000000;  // past sales of the two history shops
  int64_t upgrade_sales = 1000000;                          // past sales of the upgrade's shop (0: none)
  int64_t upgrade_large = 2000000;  // past sales of the shop of the upgrade's second side-by-side sale (0: none)
  int copy_mb = 300;                // the copy phase's padded shop
  int64_t copy_large = 2000000;     // past sales of the copy phase's large shop (0: none)
  // Both the list and the name are wrapped in commas, so that a name matches as a whole item:
  // "docs,api" becomes ",docs,api," and holds ",api,". A blank after a comma becomes part of the
  // item, and "docs, api" does not match "api".
  bool runs(const std::string& phase) const {
    return only.empty() || ("," + only + ",").find("," + phase + ",") != std::string::npos;
  }
  // The phases on the main shop: all but the history's, the upgrade's and the copy's, which have shops of their own.
  bool needs_shop() const {
    // An empty list means all phases, and several of those work on the main shop.
    if (only.empty()) return true;
    // The bound includes the end of the string so that the last item is looked at as well. For
    // "history,copy" the items start at 0 and 8; the next start, 13, is past the length of 12 and
    // ends the loop.
    for (size_t at = 0; at <= only.size();) {
      // The find gives npos, the largest value, when no comma is left; the minimum turns that into
      // the end of the list.
      const size_t end = std::min(only.find(',', at), only.size());
      const std::string p = only.substr(at, end - at);
      // An unknown name, or the empty item after a trailing comma, also counts as a phase that
      // needs the shop.
      if (p != "history" && p != "upgrade" && p != "copy") return true;
      at = end + 1;
    }
    return false;
  }
};

// Progress goes to stderr, which leaves stdout to the final table and the query plans.
void say(const std::string& s) { std::cerr << "[" << now() << "] " << s << std::endl; }

// ---- the result table

struct Row {
  // The cells are text already formatted by the phase that measured them; an empty string prints
  // as a blank cell.
  std::string what, value, p50, p99, ratio, target;
};
// Kept in the order of measuring, which is also the order printed. The look-up phase goes back to
// one of its rows by index, so rows must not be removed or reordered during a run.
std::vector<Row> g_rows;

// Takes seconds, as the clock gives them: 0.0025 prints as 2.500 ms.
std::string ms(double s) { return fmt("%.3f ms", s * 1000); }

// The row is echoed at once, so a long run shows its figures before the table. The echo has to
// come before the move, which leaves the row's strings unspecified.
void add(Row r) {
  std::cerr << "  " << r.what << ": " << r.value << " " << r.p50 << " " << r.p99 << " " << r.ratio << std::endl;
  g_rows.push_back(std::move(r));
}

// Two passes over the rows: the first finds the widest cell of each column, the heading included,
// and the second pads to it. The heading must go through the first pass too, or the padding length
// in the second would underflow for a column whose cells are all shorter.
void print_table() {
  size_t w[6] = {0, 0, 0, 0, 0, 0};
  const Row head{"measure", "median rate", "p50", "p99", "ratio", "target"};
  auto widen = [&](const Row& r) {
    const std::string* c[6] = {&r.what, &r.value, &r.p50, &r.p99, &r.ratio, &r.target};
    for (int i = 0; i < 6; ++i) w[i] = std::max(w[i], c[i]->size());
  };
  widen(head);
  for (auto& r : g_rows) widen(r);
  auto line = [&](const Row& r) {
    const std::string* c[6] = {&r.what, &r.value, &r.p50, &r.p99, &r.ratio, &r.target};
    std::string out = "|";
    for (int i = 0; i < 6; ++i) out += " " + *c[i] + std::string(w[i] - c[i]->size(), ' ') + " |";
    std::cout << out << "\n";
  };
  line(head);
  std::string sep = "|";
  // The two extra dashes cover the blanks on either side of a cell: a column 5 wide gets 7.
  for (size_t x : w) sep += std::string(x + 2, '-') + "|";
  std::cout << sep << "\n";
  for (auto& r : g_rows) line(r);
  std::cout.flush();
}

// ---- measuring

// Runs `one` on `threads` threads for `secs`; gives operations per second
// and appends each call's latency to `lat` when given.
double throughput(int threads, double secs, const std::function<void(int, std::mt19937_64&)>& one,
                  std::vector<double>* lat = nullptr) {
  // Shared by the workers and read after they have been joined; the latencies take another way,
  // through a vector of each thread's own.
  std::atomic<int64_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<std::thread> ts;
  const double t0 = mono();
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      // A generator per thread, because one cannot be shared without a lock. The thread number
      // sets the workers of a round apart, and the start time in milliseconds gives the next round
      // other draws.
      std::mt19937_64 rng(static_cast<uint64_t>(t) * 7919 + static_cast<uint64_t>(t0 * 1000));
      // Latencies are gathered locally and merged once at the end, so that no thread waits for the
      // mutex between its measured calls.
      std::vector<double> mine;
      // The flag is looked at between calls only: a call under way when the time is up still
      // finishes and is counted.
      while (!stop.load()) {
        const double a = mono();
        one(t, rng);
        mine.push_back(mono() - a);
        done.fetch_add(1);
      }
      if (lat) {
        std::lock_guard lk(mu);
        lat->insert(lat->end(), mine.begin(), mine.end());
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  stop = true;
  for (auto& t : ts) t.join();
  // The clock is read after the joins, so the time of those last calls is in the divisor as well.
  // With 200 calls done in 2.05 seconds the rate is 97.6, not 100.
  return static_cast<double>(done.load()) / (mono() - t0);
}

// Median over rounds of `throughput`.
double rate(const Options& o, int threads, const std::function<void(int, std::mt19937_64&)>& one,
            std::vector<double>* lat = nullptr) {
  // The rate is the median of the rounds, which one disturbed round hardly moves, while `lat`
  // collects the calls of all rounds together. The percentiles made from it therefore span the
  // whole measurement.
  std::vector<double> r;
  for (int i = 0; i < o.rounds; ++i) r.push_back(throughput(threads, o.seconds / o.rounds, one, lat));
  return median(r);
}

// Only words the verdict: the caller does the comparison, and has to keep it in step with the text
// it passes.
std::string target_mark(bool met, const std::string& t) { return t + (met ? " (met)" : " (MISSED)"); }

// Products are drawn with replacement, so one cart may hold the same product on two lines. The
// shop must have at least one sampled product, since the draw is a remainder by their number.
Rec sale_cart(const ShopInfo& shop, std::mt19937_64& rng, int n = 3) {
  Rec lines = Rec::array();
  for (int k = 0; k < n; ++k)
    lines.push_back(Rec{{"unit_code", shop.unit_codes[rng() % shop.unit_codes.size()]}, {"qty", 1}});
  return Rec{{"lines", std::move(lines)}};
}

// A row of a figure measured in interleaved rounds.
void add_paired(const std::string& what, const Paired& p, const char* unit, const std::string& target,
                bool met) {
  // Paired figures come in two kinds. A rate is printed with `unit` in the rate column; a latency
  // goes to the p50 column and `unit` is not used, which is why callers pass an empty one there.
  const double v = median(p.prog);
  // With an empty target the cell stays blank and `met` has no effect.
  add({what, p.rate ? fmt(unit, v) : "", p.rate ? "" : ms(v), "", p.ratio_text(),
       target.empty() ? "" : target_mark(met, target)});
}

// ---- the phases

const Rec KASSIR = {{"id", 2}, {"name", "Kassir"}, {"role", "kassir"}};

// The raw transaction of 3 lines, for the figures measured one phase at a time.
double measure_raw(const Options& o, DataStore& store, const ShopInfo& shop) {
  // Runs in each run that has a main shop, whatever phases were chosen, as its rate is the divisor
  // for the threaded engine figure and the sales of the API clients.
  say("raw transactions");
  // Three lines match the default size of sale_cart, so the rates divided by this one are for
  // carts of the same number of lines.
  RawSale bare(store, 3);
  {
    // The settings are read from the very connection that is measured, so the log tells under
    // which journal, sync and cache conditions the rate was reached.
    Conn& c = bare.c;  // set as the program's connections are for writing
    std::cerr << "  journal_mode " << c.scalar("PRAGMA journal_mode").dump() << ", synchronous "
              << c.scalar("PRAGMA synchronous").dump() << ", cache_size " << c.scalar("PRAGMA cache_size").dump()
              << ", cipher " << (DB_ENCRYPTED ? "on" : "off") << std::endl;
  }
  const double raw = rate(o, 1, [&](int, std::mt19937_64& rng) { bare.run(shop, rng); });
  add({"raw sale transaction (C API: the sale's reads, 3 lines and their stock)", fmt("%.0f tx/s", raw), "", "", "1.00",
       ""});
  return raw;
}

// First come the figures set against the raw transaction in alternating rounds, then the threaded
// rate against the `raw` passed in, and last the parts a sale is made of.
void measure_engine(const Options& o, DataStore& store, Vuvov& v, const ShopInfo& shop, double raw) {
  say("sale engine in process, interleaved with the raw transaction");
  // One generator with a fixed seed feeds both sides of the pairs; it is used from this thread
  // only. The threaded part below uses the generators that throughput makes.
  std::mt19937_64 rng(11);
  const double secs = o.seconds / o.rounds;
  for (int n : {1, 5}) {
    // The raw side is built anew for each cart size, so both sides write the same number of lines.
    RawSale bare(store, n);
    const Paired p = paired_rates(
        o.rounds, secs, [&] { bare.run(shop, rng); }, [&] { v.sell(sale_cart(shop, rng, n), Rec::object(), KASSIR); });
    // The ratio is program over raw: 460 sales against 500 raw transactions a second is 0.92 and
    // still meets the target.
    add_paired("Vuvov.sell in process, " + std::to_string(n) + " line" + (n > 1 ? "s" : "") + " / raw", p,
               "%.0f sales/s", ">= 0.92", p.ratio() >= 0.92);
  }
  std::vector<double> lat;
  const double r = rate(o, o.threads, [&](int, std::mt19937_64& g) { v.sell(sale_cart(shop, g), Rec::object(), KASSIR); },
                        &lat);
  // Here the ratio sets several threads against the single-threaded raw rate measured earlier, not
  // against an interleaved partner.
  add({"Vuvov.sell in process, " + std::to_string(o.threads) + " threads, 3 lines", fmt("%.0f sales/s", r),
       ms(quantile(lat, 0.5)), ms(quantile(lat, 0.99)), fmt("%.2f", r / raw), target_mark(r / raw >= 0.70, ">= 0.70")});
  // Where a sale's time goes: connections, pricing alone, the store's write alone.
  const int64_t before = g_opens.load();
  // No other worker of this phase is running now, so the counter's growth belongs to these 20
  // sales: 40 opens print as 2.0 per sale.
  for (int i = 0; i < 20; ++i) v.sell(sale_cart(shop, rng), Rec::object(), KASSIR);
  add({"  of which: connections opened per sale", fmt("%.1f", static_cast<double>(g_opens.load() - before) / 20),
       "", "", "", ""});
  // Pricing without a sale: the time it takes can be set beside the whole sale's to see how much
  // is left for writing.
  auto priced = latencies(300, [&](int) { v.calc(sale_cart(shop, rng)); });
  add({"  of which: Vuvov.calc of a 3-line cart", "", ms(quantile(priced, 0.5)), ms(quantile(priced, 0.99)), "", ""});
  // Priced once, ahead of the timing, and saved again and again below, so the store's figure has
  // no pricing in it.
  const Rec lines = v.calc(sale_cart(shop, rng))["lines"];
  // A sale record filled in by hand, with the fields the store is to write; its sums need not
  // agree with the prices of the lines drawn above.
  const Rec rec = {{"shift_id", 0}, {"cashier", "Kassir"}, {"customer_code", ""},
                   {"subtotal", 3}, {"discount", 0}, {"total", 3}, {"cash", 3}, {"card", 0}, {"paid", 3},
                   {"change", 0}, {"disc_pct", 0}, {"bonus_used", 0}, {"bonus_earned", 0}, {"debt", 0}};
  std::vector<double> saved;
  const double s = rate(o, 1, [&](int, std::mt19937_64&) { store.save_sale(rec, lines); }, &saved);
  add({"  of which: DataStore.save_sale alone", fmt("%.0f tx/s", s), ms(quantile(saved, 0.5)),
       ms(quantile(saved, 0.99)), fmt("%.2f", s / raw), ""});
}

// Syncs the disk is asked for per acknowledged sale of the screen (the
// cart saved by pricing, then the sale that clears it), against one raw
// transaction: the floor of one commit.
void measure_syncs(DataStore& store, Vuvov& v, const ShopInfo& shop) {
  say("syncs per sale");
  std::mt19937_64 rng(5);
  // The floor is the same three-line transaction as the raw baseline, as sale_cart below makes
  // three lines as well.
  RawSale bare(store, 3);
  const int n = 20;
  // The counter only grows, so each part takes its reading before and subtracts it after; `at` is
  // reused as the starting mark.
  int64_t at = testing::SyncCount::now();
  for (int i = 0; i < n; ++i) bare.run(shop, rng);
  // Averaged over the runs, so an occasional extra sync shows as a fraction: 21 syncs in 20
  // transactions give 1.05.
  const double floor = static_cast<double>(testing::SyncCount::now() - at) / n;
  int64_t priced = 0, sold = 0;
  for (int i = 0; i < n; ++i) {
    // The same cart is priced and then sold, as at the screen. Taking a new reading between the
    // two keeps the pricing's syncs out of the sale's figure.
    const Rec cart = sale_cart(shop, rng);
    at = testing::SyncCount::now();
    store.set_meta("cart_restore", to_json(cart));  // what the screen's pricing saves
    v.calc(cart);
    priced += testing::SyncCount::now() - at;
    at = testing::SyncCount::now();
    v.sell(cart, Rec::object(), KASSIR, true);
    sold += testing::SyncCount::now() - at;
  }
  const double per_sale = static_cast<double>(sold) / n;
  // Only the sale's syncs are held against the floor; the pricing's are printed beside them. At a
  // floor of 1.0, 20 sales with 20 syncs meet the target and 21 syncs miss it with a ratio of
  // 1.05.
  add({"syncs per acknowledged sale after a calc (floor: one raw commit)",
       fmt("%.1f", per_sale) + " (floor " + fmt("%.1f", floor) + ", the calc's " +
           fmt("%.1f", static_cast<double>(priced) / n) + ")",
       "", "", fmt("%.2f", per_sale / floor), target_mark(per_sale <= floor, "one commit's worth")});
}

// Posting a goods receipt of 1,000 lines: the back office's h_doc_post
// against the same statements in one raw transaction on a kept connection.
// Every round posts a draft of its own, saved beforehand and not timed.
void measure_docs(const Options& o, DataStore& store, const ShopInfo& shop) {
  say("stock document posting");
  Admin adm(store);
  const Rec user = {{"name", "Bench"}, {"role", "admin"}};
  // The same items serve all drafts. A shop with fewer than 1,000 sampled products gives a shorter
  // receipt, and every tenth line, starting with the first, carries a price while the others have
  // 0.
  Rec items = Rec::array();
  for (size_t i = 0; i < 1000 && i < shop.unit_codes.size(); ++i)
    items.push_back(Rec{{"unit_code", shop.unit_codes[i]}, {"qty", 2}, {"cost", 1.5}, {"price", i % 10 ? 0 : 9.99}});
  // At least three rounds, so that the medians below do not rest on one or two postings.
  const int n = std::max(3, o.rounds);
  // Saves a new document on each call and gives its id; a draft can be posted once, so none is
  // used twice.
  auto draft = [&] { return adm.h_doc_save(Rec{{"kind", "receipt"}, {"items", items}}, user)["doc"]["id"]; };

  // A connection of the raw side's own. The statements below are prepared on it once and kept, so
  // their preparation is not in the measured time.
  Conn c = db_connect(store.path);
  RawStmt status(c.raw(), "SELECT status FROM docs WHERE id = ?"),
      lines(c.raw(), "SELECT id, unit_code, qty, cost, price FROM doc_items WHERE doc_id = ? ORDER BY id"),
      prod(c.raw(), "SELECT stock, cost, price FROM products WHERE unit_code = ?"),
      upd(c.raw(), "UPDATE products SET stock = ROUND(COALESCE(stock, 0) + ?, 3), cost = ? WHERE unit_code = ?"),
      price(c.raw(), "UPDATE products SET old_price = ?, price = ?, price_changed_at = ?, updated_at = ? WHERE unit_code = ?"),
      after(c.raw(), "SELECT stock FROM products WHERE unit_code = ?"),
      slog(c.raw(), "INSERT INTO stock_log (at, unit_code, delta, after, reason, ref, who) VALUES (?,?,?,?,'Mal qəbulu',?,'Bench')"),
      done(c.raw(), "UPDATE docs SET status = 'done', posted_at = ? WHERE id = ?");
  // Does by hand the work of a posting: walks the lines of document `id`, updates stock, cost and
  // price, writes the stock log and marks the document done, all in one transaction.
  auto raw_post = [&](int64_t id) {
    const std::string t = now(), ref = "Mal qəbulu №" + std::to_string(id);
    // IMMEDIATE takes the write lock at the start, so the transaction cannot find out halfway,
    // after its reads, that another writer holds it.
    raw_exec(c.raw(), "BEGIN IMMEDIATE");
    status.bind(1, id).run();
    // This cursor stays open over the whole loop while the other statements run on the same
    // connection, which is why each of them is a statement of its own.
    sqlite3_stmt* ls = lines.bind(1, id).get();
    while (sqlite3_step(ls) == SQLITE_ROW) {
      // Copied to a string because SQLite's pointer is good only until the statement is stepped or
      // reset.
      const std::string u = reinterpret_cast<const char*>(sqlite3_column_text(ls, 1));
      const double q = sqlite3_column_double(ls, 2), lc = sqlite3_column_double(ls, 3), lp = sqlite3_column_double(ls, 4);
      sqlite3_stmt* ps = prod.bind(1, u).get();
      // Zeros stand in for a product that is not found; the cost then falls to the line's own.
      double st = 0, pc = 0, pp = 0;
      if (sqlite3_step(ps) == SQLITE_ROW)
        st = sqlite3_column_double(ps, 0), pc = sqlite3_column_double(ps, 1), pp = sqlite3_column_double(ps, 2);
      // The single step stopped on a row, not at the end, so the statement is still active until
      // it is reset. The three values were copied out before that.
      sqlite3_reset(ps);
      // The new cost is the average weighted by quantity: 3 in stock at 1.00 and 2 received at
      // 1.50 give (3 + 3) / 5 = 1.20. With no stock, a negative one or no earlier cost there is
      // nothing to average, and the line's cost is taken.
      const double cost = st > 0 && pc != 0 ? (st * pc + q * lc) / (st + q) : lc;
      upd.bind(1, q).bind(2, cost).bind(3, u).run();
      // A line price of 0 means no price change, and a price within 0.0001 of the present one is
      // not written again. The present price is bound first and becomes the old one.
      if (lp != 0 && std::fabs(lp - pp) > 0.0001) price.bind(1, pp).bind(2, lp).bind(3, t).bind(4, t).bind(5, u).run();
      // The stock for the log is read back here, after the update above has run; moving this line
      // up would log the stock before the receipt.
      slog.bind(1, t).bind(2, u).bind(3, q).bind(4, after.bind(1, u).value()).bind(5, ref).run();
    }
    sqlite3_reset(ls);
    done.bind(1, t).bind(2, id).run();
    raw_exec(c.raw(), "COMMIT");
  };
  std::vector<double> raw_lat, post_lat;
  for (int i = 0; i < n; ++i) {
    // Both drafts are saved before the clock starts, one for each side. The sides then alternate,
    // so a slow spell of the disk touches both.
    const int64_t a = draft().get<int64_t>(), b = draft().get<int64_t>();
    double t0 = mono();
    raw_post(a);
    raw_lat.push_back(mono() - t0);
    t0 = mono();
    adm.h_doc_post(Rec{{"id", b}}, user);
    post_lat.push_back(mono() - t0);
  }
  // Turned into documents per second so that higher is better, as for the sales: a median of 50 ms
  // is 20 documents a second.
  const double raw = 1 / median(raw_lat), posted = 1 / median(post_lat);
  add({"raw posting transaction, receipt of 1,000 lines", fmt("%.1f docs/s", raw), ms(median(raw_lat)), "", "1.00", ""});
  add({"Admin.h_doc_post, receipt of 1,000 lines (card included)", fmt("%.1f docs/s", posted), ms(median(post_lat)),
       "", fmt("%.2f", posted / raw), target_mark(posted / raw >= 0.70, ">= 0.70")});
}

void measure_lookups(const Options& o, DataStore& store, Vuvov& v, const ShopInfo& shop) {
  say("barcode look-up");
  const int n = 20000;
  Conn c = db_connect(store.path);
  // Gives this connection the program's page cache; the one opened further down is left at the
  // defaults for the second comparison.
  like_program(c, store);
  RawStmt q(c.raw(), "SELECT * FROM products WHERE barcode = ? AND active = 1");
  auto bare = latencies(n, [&](int i) {
    sqlite3_stmt* st = q.bind(1, shop.barcodes[static_cast<size_t>(i) % shop.barcodes.size()]).get();
    // All columns are fetched, as text, because stepping alone does not hand over the values of
    // the row.
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int k = 0; k < sqlite3_column_count(st); ++k) (void)sqlite3_column_text(st, k);
    sqlite3_reset(st);
  });
  // A quarter of the calls is enough here, as opening a connection each time is far slower than
  // the query.
  auto fresh = latencies(n / 4, [&](int i) {
    Conn f = db_connect(store.path);
    RawStmt fq(f.raw(), "SELECT * FROM products WHERE barcode = ? AND active = 1");
    fq.bind(1, shop.barcodes[static_cast<size_t>(i) % shop.barcodes.size()]).run();
  });
  // This and the next measurement take the new connection apart: first the opening alone, then the
  // opening with the first statement prepared on it.
  auto opened = latencies(n / 4, [&](int) { Conn f = db_connect(store.path); });
  auto schema = latencies(n / 4, [&](int) {
    Conn f = db_connect(store.path);
    // The condition is false, so no row is read; but SQLite loads the schema when it first
    // prepares a statement, and that is the cost wanted here.
    RawStmt one(f.raw(), "SELECT 1 FROM products WHERE 0");
    one.run();
  });
  const double b50 = quantile(bare, 0.5);
  const int64_t before = g_opens.load();
  // Counts the connections 100 look-ups open; divided by 100 the figure goes into the label of the
  // paired row below.
  for (int i = 0; i < 100; ++i) v.find(shop.barcodes[static_cast<size_t>(i) % shop.barcodes.size()]);
  const double per_find = static_cast<double>(g_opens.load() - before) / 100;
  add({"bare indexed barcode query (kept connection)", "", ms(b50), ms(quantile(bare, 0.99)), "1.00", ""});
  add({"bare query on a new connection each time", "", ms(quantile(fresh, 0.5)), ms(quantile(fresh, 0.99)),
       fmt("%.2f", quantile(fresh, 0.5) / b50), ""});
  add({"  new connection: open and key only", "", ms(quantile(opened, 0.5)), ms(quantile(opened, 0.99)),
       fmt("%.2f", quantile(opened, 0.5) / b50), ""});
  add({"  new connection: open, key, schema read", "", ms(quantile(schema, 0.5)), ms(quantile(schema, 0.99)),
       fmt("%.2f", quantile(schema, 0.5) / b50), ""});

  // The calls are shared out over the rounds: 20,000 in 12 rounds are 1,666 per round, the rest
  // dropped.
  const int per = n / o.rounds;
  auto hit = [&](int i) { v.find(shop.barcodes[static_cast<size_t>(i) % shop.barcodes.size()]); };
  // Makes a measured call from a prepared statement. It holds the statement by reference, so the
  // statement must outlive the measurement, as both do here.
  auto bare_on = [&](RawStmt& s) {
    return [&](int i) {
      sqlite3_stmt* st = s.bind(1, shop.barcodes[static_cast<size_t>(i) % shop.barcodes.size()]).get();
      while (sqlite3_step(st) == SQLITE_ROW)
        for (int k = 0; k < sqlite3_column_count(st); ++k) (void)sqlite3_column_text(st, k);
      sqlite3_reset(st);
    };
  };
  // Against the bare query as SQLite runs it by default, and on a
  // connection with the program's own page cache.
  Conn d = db_connect(store.path);
  RawStmt qd(d.raw(), "SELECT * FROM products WHERE barcode = ? AND active = 1");
  const Paired found = paired_latencies(o.rounds, per, bare_on(qd), hit);
  add_paired("Vuvov.find by barcode in process (" + fmt("%.1f", per_find) + " connections each) / bare query", found,
             "", "<= 1.15", found.ratio() <= 1.15);
  // Shown without a target, to tell how much of the difference comes from the page cache.
  const Paired same = paired_latencies(o.rounds, per, bare_on(q), hit);
  add_paired("  the same / bare query with the program's page cache", same, "", "", true);
  // 13-digit codes in no catalogue, of the shop's own prefix: every look-up
  // a scan goes through before the name search, which finds nothing.
  auto unknown = [&](int i) {
    try {
      // The prefix and a ten-digit number make 13 digits: for 5 it is 4769000000005.
      v.find(Rec("476" + std::to_string(9000000000LL + i)));
    } catch (const VuvovError&) {
      // "not found" is the answer this case measures
    }
  };
  // Here the partner is a look-up that finds its product, not the bare query. An unknown code is
  // tried less often, 83 times a round with the defaults and never fewer than 10.
  const Paired miss = paired_latencies(o.rounds, std::max(10, per / 20), hit, unknown);
  add_paired("Vuvov.find of an unknown 13-digit code / barcode hit", miss, "", "<= 3", miss.ratio() <= 3);
  const Paired codes = paired_latencies(o.rounds, per / 4, [&](int i) {
    store.by_barcode(shop.barcodes[static_cast<size_t>(i) % shop.barcodes.size()]);
  }, [&](int i) {
    // The three look-ups called straight on the store, without the engine around them, show what
    // part of a miss they make up.
    const std::string code = "476" + std::to_string(9000000000LL + i);
    store.by_barcode(code);
    store.by_box_barcode(code);
    store.by_code(Rec(code));
  });
  add_paired("  of which: barcode, box and code look-ups of it / barcode hit", codes, "", "", true);

  say("name search");
  auto srch = latencies(400, [&](int i) { store.search(shop.fragments[static_cast<size_t>(i) % shop.fragments.size()]); });
  // The index of the next row is noted before it is added: its ratio and target can be filled in
  // only when the baseline has been measured.
  const size_t at = g_rows.size();
  add({"DataStore.search by name fragment", "", ms(quantile(srch, 0.5)), ms(quantile(srch, 0.99)), "", ""});
  // Against the same work on an in-memory copy, measured after it: machines
  // differ by a factor of three in absolute time, the ratio does not.
  double base = 0;
  // The call is finished, and `base` set, before the loop's first pass. These rows carry their p99
  // in the value field, so it is moved to the p99 column here.
  for (const BodyRow& r : search_what_if(store.path, shop, base)) add({r.what, "", r.p50, r.value, r.ratio, ""});
  // A p99 over a p99: 6 ms against 4 ms gives 1.50 and still meets the target.
  const double ratio = quantile(srch, 0.99) / base;
  g_rows[at].ratio = fmt("%.2f", ratio);
  g_rows[at].target = target_mark(ratio <= 1.5, "p99 <= 1.5 x in-memory scan");
}

// ---- reports

// Median seconds of `n` calls of `one`.
double median_of(int n, const std::function<void()>& one) {
  // For figures without an interleaved partner, where the rounds of a pair do not apply.
  return quantile(latencies(n, [&](int) { one(); }), 0.5);
}

// A statement together with the values for its placeholders, which must be as many and in the same
// order.
struct Planned {
  std::string what, sql;
  Params params;
};
// Filled by the reports phase and printed by main after the table; empty when that phase did not
// run.
std::vector<std::string> g_plans;

// The statements the till runs on its big tables, each with its plan.
void plan_sweep(Conn& c, const ShopInfo& shop) {
  // The first customer and product stand for any other. A shop without them must not be indexed,
  // yet the plans are still wanted, so an empty code takes their place.
  const Rec cust = shop.customers.empty() ? Rec("") : Rec(shop.customers[0]);
  const Rec unit = shop.unit_codes.empty() ? Rec("") : Rec(shop.unit_codes[0]);
  // The id of a sale that is really there, taken from the closed shift.
  const Rec sale = c.scalar("SELECT id FROM sales WHERE shift_id = ? LIMIT 1", {shop.closed_shift});
  std::vector<Planned> list;
  // The Z and X reports share their statements; they are planned once for the closed shift and
  // once for the open one.
  for (const char* sql : SHIFT_REPORT_SQL) list.push_back({"shift report (Z)", sql, {shop.closed_shift}});
  for (const char* sql : SHIFT_REPORT_SQL) list.push_back({"X report", sql, {shop.open_shift}});
  list.insert(list.end(), {
      {"debt balance", "SELECT COALESCE(ROUND(SUM(delta), 2), 0) FROM cust_debt WHERE code = ?", {cust}},
      {"bonus balance", "SELECT balance, pct FROM bonus WHERE code = ?", {cust}},
      {"refund: sale by number",
       with_syn("SELECT id FROM sales WHERE no = ? AND kind = 'sale' ORDER BY syn = {history}"),
       {15}},
      {"refund: the sale", "SELECT * FROM sales WHERE id = ?", {sale}},
      {"refund: its lines", "SELECT * FROM sale_items WHERE sale_id = ? ORDER BY id", {sale}},
      {"refund: refunded quantities",
       "SELECT i.unit_code, SUM(i.qty) q FROM sales s JOIN sale_items i ON i.sale_id = s.id "
       "WHERE s.parent_id = ? AND s.kind = 'refund' GROUP BY i.unit_code",
       {sale}},
      {"refund: refunded bonus",
       "SELECT COALESCE(-SUM(bonus_used),0) u, COALESCE(-SUM(bonus_earned),0) e FROM sales "
       "WHERE parent_id = ? AND kind = 'refund'",
       {sale}},
      {"refund without receipt: candidate sales",
       "SELECT DISTINCT s.id, s.fiscal_id, s.created_at FROM sales s JOIN sale_items i ON i.sale_id = s.id "
       "WHERE s.kind = 'sale' AND i.unit_code = ? AND s.created_at >= date('now', 'localtime', '-30 days') "
       "ORDER BY (s.fiscal_id IS NULL), s.created_at DESC LIMIT 80",
       {unit}},
      {"customer card: latest sales",
       "SELECT id, no, kind, created_at, total FROM sales WHERE customer_code = ? ORDER BY created_at DESC LIMIT 30",
       {cust}},
      {"customer card: debt rows", "SELECT at, delta FROM cust_debt WHERE code = ? ORDER BY id DESC LIMIT 30", {cust}},
      {"customer card: sums",
       "SELECT COALESCE(SUM(kind = 'sale'), 0) n, COALESCE(MAX(created_at), '') last FROM sales "
       "WHERE customer_code = ?",
       {cust}},
      {"latest sales of the till",
       with_syn("SELECT * FROM sales WHERE syn <> {history} ORDER BY created_at DESC LIMIT ?"),
       {80}},
      {"sales not yet handed to 1C", "SELECT * FROM sales WHERE exported = 0 ORDER BY no", {}},
  });
  // The steps of a plan are joined into one text, each on an indented line under the statement's
  // name.
  for (const Planned& p : list) {
    std::string line = p.what + ":";
    for (const std::string& step : query_plan(c, p.sql, p.params)) line += "\n    " + step;
    g_plans.push_back(line);
  }
}

// A copy of the shop with ten times its debt, bonus and cash history, none
// of it in the measured shift.
std::string history_copy(const std::string& path, const std::string& dir) {
  const std::string copy = (fs::path(dir) / "history10.db").string();
  // A copy left by a run that was cut short has to go first, as copy_file without an overwrite
  // option fails on an existing target.
  fs::remove(copy);
  fs::copy_file(path, copy);
  DataStore h(copy);  // brings the schema and its indexes up to date
  Conn c = h.db();
  // One transaction for all the added rows, which saves a sync for each statement.
  Tx tx(c);
  // The counts are taken before anything is added, since the number of new rows is worked out from
  // them.
  const int64_t debts = c.scalar("SELECT COUNT(*) FROM cust_debt").get<int64_t>();
  const int64_t bonus = c.scalar("SELECT COUNT(*) FROM bonus").get<int64_t>();
  const int64_t shifts = c.scalar("SELECT COUNT(*) FROM shifts").get<int64_t>();
  // The plain shop keeps no cash moves: the copy gets as many as its debt rows.
  const int64_t money = std::max<int64_t>(c.scalar("SELECT COUNT(*) FROM money").get<int64_t>(), debts);
  // Nine times the rows are added to those there: with 1,000 debts, i runs from 0 to 8,999 and the
  // table ends at 10,000. The shift numbers go from 1 to two below the count, so with 10 shifts
  // they end at 8 and the last two get none.
  c.execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO cust_debt (at, code, delta, sale_id, cash, card, note, who, shift_id) "
      "SELECT '2020-01-01T10:00:00', 'H' || (i % 997), CASE WHEN i % 2 THEN 5 ELSE -5 END, NULL, 5, 0, 'h', 'h', "
      "1 + i % ? FROM n",
      {debts * 9 - 1, shifts - 2});
  // Codes of their own keep the new balances apart from real customers, and one already there is
  // skipped. The lower limit makes at least one row, even when the shop has no balances.
  c.execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT OR IGNORE INTO bonus (code, balance) SELECT 'HB' || i, 1 FROM n",
      {std::max<int64_t>(bonus * 9, 1) - 1});
  // Amounts alternate between 10 and -10, so the added cash nearly cancels out however many rows
  // there are.
  c.execute(with_syn(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO money (at, account, delta, kind, category, note, who, shift_id, ref) "
      "SELECT '2020-01-01T10:00:00', {drawer}, CASE WHEN i % 2 THEN 10 ELSE -10 END, 'in', '', 'h', 'h', "
      "1 + i % ?, 'h' || i FROM n"),
      {money * 10 - 1, shifts - 2});
  // Without the commit the added rows would not be in the file for the caller, who opens the copy
  // afresh.
  tx.commit();
  return copy;
}

void measure_reports(const Options& o, DataStore& store, const ShopInfo& shop, const std::string& dir) {
  say("shift and X reports");
  // The baseline's statements run on this one connection, kept through the phase, so they pay for
  // no opening.
  Conn k = store.db();
  const int64_t rep_n =
      k.scalar("SELECT COUNT(*) FROM sales WHERE shift_id = ?", {shop.closed_shift}).get<int64_t>();
  // Measures the report of one shift against its own statements and adds two rows. It gives back
  // the median time of the program's side, which the comparison with the larger history needs.
  auto report_row = [&](const std::string& what, int64_t shift) {
    (void)store.shift_report(shift);  // warm
    // Each round makes 20 calls on either side; the base runs all the statements of the report one
    // after the other.
    const Paired p = paired_latencies(o.rounds, 20, [&](int) {
      for (const char* sql : SHIFT_REPORT_SQL) (void)k.one(sql, {shift});
    }, [&](int) { store.shift_report(shift); });
    // The allowance is 5 percent: 1.05 ms for the report against 1.00 ms for its statements just
    // meets it.
    add_paired(what + " / its statements on a kept connection", p, "", "<= 1.05", p.ratio() <= 1.05);
    add({"  baseline: its statements on a kept connection", "", ms(median(p.base)), "", "1.00", ""});
    return median(p.prog);
  };
  const double plain =
      report_row("shift report, closed shift of " + std::to_string(rep_n) + " sales", shop.closed_shift);
  report_row("X report sums, open shift", shop.open_shift);

  plan_sweep(k, shop);
  // Closed before the database file is copied, so this phase holds no connection of its own during
  // the copy.
  k.close();

  say("ten times the debt, bonus and cash history");
  const std::string copy = history_copy(store.path, dir);
  {
    // The block ends the store's life before the copy is removed below.
    DataStore h(copy);
    (void)h.shift_report(shop.closed_shift);
    const double big = median_of(100, [&] { h.shift_report(shop.closed_shift); });
    // Compares the same shift in both files, so a higher ratio is the price of rows that do not
    // belong to it.
    const double ratio = big / plain;
    add({"shift report, same shift, 10 x the history", "", ms(big), "", fmt("%.2f", ratio),
         target_mark(ratio <= 1.3, "<= 1.3 x the plain shop")});
  }
  fs::remove(copy);
}

void measure_api(const Options& o, const std::string& dir, const ShopInfo& shop, double raw) {
  say("server process");
  // The sales below go to a separate process over HTTP, so the figures include the request, the
  // JSON and the server's own threads.
  ServerProc srv;
  uint16_t port = free_port();
  // A server that does not start becomes a row in the table, and the phases after this one still
  // run.
  if (!srv.start(o.binary, dir, port, (fs::path(dir) / "server.out").string())) {
    add({"API", "n/a (" + o.binary + " did not start)", "", "", "", ""});
    return;
  }
  auto login = [&] {
    HttpReply r = api_post(port, "login", Rec{{"pin", ZP_FIRST_KASSIR_PIN}}.dump());
    // Parsing with exceptions off gives a discarded value for a bad or empty body. That is no
    // object, so a failed request ends as an empty token instead of an exception.
    Rec j = Rec::parse(r.body, nullptr, false);
    return j.is_object() && j.value("ok", false) ? j["data"].value("token", std::string()) : std::string();
  };
  std::vector<std::string> tokens;
  for (int i = 0; i < o.clients; ++i) tokens.push_back(login());
  // The measurements with a single client all use the first token; without it none of them could
  // be made.
  if (tokens[0].empty()) {
    add({"API", "n/a (login refused)", "", "", "", ""});
    return;
  }
  // A reply counts as accepted only if its body is an object whose "ok" is true; the HTTP status
  // is not looked at.
  auto ok = [](const HttpReply& r) {
    Rec j = Rec::parse(r.body, nullptr, false);
    return j.is_object() && j.value("ok", false);
  };

  auto api_lat = [&](const std::string& what, const std::string& op, int n,
                     const std::function<Rec(int)>& body, const std::string& target = "",
                     double limit = 0) {
    // Refusals are counted, not thrown. Only when all calls are refused is the figure replaced by
    // a note.
    int bad = 0;
    auto lat = latencies(n, [&](int i) {
      if (!ok(api_post(port, op, body(i).dump(), tokens[0]))) ++bad;
    });
    if (bad == n) {
      add({what, "n/a (" + op + " refused)", "", "", "", target});
      return;
    }
    // `limit` is in seconds and is compared with the p99; without a target text it is ignored.
    add({what, "", ms(quantile(lat, 0.5)), ms(quantile(lat, 0.99)), "",
         target.empty() ? "" : target_mark(quantile(lat, 0.99) < limit, target)});
  };
  say("look-ups and reports through the API");
  api_lat("find by barcode through the API", "find", 5000, [&](int i) {
    return Rec{{"q", shop.barcodes[static_cast<size_t>(i) % shop.barcodes.size()]}};
  });
  api_lat("search by name fragment through the API", "search", 400, [&](int i) {
    return Rec{{"q", shop.fragments[static_cast<size_t>(i) % shop.fragments.size()]}};
  });
  // Counted through a short-lived connection, to say in the labels how large the reported shift
  // is.
  const std::string open_n = std::to_string(
      db_connect((fs::path(dir) / "zelmoplus.db").string())
          .scalar("SELECT COUNT(*) FROM sales WHERE shift_id = ?", {shop.open_shift})
          .get<int64_t>());
  api_lat("shift_report through the API, open shift of " + open_n + " sales", "shift_report", 100,
          [](int) { return Rec::object(); });
  api_lat("X report through the API, same shift", "x_report", 100, [](int) { return Rec::object(); });
  std::mt19937_64 probe(2);
  // A real sale serves as the probe: if the server refuses it, the sales figures are skipped and
  // one row says so.
  if (ok(api_post(port, "sell", Rec{{"cart", sale_cart(shop, probe)}, {"pay", Rec::object()}}.dump(), tokens[0]))) {
    say("the screen's flow through the API: calc, then sell, interleaved with the raw transaction");
    // The raw side writes to the same database the server has open, so both sides work on one
    // file.
    DataStore st((fs::path(dir) / "zelmoplus.db").string());
    for (int n : {1, 5, 30}) {
      RawSale bare(st, n);
      int failed = 0;
      // Both lambdas run in alternating slices, so they can share the one generator.
      const Paired p = paired_rates(o.rounds, o.seconds / o.rounds, [&] { bare.run(shop, probe); }, [&] {
        const Rec cart = sale_cart(shop, probe, n);
        // If the pricing is refused the sale is not attempted, and the pair counts as one failure.
        // Failures still take part in the rate, which is why their number goes into the label.
        if (!ok(api_post(port, "calc", Rec{{"cart", cart}}.dump(), tokens[0])) ||
            !ok(api_post(port, "sell", Rec{{"cart", cart}, {"pay", Rec::object()}}.dump(), tokens[0])))
          ++failed;
      });
      const std::string what = "calc + sell through the API, " + std::to_string(n) + " line" + (n > 1 ? "s" : "") +
                               " / raw" + (failed ? " (" + std::to_string(failed) + " failed)" : "");
      // Only the one-line cart has a target; the larger ones are printed to show how the ratio
      // changes with size.
      if (n == 1) add_paired(what, p, "%.0f sales/s", ">= 0.45", p.ratio() >= 0.45);
      else add_paired(what, p, "%.0f sales/s", "", true);
    }
    say("sales through the API");
    std::vector<double> lat;
    std::atomic<int64_t> failed{0};
    const double r = rate(o, o.clients,
                          [&](int t, std::mt19937_64& rng) {
                            // Each client thread sends its own token; the thread number runs from
                            // 0 to one below the number of clients, as the tokens do.
                            auto rep = api_post(port, "sell",
                                                Rec{{"cart", sale_cart(shop, rng)}, {"pay", Rec::object()}}.dump(),
                                                tokens[static_cast<size_t>(t)]);
                            if (!ok(rep)) failed.fetch_add(1);
                          },
                          &lat);
    // The rate of all clients together over the single raw connection: 500 sales against 1,000
    // transactions is 0.50 and meets the target.
    add({"sell through the API, " + std::to_string(o.clients) + " clients" +
             (failed ? " (" + std::to_string(failed.load()) + " failed)" : ""),
         fmt("%.0f sales/s", r), ms(quantile(lat, 0.5)), ms(quantile(lat, 0.99)), fmt("%.2f", r / raw),
         target_mark(r / raw >= 0.50, ">= 0.50")});
  } else {
    add({"sell through the API", "n/a (no sell operation)", "", "", "", ">= 0.50"});
  }

  // Read while the server still runs, because the kernel's figures for a process go away with it.
  // The reading is in KiB, so 204,800 prints as 200.0 MiB.
  add({"server peak memory (VmHWM)", fmt("%.1f MiB", static_cast<double>(srv.peak_kib()) / 1024.0), "", "", "",
       ""});
  srv.stop(SIGTERM);
}

int usage() {
  std::cerr << "bench_till [--dir DIR] [--keep] [--products N] [--customers N] [--sales N] [--shift-sales N]\n"
               "           [--seconds S] [--rounds R] [--threads N] [--clients N] [--binary PATH] [--earlier-binary PATH]\n"
               "           [--history-small N] [--history-large N] [--upgrade-sales N] [--upgrade-large N]\n"
               "           [--copy-mb N] [--copy-large N]\n"
               "           [--only raw,lookup,reports,syncs,engine,docs,backoffice,api,bodies,backup,history,upgrade,copy]\n"
               "Figures against a baseline alternate with it in --rounds rounds (A B A B ...).\n"
               "A DIR that already holds zelmoplus.db is measured as it is (no new shop); so are its\n"
               "history-N/ shops, the history phase's two shops of N past sales and the same 30 recent days,\n"
               "and its upgrade-N/ shop, the upgrade phase's shop of N past sales in both versions' forms.\n";
  // The status for a wrong command line, returned so that main can pass it on directly.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  testing::SyncCount::install();  // before any connection: every one counts its syncs
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Gives the value after an option and moves the loop past it. An option at the end of the line
    // without its value prints the usage and ends the program with status 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(usage());
      return argv[++i];
    };
    // The comma drops the usage's status: help that was asked for is a success and ends with 0.
    if (a == "--help") return usage(), 0;
    else if (a == "--dir") o.dir = next();
    else if (a == "--keep") o.keep = true;
    else if (a == "--products") o.size.products = std::stoll(next());
    else if (a == "--customers") o.size.customers = std::stoll(next());
    else if (a == "--sales") o.size.sales = std::stoll(next());
    else if (a == "--shift-sales") o.size.shift_sales = std::stoll(next());
    else if (a == "--seconds") o.seconds = std::stod(next());
    else if (a == "--rounds") o.rounds = std::max(1, std::stoi(next()));
    else if (a == "--threads") o.threads = std::stoi(next());
    else if (a == "--clients") o.clients = std::stoi(next());
    else if (a == "--binary") o.binary = next();
    else if (a == "--earlier-binary") o.earlier_binary = next();
    else if (a == "--only") o.only = next();
    else if (a == "--history-small") o.history_small = std::stoll(next());
    else if (a == "--history-large") o.history_large = std::stoll(next());
    else if (a == "--upgrade-sales") o.upgrade_sales = std::stoll(next());
    else if (a == "--upgrade-large") o.upgrade_large = std::stoll(next());
    else if (a == "--copy-mb") o.copy_mb = std::stoi(next());
    else if (a == "--copy-large") o.copy_large = std::stoll(next());
    else return usage();
  }
  bool made_dir = false;
  // The process id in the name keeps runs side by side apart. The folder is marked for removal
  // only here, so one given by --dir is never deleted.
  if (o.dir.empty()) {
    o.dir = (fs::temp_directory_path() / ("zp-bench-" + std::to_string(::getpid()))).string();
    made_dir = !o.keep;
  }
  fs::create_directories(o.dir);
  // In these rows the value field holds the target text, so it goes to the last column; the phases
  // further down put a real figure in it.
  if (o.runs("history"))
    for (const BodyRow& r : measure_history(o.dir, o.history_small, o.history_large, o.size, o.rounds,
                                            [](const std::string& s) { say(s); }))
      add({r.what, "", r.p50, "", r.ratio, r.value});
  if (o.runs("upgrade")) {
    if (o.upgrade_sales > 0)
      for (const BodyRow& r :
           measure_upgrade(o.dir, o.upgrade_sales, o.size, o.binary, o.earlier_binary, o.rounds, o.seconds / o.rounds,
                           [](const std::string& s) { say(s); }))
        add({r.what, "", r.p50, "", r.ratio, r.value});
    // Left out when the size equals that of the shop measured just above.
    if (o.upgrade_large > 0 && o.upgrade_large != o.upgrade_sales)
      for (const BodyRow& r : measure_upgraded_sale(o.dir, o.upgrade_large, o.size, o.binary, o.earlier_binary, o.rounds,
                                                    o.seconds / o.rounds, [](const std::string& s) { say(s); }))
        add({r.what, "", r.p50, "", r.ratio, r.value});
  }
  if (o.runs("copy")) {
    UpgradedShop large;
    // With a size of 0 no large shop is made and `large` keeps its default members, which are
    // passed on as they are.
    if (o.copy_large > 0) large = upgraded_shop(o.dir, o.copy_large, o.size, [](const std::string& s) { say(s); });
    for (const BodyRow& r : measure_copies(o.dir, o.copy_mb, large.upgraded, large.previous, 5,
                                           [](const std::string& s) { say(s); }))
      add({r.what, r.value, r.p50, "", r.ratio, ""});
  }
  const std::string db = (fs::path(o.dir) / "zelmoplus.db").string();
  // When only phases with shops of their own were chosen, the run ends here and no time goes into
  // building the main one.
  if (!o.needs_shop()) {
    std::cout << "\nZelmo + till benchmark: " << o.only << ", data in " << o.dir << "\n\n";
    print_table();
    if (made_dir) fs::remove_all(o.dir);
    return 0;
  }
  // An existing database is measured as it stands, and the size options then have no effect on it.
  if (!fs::exists(db)) {
    say("building the shop in " + o.dir);
    const double t = mono();
    build_shop(db, o.size, [](const std::string& s) { say(s); });
    say(fmt("built in %.0f s", mono() - t));
  }
  const ShopInfo shop = shop_info(db);
  say(std::to_string(shop.sales) + " sales, open shift " + std::to_string(shop.open_shift));

  // Declared outside the block because the API phase needs the rate after the store has been
  // closed.
  double raw = 0;
  {
    // The block closes the store and the engine before the phases that start the server program on
    // the same folder.
    DataStore store(db);
    Vuvov v(store, o.dir);
    // The engine and the API are set against the raw rate: measured first.
    raw = measure_raw(o, store, shop);
    // The order of the phases is fixed here and does not follow the order of names given to
    // --only.
    if (o.runs("lookup")) measure_lookups(o, store, v, shop);
    if (o.runs("reports")) measure_reports(o, store, shop, o.dir);
    if (o.runs("syncs")) measure_syncs(store, v, shop);
    if (o.runs("engine")) measure_engine(o, store, v, shop, raw);
    if (o.runs("docs")) measure_docs(o, store, shop);
    if (o.runs("backoffice"))
      for (const BodyRow& r : measure_backoffice(store, o.dir)) add({r.what, r.value, r.p50, "", r.ratio, ""});
  }
  if (o.runs("api")) measure_api(o, o.dir, shop, raw);
  if (o.runs("bodies"))
    for (const BodyRow& r : measure_bodies(o.binary, o.dir)) add({r.what, r.value, r.p50, "", r.ratio, ""});
  if (o.runs("backup"))
    for (const BodyRow& r : measure_backup(db, o.binary, o.dir, shop.unit_codes.at(0)))
      add({r.what, r.value, r.p50, "", r.ratio, ""});

  std::cout << "\nZelmo + till benchmark: " << shop.sales << " sales, " << shop.unit_codes.size()
            << " sampled products, data in " << o.dir << "\n\n";
  print_table();
  // Plans are text of several lines and would not fit the table, so they follow it.
  if (!g_plans.empty()) {
    std::cout << "\nQuery plans (EXPLAIN QUERY PLAN) of the till's statements on the big tables:\n";
    for (const std::string& p : g_plans) std::cout << "  " << p << "\n";
  }
  // Comes last, as the table names the folder and the phases above still read from it. An
  // exception on the way skips it and leaves the folder behind.
  if (made_dir) fs::remove_all(o.dir);
  return 0;
}
