#include "bench/bench_upgrade.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "backoffice/zp_admin.h"
#include "backoffice/zp_reports.h"
#include "bench/rounds.h"
#include "bench/server_proc.h"
#include "bench/stats.h"
#include "store/build_config.h"
#include "core/pyvalue.h"
#include "mobile/dash.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "tests/previous_version.h"

namespace zp::bench {

namespace fs = std::filesystem;

namespace {

const Rec USER = {{"name", "bench"}, {"role", "admin"}};
// What the start says when it leaves steps undone.
const char* const WARNING_HEAD = "Baza yeni versiyaya tam keçirilmədi";
constexpr uint64_t MB = 1ull << 20;

std::string met(bool ok, const std::string& target) { return target + (ok ? " (met)" : " (MISSED)"); }

std::string read_text(const std::string& path, uintmax_t from = 0) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(from));
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A copy of `from` as the data folder `dir`'s database, nothing else in it.
std::string fresh_copy(const std::string& from, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string db = (fs::path(dir) / "zelmoplus.db").string();
  fs::copy_file(from, db);
  return db;
}

// The till program on a data folder, started at once; its output before the
// log takes it goes next to the folder.
class Till {
 public:
  Till(const std::string& binary, const std::string& data) : log_((fs::path(data) / "zelmoplus.log").string()) {
    std::error_code ec;
    from_ = fs::exists(log_, ec) ? fs::file_size(log_, ec) : 0;
    std::vector<std::string> args{binary,        "--data-dir", data,          "--port", std::to_string(free_port()),
                                  "--keepalive", "600",        "--no-window"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = data + ".out";
    t0_ = mono();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) ::dup2(fd, 1), ::dup2(fd, 2);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Till() { stop(SIGKILL); }
  Till(const Till&) = delete;
  Till& operator=(const Till&) = delete;

  // Seconds from the start to "Serving" in the log; -1 when the program
  // ended first or `wait_s` passed.
  double serving(double wait_s = 3600) {
    while (mono() - t0_ < wait_s && pid_ > 0) {
      if (log().find("Serving") != std::string::npos) return mono() - t0_;
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // What this run wrote into the log.
  std::string log() const { return read_text(log_, from_); }
  // A "Vm...:" figure of /proc/PID/status in KiB; 0 when unknown.
  long status_kib(const std::string& key) const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return 0;
  }
  void stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    for (int i = 0; i < 1000; ++i) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string log_;
  uintmax_t from_ = 0;
  double t0_ = 0;
  pid_t pid_ = -1;
};

// What the start left undone: the warning, or "" when the file is fully upgraded.
std::string upgrade_left(const std::string& db) {
  DataStore s(db);
  return s.upgrade_warning();
}

// Every report figure the upgrade's fallbacks stand in for: the report
// kinds over the whole period, the order list, the product cards of `units`,
// the refund without a receipt of one of the first of them and the phone
// dashboard.
Rec figures(const std::string& db, const std::vector<std::string>& units) {
  DataStore s(db);
  Admin a(s);
  Rec f = Rec::object();
  for (const char* kind : {"day", "goods", "groups", "cashiers", "pay"})
    f[std::string("report ") + kind] =
        h_report(a, Rec{{"kind", kind}, {"from", "2000-01-01"}, {"to", "2099-12-31"}}, USER);
  f["order list"] = a.h_order_list(Rec::object(), USER);
  for (const std::string& u : units) f["product card " + u] = a.h_product(Rec{{"unit_code", u}}, USER);
  const std::optional<Rec> parent = s.find_parent_sale(Rec{{units.at(0), 1}});
  f["refund without receipt"] = parent ? (*parent)["id"] : Rec();
  f["phone dashboard"] = mobile::build_dash(s);
  f["phone dashboard"].erase("ts");  // the time it was made
  return f;
}

// "all 11 equal", or the figures that differ.
std::string compare(const Rec& want, const Rec& got, bool& same) {
  std::string differ;
  for (const auto& [k, v] : want.items()) {
    if (got.contains(k) && got[k] == v) continue;
    std::string keys;  // which of its parts
    if (v.is_object() && got.contains(k) && got[k].is_object())
      for (const auto& [part, x] : v.items())
        if (!got[k].contains(part) || got[k][part] != x) keys += (keys.empty() ? "" : " ") + part;
    differ += (differ.empty() ? "" : ", ") + k + (keys.empty() ? "" : " (" + keys + ")");
  }
  same = differ.empty();
  return same ? "all " + std::to_string(want.size()) + " equal" : "differ: " + differ;
}

int64_t count_of(const std::string& db, const std::string& sql) {
  return db_connect(db).scalar(sql).get<int64_t>();
}

// A program serving `data`, logged in as the first cashier.
struct Serving {
  bench::ServerProc proc;
  uint16_t port = free_port();
  std::string token;
  bool start(const std::string& binary, const std::string& data) {
    if (!proc.start(binary, data, port, data + ".out", 3600)) return false;
    const Rec r = Rec::parse(api_post(port, "login", Rec{{"pin", ZP_FIRST_KASSIR_PIN}}.dump()).body, nullptr, false);
    if (r.is_object() && r.value("ok", false)) token = r["data"].value("token", std::string());
    return !token.empty();
  }
  std::string failure;  // the first failed sale's answer
  int failed = 0;
  void sell(const Rec& cart) {
    const HttpReply reply = api_post(port, "sell", Rec{{"cart", cart}, {"pay", Rec::object()}}.dump(), token);
    const Rec r = Rec::parse(reply.body, nullptr, false);
    if (r.is_object() && r.value("ok", false)) return;
    if (!failed++) failure = std::to_string(reply.status) + " " + reply.body.substr(0, 200);
  }
};

// A 3-line sale through the API of `binary` on `now_data` against the
// earlier version's program on `then_data`, in alternating rounds: the
// median of the rounds' time ratios, this version's over the earlier one's.
BodyRow side_by_side(const std::string& binary, const std::string& now_data, const std::string& earlier,
                     const std::string& then_data, const std::vector<std::string>& units, int rounds, double secs) {
  const std::string what = "3-line sale through the API, this version on the upgraded file / the earlier version on "
                           "its own (time)";
  // The day's copy counts as made on both files: a start-up copy of the
  // whole shop 20 s in would stall one side's rounds.
  for (const std::string& d : {now_data, then_data})
    db_connect((fs::path(d) / "zelmoplus.db").string())
        .execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('backup_last', ?)", {now()});
  Serving now, then;
  if (!now.start(binary, now_data) || !then.start(earlier, then_data))
    return {what, "", "did not start", ""};
  std::mt19937_64 rng(3);
  auto cart = [&] {
    Rec lines = Rec::array();
    for (int k = 0; k < 3; ++k) lines.push_back(Rec{{"unit_code", units[rng() % units.size()]}, {"qty", 1}});
    return Rec{{"lines", lines}};
  };
  const Paired p = paired_rates(rounds, secs, [&] { then.sell(cart()); }, [&] { now.sell(cart()); });
  const int failed = now.failed + then.failed;
  std::vector<double> times;
  for (double r : p.ratios()) times.push_back(r > 0 ? 1 / r : 0);
  const double ratio = median(times);
  std::string failures;
  for (const Serving* side : {&now, &then})
    if (side->failed)
      failures += std::string(failures.empty() ? " (" : ", ") + std::to_string(side->failed) + " failed " +
                  (side == &now ? "here" : "there") + ": " + side->failure;
  if (!failures.empty()) failures += ")";
  return {what + failures, met(ratio <= 1.03 && !failed, "<= 1.03"),
          fmt("%.2f ms", 1000 / median(p.prog)) + " / " + fmt("%.2f ms", 1000 / median(p.base)),
          fmt("%.2f", ratio) + " (" + fmt("%.2f", quantile(times, 0)) + "-" + fmt("%.2f", quantile(times, 1)) + ")"};
}

// The pages of the file a 3-line sale's commit writes, over `n` sales on
// `db`: its row, its lines (with their time where the file's lines have
// one) and each product's stock, in one transaction each.
double pages_per_sale(const std::string& db, const std::vector<std::string>& units, int n) {
  Conn c = db_connect(db);
  bool timed = false;
  for (const Rec& col : c.query("PRAGMA table_info(sale_items)")) timed = timed || py_str(col["name"]) == "created_at";
  const std::string line = std::string("INSERT INTO sale_items (sale_id, unit_code, code, name, barcode, qty, price, net, "
                                       "cost") + (timed ? ", created_at" : "") +
                           ") SELECT ?, unit_code, code, name, barcode, 1, price, price, cost" + (timed ? ", ?" : "") +
                           " FROM products WHERE unit_code = ?";
  std::mt19937_64 rng(5);
  int64_t pages = 0;
  for (int i = 0; i < n; ++i) {
    Tx tx(c);
    const std::string id = py_str(c.scalar("SELECT lower(hex(randomblob(16)))")), at = now();
    c.execute("INSERT INTO sales (id, no, kind, created_at, shift_id, cashier, customer_code, subtotal, discount, total, "
              "cash, paid) SELECT ?, COALESCE(MAX(no), 0) + 1, 'sale', ?, 0, 'Kassir', '', 3, 0, 3, 3, 3 FROM sales",
              {id, at});
    for (int k = 0; k < 3; ++k) {
      const std::string unit = units[rng() % units.size()];
      c.execute(line, timed ? Params{id, at, unit} : Params{id, unit});
      c.execute("UPDATE products SET stock = ROUND(COALESCE(stock, 0) - 1, 3) WHERE unit_code = ?", {unit});
    }
    int cur = 0, high = 0;
    sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_WRITE, &cur, &high, 1);
    tx.commit();
    sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_WRITE, &cur, &high, 1);
    pages += cur;
  }
  return static_cast<double>(pages) / n;
}

// The 3-line sale of this version on the upgraded `now_data` beside the
// earlier version's on `then_data`, a shop of `sales` sales; then the pages
// one sale's commit writes on either file, and on the upgraded one without
// the lines' keys. Both folders' files take the sales and the upgraded one
// loses those keys: they are copies made for this.
std::vector<BodyRow> sale_rows(int64_t sales, const std::string& binary, const std::string& now_data,
                               const std::string& earlier, const std::string& then_data,
                               const std::vector<std::string>& units, int rounds, double secs) {
  std::vector<BodyRow> out;
  const std::string shop = std::to_string(sales) + " sales: ";
  BodyRow side = side_by_side(binary, now_data, earlier, then_data, units, rounds, secs);
  side.what = shop + side.what;
  out.push_back(side);
  const std::string now_db = (fs::path(now_data) / "zelmoplus.db").string(),
                    then_db = (fs::path(then_data) / "zelmoplus.db").string();
  constexpr int SALES = 200;
  const double upgraded = pages_per_sale(now_db, units, SALES), before = pages_per_sale(then_db, units, SALES);
  out.push_back({"  pages a 3-line sale's commit writes, upgraded file / the earlier form", "",
                 fmt("%.1f", upgraded) + " / " + fmt("%.1f", before), fmt("%+.1f", upgraded - before)});
  // What each of the lines' keys costs a sale: the one by sale (a random
  // leaf a sale, as its id is random), then also the one by time.
  for (const auto& [key, what] : {std::pair{"sale_items_sale", "  the same without the lines' key by sale (sale_items_sale)"},
                                  {"sale_items_at", "  ... and without their key by time (sale_items_at)"}}) {
    db_connect(now_db).exec_script(std::string("PRAGMA secure_delete = OFF; DROP INDEX IF EXISTS ") + key);
    const double without = pages_per_sale(now_db, units, SALES);
    out.push_back({what, "", fmt("%.1f", without), fmt("%+.1f", without - before)});
  }
  return out;
}

// A shop of `sales` past sales in `home`: built in the new form, and its
// previous version's form, made once and kept.
struct Forms {
  std::string built, previous;
};

Forms shop_forms(const fs::path& home, int64_t sales, ShopSize shape, void (*log)(const std::string&)) {
  fs::create_directories(home);
  const Forms f{(home / "built.db").string(), (home / "previous.db").string()};
  if (fs::exists(f.previous)) return f;
  log("building a shop of " + std::to_string(sales) + " past sales and 30 recent days");
  const std::string part = (home / "building.db").string();
  for (const char* side : {"", "-journal", "-wal", "-shm"}) fs::remove(part + side);
  shape.recent_days = 30;
  shape.sales = sales;
  build_shop(part, shape, log);
  // One product in ten runs short, so that the order list has rows.
  db_connect(part).execute("UPDATE products SET stock = 2 WHERE rowid % 10 = 0");
  fs::rename(part, f.built);
  log("its previous version's form, compacted as that version left it");
  fs::copy_file(f.built, part, fs::copy_options::overwrite_existing);
  testing::make_previous_version(part);
  db_connect(part).exec_script("VACUUM");
  fs::rename(part, f.previous);
  return f;
}

// The products the side-by-side sales take.
std::vector<std::string> sold_units(const std::string& db) {
  std::vector<std::string> sold;
  Conn c = db_connect(db);
  for (const Rec& r : c.query("SELECT unit_code FROM products WHERE active = 1 ORDER BY rowid LIMIT 500"))
    sold.push_back(py_str(r["unit_code"]));
  return sold;
}

}  // namespace

