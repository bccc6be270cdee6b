// The operator's program on a display of its own (Xvfb with openbox) against
// a scripted host behind the relay stand-in: xdotool drives the window,
// xclip the clipboard, wmctrl the window manager, xwininfo tells where the
// window is and ImageMagick's import takes the screen; the host side
// records every message it gets.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "core/text.h"
#include "graphics/picture_io.h"
#include "remote/dvdesk_host.h"
#include "remote/dvdesk_msg.h"
#include "remote/dvdesk_window.h"
#include "tests/remote/relay_fixture.h"
#include "tests/testutil.h"
#include "tests/xvfb_fixture.h"

namespace zp::dvdesk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zp::testing::run;
using zp::testing::sh_quote;
using zp::testing::wait_until;

constexpr int SW = 1440, SH = 900;  // the display
constexpr int HW = 1600, HH = 900;  // the host's screen, sent as a half-size frame
constexpr int FW = 800, FH = 450;
const pic::Colour LEFT(200, 40, 40), RIGHT(40, 90, 210);

// The host's picture: two halves in two colours.
pic::Picture host_picture() {
  pic::Picture p(FW, FH, pic::Mode::Rgb, LEFT);
  pic::fill_rect(p, FW / 2, 0, FW, FH, RIGHT);
  return p;
}

// The relay and a host behind it: accepts the view request (or refuses it
// with `reply`), sends its screen and records what the viewer sends.
struct ScriptedHost {
  explicit ScriptedHost(std::string reply_line = "{\"ok\": true}") : reply(std::move(reply_line)) {}

  const std::string reply;

  std::mutex mu;
  std::string line;
  std::vector<Message> got;
  Chan* ch = nullptr;
  bool ended = false;

  testing::FakeRelay relay{[this](Chan& c) { serve(c); }};

  void serve(Chan& c) {
    const std::string l = c.read_line();
    {
      std::lock_guard g(mu);
      line = l;
    }
    c.send_raw(reply + "\n");
    if (reply.find("\"ok\": true") == std::string::npos) return;
    {
      std::lock_guard g(mu);
      ch = &c;
      c.send('I', pack_info(Info{HW, HH, FW, FH, "KASSA-1", VER}));
      c.send('F', pack_strip(Strip{0, 0, 0, 0, pic::encode_jpeg(host_picture(), 95)}));
      c.send('E');
    }
    try {
      for (;;) {
        Message m = c.recv();
        std::lock_guard g(mu);
        got.push_back(std::move(m));
      }
    } catch (...) {
    }
    std::lock_guard g(mu);
    ch = nullptr;
    ended = true;
  }

  void send(char kind, const std::string& payload) {
    std::lock_guard g(mu);
    if (ch) ch->send(kind, payload);
  }
  std::vector<Message> of(const std::string& kinds) {
    std::lock_guard g(mu);
    std::vector<Message> out;
    for (const Message& m : got)
      if (kinds.find(m.kind) != std::string::npos) out.push_back(m);
    return out;
  }
  std::string view_line() {
    std::lock_guard g(mu);
    return line;
  }
  bool is_ended() {
    std::lock_guard g(mu);
    return ended;
  }
};

