#include <gtest/gtest.h>

#include <filesystem>

#include "remote/dvdesk_paths.h"
#include "tests/remote/host_session_probe.h"
#include "tests/remote/session_fixture.h"

namespace zp::dvdesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;
using testing::flat;
using testing::slurp;

std::string kinds(Harness& h, size_t n, const std::string& skip) {
  std::string out;
  while (out.size() < n) out += h.next(skip).kind;
  return out;
}

TEST(HostSessionFrames, FrameSizeByLevelViewAndScreen) {
  Harness h;
  HostSession s(h.host_ch, "x", nullptr, h.options());
  struct Case {
    int level, vw, vh, w, h, fw, fh;
  } cases[] = {
      {3, 0, 0, 1920, 1080, 1920, 1080},    {0, 0, 0, 1920, 1080, 1152, 648},
      {1, 0, 0, 1920, 1080, 1440, 810},     {2, 0, 0, 1920, 1080, 1728, 972},
      {3, 1280, 720, 1920, 1080, 1280, 720}, {0, 1280, 720, 1920, 1080, 767, 431},
      {3, 50, 600, 1920, 1080, 1920, 1080}, {3, 3000, 2000, 1920, 1080, 1920, 1080},
      {0, 0, 0, 100, 60, 64, 48},
  };
  for (const auto& c : cases) {
    s.level = c.level;
    s.view = HostSession::pair_of(c.vw, c.vh);
    EXPECT_EQ(HostSessionProbe::_frame_size(s, c.w, c.h), std::make_pair(c.fw, c.fh))
        << c.level << " " << c.vw << "x" << c.vh;
  }
}

TEST(HostSessionFrames, InfoWholeFrameThenNothingWithoutChange) {
  Harness h;
  h.start();
  Message m = h.next();
  ASSERT_EQ(m.kind, 'I');
  EXPECT_EQ(unpack_info(m.payload), (Info{256, 128, 256, 128, "Dükan", "1.3"}));
  m = h.next();
  ASSERT_EQ(m.kind, 'F');
  const Strip st = unpack_strip(m.payload);
  EXPECT_EQ((std::vector{st.x, st.y, st.w, st.h}), (std::vector{0, 0, 256, 128}));
  EXPECT_EQ(h.next().kind, 'E');
  // The screen stands still: the statistics come next, showing the one frame.
  m = h.next("");
  ASSERT_EQ(m.kind, 'S');
  const Stats stats = unpack_stats(m.payload);
  EXPECT_EQ(stats.frames, 1);
  EXPECT_EQ(stats.rtt, 150);
  EXPECT_EQ(stats.lvl, 3);
  EXPECT_EQ(stats.fw, 256);
  EXPECT_GT(h.grabs.load(), 2);
}

TEST(HostSessionFrames, TwoFramesInFlightThenAckThenDrop) {
  Harness h;
  h.pictures = [](int n) { return flat(256, 128, n % 4); };
  h.make();
  h.s->mode = 1;  // manual: a late acknowledgement changes no level
  h.start();
  ASSERT_EQ(h.next().kind, 'I');
  auto strip = [&] {
    Message m = h.next();
    EXPECT_EQ(m.kind, 'F');
    Strip s = unpack_strip(m.payload);
    EXPECT_EQ(h.next().kind, 'E');
    return s;
  };
  EXPECT_EQ(strip().w, 256);
  EXPECT_EQ(strip().h, 64);  // only the changed tiles
  std::this_thread::sleep_for(150ms);  // three seconds on the session's clock
  EXPECT_EQ(h.grabs.load(), 2);
  EXPECT_EQ(h.s->inflight(), 2);
  h.viewer->send('A');
  EXPECT_EQ(strip().h, 64);
  EXPECT_EQ(h.grabs.load(), 3);
  // No more acknowledgements: after eight seconds the frames in flight are
  // given up and the next frame is whole.
  const Strip after = strip();
  EXPECT_EQ((std::vector{after.w, after.h}), (std::vector{256, 128}));
  EXPECT_EQ(h.quiet.load(), 0);
}

TEST(HostSessionFrames, SlowAckLowersLevelAndResetsRtt) {
  Harness h;
  h.start();
  ASSERT_EQ(kinds(h, 3, "S"), "IFE");
  std::this_thread::sleep_for(80ms);  // an acknowledgement 1.6 s late
  h.viewer->send('A');
  Message m = h.next();
  ASSERT_EQ(m.kind, 'I');
  const Info info = unpack_info(m.payload);
  EXPECT_EQ((std::vector<int64_t>{info.fw, info.fh}), (std::vector<int64_t>{230, 115}));
  m = h.next();
  ASSERT_EQ(m.kind, 'F');
  EXPECT_EQ(unpack_strip(m.payload).w, 230);
  for (;;) {
    m = h.next("");
    if (m.kind != 'S') continue;
    const Stats st = unpack_stats(m.payload);
    if (st.lvl != 2) continue;
    EXPECT_EQ(st.rtt, 250);
    EXPECT_EQ(st.fw, 230);
    break;
  }
}

TEST(HostSessionFrames, CaptureFailureSendsCutErrorAndLogs) {
  Harness h;
  std::string text = "x";
  for (int i = 0; i < 300; ++i) text += "ə";
  h.pictures = [text](int) -> pic::Picture { throw desk::CaptureError(text); };
  h.start();
  const Message m = h.next();
  ASSERT_EQ(m.kind, 'X');
  EXPECT_EQ(m.payload, text.substr(0, 400));
  h.runner.join();
  EXPECT_NE(h.log_text().find("HostSession xəta:"), std::string::npos);
}

TEST(HostSessionFrames, StopTwiceSendsOneX) {
  Harness h;
  h.start();
  ASSERT_EQ(kinds(h, 3, "S"), "IFE");
  h.s->stop();
  h.s->stop();
  EXPECT_EQ(h.next().kind, 'X');
  EXPECT_THROW(h.next(), ConnectionError);
}

}  // namespace
}  // namespace zp::dvdesk