std::vector<BodyRow> measure_upgrade(const std::string& dir, int64_t sales, ShopSize shape, const std::string& binary,
                                     const std::string& earlier, int rounds, double secs,
                                     void (*log)(const std::string&)) {
  const fs::path home = fs::path(dir) / ("upgrade-" + std::to_string(sales));
  const auto [built, previous] = shop_forms(home, sales, shape, log);
  std::vector<std::string> units;
  {
    Conn c = db_connect(built);
    units.push_back(py_str(c.scalar("SELECT unit_code FROM sale_items WHERE created_at >= date('now', '-29 days') "
                                    "GROUP BY unit_code ORDER BY COUNT(*) DESC, unit_code LIMIT 1")));
    units.push_back(py_str(c.scalar("SELECT unit_code FROM products WHERE stock = 2 ORDER BY unit_code DESC LIMIT 1")));
  }
  const uint64_t size = fs::file_size(previous);
  const int64_t lines = count_of(previous, "SELECT max(id) FROM sale_items");
  log("reference figures on the file built in the new form");
  const Rec want = figures(built, units);
  std::vector<BodyRow> out;
  double full = 0;  // seconds of the full upgrade's start
  auto equal_row = [&](const std::string& what, const std::string& db) {
    bool same = false;
    const std::string said = compare(want, figures(db, units), same);
    out.push_back({what, met(same, "equal"), said, ""});
  };

  // A full upgrade by the program, then an ordinary start of its file.
  {
    log("full upgrade by the program");
    const std::string data = (home / "full").string();
    const std::string db = fresh_copy(previous, data);
    double plain = 0;
    long rss[2] = {0, 0}, hwm[2] = {0, 0};
    std::string said;
    for (int run = 0; run < 2; ++run) {
      Till t(binary, data);
      const double took = t.serving();
      std::this_thread::sleep_for(std::chrono::seconds(2));  // the services it starts after Serving
      rss[run] = t.status_kib("VmRSS");
      hwm[run] = t.status_kib("VmHWM");
      (run ? plain : full) = took;
      if (!run) said = t.log();
      t.stop();
    }
    out.push_back({"full upgrade of a previous version's file of " + std::to_string(sales) + " sales, start to Serving",
                   "", fmt("%.1f s", full), fmt("%.1f", plain > 0 ? full / plain : 0) + " x an ordinary start"});
    out.push_back({"  ordinary start of the upgraded file", "", fmt("%.1f s", plain), ""});
    const double ratio = rss[1] > 0 ? static_cast<double>(rss[0]) / static_cast<double>(rss[1]) : 0;
    out.push_back({"  memory held after the upgrade's start / an ordinary start's (VmRSS)", met(ratio <= 1.1, "<= 1.1"),
                   fmt("%.1f MiB", static_cast<double>(rss[0]) / 1024) + " / " +
                       fmt("%.1f MiB", static_cast<double>(rss[1]) / 1024),
                   fmt("%.2f", ratio)});
    out.push_back({"  peak memory of the upgrade's start / an ordinary start's (VmHWM)", "",
                   fmt("%.1f MiB", static_cast<double>(hwm[0]) / 1024) + " / " +
                       fmt("%.1f MiB", static_cast<double>(hwm[1]) / 1024),
                   fmt("%.2f", hwm[1] > 0 ? static_cast<double>(hwm[0]) / static_cast<double>(hwm[1]) : 0)});
    const size_t serving = said.find("Serving");
    int progress = 0;
    for (size_t at = said.find("Baza yenilənir"); at < serving; at = said.find("Baza yenilənir", at + 1)) ++progress;
    out.push_back({"  progress lines \"Baza yenilənir\" in the log before Serving", met(progress > 0, ">= 1"),
                   std::to_string(progress), ""});
    log("the upgrade's log:\n" + said.substr(0, serving));
    equal_row("  report figures of the upgraded file / the file built in the new form", db);
    if (!earlier.empty()) {
      log("a 3-line sale through the API beside the earlier version's");
      const std::string then_data = (home / "earlier").string();
      fresh_copy(previous, then_data);
      for (const BodyRow& r : sale_rows(sales, binary, data, earlier, then_data, sold_units(built), rounds, secs))
        out.push_back(r);
      fs::remove_all(then_data);
    } else {
      out.push_back({"3-line sale through the API beside the earlier version's", "",
                     "skipped: no --earlier-binary", ""});
    }
    fs::remove_all(data);
  }

  // A kill at 60% of the fill, then the start that resumes it.
  {
    log("a kill at 60% of the lines' fill");
    const std::string data = (home / "killed").string();
    const std::string db = fresh_copy(previous, data);
    int64_t at = 0;
    {
      Till t(binary, data);
      const double t0 = mono();
      while (at < lines * 6 / 10 && mono() - t0 < 3600) {
        try {
          const Rec v =
              db_connect(db, 1).scalar("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'line_times_at'");
          if (v.is_number_integer()) at = v.get<int64_t>();
        } catch (const DbError&) {
          // busy with a piece's commit: the next look
        }
        if (t.log().find("Serving") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      t.stop(SIGKILL);
    }
    Till t(binary, data);
    const double resumed = t.serving();
    t.stop();
    const double ratio = full > 0 ? resumed / full : 0;
    out.push_back({"start after a kill at " + fmt("%.0f%%", 100.0 * static_cast<double>(at) / static_cast<double>(lines)) +
                       " of the fill / the full upgrade",
                   met(ratio <= 0.7, "<= 0.7"), fmt("%.1f s", resumed) + " / " + fmt("%.1f s", full),
                   fmt("%.2f", ratio)});
    const std::string left = upgrade_left(db);
    out.push_back({"  upgrade finished by it", met(left.empty(), "finished"), left.empty() ? "yes" : left, ""});
    equal_row("  report figures after it / the file built in the new form", db);
    fs::remove_all(data);
  }

  // Disks with room for the file and 30, 60, 200 and 400 MB more; then with
  // the room the warning names made free.
  const std::string mnt = (home / "tight").string();
  fs::create_directories(mnt);
  for (const uint64_t extra : {30, 60, 200, 400}) {
    const std::string beside = "room for the file and " + std::to_string(extra) + " MB";
    const std::string room = "size=" + std::to_string(size + extra * MB);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, room.c_str()) != 0) {
      out.push_back({"start on a disk with " + beside, "", std::string("skipped: mount refused (") + std::strerror(errno) + ")",
                     ""});
      return out;
    }
    log("a start on a disk with " + beside);
    const std::string data = mnt + "/data";
    const std::string db = fresh_copy(previous, data);
    const double t0 = mono();
    std::string warning;
    {
      DataStore s(db);
      warning = s.upgrade_warning();
    }
    const double took = mono() - t0;
    log("its warning: " + warning);
    out.push_back({"start on a disk with " + beside, met(warning.rfind(WARNING_HEAD, 0) == 0 || warning.empty(), "starts"),
                   fmt("%.1f s", took), warning.empty() ? "no warning: upgraded" : "warning given"});
    equal_row("  report figures / the file built in the new form", db);
    {
      Till t(binary, data);
      const double serving = t.serving();
      const bool warns = t.log().find(WARNING_HEAD) != std::string::npos;
      out.push_back({"  the till program on it reaches Serving",
                     met(serving > 0 && warns == !warning.empty(), "serves, its log warns when left undone"),
                     serving > 0 ? fmt("%.1f s", serving) : "did not", warns ? "log warns" : "no warning in the log"});
      t.stop();
    }
    const int64_t before = count_of(db, "SELECT COUNT(*) FROM sales");
    std::string named;
    {
      DataStore s(db);
      sell_one(s, units.at(0));
      named = s.upgrade_warning();
    }
    const bool sold = count_of(db, "SELECT COUNT(*) FROM sales") == before + 1;
    out.push_back({"  a sale on it", met(sold, "stored"), sold ? "stored" : "not stored", ""});
    if (!named.empty()) {
      // Exactly the room named free, beside what the disk holds now.
      const std::string head = "təxminən ";
      const size_t at = named.find(head);
      const uint64_t want = at == std::string::npos ? 0 : std::stoull(named.substr(at + head.size())) * MB;
      struct statvfs v {};
      ::statvfs(mnt.c_str(), &v);
      const uint64_t used = (static_cast<uint64_t>(v.f_blocks) - v.f_bfree) * v.f_frsize;
      log("room made: " + std::to_string(want / MB) + " MB free");
      const std::string more = "size=" + std::to_string(used + want);
      ::mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT, more.c_str());
      const double t1 = mono();
      const std::string left = upgrade_left(db);
      out.push_back({"  the next start with the " + std::to_string(want / MB) + " MB it names free",
                     met(left.empty(), "upgrade finished"), fmt("%.1f s", mono() - t1), left.empty() ? "finished" : left});
    }
    fs::remove_all(data);
    ::umount2(mnt.c_str(), MNT_DETACH);
  }
  return out;
}

