// The real till program on a data folder, through its API, as the fiscal
// tests start, call and end it; `extra` arguments and `env` ("NAME=value")
// go to every start.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "bench/http_client.h"
#include "bench/server_proc.h"
#include "core/pyvalue.h"
#include "store/build_config.h"

namespace zp::testing {

class Till {
 public:
  explicit Till(const std::string& dir, std::vector<std::string> extra = {}, std::vector<std::string> env = {})
      : dir_(dir), extra_(std::move(extra)), env_(std::move(env)) {
    env_.push_back("ZP_NO_PING=1");
  }
  void start() {
    proc_ = std::make_unique<bench::ServerProc>();
    ASSERT_TRUE(proc_->start(ZP_BINARY_DIR "/zelmoplus", dir_, port_, dir_ + "/server.out", 30, extra_, env_));
    token_.clear();
    token_ = call("login", Rec{{"pin", ZP_FIRST_ADMIN_PIN}})["token"].get<std::string>();
  }
  void kill() { proc_->stop(SIGKILL); }
  // Sends `sig` without waiting for the end; wait() reaps it.
  void signal(int sig) { ::kill(proc_->pid(), sig); }
  // Its exit status once it ended by itself within `s` seconds, else -1.
  int wait(double s) { return proc_->wait(s); }
  // The whole reply; null when none came (the program ended).
  Rec reply(const std::string& op, const Rec& body = Rec::object(), int timeout_ms = 20000) {
    const bench::HttpReply r = bench::api_post(port_, op, to_json(body), token_, timeout_ms);
    return r.status == 0 ? Rec() : parse_json(r.body);
  }
  // The reply's data; a failed call fails the test.
  Rec call(const std::string& op, const Rec& body = Rec::object()) {
    Rec r = reply(op, body);
    EXPECT_EQ(r["ok"], true) << op << ": " << r.dump();
    return r.value("data", Rec());
  }
  // A restore ends the program; it is started again, as the shop would.
  // Another till's copy is restored only when confirmed.
  void restore(const Rec& copy, bool confirm = false) {
    Rec body = copy;
    body["admin_pin"] = ZP_FIRST_ADMIN_PIN;
    if (confirm) body["confirm"] = true;
    bench::api_post(port_, "backup_restore", to_json(body), token_, 60000);
    EXPECT_EQ(proc_->wait(60), 0);
    start();
  }
  Rec sell() { return call("sell", Rec{{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 2}}}}}}, {"pay", {{"cash", 5}}}}); }
  // The unsent list as (sale id, status, error).
  Rec listed() {
    Rec out = Rec::array();
    const Rec pending = call("fiscal_pending");
    for (const Rec& r : pending["list"]) out.push_back(Rec{r["sale_id"], r["status"], r["error"]});
    return out;
  }

 private:
  std::string dir_;
  std::vector<std::string> extra_, env_;
  uint16_t port_ = bench::free_port();
  std::string token_;
  std::unique_ptr<bench::ServerProc> proc_;
};

}  // namespace zp::testing
