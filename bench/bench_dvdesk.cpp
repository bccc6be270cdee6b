// A remote-help session on loopback: a host on a private 1920x1080 Xvfb
// display with a window moving across it, a viewer through the TLS test
// relay; prints the frames per second the viewer sees against the host's cap
// of 20, and the rate on the link. Needs Xvfb.
//   build/bench/bench_dvdesk [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "remote/dvdesk_log.h"
#include "remote/dvdesk_viewer.h"
#include "tests/remote/pair_relay.h"
#include "tests/xvfb_fixture.h"

using namespace zp::dvdesk;
using namespace std::chrono_literals;

namespace {

constexpr int W = 1920, H = 1080, WIN_W = 480, WIN_H = 320;

// A patterned window that the X server repaints itself wherever it goes.
class Mover {
 public:
  explicit Mover(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    const int scr = DefaultScreen(d_);
    Pixmap pm = XCreatePixmap(d_, DefaultRootWindow(d_), WIN_W, WIN_H, DefaultDepth(d_, scr));
    GC gc = XCreateGC(d_, pm, 0, nullptr);
    for (int y = 0; y < WIN_H; y += 20)
      for (int x = 0; x < WIN_W; x += 20) {
        XSetForeground(d_, gc, ((x * 7) & 0xff) << 16 | ((y * 5) & 0xff) << 8 | ((x + y) & 0xff));
        XFillRectangle(d_, pm, gc, x, y, 20, 20);
      }
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, WIN_W, WIN_H, 0, 0, 0);
    XSetWindowBackgroundPixmap(d_, w_, pm);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    XChangeWindowAttributes(d_, w_, CWOverrideRedirect, &a);
    XMapWindow(d_, w_);
    XFreeGC(d_, gc);
    XFreePixmap(d_, pm);
    XSync(d_, False);
    t_ = std::thread([this] { _run(); });
  }
  ~Mover() {
    stop_ = true;
    t_.join();
    XCloseDisplay(d_);
  }

 private:
  // Bounces at 600 px/s, moved 60 times a second.
  void _run() {
    int x = 0, y = 0, dx = 10, dy = 6;
    while (!stop_) {
      x += dx, y += dy;
      if (x < 0 || x > W - WIN_W) dx = -dx, x += 2 * dx;
      if (y < 0 || y > H - WIN_H) dy = -dy, y += 2 * dy;
      XMoveWindow(d_, w_, x, y);
      XSync(d_, False);
      std::this_thread::sleep_for(16ms);
    }
  }
  Display* d_;
  Window w_;
  std::thread t_;
  std::atomic<bool> stop_{false};
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  // Static, so the display outlives the desktop layer's own static connection.
  static zp::testing::Xvfb x("1920x1080x24");
  if (x.display().empty()) {
    std::fprintf(stderr, "Xvfb is not installed or did not start\n");
    return 1;
  }
  // The host's desktop is the process's X11 form on this display.
  setenv("DISPLAY", x.display().c_str(), 1);
  zp::testing::TempDir dir{"bench_dvdesk"};
  set_log_dir(dir.path().string());
  Mover mover(x.display());

  testing::PairRelay relay;
  SessionOptions so;
  so.recv_dir = dir.file("recv");
  so.paste_root = dir.file("paste");
  auto host = testing::pair_host(dir.path().string(), relay.config(), so);
  host->start();
  if (!relay.wait_host(20s)) {
    std::fprintf(stderr, "the host did not register\n");
    return 1;
  }
  ViewerOptions vo;
  vo.relay = relay.config();
  vo.op_key = testing::PAIR_KEY;
  vo.files_dir = dir.file("got");
  vo.open_folder = [](const std::string&) {};
  Viewer v(zp::Rec(testing::PAIR_HOST_ID), "777", "Bench", vo);
  v.connect();
  std::thread loop([&] { v.run(); });

  std::this_thread::sleep_for(2s);  // first whole frame and the level settling
  const int64_t f0 = v.frames;
  const uint64_t b0 = relay.bytes(false);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const int64_t frames = v.frames - f0;
  const uint64_t bytes = relay.bytes(false) - b0;
  const zp::Rec s = v.stats();

  std::printf("remote help on loopback, %dx%d, a %dx%d window moving at 600 px/s, %.1f s\n", W, H, WIN_W, WIN_H,
              secs);
  std::printf("  frames seen by the viewer: %lld, %.1f per second (host cap 20)\n", static_cast<long long>(frames),
              frames / secs);
  std::printf("  host to viewer: %.0f kbit/s on the link\n", bytes * 8 / 1000.0 / secs);
  std::printf("  host's last report: level %s, frame %sx%s, rtt %s ms, %s kbit/s\n", s.value("lvl", zp::Rec()).dump().c_str(),
              s.value("fw", zp::Rec()).dump().c_str(), s.value("fh", zp::Rec()).dump().c_str(),
              s.value("rtt", zp::Rec()).dump().c_str(), s.value("kbps", zp::Rec()).dump().c_str());
  v.close();
  loop.join();
  host->stop();
  host.reset();
  return 0;
}
