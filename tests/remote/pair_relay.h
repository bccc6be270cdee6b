// A relay stand-in that brings a viewer and a host together the way the real
// one does: the host registers on a control link, a "view" becomes a request
// event on that link, the host's "join" link is matched by the request's sid,
// and from then on every message of the two links is passed on and recorded.
// Also the host that such tests run: every request accepted, sessions made
// by HostSession.
#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/pyvalue.h"
#include "remote/dvdesk_host.h"
#include "remote/dvdesk_session.h"
#include "tests/remote/relay_fixture.h"

namespace zp::dvdesk::testing {

inline constexpr const char* PAIR_KEY = "relay-test-operator-key-123456789012";
inline constexpr const char* PAIR_HOST_ID = "123456789";

class PairRelay {
 public:
  struct Passed {
    bool to_host;
    char kind;
    size_t size;
  };

  PairRelay() = default;
  ~PairRelay() {
    {
      std::lock_guard g(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
  }

  RelayConfig config() const { return server_.config(); }
  int port() const { return server_.port(); }

  bool wait_host(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [this] { return host_ != nullptr; });
  }
  // The payload sizes of one kind of message in one direction, in order.
  std::vector<size_t> sizes(bool to_host, char kind) const {
    std::lock_guard g(mu_);
    std::vector<size_t> out;
    for (const Passed& p : passed_)
      if (p.to_host == to_host && p.kind == kind) out.push_back(p.size);
    return out;
  }
  uint64_t bytes(bool to_host) const {
    std::lock_guard g(mu_);
    return to_host ? bytes_to_host_ : bytes_to_viewer_;
  }

 private:
  void _serve(Chan& ch) {
    const Rec r = parse_json(ch.read_line());
    const std::string op = r.is_object() && r.contains("op") && r["op"].is_string() ? r["op"].get<std::string>() : "";
    const std::string sid = r.is_object() && r.contains("sid") && r["sid"].is_string() ? r["sid"].get<std::string>() : "";
    if (op == "host") _host(ch);
    if (op == "view") _view(ch, r);
    if (op == "join") _join(ch, sid);
    if (op == "deny") {
      std::lock_guard g(mu_);
      denied_.insert(sid);
      cv_.notify_all();
    }
  }

  void _host(Chan& ch) {
    ch.send_raw(std::string("{\"ok\": true, \"id\": \"") + PAIR_HOST_ID + "\", \"secret\": \"s\"}\n");
    {
      std::lock_guard g(mu_);
      host_ = &ch;
    }
    cv_.notify_all();
    try {
      for (;;) ch.read_line();  // keep-alive lines
    } catch (...) {
    }
    std::lock_guard g(mu_);
    if (host_ == &ch) host_ = nullptr;
  }

  void _view(Chan& ch, const Rec& r) {
    std::unique_lock lk(mu_);
    const std::string sid = "s" + std::to_string(++sids_);
    if (!cv_.wait_for(lk, std::chrono::seconds(10), [this] { return host_ || stopping_; }) || stopping_ ||
        r.value("id", Rec("")) != Rec(PAIR_HOST_ID)) {
      lk.unlock();
      ch.send_raw("{\"error\": \"offline\"}\n");
      return;
    }
    host_->send_raw(ascii_json(Rec{{"ev", "request"}, {"sid", sid}, {"name", r.value("name", Rec(""))},
                                   {"from", r.value("from", Rec(""))}}) +
                    "\n");
    cv_.wait_for(lk, std::chrono::seconds(30),
                 [&] { return joins_.count(sid) || denied_.count(sid) || stopping_; });
    Chan* host = joins_.count(sid) ? joins_[sid] : nullptr;
    lk.unlock();
    if (!host) {
      ch.send_raw(denied_.count(sid) ? "{\"error\": \"denied\"}\n" : "{\"error\": \"timeout\"}\n");
      return;
    }
    host->send_raw("{\"ok\": true}\n");
    ch.send_raw("{\"ok\": true}\n");
    std::thread back([&] { _pass(*host, ch, false); });
    _pass(ch, *host, true);
    back.join();
    lk.lock();
    ended_.insert(sid);
    cv_.notify_all();
  }

  // The host's side of a session stays open until the viewer's side has ended.
  void _join(Chan& ch, const std::string& sid) {
    std::unique_lock lk(mu_);
    joins_[sid] = &ch;
    cv_.notify_all();
    cv_.wait(lk, [&] { return ended_.count(sid) || stopping_; });
    joins_.erase(sid);
  }

  void _pass(Chan& from, Chan& to, bool to_host) {
    try {
      for (;;) {
        Message m = from.recv();
        {
          std::lock_guard g(mu_);
          passed_.push_back({to_host, m.kind, m.payload.size()});
          (to_host ? bytes_to_host_ : bytes_to_viewer_) += m.payload.size() + 5;
        }
        to.send(m.kind, m.payload);
      }
    } catch (...) {
    }
    from.close();
    to.close();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  Chan* host_ = nullptr;
  int sids_ = 0;
  std::map<std::string, Chan*> joins_;
  std::set<std::string> denied_, ended_;
  std::vector<Passed> passed_;
  uint64_t bytes_to_host_ = 0, bytes_to_viewer_ = 0;
  // Last, so its threads are gone before the state above.
  FakeRelay server_{[this](Chan& ch) { _serve(ch); }};
};

// A relay config for the pairing relay at `port` under the test root.
inline RelayConfig pair_config(int port) {
  RelayConfig cfg;
  cfg.hosts = {{"127.0.0.1", port}};
  cfg.server_name = "localhost";
  cfg.connect_timeout = std::chrono::milliseconds(3000);
  return cfg;
}

// A host that only lets operators in and accepts every request they make.
inline std::unique_ptr<Host> pair_host(const std::string& data_dir, const RelayConfig& relay, SessionOptions so,
                                       OnSession on_session = nullptr) {
  HostOptions ho;
  ho.relay = relay;
  ho.op_key = PAIR_KEY;
  ho.make_session = host_sessions(so);
  return std::make_unique<Host>(
      data_dir, "Test Mağaza", nullptr, nullptr, [](const Rec&, Answer ok, Answer) { ok(); }, std::move(on_session),
      nullptr, true, std::move(ho));
}

}  // namespace zp::dvdesk::testing
