// The desktop layer's connections to the X display. A server that goes away
// (a restart, a logout, a remote display that drops) never ends the process:
// the connection is marked lost and the call that met it fails like any
// other refusal; a later connection may open on a new server.
#pragma once
#include <signal.h>
#include <X11/Xlib.h>

#include <atomic>
#include <string>

namespace zp::desk {

// Error code of the last failed X request (0 when none since it was cleared).
extern std::atomic<int> x_last_error;

class XConn {
 public:
  // `display` empty: $DISPLAY. get() is null when it does not open.
  explicit XConn(const std::string& display);
  ~XConn();
  XConn(const XConn&) = delete;
  XConn& operator=(const XConn&) = delete;

  Display* get() const { return d_; }
  // Open, and its server still there as far as the last call could tell.
  bool ok() const { return d_ && !lost_; }
  // Open, and its server still there now: asks it for a round trip.
  bool answers();

 private:
  static void _on_lost(Display*, void* self);

  Display* d_ = nullptr;
  std::atomic<bool> lost_{false};
};

// Held around calls on a connection: a write to a server that has gone
// raises SIGPIPE, which must cost the call, not the process. The calling
// thread's signal mask is as it was afterwards.
class NoSigpipe {
 public:
  NoSigpipe();
  ~NoSigpipe();
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t old_;
  bool pending_before_ = false;
};

}  // namespace zp::desk