// One run of the program with its standard error kept; an empty value in
// `env` takes the variable away.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const fs::path& err) {
    pid_ = fork();
    if (pid_ == 0) {
      zp::testing::die_with_parent();
      unsetenv("DISPLAY");  // only the test's own display, when it gives one
      for (const auto& [k, v] : env) {
        if (v.empty()) unsetenv(k.c_str());
        else setenv(k.c_str(), v.c_str(), 1);
      }
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      std::vector<char*> argv{const_cast<char*>(BIN)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(BIN, argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 while it still runs after `wait`.
  int wait(std::chrono::milliseconds w = 30s) {
    wait_until(
        [&] {
          int st = 0;
          if (status_ < 0 && waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
          return status_ >= 0;
        },
        w);
    return status_;
  }

  static constexpr const char* BIN = ZP_TEST_VIEWER;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

// From xwininfo's lines (xdotool counts the frame's offset twice under a
// reparenting window manager).
Geometry xwininfo_geometry(const std::string& text) {
  Geometry g;
  for (const std::string& l : split(text, '\n')) {
    const size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    const std::string k = strip(l.substr(0, colon));
    const int v = std::atoi(l.c_str() + colon + 1);
    if (k == "Absolute upper-left X") g.x = v;
    if (k == "Absolute upper-left Y") g.y = v;
    if (k == "Width") g.w = v;
    if (k == "Height") g.h = v;
  }
  return g;
}

bool near(const uint8_t* px, const pic::Colour& c, int tol = 14) {
  return std::abs(px[0] - c.r) <= tol && std::abs(px[1] - c.g) <= tol && std::abs(px[2] - c.b) <= tol;
}

pic::Colour hex(const std::string& h) {
  return pic::Colour(std::stoi(h.substr(1, 2), nullptr, 16), std::stoi(h.substr(3, 2), nullptr, 16),
                     std::stoi(h.substr(5, 2), nullptr, 16));
}

// A display of its own with openbox on it (its output to `wm_log`); both end
// with it, or with the test.
class Screen {
 public:
  Screen(int w, int h, const fs::path& home, const fs::path& wm_log)
      : x(std::to_string(w) + "x" + std::to_string(h) + "x24"), home_(home.string()), wm_log_(wm_log.string()) {
    if (!x.display().empty()) start_wm();
  }
  ~Screen() {
    if (wm_ > 0) {
      kill(wm_, SIGTERM);
      waitpid(wm_, nullptr, 0);
    }
  }
  // Starts openbox again when it has ended: on a busy machine a start can
  // fail to open a display that has just come up.
  void keep_wm() {
    if (wm_ > 0 && waitpid(wm_, nullptr, WNOHANG) == wm_) start_wm();
  }
  zp::testing::Xvfb x;

 private:
  void start_wm() {
    const std::string display = x.display();
    wm_ = fork();
    if (wm_ == 0) {
      zp::testing::die_with_parent();
      setenv("DISPLAY", display.c_str(), 1);
      setenv("HOME", home_.c_str(), 1);
      const int out = ::open(wm_log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(out, 1);
      dup2(out, 2);
      execlp("openbox", "openbox", "--sm-disable", nullptr);
      _exit(127);
    }
  }
  std::string home_, wm_log_;
  pid_t wm_ = -1;
};

class DvViewerX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xclip", "wmctrl", "xwininfo", "xprop", "import"})
      if (platform::find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    home_ = tmp_.path() / "home";
    fs::create_directories(home_);
    ASSERT_NO_FATAL_FAILURE(use_screen(SW, SH));
  }
  void TearDown() override {
    prog_.reset();
    scr_.reset();
  }

  // A new display of w x h with its window manager, in place of the one before.
  void use_screen(int w, int h) {
    prog_.reset();
    scr_.reset();
    fs::remove(tmp_.path() / "openbox.txt");
    scr_ = std::make_unique<Screen>(w, h, home_, tmp_.path() / "openbox.txt");
    ASSERT_FALSE(scr_->x.display().empty());
    ASSERT_TRUE(wait_until(
        [&] {
          scr_->keep_wm();
          int rc = -1;
          run(env() + "wmctrl -m >/dev/null 2>&1", &rc);
          return rc == 0;
        },
        60s))
        << "openbox did not start on " << scr_->x.display() << ": " << slurp(tmp_.path() / "openbox.txt")
        << run(env() + "xdpyinfo 2>&1 | head -3");
  }

  std::string env() const { return scr_->x.env() + "HOME=" + sh_quote(home_.string()) + " "; }
  std::string xdo(const std::string& args) { return run(env() + "xdotool " + args); }

  // Starts the program against the host and waits for its window and the
  // first view size; `locale` holds the locale variables it runs with.
  void open(const std::map<std::string, std::string>& locale = {}) {
    const testing::TestCerts& certs = testing::TestCerts::get();
    std::map<std::string, std::string> env{
        {"DISPLAY", scr_->x.display()},
        {"HOME", home_.string()},
        {"ZP_TEST_RELAY_PORT", std::to_string(host_->relay.port())},
        {"ZP_TEST_CA", certs.pem("ca")},
    };
    env.insert(locale.begin(), locale.end());
    prog_ = std::make_unique<Program>(std::vector<std::string>{"123 456 789", "77", "Operator"}, env,
                                      tmp_.path() / "err.txt");
    win_ = zp::testing::find_window(this->env(), "dvviewer_loopback");
    ASSERT_FALSE(win_.empty()) << "no viewer window; " << slurp(tmp_.path() / "err.txt");
    ASSERT_TRUE(wait_until([&] { return !host_->of("V").empty(); }));
    // The report of the window manager's own resize, and the frame drawn.
    ASSERT_TRUE(wait_until([&] { return settled(); })) << "the view size " << last_view().w << "x" << last_view().h
                                                       << " does not fit the window " << geometry().w << "x"
                                                       << geometry().h << ", or the frame is not drawn";
  }
  // The last view size reported is the window's, and the host's frame is
  // drawn fitted to it.
  bool settled() {
    const Geometry g = geometry();
    const ViewSize v = last_view();
    if (v.w != g.w || v.h >= g.h || v.h < g.h - 100) return false;
    const Fit f = fit(FW, FH, v.w, v.h);
    const pic::Picture s = screen();
    const int y = g.y + g.h - v.h + f.oy + f.nh / 2, x0 = g.x + f.ox + f.nw / 4, x1 = g.x + f.ox + f.nw * 3 / 4;
    if (y < 0 || y >= s.height || x0 < 0 || x1 >= s.width) return true;  // off the screen: judged by the test
    return near(s.row(y) + x0 * 3, LEFT) && near(s.row(y) + x1 * 3, RIGHT);
  }

  // The client window's place and size on the screen.
  Geometry geometry() { return xwininfo_geometry(run(env() + "xwininfo -id " + win_)); }
  ViewSize last_view() { return unpack_view(host_->of("V").back().payload); }
  int bar_height() { return geometry().h - last_view().h; }

  pic::Picture screen() {
    const fs::path png = tmp_.path() / "screen.png";
    run(env() + "import -window root " + sh_quote(png.string()));
    return pic::decode_image(slurp(png));
  }

  // The toolbar's buttons from the right edge leftwards, as [left, right)
  // spans on the screen, with the colour at each one's top padding.
  struct Span {
    int x0, x1;
    bool on;
  };
  std::vector<Span> buttons() {
    const auto g = geometry();
    const pic::Picture s = screen();
    const uint8_t* row = s.row(g.y + 4);
    const pic::Colour off = hex(QUALITY_OFF), on = hex(QUALITY_ON);
    std::vector<Span> out;
    for (int x = g.x + g.w - 1; x >= g.x; --x) {
      const uint8_t* px = row + x * 3;
      const bool is_on = near(px, on, 3), is_off = near(px, off, 3);
      if (!is_on && !is_off) continue;
      if (out.empty() || out.back().x0 != x + 1 || out.back().on != is_on) out.push_back({x, x + 1, is_on});
      else out.back().x0 = x;
    }
    return out;
  }
  void click(int x, int y, int button = 1) {
    xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.1 click " + std::to_string(button));
  }
  // Where the pointer rests between steps: over the canvas, away from the toolbar.
  void park() {
    const auto g = geometry();
    xdo("mousemove " + std::to_string(g.x + 20) + " " + std::to_string(g.y + g.h - 20) + " sleep 0.1");
  }

  zp::testing::TempDir tmp_{"dvviewer"};
  fs::path home_;
  std::unique_ptr<Screen> scr_;
  std::unique_ptr<ScriptedHost> host_ = std::make_unique<ScriptedHost>();
  std::unique_ptr<Program> prog_;
  std::string win_;
};

TEST(DvViewer, RefusalOrNoRelayEndsWithItsTextAndStatusOne) {
  const testing::TestCerts& certs = testing::TestCerts::get();
  zp::testing::TempDir tmp{"dvviewer"};
  ScriptedHost host("{\"ok\": false, \"error\": \"offline\"}");
  const zp::testing::RefusingPort closed;
  struct Case {
    int port;
    std::string err;
  } cases[] = {
      {host.relay.port(), view_error_text("offline") + "\n"},
      {closed.port(), "Server əlçatan deyil ("},
  };
  for (const Case& c : cases) {
    Program p({"123456789"}, {{"ZP_TEST_RELAY_PORT", std::to_string(c.port)}, {"ZP_TEST_CA", certs.pem("ca")}},
              tmp.path() / "err.txt");
    EXPECT_EQ(p.wait(), 1);
    EXPECT_TRUE(slurp(tmp.path() / "err.txt").starts_with(c.err)) << slurp(tmp.path() / "err.txt");
  }
  EXPECT_NE(host.view_line().find("\"op\": \"view\", \"id\": \"123456789\""), std::string::npos) << host.view_line();
}

TEST_F(DvViewerX11, ShowsTheHostScreenFitted) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string tag = op_tag("123456789", HostOptions::default_op_key());
  EXPECT_NE(host_->view_line().find("\"from\": \"77\", \"name\": \"Operator#" + tag), std::string::npos)
      << host_->view_line();
  park();
  const pic::Picture s = screen();

  const auto g = geometry();
  const ViewSize v = last_view();
  const int bar = g.h - v.h;
  EXPECT_EQ(v.w, g.w);
  const Fit f = fit(FW, FH, v.w, v.h);
  // A quarter and three quarters across the frame, half way down.
  const int y = g.y + bar + f.oy + f.nh / 2;
  EXPECT_TRUE(near(s.row(y) + (g.x + f.ox + f.nw / 4) * 3, LEFT));
  EXPECT_TRUE(near(s.row(y) + (g.x + f.ox + f.nw * 3 / 4) * 3, RIGHT));
  // Outside the frame the canvas keeps its own colour.
  ASSERT_GT(f.oy, 2);
  EXPECT_TRUE(near(s.row(g.y + bar + 1) + (g.x + v.w / 2) * 3, hex(WIN_BG), 3));
}

// Without any locale the title still reaches WM_NAME, where xdotool's name
// search and older window managers read it.
TEST_F(DvViewerX11, TitledWithoutALocale) {
  std::map<std::string, std::string> none;
  for (const char* v : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) none[v] = "";
  ASSERT_NO_FATAL_FAILURE(open(none));
  EXPECT_EQ(strip(run(env() + "timeout 5 xdotool search --name '^Dorvane K' | head -1")), win_);
  EXPECT_NE(run(env() + "LC_ALL=C.UTF-8 xprop -id " + win_ + " WM_NAME").find("\"Dorvane Kömək\""), std::string::npos);
}

// On a 1024 x 768 screen the labels keep their whole text and the buttons
// give way: the labels' ink is the same as on a screen wide enough for all.
TEST_F(DvViewerX11, LabelsReadInFullOnASmallScreen) {
  // Pixels of the connection label's green and the grey of the status line
  // and the quality caption, in the toolbar left of the buttons.
  auto ink = [&] {
    park();
    const auto g = geometry();
    const int bar = bar_height();
    const std::vector<Span> b = buttons();
    const int left = b.empty() ? g.x + g.w : b.back().x0;
    const pic::Picture s = screen();
    std::pair<int, int> n{0, 0};
    for (int y = g.y; y < g.y + bar; ++y)
      for (int x = g.x; x < left; ++x) {
        n.first += near(s.row(y) + x * 3, hex("#4ade80"), 6);
        n.second += near(s.row(y) + x * 3, hex("#8da096"), 6);
      }
    return n;
  };
  auto show = [&](int w, int h) {
    ASSERT_NO_FATAL_FAILURE(use_screen(w, h));
    host_ = std::make_unique<ScriptedHost>();
    ASSERT_NO_FATAL_FAILURE(open());
    const int grey = ink().second;
    host_->send('S', pack_stats(Stats{5, 0, 0, 1, 42, 1234, 3, FW, FH}));
    // The status line, written once a second, takes the figures in: their
    // text adds tens of grey pixels, a new frame count only a few.
    ASSERT_TRUE(wait_until([&] { return ink().second > grey + 20; })) << "no figures in the status line";
  };
  ASSERT_NO_FATAL_FAILURE(show(2560, 1440));
  const auto whole = ink();
  ASSERT_GT(whole.first, 100);
  ASSERT_GT(whole.second, 100);
  ASSERT_NO_FATAL_FAILURE(show(1024, 768));
  const auto g = geometry();
  EXPECT_LE(g.x + g.w, 1024) << "the window runs off the screen";
  const auto small = ink();
  EXPECT_NEAR(small.first, whole.first, whole.first / 50) << "the connection label is cut";
  EXPECT_NEAR(small.second, whole.second, whole.second / 50) << "the status line or the quality caption is cut";
}

TEST_F(DvViewerX11, QualityButtonSendsAndTurnsGreen) {
  ASSERT_NO_FATAL_FAILURE(open());
  park();
  EXPECT_EQ(host_->of("Q").size(), 1u);
  EXPECT_EQ(unpack_quality(host_->of("Q").at(0).payload), 3);
  // From the right: Bağla, full screen, refresh, two file buttons, Yüksək, Orta, Aşağı, Avto.
  std::vector<Span> b = buttons();
  ASSERT_GE(b.size(), 9u);
  EXPECT_TRUE(b[8].on);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(b[i].on) << i;

  const auto g = geometry();
  click((b[6].x0 + b[6].x1) / 2, g.y + bar_height() / 2);
  park();
  ASSERT_TRUE(wait_until([&] { return host_->of("Q").size() == 2; }));
  EXPECT_EQ(unpack_quality(host_->of("Q").at(1).payload), 1);
  ASSERT_TRUE(wait_until([&] {
    b = buttons();
    return b.size() >= 9 && b[6].on;
  }));
  EXPECT_FALSE(b[8].on);
  EXPECT_FALSE(b[5].on);
  EXPECT_FALSE(b[7].on);
}

TEST_F(DvViewerX11, TenResizesGiveOneViewSize) {
  ASSERT_NO_FATAL_FAILURE(open());
  const size_t before = host_->of("V").size();
  // One xdotool run: the resizes come back to back however busy the machine.
  std::string sizes;
  for (int i = 0; i < 10; ++i)
    sizes += "windowsize " + win_ + " " + std::to_string(1000 + 12 * i) + " " + std::to_string(560 + 9 * i) + " ";
  xdo(sizes);
  ASSERT_TRUE(wait_until([&] { return host_->of("V").size() > before && last_view().w == 1108; }));
  std::this_thread::sleep_for(1500ms * zp::testing::SANITIZER_SLOWDOWN);  // no second report comes
  const std::vector<Message> vs = host_->of("V");
  // Under a sanitizer one redraw can outlast the pause that ends a burst.
  ASSERT_GE(vs.size(), before + 1);
  ASSERT_LE(vs.size(), before + (zp::SANITIZED_BUILD ? 3 : 1));
  const auto g = geometry();
  EXPECT_EQ(g.w, 1108);
  EXPECT_EQ(g.h, 641);
  const ViewSize v = unpack_view(vs.back().payload);
  EXPECT_EQ(v.w, 1108);
  EXPECT_GT(v.h, 641 - 60);
  EXPECT_LT(v.h, 641);
}

TEST_F(DvViewerX11, PointerAndKeysReachTheHost) {
  ASSERT_NO_FATAL_FAILURE(open());
  const auto g = geometry();
  const ViewSize v = last_view();
  const int bar = g.h - v.h;
  const Fit f = fit(FW, FH, v.w, v.h);
  // A canvas point over the frame and the host pixel it stands for.
  const int cx = f.ox + 300, cy = f.oy + 200;
  const double hx = (cx - f.ox) / f.k * HW / FW, hy = (cy - f.oy) / f.k * HH / FH;
  const size_t n0 = host_->of("M").size();
  click(g.x + cx, g.y + bar + cy, 3);
  ASSERT_TRUE(wait_until([&] { return host_->of("M").size() >= n0 + 3; }));
  std::vector<Message> ms = host_->of("M");
  ms.erase(ms.begin(), ms.begin() + static_cast<long>(n0));
  ASSERT_EQ(ms.size(), 3u);
  const int kinds[][2] = {{0, 0}, {1, 3}, {2, 3}};
  for (size_t i = 0; i < 3; ++i) {
    const Mouse m = unpack_mouse(ms[i].payload);
    EXPECT_EQ(m.kind, kinds[i][0]);
    EXPECT_EQ(m.button, kinds[i][1]);
    EXPECT_NEAR(m.x, hx, 1.0);
    EXPECT_NEAR(m.y, hy, 1.0);
  }

  xdo("key a");
  ASSERT_TRUE(wait_until([&] { return host_->of("K").size() == 2; }));
  EXPECT_EQ(unpack_key(host_->of("K")[0].payload), (Key{65, true}));
  EXPECT_EQ(unpack_key(host_->of("K")[1].payload), (Key{65, false}));
}

TEST_F(DvViewerX11, F11TogglesFullScreenAndOnlyItsReleaseIsSent) {
  ASSERT_NO_FATAL_FAILURE(open());
  const auto g0 = geometry();
  ASSERT_LT(g0.w, SW);
  xdo("key F11");
  ASSERT_TRUE(wait_until([&] { return geometry().w == SW && geometry().h == SH; }));
  ASSERT_TRUE(wait_until([&] { return !host_->of("K").empty(); }));
  std::this_thread::sleep_for(300ms);
  std::vector<Message> ks = host_->of("K");
  ASSERT_EQ(ks.size(), 1u);
  EXPECT_EQ(unpack_key(ks[0].payload), (Key{122, false}));

  xdo("key F11");
  ASSERT_TRUE(wait_until([&] { return geometry().w == g0.w; }));
  EXPECT_EQ(geometry().h, g0.h);
  ASSERT_TRUE(wait_until([&] { return host_->of("K").size() == 2; }));
  EXPECT_EQ(unpack_key(host_->of("K")[1].payload), (Key{122, false}));
}

TEST_F(DvViewerX11, PastedFilesGoAsOneBatch) {
  ASSERT_NO_FATAL_FAILURE(open());
  const fs::path a = tmp_.path() / "a.txt", b = tmp_.path() / "b b.txt";
  std::ofstream(a) << "alpha";
  std::ofstream(b) << "beta";
  const std::string uris = "file://" + a.string() + "\nfile://" + (tmp_.path() / "b%20b.txt").string() + "\n";
  run("printf %s " + sh_quote(uris) + " | " + env() + "xclip -selection clipboard -t text/uri-list >/dev/null 2>&1");
  xdo("keydown ctrl key v keyup ctrl");
  ASSERT_TRUE(wait_until([&] { return !host_->of("P").empty(); }));
  ASSERT_TRUE(wait_until([&] { return host_->of("K").size() >= 2; }));  // Control's release, after the paste
  std::string kinds;
  for (const Message& m : host_->of("fdeP")) kinds += m.kind;
  EXPECT_EQ(kinds, "fdefdeP");
  const std::vector<Message> fs_ = host_->of("f");
  const PutFile f0 = unpack_put_file(fs_.at(0).payload), f1 = unpack_put_file(fs_.at(1).payload);
  EXPECT_EQ(f0.name, "a.txt");
  EXPECT_EQ(f1.name, "b b.txt");
  EXPECT_TRUE(f0.paste);
  EXPECT_EQ(f0.batch, f1.batch);
  EXPECT_EQ(host_->of("d").at(0).payload + host_->of("d").at(1).payload, "alphabeta");
  const Paste p = unpack_paste(host_->of("P").at(0).payload);
  EXPECT_EQ(p.batch, f0.batch);
  EXPECT_EQ(p.tops, (std::vector<std::string>{"a.txt", "b b.txt"}));
  // Only Control reaches the host; the V is the paste.
  std::vector<Key> keys;
  for (const Message& k : host_->of("K")) keys.push_back(unpack_key(k.payload));
  EXPECT_EQ(keys, (std::vector<Key>{{162, true}, {162, false}}));
}

TEST_F(DvViewerX11, ClipboardTextGoesOnceAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(open());
  run("printf %s " + sh_quote("salam dünya") + " | " + env() + "xclip -selection clipboard >/dev/null 2>&1");
  ASSERT_TRUE(wait_until([&] { return !host_->of("C").empty(); }));
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(host_->of("C").size(), 1u);
  EXPECT_EQ(unpack_text(host_->of("C")[0].payload), "salam dünya");

  host_->send('C', pack_text("qarşıdan gələn"));
  EXPECT_TRUE(wait_until([&] { return run(env() + "xclip -selection clipboard -o") == "qarşıdan gələn"; }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(host_->of("C").size(), 1u) << "the host's text went back to it";
}

TEST_F(DvViewerX11, CloseButtonAndWindowManagerEndTheSessionOnce) {
  for (const std::string how : {"button", "wm"}) {
    SCOPED_TRACE(how);
    ASSERT_NO_FATAL_FAILURE(open());
    if (how == "button") {
      park();
      const std::vector<Span> b = buttons();
      ASSERT_GE(b.size(), 9u);
      click((b[0].x0 + b[0].x1) / 2, geometry().y + bar_height() / 2);
    } else {
      run(env() + "wmctrl -i -c " + win_);
    }
    EXPECT_EQ(prog_->wait(), 0) << slurp(tmp_.path() / "err.txt");
    ASSERT_TRUE(wait_until([&] { return host_->is_ended(); }));
    EXPECT_EQ(host_->of("X").size(), 1u);
    EXPECT_EQ(host_->of("X")[0].payload, "");
    host_ = std::make_unique<ScriptedHost>();  // the next round talks to a fresh host
  }
}

}  // namespace
}  // namespace zp::dvdesk
