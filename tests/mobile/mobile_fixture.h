// A real database and application object for the phone bridge's tests, with
// a bridge on the fake service driven by the test's own clock.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "app/zp_app.h"
#include "core/pyvalue.h"
#include "mobile/phone_users.h"
#include "mobile/sealed.h"
#include "mobile/zp_mobile.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"
#include "tests/db_rows.h"
#include "tests/mobile/fake_bridge.h"
#include "tests/testutil.h"

namespace zp::testing {

class MobileTest : public ::testing::Test {
 protected:
  TempDir dir{"zp-mobile"};
  DataStore store{dir.file("zelmoplus.db")};
  Vuvov vuvov{store, dir.path().string()};
  App app{store, vuvov, dir.file("web")};
  double now = 1.8e9;     // the bridge's clock: it runs on both of its clocks
  double wall_shift = 0;  // ... and this much more on the wall clock, once set
  int64_t admin = 1, kassir = 2, oper = 0;

  void SetUp() override {
    store.save_user(nullptr, "Orxan", "2468", "operator");
    oper = store.users().back()["id"].get<int64_t>();
  }

  std::unique_ptr<mobile::MobileBridge> bridge(const std::string& url, const std::string& ca_file = "") {
    mobile::BridgeOptions o;
    o.url = url;
    o.clock = [this] { return now + wall_shift; };
    o.steady = [this] { return now; };
    o.reply_pause = 0.01;
    o.post.timeout = 10;
    if (!ca_file.empty()) o.post.ca_file = ca_file;
    return std::make_unique<mobile::MobileBridge>(app.store, app.vuvov, *app.adm, o);
  }
  void insert(const std::string& table, const Rec& row) { insert_row(store, table, row); }
  void product(Rec row) {
    if (!row.contains("fold")) row["fold"] = fold(row["name"]);
    if (!row.contains("active")) row["active"] = 1;
    insert("products", row);
  }
  // A registered shop (S0/K0 and a fixed message key) with phones dev -> user id.
  std::string key = std::string(32, 'm');
  void registered(const Rec& phones = Rec::object()) {
    store.set_meta("mb_shop", "S0");
    store.set_meta("mb_key", "K0");
    store.set_meta("mb_k", to_hex(key));
    Rec devs = Rec::object();
    for (const auto& [dev, uid] : phones.items()) devs[dev] = Rec{{"user", uid}, {"name", "Tel " + dev}, {"at", 1}};
    mobile::_mset(store, "mb_devs", devs);
  }
  std::vector<std::string> log_whats(const std::string& who) {
    std::vector<std::string> out;
    Conn c = store.db();
    for (const Rec& r : c.query("SELECT what FROM log WHERE who = ? ORDER BY id", {who}))
      out.push_back(r["what"].get<std::string>());
    return out;
  }
};

}  // namespace zp::testing
