// The till through its real server over a database in `data`, with the
// fault layer under every connection; the program can be restarted (a new
// store, engine and server on the same files), as after a power cut.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/zp_app.h"
#include "app/zp_server.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "fiscal/fiscal_manager.h"
#include "print/labels.h"
#include "sale/zp_logic.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "tests/db_rows.h"
#include "tests/fiscal/fake_register.h"
#include "tests/iofault/fault_vfs.h"
#include "tests/net/raw_client.h"
#include "tests/testutil.h"

namespace zp::testing {

namespace fv = fault_vfs;

class IoFaultTill : public ::testing::Test {
 protected:
  TempDir dir{"zp-iofault"};
  std::string data;  // the data folder: `dir` unless a test mounts one
  std::unique_ptr<FakeRegister> reg;  // set before start(): the till sends to it
  std::unique_ptr<DataStore> store;
  std::unique_ptr<Vuvov> vuvov;
  std::unique_ptr<App> app;
  std::unique_ptr<ZpServer> server;
  std::string admin;

  void SetUp() override {
    fv::install();
    if (data.empty()) data = dir.path().string();
  }
  void TearDown() override {
    fv::disarm();
    stop();
    fv::power_on();
  }

  void start() {
    store = std::make_unique<DataStore>(data + "/zelmoplus.db");
    if (!store->user_by_pin("1111")) store->save_user(nullptr, "Admin Aynur", "1111", "admin");
    // The day's copy is made: the start-up copy would otherwise run 20 s in,
    // on its own thread, and take fault points and log lines from the test.
    store->set_meta("backup_last", zp::now());
    vuvov = std::make_unique<Vuvov>(*store, data);
    if (reg) {
      store->set_meta("fiscal_on", "1");
      store->set_meta("fiscal_ip", "127.0.0.1");
      store->set_meta("fiscal_port", std::to_string(reg->port()));
      store->set_meta("fiscal_pass", "pw");
      vuvov->fm = std::make_unique<FiscalManager>(*store, data, 200);
      vuvov->printer = std::make_unique<Labels>(*store, *vuvov->fm);
    }
    app = std::make_unique<App>(*store, *vuvov, data + "/web", [](const std::string&) {});
    auto o = ZpServer::options();
    o.read_timeout = std::chrono::milliseconds(3000);
    server = std::make_unique<ZpServer>(*app, 0, o);
    server->start();
    admin = login();
  }
  void stop() {
    if (server) server->stop();
    server.reset();
    app.reset();
    vuvov.reset();
    store.reset();
  }

  Rec call(const std::string& name, const Rec& body = Rec::object(), const std::string& token = "-") {
    const std::string b = to_json(body), host = "127.0.0.1:" + std::to_string(server->port());
    std::string req = "POST /api/" + name + " HTTP/1.1\r\nHost: " + host + "\r\n";
    req += "X-ZP-Token: " + (token == "-" ? admin : token) + "\r\n";
    req += "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
    const RawReply r = raw_request(server->port(), req);
    if (r.body.empty()) return Rec{{"no answer", r.status_line}};
    return parse_json(r.body);
  }
  std::string login() {
    Rec r = call("login", {{"pin", "1111"}}, "");
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("data", Rec::object()).value("token", "");
  }
  // Product "P" at 2.50 and customer "C1" owing 500.
  void stock_shop() {
    insert_row(*store, "products",
               {{"unit_code", "P"}, {"code", "7"}, {"name", "Un"}, {"fold", "un"}, {"price", 2.5}, {"stock", 1000},
                {"active", 1}});
    insert_row(*store, "customers", {{"code", "C1"}, {"name", "Borclu"}, {"card", "C1"}});
    insert_row(*store, "cust_debt", {{"at", "2026-12-01 10:00:00"}, {"code", "C1"}, {"delta", 500}});
  }
  int64_t count(const std::string& sql, const Params& p = {}) {
    Conn c = store->db();
    return c.scalar(sql, p).get<int64_t>();
  }
  // The answer tells the disk's failures in the till's words: never as a
  // damaged file or SQLite's words for another program's lock.
  static void expect_plain(const Rec& answer) {
    const std::string said = answer.dump();
    for (const char* english : {"malformed", "database is locked"})
      EXPECT_EQ(said.find(english), std::string::npos) << said;
  }
  // The file is sound: SQLite's page check and the cipher's page check.
  void expect_sound(const std::string& where) {
    Conn c = store->db();
    EXPECT_EQ(c.scalar("PRAGMA quick_check"), "ok") << where;
    if (DB_ENCRYPTED) {
      EXPECT_EQ(c.query("PRAGMA cipher_integrity_check").size(), 0u) << where;
    }
  }
};

}  // namespace zp::testing
