#include "platform/posix/desk_x11_conn.h"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>

namespace zp::desk {

std::atomic<int> x_last_error{0};

namespace {

std::mutex g_mu;
std::multiset<Display*> g_ours;       // open connections of this layer
XIOErrorHandler g_next_io = nullptr;  // the handler that was there before ours

// Errors of requests (a vanished clipboard requestor, a refused shared-memory
// attach) are answered where they matter; they never end the process.
int _x_error(Display*, XErrorEvent* e) {
  x_last_error = e->error_code;
  return 0;
}

// Xlib's own handling of a lost server ends the process. For our connections
// this returns, and their exit handler only marks them lost; anyone else's
// (a toolkit's) are handled as they were before.
int _x_io_error(Display* d) {
  {
    std::lock_guard g(g_mu);
    if (g_ours.count(d)) return 0;
  }
  return g_next_io ? g_next_io(d) : 0;
}

void _install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(_x_error);
    g_next_io = XSetIOErrorHandler(_x_io_error);
  });
}

}  // namespace

XConn::XConn(const std::string& display) {
  _install_handlers();
  NoSigpipe quiet;
  d_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!d_) return;
  {
    std::lock_guard g(g_mu);
    g_ours.insert(d_);
  }
  XSetIOErrorExitHandler(d_, _on_lost, this);
}

XConn::~XConn() {
  if (!d_) return;
  {
    NoSigpipe quiet;
    XCloseDisplay(d_);
  }
  std::lock_guard g(g_mu);
  g_ours.erase(g_ours.find(d_));
}

bool XConn::answers() {
  if (!ok()) return false;
  NoSigpipe quiet;
  XSync(d_, False);
  return ok();
}

// Runs inside Xlib on the thread whose call met the loss: it marks the
// connection, and that call then returns its failure. Xlib has locked the
// display for this thread, ready for an exit that does not come: the lock is
// given back, or closing the connection from another thread would wait for
// ever. Each connection is used by one thread at a time, so nobody slips in.
void XConn::_on_lost(Display* d, void* self) {
  static_cast<XConn*>(self)->lost_ = true;
  XUnlockDisplay(d);
}

NoSigpipe::NoSigpipe() {
  sigset_t pipe, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigpending(&pending);
  pending_before_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe, &old_);
}

NoSigpipe::~NoSigpipe() {
  sigset_t pipe, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // A SIGPIPE raised meanwhile is taken here, before the old mask lets it through.
  if (!pending_before_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const timespec none{};
    while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace zp::desk
