// The helped computer at the relay: its permanent ID and secret in the
// identity file, one control link registered under that ID for as long as it
// runs (kept alive, reconnected after a failure), and the operators' requests
// that arrive on it. The owner hears of everything through callbacks, never
// through exceptions.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/rec.h"
#include "remote/dvdesk_link.h"
#include "remote/dvdesk_threads.h"

namespace zp::dvdesk {

// The operator tag of a host ID: the first 16 lower-case hex digits of
// HMAC-SHA256(key, the ID's text form); the second form takes the build's key.
std::string op_tag(std::string_view target, std::string_view key);
std::string op_tag(const Rec& target);

// One running session on an accepted link.
class Session {
 public:
  virtual ~Session() = default;
  virtual void run() = 0;   // on the session's thread, until the session ends
  virtual void stop() = 0;  // from any thread; run then returns soon
};

using OnId = std::function<void(const std::string& id)>;
using OnStatus = std::function<void(const std::string& text)>;
using Answer = std::function<void()>;
using OnRequest = std::function<void(const Rec& info, Answer accept, Answer deny)>;
using OnSession = std::function<void(bool on, const Rec& info)>;
using OnFile = std::function<void(const std::string& name, const std::string& path)>;
using SessionFactory =
    std::function<std::shared_ptr<Session>(std::shared_ptr<Chan> ch, const std::string& name, const OnFile& on_file)>;

// What the host takes beyond the owner's arguments; the defaults are the build's.
struct HostOptions {
  RelayConfig relay;
  std::string op_key = default_op_key();  // empty: nobody is an operator
  // Makes the session of an accepted request; host_sessions() of
  // dvdesk_session.h makes the real ones. Without one an accepted request is
  // refused, as the host could not serve it.
  SessionFactory make_session;
  // The wait after a failed attempt, in seconds; by default one that stop cuts short.
  std::function<void(double)> sleep;
  double ping_every = 30;  // seconds between keep-alive lines

  static std::string default_op_key();
};

// Must not be destroyed from one of its own callbacks' threads while other
// threads of it run: the destructor stops the host and joins its threads.
class Host {
 public:
  Host(std::string data_dir, std::string name, OnId on_id = nullptr, OnStatus on_status = nullptr,
       OnRequest on_request = nullptr, OnSession on_session = nullptr, OnFile on_file = nullptr,
       bool only_operators = false, HostOptions opt = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void start();
  // Returns at once: closes the control link and stops every running session.
  void stop();

  bool running() const { return running_; }
  std::string id() const;
  std::vector<std::shared_ptr<Session>> sessions() const;
  std::shared_ptr<Chan> ctrl() const;

  const std::string path;  // the identity file
  const std::string name;

 private:
  friend struct HostProbe;
  // The stored (ID, secret), both empty without a usable identity file.
  std::pair<std::string, std::string> _load() const;
  // Writes the identity file for the user alone; failures are ignored.
  void _save(const std::string& pid, const std::string& sec) const;
  void _loop();
  void _ping(const std::shared_ptr<Chan>& ch);
  void _ask(const Rec& ev, const std::string& sec);
  void _join(const Rec& sid, const std::string& sec, const Rec& info);
  struct Gate;  // lets answers outlive the host
  void _spawn(std::function<void()> fn);
  void _deny(const Rec& sid, const std::string& sec);
  void _wait(double seconds);

  OnId on_id_;
  OnStatus on_status_;
  OnRequest on_request_;
  OnSession on_session_;
  OnFile on_file_;
  const bool only_operators_;
  HostOptions opt_;

  std::atomic<bool> running_{false};
  mutable std::mutex mu_;  // id_, ctrl_, sessions_
  std::string id_;
  std::shared_ptr<Chan> ctrl_;
  std::vector<std::shared_ptr<Session>> sessions_;

  std::mutex wait_mu_;
  std::condition_variable wait_cv_;

  std::shared_ptr<Gate> gate_;
  OwnedThreads threads_;  // last: joined before the fields they use go
};

}  // namespace zp::dvdesk
