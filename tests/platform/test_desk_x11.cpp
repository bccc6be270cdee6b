// The X11 form against a display of its own (Xvfb), judged by the X tools:
// xwd and ImageMagick for capture, xdotool for the pointer and the dialog,
// xclip for the clipboard, and a small window that records what it gets.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/desk_forms.h"
#include "platform/posix/desk_x11_clip.h"
#include "platform/processes.h"
#include "tests/testutil.h"
#include "tests/xvfb_fixture.h"

namespace zp::desk {

struct X11ClipboardProbe {
  static bool run(X11Clipboard& c, const std::function<void(X11Clipboard::State&)>& job) { return c._run(job); }
};

namespace {

using namespace std::chrono_literals;
using zp::testing::run;

using zp::testing::Recorder;
using zp::testing::Xvfb;

class DeskX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    X11Options o;
    o.display = display();
    o.pick_helper = {ZP_BINARY_DIR "/zelmoplus", PICK_FILES_ARG};
    desk_ = open_x11_desk(o);
    ASSERT_TRUE(desk_);
  }
  void TearDown() override { desk_.reset(); }
  static const std::string& display() {
    static Xvfb x;
    return x.display();
  }
  static std::string env() { return "DISPLAY=" + display() + " "; }

  std::unique_ptr<Desk> desk_;
};

