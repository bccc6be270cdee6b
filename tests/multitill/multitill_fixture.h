// Real programs, each with its own data folder and API port, for tests of
// a centre and its extra tills.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bench/http_client.h"
#include "bench/server_proc.h"
#include "core/pyvalue.h"
#include "store/build_config.h"
#include "store/zp_store.h"
#include "tests/testutil.h"

namespace zp {

using namespace std::chrono_literals;

// One program with its folder, API port and session.
struct Proc {
  explicit Proc(std::string d) : dir(std::move(d)) {}
  std::string dir;
  uint16_t port = bench::free_port();
  bench::ServerProc p;
  std::string token;

  void start(const std::string& machine, const std::vector<std::string>& env) {
    ASSERT_TRUE(p.start(ZP_BINARY_DIR "/zelmoplus", dir, port, dir + "/server.out", 60, {"--machine-id", machine},
                        env))
        << testing::run("tail -20 " + testing::sh_quote(dir + "/server.out"));
    const Rec r = call("login", Rec{{"pin", ZP_FIRST_ADMIN_PIN}});
    token = r["token"].get<std::string>();
  }
  // The operation's data; fails the test when it is refused.
  Rec call(const std::string& op, const Rec& data = Rec::object()) {
    auto h = bench::api_post(port, op, data.dump(), token, 30000);
    Rec r = Rec::parse(h.body, nullptr, false);
    EXPECT_TRUE(r.is_object() && r.value("ok", false) == true) << op << ": " << h.body;
    return r.is_object() && r.contains("data") ? r["data"] : Rec();
  }
  std::string db() const { return dir + "/zelmoplus.db"; }
};

// Waits until `ok` holds, up to `limit`.
template <class F>
bool eventually(F ok, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ok();
}

inline int64_t count(const std::string& db, const std::string& sql, const Params& p = {}) {
  DataStore s(db);
  return s.db().scalar(sql, p).get<int64_t>();
}

}  // namespace zp
