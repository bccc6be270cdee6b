// A fake Omnitech register on 127.0.0.1: logs in with one password, issues
// tokens, keeps a shift and numbers the documents it accepts. Scripted
// answers (status, body) go out first, in order; "HANG" waits instead, and
// "TAKE_HANG" does what was asked, then waits instead of answering; a
// script for one check type goes to the next request of that type.
// `on_document` sees (and may change) the answer to each accepted document
// before it goes out, on the server's thread; `on_z` sees each Z.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/pyvalue.h"
#include "net/http_server.h"
#include "store/zp_store.h"

namespace zp::testing {

// The Omnitech register switched on in the settings, at this loopback port,
// with the password the fakes take.
inline void switch_on(DataStore& store, uint16_t port) {
  store.set_meta("fiscal_on", "1");
  store.set_meta("fiscal_ip", "127.0.0.1");
  store.set_meta("fiscal_port", std::to_string(port));
  store.set_meta("fiscal_pass", "pw");
}

class FakeRegister {
 public:
  std::string password = "pw";
  std::atomic<bool> shift_open{true};  // the tests set and read it beside the server thread
  std::function<void(Rec& answer)> on_document;
  // Runs on the server's thread once a Z is taken, before its answer goes out.
  std::function<void()> on_z;

  FakeRegister() : server_("127.0.0.1", 0, {{"POST", [this](net::HttpExchange& x) { serve(x); }}}) { server_.start(); }
  ~FakeRegister() { stop(); }
  void stop() {
    if (!stopped_.exchange(true)) server_.stop();
  }
  uint16_t port() const { return server_.port(); }

  void script(int status, const std::string& body) {
    std::lock_guard<std::mutex> g(mu_);
    script_.emplace_back(status, body);
  }
  void script_for(int check_type, int status, const std::string& body) {
    std::lock_guard<std::mutex> g(mu_);
    typed_[check_type].emplace_back(status, body);
  }
  // The register shift each accepted document went into: 0 for the one
  // open at the start, then one more at each opening.
  std::vector<int> document_shifts() {
    std::lock_guard<std::mutex> g(mu_);
    return doc_shifts_;
  }
  // Drops every token: the next request with one is refused.
  void expire_tokens() {
    std::lock_guard<std::mutex> g(mu_);
    tokens_.clear();
  }
  std::vector<std::string> bodies() {
    std::lock_guard<std::mutex> g(mu_);
    return bodies_;
  }
  // The requestData of every request, in order.
  std::vector<Rec> requests() {
    std::vector<Rec> out;
    for (const std::string& b : bodies()) out.push_back(parse_json(b)["requestData"]);
    return out;
  }
  // Check types of the requests, in order.
  std::vector<int> checks() {
    std::vector<int> out;
    for (const Rec& r : requests()) out.push_back(r["checkData"]["check_type"].get<int>());
    return out;
  }
  int documents() {
    std::lock_guard<std::mutex> g(mu_);
    return docs_;
  }

 private:
  void serve(net::HttpExchange& x) {
    std::string body = x.read_body(std::stoul(x.header("Content-Length").value_or("0")));
    std::pair<int, std::string> out{200, ""};
    bool hang = false;
    std::optional<Rec> ans;
    {
      std::lock_guard<std::mutex> g(mu_);
      bodies_.push_back(body);
      const int ct = parse_json(body)["requestData"]["checkData"]["check_type"].get<int>();
      auto typed = typed_.find(ct);
      std::deque<std::pair<int, std::string>>& script = typed != typed_.end() && !typed->second.empty() ? typed->second : script_;
      const bool take = !script.empty() && script.front().second == "TAKE_HANG";
      if (!script.empty() && !take) {
        out = script.front();
        script.pop_front();
        hang = out.second == "HANG";
      } else {
        if (take) script.pop_front();
        hang = take;
        ans = answer(parse_json(body)["requestData"]);
      }
    }
    if (ans) {
      if (ans->contains("long_id") && on_document) on_document(*ans);
      if (on_z && parse_json(body)["requestData"]["checkData"]["check_type"] == 13) on_z();
      out.second = to_json(*ans);
    }
    if (hang) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      return;
    }
    x.send(out.first, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(out.second.size())}},
           out.second);
  }

  Rec answer(const Rec& rq) {
    int ct = rq["checkData"]["check_type"].get<int>();
    if (ct == 40) {
      if (rq["password"] != password) return Rec{{"error", "Login failed"}};
      std::string t = "tok" + std::to_string(++issued_);
      tokens_.insert(t);
      return Rec{{"access_token", t}};
    }
    if (!tokens_.count(rq.value("access_token", ""))) return Rec{{"code", 401}, {"message", "Invalid token"}};
    if (ct == 15) {
      if (shift_open) return Rec{{"status", "error"}, {"message", "Shift is already opened"}};
      shift_open = true;
      ++shift_no_;
      return Rec::object();
    }
    if (ct == 13) {
      if (!shift_open) return Rec{{"status", 1}, {"message", "Növbə bağlıdır"}};
      shift_open = false;
      return Rec::object();
    }
    if (!shift_open) return Rec{{"status", 1}, {"message", "Növbə açılmayıb"}};
    ++docs_;
    doc_shifts_.push_back(shift_no_);
    return Rec{{"long_id", "LONG-" + std::to_string(docs_)},
               {"short_id", "S" + std::to_string(docs_)},
               {"document_number", docs_}};
  }

  net::HttpServer server_;
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  std::deque<std::pair<int, std::string>> script_;
  std::map<int, std::deque<std::pair<int, std::string>>> typed_;
  std::vector<std::string> bodies_;
  std::set<std::string> tokens_;
  int issued_ = 0;
  int docs_ = 0;
  int shift_no_ = 0;
  std::vector<int> doc_shifts_;
};

}  // namespace zp::testing
