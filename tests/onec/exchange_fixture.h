// A database, an exchange folder and the exchange object with clocks the
// test moves by hand.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/pyvalue.h"
#include "onec/zp_1c.h"
#include "store/zp_store.h"
#include "tests/db_rows.h"
#include "tests/testutil.h"

namespace zp::testing {

namespace fs = std::filesystem;

// Base for the exchange tests: a sync object wired to a real store and a temporary folder, so a
// test can save sales or drop files, call the exchange and check files, settings and rows. Its
// callbacks read the two clocks and the change counter, which therefore stand before it and
// outlive it. SetUp leaves the folder created and the exchange switched on in vexa mode.
class ExchangeTest : public ::testing::Test {
 protected:
  TempDir dir{"zp-1c"};
  DataStore store{dir.file("zelmoplus.db")};
  fs::path folder = dir.path() / "mubadile";
  std::atomic<double> wall{1714558989.0};  // 2024-05-01 10:23:09 UTC
  std::atomic<double> steady{0};
  std::atomic<int> changes{0};
  OneCSync sync{store, [this] { ++changes; },
                OneCClock{[this] { return wall.load(); }, [this] { return steady.load(); },
                          std::chrono::milliseconds(20)}};

  void SetUp() override {
    fs::create_directories(folder);
    switch_on("vexa");
  }

  void switch_on(const std::string& mode) {
    store.set_meta("onec_enabled", "1");
    store.set_meta("onec_dir", folder.string());
    store.set_meta("onec_mode", mode);
  }
  void put(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the next call looks for it. A file of that name is overwritten.
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Names in a folder, sorted.
  std::vector<std::string> names_in(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(p)) out.push_back(e.path().filename().string());
    // The directory iterator promises no order. It does not descend either: a subfolder counts as
    // one name.
    std::sort(out.begin(), out.end());
    return out;
  }
  int64_t q(const std::string& sql) { return store.db().scalar(sql).get<int64_t>(); }

  // A sale of this till with one line per (unit, qty, price) triple.
  std::string sell(double total, const Rec& extra = Rec::object(), const Rec& lines = nullptr) {
    Rec s = {{"kind", "sale"}, {"shift_id", 1}, {"cashier", "Kassir"}, {"subtotal", total},
             {"discount", 0.0}, {"total", total}, {"cash", total}};
    // Extras override the defaults, so this runs before paid is filled in: a refund with cash 0
    // and card 9 gets paid 0.
    for (auto& [k, v] : extra.items()) s[k] = v;
    if (!s.contains("paid")) s["paid"] = s["cash"];  // the cash given, as the sale engine keeps it
    // Null lines mean one default line at the full total; an empty array stays empty and saves a
    // sale without lines.
    Rec items = lines.is_null() ? Rec::array({Rec{{"unit_code", "1001"}, {"code", "457"}, {"name", "Çörək"},
                                                  {"qty", 1.0}, {"price", total}, {"net", total}}})
                                : lines;
    for (Rec& it : items) {
      if (!it.contains("name")) it["name"] = "Mal " + it["unit_code"].get<std::string>();
      if (!it.contains("code")) it["code"] = "";
    }
    return store.save_sale(s, items).first;
  }

  std::string sqlcipher(const std::string& sql) { return testing::sqlcipher(store, dir.path().string(), sql); }
};

}  // namespace zp::testing
