#include "bench/bench_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "bench/stats.h"
#include "maintenance/zp_backup.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "tests/previous_version.h"

namespace zp::bench {

namespace fs = std::filesystem;

namespace {

// The file's pages dropped from the page cache, so the copy reads the disk.
void evict(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// The earlier version's copy: the kernel's copy of the whole file under the
// writer lock and a read transaction, then synced.
void earlier_copy(DataStore& store, const std::string& dst) {
  const DataStore::WriterOutsideTx lk(store);
  Conn c = store.db();
  c.exec_script("BEGIN");
  c.scalar("SELECT COUNT(*) FROM sqlite_master");
  const int in = ::open(store.path.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  uint64_t done = 0;
  for (ssize_t n; in >= 0 && out >= 0 && (n = ::copy_file_range(in, nullptr, out, nullptr, 64u << 20, 0)) > 0;)
    done += static_cast<uint64_t>(n);
  if (out >= 0) ::fsync(out);
  if (done != fs::file_size(store.path)) std::cerr << "  the earlier version's copy fell short: " << done << " bytes\n";
  // The read's own handle keeps the locks; these two are closed only after it ends.
  c.commit();
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
}

struct Run {
  double took = 0, longest = 0;
  int64_t sales = 0;
};

// One copy of `path` by `copy` while a 1-line sale is made every 0.1 s on
// its own connection: the copy's time and the longest wait of a sale that
// was under way during it.
template <class Copy>
Run copy_while_selling(const std::string& path, const std::string& unit, const std::string& dst, Copy copy) {
  fs::remove(dst);
  evict(path);
  DataStore store(path);
  std::atomic<bool> stop{false}, copying{false};
  std::atomic<int64_t> longest_us{0}, during{0};
  std::thread seller([&] {
    const Rec line = {{"unit_code", unit}, {"code", ""}, {"name", "Mal"}, {"qty", 1}, {"price", 1.0}, {"net", 1.0}};
    const Rec sale = {{"kind", "sale"}, {"shift_id", 0}, {"cashier", "Kassir"}, {"subtotal", 1.0},
                      {"discount", 0.0}, {"total", 1.0}, {"cash", 1.0}};
    while (!stop) {
      const bool before = copying;
      const double a = mono();
      store.save_sale(sale, Rec::array({line}));
      const auto us = static_cast<int64_t>((mono() - a) * 1e6);
      if (before || copying) {
        ++during;
        int64_t cur = longest_us.load();
        while (us > cur && !longest_us.compare_exchange_weak(cur, us)) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  copying = true;
  const double t0 = mono();
  copy(store, dst);
  Run r;
  r.took = mono() - t0;
  copying = false;
  stop = true;
  seller.join();
  r.longest = static_cast<double>(longest_us) / 1e6;
  r.sales = during;
  fs::remove(dst);
  return r;
}

std::string unit_of(const std::string& db) {
  Conn c = db_connect(db);
  const Rec u = c.scalar("SELECT unit_code FROM products ORDER BY rowid LIMIT 1");
  return u.is_string() ? u.get<std::string>() : "U1";
}

// This version's copy of `now` and the earlier one's of `earlier`, in
// `rounds` alternating runs: the median time and the longest wait of each.
std::vector<BodyRow> side_by_side(const std::string& what, const std::string& now, const std::string& earlier,
                                  int rounds, const std::string& dir) {
  std::vector<double> t_now, t_made, t_then;
  double w_now = 0, w_then = 0;
  const std::string dst = (fs::path(dir) / "copy.db").string();
  // A copy by hand as the user waits for it: the copy, its check, its name.
  auto by_hand = [](DataStore& s, const std::string&) {
    Backup bk(s, [](int) {});
    fs::remove(bk.make("manual"));
  };
  for (int i = 0; i < rounds; ++i) {
    const Run a = copy_while_selling(now, unit_of(now), dst,
                                     [](DataStore& s, const std::string& d) { zp_backup::copy_database(s, d); });
    const Run m = copy_while_selling(now, unit_of(now), dst, by_hand);
    const Run b = copy_while_selling(earlier, unit_of(earlier), dst, earlier_copy);
    t_now.push_back(a.took);
    t_made.push_back(m.took);
    t_then.push_back(b.took);
    w_now = std::max({w_now, a.longest, m.longest});
    w_then = std::max(w_then, b.longest);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto range = [](const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return fmt(" (%.2f", *lo) + fmt("-%.2f)", *hi);
  };
  const double mn = median(t_now), mm = median(t_made), mt = median(t_then);
  const double mib_now = static_cast<double>(fs::file_size(now)) / (1 << 20);
  const double mib_then = static_cast<double>(fs::file_size(earlier)) / (1 << 20);
  return {{what + fmt(" (%.0f MiB): copy's time, this version", mib_now), fmt("%.2f s", mn) + range(t_now),
           fmt("earlier %.2f s", mt) + range(t_then) + fmt(" (%.0f MiB)", mib_then), fmt("x%.2f (<= 3)", mn / mt)},
          {what + ": a copy by hand as a whole (its check and name too)", fmt("%.2f s", mm) + range(t_made),
           fmt("earlier %.2f s", mt), fmt("x%.2f", mm / mt)},
          {what + ": longest wait of a sale during the copy", fmt("%.3f s (< 1 s)", w_now),
           fmt("earlier %.3f s", w_then), ""}};
}

}  // namespace

void pad_shop(const std::string& path, int mib) {
  DataStore store(path);
  Conn c = store.db();
  Tx tx(c);
  c.exec_script("INSERT OR IGNORE INTO products (unit_code, code, name, price) VALUES ('U1', '1', 'Mal', 1.0);"
                "CREATE TABLE pad (b BLOB)");
  c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO pad SELECT randomblob(65536) FROM n",
            {static_cast<int64_t>(mib) * 16});
  tx.commit();
}

std::vector<BodyRow> measure_copies(const std::string& dir, int mib, const std::string& large_now,
                                    const std::string& large_earlier, int rounds, void (*log)(const std::string&)) {
  std::vector<BodyRow> out;
  const fs::path home = fs::path(dir) / ("copy-" + std::to_string(mib));
  fs::create_directories(home);
  const std::string now = (home / "now.db").string(), earlier = (home / "earlier.db").string();
  if (mib > 0 && !fs::exists(earlier)) {
    log("a shop file of " + std::to_string(mib) + " MiB, and its earlier version's form");
    fs::remove(now);
    pad_shop(now, mib);
    const std::string part = (home / "part.db").string();
    fs::copy_file(now, part, fs::copy_options::overwrite_existing);
    testing::make_previous_version(part);
    fs::rename(part, earlier);
  }
  if (mib > 0) {
    log("copies of the " + std::to_string(mib) + " MiB file while a sale is made every 0.1 s");
    for (BodyRow& r : side_by_side(std::to_string(mib) + " MiB shop", now, earlier, rounds, home.string()))
      out.push_back(std::move(r));
  }
  if (!large_now.empty()) {
    log("copies of the large shop's file while a sale is made every 0.1 s");
    for (BodyRow& r : side_by_side("2M-sale shop, upgraded", large_now, large_earlier, rounds, home.string()))
      out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zp::bench
