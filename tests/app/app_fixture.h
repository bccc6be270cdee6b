// The application object and its local server on an ephemeral loopback
// port, over a real database and web folder in a temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/zp_app.h"
#include "app/zp_server.h"
#include "core/pyvalue.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"
#include "tests/net/raw_client.h"
#include "tests/testutil.h"

namespace zp::testing {

class AppTest : public ::testing::Test {
 protected:
  TempDir dir{"zp-app"};
  DataStore store{dir.file("zelmoplus.db")};
  Vuvov vuvov{store, dir.path().string()};
  std::mutex opened_mu;
  std::vector<std::string> opened;  // links handed to the browser layer
  // The PIN throttle's clock: sleeping moves it on at once and is recorded.
  std::mutex pin_mu;
  double pin_time = 1000;
  std::vector<double> pin_waits;
  // The application's clocks run as the real ones, shifted by what a test
  // moves them.
  std::atomic<double> wall_shift{0}, steady_shift{0};
  std::unique_ptr<App> app;
  std::unique_ptr<ZpServer> server;

  void SetUp() override {
    store.save_user(nullptr, "Admin Aynur", "1111", "admin");
    store.save_user(nullptr, "Operator Orxan", "2222", "operator");
    store.save_user(nullptr, "Kassir Kamal", "3333", "kassir");
    PinThrottle::Clock clock{[this] {
                               std::lock_guard lk(pin_mu);
                               return pin_time;
                             },
                             [this](double s) {
                               std::lock_guard lk(pin_mu);
                               pin_waits.push_back(s);
                               pin_time += s;
                             }};
    app = std::make_unique<App>(
        store, vuvov, dir.file("web"),
        [this](const std::string& url) {
          std::lock_guard lk(opened_mu);
          opened.push_back(url);
        },
        nullptr, clock,
        Clocks{[this] { return wall_seconds() + wall_shift; }, [this] { return steady_seconds() + steady_shift; }});
    add_ops();
    auto o = ZpServer::options();
    o.read_timeout = std::chrono::milliseconds(1500);
    server = std::make_unique<ZpServer>(*app, 0, o);
    server->start();
  }
  // A fixture's own operations: registered before the server starts, since
  // the server's threads read the table without a lock.
  virtual void add_ops() {}
  void TearDown() override { server->stop(); }

  uint16_t port() const { return server->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

  void write_file(const std::string& rel, const std::string& text) {
    auto p = dir.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // A POST with the given extra header lines (each ending in \r\n).
  RawReply post(const std::string& target, const std::string& body, const std::string& token = "",
                const std::string& extra = "") {
    std::string req = "POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n";
    if (!token.empty()) req += "X-ZP-Token: " + token + "\r\n";
    req += extra;
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return raw_request(port(), req);
  }
  RawReply get(const std::string& target, const std::string& extra = "") {
    return raw_request(port(), "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "\r\n");
  }
  static Rec json(const RawReply& r) { return parse_json(r.body); }

  std::string login(const std::string& pin) {
    Rec r = json(post("/api/login", "{\"pin\": \"" + pin + "\"}"));
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["data"].value("token", "");
  }

  // Action-log rows of `who`, oldest first.
  std::vector<std::string> log_of(const std::string& who) {
    std::vector<std::string> out;
    Conn c = store.db();
    for (const Rec& row : c.query("SELECT what FROM log WHERE who = ? ORDER BY id", {who}))
      out.push_back(row["what"].get<std::string>());
    return out;
  }

  static User user(const std::string& name, const Rec& role) {
    Rec u = {{"id", 99}, {"name", name}};
    if (!role.is_null()) u["role"] = role;
    return std::make_shared<const Rec>(u);
  }

  // The text of the VuvovError `f` raises; "" when it raises none.
  template <class F>
  static std::string refusal(F&& f) {
    return error_text<VuvovError>(std::forward<F>(f));
  }
};

}  // namespace zp::testing
