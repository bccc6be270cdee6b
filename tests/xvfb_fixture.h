// A private X display for tests and benches (Xvfb, local socket only) and a
// small window that records the pointer buttons and keys it receives.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace zp::testing {

using namespace std::chrono_literals;

// Xvfb on a display number it picks itself (-displayfd), local socket only.
class Xvfb {
 public:
  // An empty display() when Xvfb is not installed or does not start.
  explicit Xvfb(const std::string& screen = "640x480x24") {
    const std::string bin = platform::find_program("Xvfb");
    if (bin.empty()) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 9);
      execl(bin.c_str(), "Xvfb", "-displayfd", "9", "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 15000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      num += c;
    }
    close(fds[0]);
    if (!num.empty()) display_ = ":" + num;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }
  // A shell command prefix that talks to this display.
  std::string env() const { return "DISPLAY=" + display_ + " "; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// An orange window that records the pointer buttons and keys it receives.
class Recorder {
 public:
  explicit Recorder(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 100, 80, 200, 150, 0, 0, 0xFF8000);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    XChangeWindowAttributes(d_, w_, CWOverrideRedirect, &a);
    XSelectInput(d_, w_, ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | ExposureMask);
    XMapWindow(d_, w_);
    XSync(d_, False);
    events(1, 5s);  // the first expose
  }
  ~Recorder() { XCloseDisplay(d_); }

  // Up to `want` input events, as "press 1", "release 5", "key a", "keyup Delete",
  // waiting at most `wait` for them (an expose counts as one and is not listed).
  std::vector<std::string> events(size_t want, std::chrono::milliseconds wait) {
    std::vector<std::string> out;
    size_t seen = 0;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (seen < want && std::chrono::steady_clock::now() < until) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == Expose || e.type == ButtonPress || e.type == ButtonRelease || e.type == KeyPress ||
            e.type == KeyRelease)
          ++seen;
        if (e.type == ButtonPress || e.type == ButtonRelease)
          out.push_back((e.type == ButtonPress ? "press " : "release ") + std::to_string(e.xbutton.button));
        if (e.type == KeyPress || e.type == KeyRelease) {
          const KeySym sym = XLookupKeysym(&e.xkey, 0);
          out.push_back((e.type == KeyPress ? "key " : "keyup ") + std::string(XKeysymToString(sym)));
        }
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 20);
    }
    return out;
  }

 private:
  Display* d_;
  Window w_;
};

}  // namespace zp::testing
