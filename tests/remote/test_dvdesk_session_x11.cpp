// A host session on the X11 form against a display of its own (Xvfb), judged
// by the X tools: the viewer's "M" moves the real pointer (xdotool), and the
// first frame's strips, decoded by djpeg and pasted, match xwd's picture of
// the screen within what JPEG loses.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/desk_forms.h"
#include "tests/xvfb_fixture.h"
#include "tests/remote/session_fixture.h"

namespace zp::dvdesk {
namespace {

using namespace std::chrono_literals;
using zp::testing::run;
using zp::testing::sh_quote;

constexpr int W = 640, H = 480;

// Two coloured windows on the black root, mapped and drawn.
struct Scene {
  Display* d;
  explicit Scene(const std::string& display) : d(XOpenDisplay(display.c_str())) {
    const struct {
      int x, y, w, h;
      unsigned long colour;
    } wins[] = {{100, 80, 200, 150, 0xFF8000}, {350, 200, 150, 100, 0x2040C0}};
    for (const auto& w : wins) {
      Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), w.x, w.y, w.w, w.h, 0, 0, w.colour);
      XSetWindowAttributes a{};
      a.override_redirect = True;
      XChangeWindowAttributes(d, win, CWOverrideRedirect, &a);
      XSelectInput(d, win, ExposureMask);
      XMapWindow(d, win);
    }
    XSync(d, False);
    int exposed = 0;
    zp::testing::wait_until([&] {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        exposed += e.type == Expose;
      }
      return exposed >= 2;
    });
  }
  ~Scene() { XCloseDisplay(d); }
};

// A PPM (P6, 255) as its width, height and RGB bytes.
struct Ppm {
  int w = 0, h = 0;
  std::string rgb;
};
Ppm read_ppm(const std::string& bytes) {
  Ppm p;
  size_t pos = 0;
  auto token = [&] {
    while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    const size_t a = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(a, pos - a);
  };
  if (token() != "P6") return p;
  p.w = std::atoi(token().c_str());
  p.h = std::atoi(token().c_str());
  if (token() != "255") return {};
  p.rgb = bytes.substr(pos + 1);
  return p;
}

TEST(HostSessionX11, InputLandsAndStripsMatchTheScreen) {
  static zp::testing::Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  for (const char* tool : {"xdotool", "xwd", "djpeg", "convert"})
    if (platform::find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  const std::string env = "DISPLAY=" + x.display() + " ";
  Scene scene(x.display());
  run(env + "xdotool mousemove 20 20");
  desk::X11Options o;
  o.display = x.display();
  o.pick_helper = {"/bin/false"};
  auto dk = desk::open_x11_desk(o);
  ASSERT_TRUE(dk);

  testing::Harness h;
  SessionOptions so = h.options();
  so.clock = nullptr;
  so.desk = dk.get();
  so.grabber = nullptr;
  h.s = std::make_unique<HostSession>(h.host_ch, "X", nullptr, so);
  h.start();
  Message m = h.next();
  ASSERT_EQ(m.kind, 'I');
  EXPECT_EQ(unpack_info(m.payload), (Info{W, H, W, H, "X", VER}));

  std::string canvas(W * H * 3, '\0');
  int strips = 0;
  for (m = h.next(); m.kind == 'F'; m = h.next(), ++strips) {
    const Strip st = unpack_strip(m.payload);
    const std::string jpg = h.dir.file("strip.jpg");
    std::ofstream(jpg, std::ios::binary) << st.jpeg;
    const Ppm p = read_ppm(run("djpeg -pnm " + sh_quote(jpg)));
    ASSERT_EQ(p.w, st.w);
    ASSERT_EQ(p.h, st.h);
    ASSERT_EQ(p.rgb.size(), size_t(st.w) * st.h * 3);
    for (int y = 0; y < st.h; ++y)
      canvas.replace((size_t(st.y + y) * W + st.x) * 3, size_t(st.w) * 3, p.rgb, size_t(y) * st.w * 3,
                     size_t(st.w) * 3);
  }
  ASSERT_EQ(m.kind, 'E');
  ASSERT_GT(strips, 0);

  const std::string xwd = run(env + "xwd -root -silent | convert xwd:- -depth 8 rgb:-");
  ASSERT_EQ(xwd.size(), canvas.size());
  // The pointer's picture is in the frame and not in xwd's: its corner is left out.
  int64_t sum = 0, far = 0, n = 0;
  for (int y = 0; y < H; ++y)
    for (int xx = 0; xx < W; ++xx) {
      if (xx < 60 && y < 60) continue;
      for (int c = 0; c < 3; ++c) {
        const size_t i = (size_t(y) * W + xx) * 3 + c;
        const int diff = std::abs(int(uint8_t(canvas[i])) - int(uint8_t(xwd[i])));
        sum += diff;
        far += diff > 40;
        ++n;
      }
    }
  EXPECT_LT(double(sum) / n, 3.0);
  EXPECT_LT(double(far) / n, 0.01);
  // Inside each window the colour is the window's own.
  const uint8_t* px = reinterpret_cast<const uint8_t*>(canvas.data()) + (size_t(150) * W + 200) * 3;
  EXPECT_NEAR(px[0], 255, 8);
  EXPECT_NEAR(px[1], 128, 8);
  EXPECT_NEAR(px[2], 0, 8);

  h.viewer->send('M', pack_mouse(Mouse{0, 0, 321, 234, 0}));
  std::string where;
  zp::testing::wait_until([&] {
    where = run(env + "xdotool getmouselocation --shell | head -2");
    return where == "X=321\nY=234\n";
  });
  EXPECT_EQ(where, "X=321\nY=234\n");
}

}  // namespace
}  // namespace zp::dvdesk