std::vector<BodyRow> measure_upgraded_sale(const std::string& dir, int64_t sales, ShopSize shape,
                                           const std::string& binary, const std::string& earlier, int rounds,
                                           double secs, void (*log)(const std::string&)) {
  const std::string what = std::to_string(sales) + " sales: 3-line sale through the API beside the earlier version's";
  if (earlier.empty()) return {{what, "", "skipped: no --earlier-binary", ""}};
  const fs::path home = fs::path(dir) / ("upgrade-" + std::to_string(sales));
  const std::string previous = shop_forms(home, sales, shape, log).previous;
  log("the full upgrade of a copy of the " + std::to_string(sales) + "-sale shop, then its sale beside the earlier "
      "version's");
  const std::string data = (home / "full").string(), then_data = (home / "earlier").string();
  { DataStore upgraded(fresh_copy(previous, data)); }
  fresh_copy(previous, then_data);
  std::vector<BodyRow> out = sale_rows(sales, binary, data, earlier, then_data, sold_units(previous), rounds, secs);
  fs::remove_all(data);
  fs::remove_all(then_data);
  return out;
}

UpgradedShop upgraded_shop(const std::string& dir, int64_t sales, ShopSize shape, void (*log)(const std::string&)) {
  const fs::path home = fs::path(dir) / ("upgrade-" + std::to_string(sales));
  const std::string previous = shop_forms(home, sales, shape, log).previous;
  const std::string upgraded = (home / "upgraded" / "zelmoplus.db").string();
  if (!fs::exists(upgraded)) {
    log("the full upgrade of a copy of the " + std::to_string(sales) + "-sale shop");
    const std::string part = fresh_copy(previous, (home / "upgrading").string());
    { DataStore up(part); }
    fs::remove_all(home / "upgraded");
    fs::rename(home / "upgrading", home / "upgraded");
  }
  return {upgraded, previous};
}

}  // namespace zp::bench