TEST_F(DeskX11, GrabMatchesXwdAndDrawsTheCursor) {
  Recorder win(display());
  desk_->inject_mouse(0, 0, 400, 300, 0, 640, 480);
  auto g = desk_->grabber();
  const pic::Picture plain = g->grab(false);
  ASSERT_EQ(plain.width, 640);
  ASSERT_EQ(plain.height, 480);
  const std::string xwd = run(env() + "xwd -root -silent | convert xwd:- -depth 8 rgb:-");
  ASSERT_EQ(xwd.size(), plain.data.size());
  EXPECT_TRUE(std::equal(xwd.begin(), xwd.end(), plain.data.begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
  const uint8_t* px = plain.row(150) + 200 * 3;
  EXPECT_EQ((std::array<int, 3>{px[0], px[1], px[2]}), (std::array<int, 3>{255, 128, 0}));

  // The cursor changes pixels near the pointer and nowhere else.
  const pic::Picture with = g->grab(true);
  int lo_x = 640, hi_x = -1, lo_y = 480, hi_y = -1;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (std::memcmp(with.row(y) + x * 3, plain.row(y) + x * 3, 3)) {
        lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x), lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
      }
  ASSERT_GE(hi_x, 0) << "no cursor drawn";
  EXPECT_GE(lo_x, 400 - 32);
  EXPECT_LE(hi_x, 400 + 32);
  EXPECT_GE(lo_y, 300 - 32);
  EXPECT_LE(hi_y, 300 + 32);
  g->close();
}

TEST_F(DeskX11, InputReachesTheDisplay) {
  Recorder win(display());
  const int64_t n0 = INJ.n, ok0 = INJ.ok;
  desk_->inject_mouse(0, 0, 123, 234, 0, 640, 480);
  EXPECT_EQ(run(env() + "xdotool getmouselocation --shell | head -2"), "X=123\nY=234\n");

  desk_->inject_mouse(1, 1, 150, 100, 0, 640, 480);
  desk_->inject_mouse(2, 1, 150, 100, 0, 640, 480);
  desk_->inject_mouse(1, 3, 151, 100, 0, 640, 480);
  desk_->inject_mouse(2, 3, 151, 100, 0, 640, 480);
  desk_->inject_mouse(3, 0, 151, 100, -240, 640, 480);
  desk_->inject_mouse(1, 7, 151, 100, 0, 640, 480);  // no such button: a move
  desk_->inject_key(65, true);
  desk_->inject_key(65, false);
  desk_->inject_key(46, true);
  desk_->inject_key(46, false);
  EXPECT_EQ(win.events(12, 10s), (std::vector<std::string>{"press 1", "release 1", "press 3", "release 3", "press 5",
                                                         "release 5", "press 5", "release 5", "key a", "keyup a",
                                                         "key Delete", "keyup Delete"}));
  EXPECT_EQ(INJ.n - n0, 11);
  EXPECT_EQ(INJ.ok - ok0, 11);
}

TEST_F(DeskX11, ClipboardServesAndCountsChanges) {
  const int64_t s0 = desk_->clip_seq();
  ASSERT_TRUE(desk_->clip_set("salam ə"));
  const int64_t s1 = desk_->clip_seq();
  EXPECT_NE(s1, s0);
  EXPECT_EQ(run(env() + "xclip -selection clipboard -o"), "salam ə");
  EXPECT_EQ(desk_->clip_seq(), s1) << "serving a request is no change";
  EXPECT_TRUE(desk_->clip_files().empty());

  ASSERT_TRUE(desk_->clip_set_files({"/tmp/a b.txt", "/tmp/qovluq"}));
  const int64_t s2 = desk_->clip_seq();
  EXPECT_NE(s2, s1);
  EXPECT_EQ(run(env() + "xclip -selection clipboard -o -t text/uri-list"),
            "file:///tmp/a%20b.txt\r\nfile:///tmp/qovluq\r\n");
  EXPECT_EQ(run(env() + "xclip -selection clipboard -o -t x-special/gnome-copied-files"),
            "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/qovluq");
  EXPECT_EQ(desk_->clip_files(), (std::vector<std::string>{"/tmp/a b.txt", "/tmp/qovluq"}));
  EXPECT_EQ(desk_->clip_get(), std::nullopt);

  // Another program's writes move the count; its data is read back.
  auto wait_change = [&](int64_t from) {
    zp::testing::wait_until([&] { return desk_->clip_seq() != from; });
    return desk_->clip_seq();
  };
  run("printf 'bu gün' | " + env() + "xclip -selection clipboard -i >/dev/null 2>&1");
  const int64_t s3 = wait_change(s2);
  EXPECT_NE(s3, s2);
  EXPECT_EQ(desk_->clip_get(), "bu gün");
  EXPECT_TRUE(desk_->clip_files().empty());
  run("printf 'file:///tmp/x%%20y\\r\\nfile://localhost/etc/hosts\\r\\n' | " + env() +
      "xclip -selection clipboard -t text/uri-list -i >/dev/null 2>&1");
  EXPECT_NE(wait_change(s3), s3);
  EXPECT_EQ(desk_->clip_files(), (std::vector<std::string>{"/tmp/x y", "/etc/hosts"}));

  // Text is placed whole but read up to its first NUL.
  ASSERT_TRUE(desk_->clip_set(std::string("ab\0cd", 5)));
  EXPECT_EQ(desk_->clip_get(), "ab");
}

// Texts too large for one property go in pieces both ways: xclip takes ours
// so, and offers its own so above a megabyte.
// A stop on the clipboard's own thread ends its loop and leaves the join to
// the owner's side: the owner destroyed at once waits for the thread, which
// still reads the object's fields on its way out.
TEST_F(DeskX11, ClipboardStoppedOnItsOwnThread) {
  auto clip = std::make_unique<X11Clipboard>();
  ASSERT_TRUE(clip->start(display()));
  ASSERT_TRUE(clip->set_text("bir"));
  X11Clipboard* c = clip.get();
  EXPECT_TRUE(X11ClipboardProbe::run(*c, [c](X11Clipboard::State&) { c->stop(); }));
  EXPECT_TRUE(zp::testing::wait_until([&] { return !c->running(); }));
  EXPECT_FALSE(c->set_text("iki"));
  EXPECT_FALSE(c->get());
  clip.reset();

  clip = std::make_unique<X11Clipboard>();
  ASSERT_TRUE(clip->start(display()));
  c = clip.get();
  EXPECT_TRUE(X11ClipboardProbe::run(*c, [c](X11Clipboard::State&) { c->stop(); }));
  clip.reset();
}

TEST_F(DeskX11, LargeTextsGoInPieces) {
  std::string big;
  for (int i = 0; i < 300000; ++i) big += "ə" + std::to_string(i % 10);
  ASSERT_TRUE(desk_->clip_set(big));
  const std::string out = run(env() + "timeout 10 xclip -selection clipboard -o");
  EXPECT_TRUE(out == big) << out.size() << " bytes of " << big.size();

  const int64_t s0 = desk_->clip_seq();
  zp::testing::TempDir dir("zp-clip");
  std::ofstream(dir.file("big.txt"), std::ios::binary) << big << big;
  run(env() + "xclip -selection clipboard -i " + dir.file("big.txt") + " >/dev/null 2>&1");
  ASSERT_TRUE(zp::testing::wait_until([&] { return desk_->clip_seq() != s0; }));
  const std::optional<std::string> in = desk_->clip_get();
  ASSERT_TRUE(in);
  EXPECT_TRUE(*in == big + big) << in->size() << " bytes of " << 2 * big.size();
}

TEST_F(DeskX11, DialogReturnsTheTypedPath) {
  if (platform::find_program("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  zp::testing::TempDir home("zp-pick");
  const std::string file = home.file("secilen fayl.txt");
  std::ofstream(file) << "x";
  const char* old_home = std::getenv("HOME");
  struct HomeBack {
    std::string saved;
    ~HomeBack() { setenv("HOME", saved.c_str(), 1); }
  } home_back{old_home ? old_home : ""};
  setenv("HOME", home.path().c_str(), 1);  // the dialog's start folder and its own files
  std::promise<std::vector<std::string>> result;
  std::future<std::vector<std::string>> chosen = result.get_future();
  // However the test ends, the thread's end stops the dialog and its helper.
  std::jthread picker([&](std::stop_token stop) { result.set_value(desk_->pick_files_dialog("Seçim sınağı", stop)); });
  const std::string w = zp::testing::find_window(env(), "zelmoplus");
  ASSERT_FALSE(w.empty()) << "no dialog window";
  ASSERT_TRUE(zp::testing::type_into_dialog(env(), w, file, [&](std::chrono::milliseconds wait) {
    return chosen.wait_for(wait) == std::future_status::ready;
  })) << "the dialog never answered";
  EXPECT_EQ(chosen.get(), std::vector<std::string>{file});
}

}  // namespace
}  // namespace zp::desk
