// A private X display for tests and benches (Xvfb, local socket only), the
// test programs' windows found by class, and a small window that records the
// pointer buttons and keys it receives.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes.h"
#include "tests/testutil.h"

namespace zp::testing {

using namespace std::chrono_literals;

// Run in a forked child: it is killed when the thread that forked it ends (a
// test's own thread), however that ends.
inline void die_with_parent() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) _exit(127);  // the test is already gone
}

// Xvfb, local socket only, on the given display number or (-1) on one it
// picks itself. It does not reset when its last client goes: a reset cuts
// off a client that is just connecting, as a window manager starting while
// the test's own tools come and go.
class Xvfb {
 public:
  // An empty display() when Xvfb is not installed or does not start.
  explicit Xvfb(const std::string& screen = "640x480x24", int number = -1) {
    const std::string bin = platform::find_program("Xvfb");
    if (bin.empty()) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string name = ":" + std::to_string(number);
    pid_ = fork();
    if (pid_ == 0) {
      die_with_parent();
      dup2(fds[1], 9);
      if (number < 0)
        execl(bin.c_str(), "Xvfb", "-displayfd", "9", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
              nullptr);
      else
        execl(bin.c_str(), "Xvfb", name.c_str(), "-displayfd", "9", "-screen", "0", screen.c_str(), "-nolisten",
              "tcp", "-noreset", nullptr);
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
  // Ends the server at once, as a crash would.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& display() const { return display_; }
  int number() const { return display_.empty() ? -1 : std::atoi(display_.c_str() + 1); }
  // A shell command prefix that talks to this display.
  std::string env() const { return "DISPLAY=" + display_ + " "; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The window class the tests find a program's window by (its WM_CLASS, which
// no locale changes). ZP_TEST_HIDE_WINDOWS=1 names a class no window has, so
// the tests can be run as if their windows never appeared.
inline std::string window_class(const std::string& program) {
  const char* hide = std::getenv("ZP_TEST_HIDE_WINDOWS");
  return hide && *hide && std::string(hide) != "0" ? "zp-no-such-window" : program;
}

// The first shown window of `program` on the display of `env` (a "DISPLAY=..."
// prefix), waiting at most `seconds` for it; "" when none comes.
inline std::string find_window(const std::string& env, const std::string& program, int seconds = 30) {
  const std::string out = run(env + "timeout " + std::to_string(seconds) + " xdotool search --sync --onlyvisible --class " +
                              sh_quote("^" + window_class(program) + "$") + " 2>/dev/null | head -1");
  return out.substr(0, out.find('\n'));
}

// Types `path` into the GTK file dialog `win` and presses Return, again and
// again until `answered` says the dialog gave its answer within the wait it
// is given: the chooser takes keys only once it is drawn and focused, and on
// a busy machine a try can be lost. False when it never answers.
inline bool type_into_dialog(const std::string& env, const std::string& win, const std::string& path,
                             const std::function<bool(std::chrono::milliseconds)>& answered) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::this_thread::sleep_for(1s);
    run(env + "xdotool windowfocus --sync " + win + " key ctrl+l ctrl+a");
    std::this_thread::sleep_for(500ms);
    run(env + "xdotool type --delay 5 " + sh_quote(path));
    std::this_thread::sleep_for(500ms);
    run(env + "xdotool key Return");
    if (answered(8s)) return true;
  }
  return false;
}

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
    events(1, 30s);  // the first expose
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
