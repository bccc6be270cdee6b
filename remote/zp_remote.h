// The till's handle on remote help: starts and stops the host under the
// shop's name (operators only), keeps the state the screen shows, asks the
// user about each request (the system's box, else the screen) and writes what
// happens to the action log. Every thread it starts is joined by its
// destructor; the database must outlive it.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/rec.h"
#include "remote/dvdesk_host.h"
#include "remote/zp_remote_ask.h"

namespace zp {

class DataStore;

// What Remote takes beyond its two arguments; the defaults are the real ones.
struct RemoteOptions {
  dvdesk::HostOptions host;  // make_session: real host sessions when unset
  // The native question; _ask_native when unset.
  std::function<std::optional<bool>(const std::string& name, platform::NativeQuestion& box)> ask;
  std::function<double()> now;  // steady-clock seconds, for the question's time; the steady clock when unset
};

class Remote {
 public:
  Remote(DataStore& store, std::string data_dir, RemoteOptions opt = {});
  ~Remote();
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;

  // Each gives the remote-help state after its effect.
  Rec state();
  Rec start();
  Rec stop();
  Rec end_session();
  Rec answer(bool accept);

  DataStore& store;
  const std::string data_dir;

 private:
  // "123 456 789"; "" for ""; the ID unchanged when it has no display form.
  static std::string _pretty(const std::string& pid);
  struct Pending {
    std::string name;
    double until;
    dvdesk::Answer ok, no;
  };
  Rec _state_locked(double now) const;  // with mu_ held
  std::optional<Pending> _take_pending();
  bool _current(uint64_t gen) const;
  void _on_request(uint64_t gen, const Rec& info, dvdesk::Answer ok, dvdesk::Answer no);
  void _ask(uint64_t gen, const std::string& name, dvdesk::Answer ok, dvdesk::Answer no);
  void _log(const std::string& what);  // never fails
  void _spawn(std::function<void()> fn);

  RemoteOptions opt_;

  std::mutex lock_;  // start and stop
  mutable std::mutex mu_;  // the fields below
  std::shared_ptr<dvdesk::Host> host_;
  uint64_t gen_ = 0;  // moves on at every start and stop; a dropped host's reports are ignored
  std::string id_, status_;
  std::optional<std::string> session_;
  std::optional<Pending> pending_;
  std::vector<std::shared_ptr<platform::NativeQuestion>> boxes_;  // open native questions

  dvdesk::OwnedThreads threads_;  // last: joined before the fields they use go
};

}  // namespace zp
