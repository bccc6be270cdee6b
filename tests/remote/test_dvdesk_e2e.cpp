// Host and viewer end to end, as two processes: the test host program runs a
// real HostSession behind the pairing relay, the viewer runs here. The X11
// cases run the host on a private Xvfb display and judge with the X tools.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/desk_forms.h"
#include "remote/dvdesk_viewer.h"
#include "tests/remote/operator_fixture.h"
#include "tests/remote/pair_relay.h"
#include "tests/xvfb_fixture.h"

extern char** environ;

namespace zp::dvdesk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Operator;
using testing::PairRelay;
using zp::testing::run;
using zp::testing::sh_quote;
using zp::testing::TempDir;

// The test host program on the relay; DISPLAY is the given one, or none.
class HostProcess {
 public:
  HostProcess(const PairRelay& relay, const TempDir& dir, const std::string& display) {
    const std::string ca = testing::TestCerts::get().pem("ca");
    std::vector<std::string> args = {ZP_TEST_HOST,         std::to_string(relay.port()), ca, dir.file("data"),
                                     dir.file("recv"),     dir.file("paste"), display.empty() ? "simple" : "x11"};
    fs::create_directories(dir.file("data"));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    std::vector<char*> av, ev;
    for (auto& a : args) av.push_back(a.data());
    for (auto& e : env) ev.push_back(e.data());
    av.push_back(nullptr);
    ev.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execve(av[0], av.data(), ev.data());
      _exit(127);
    }
  }
  ~HostProcess() { stop(); }
  // SIGTERM; the exit status, or -1 when it had to be killed.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int st = 0;
    if (zp::testing::wait_until([&] { return waitpid(pid_, &st, WNOHANG) == pid_; })) {
      pid_ = -1;
      return status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return status_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

struct Likeness {
  double mean = 1e9;   // mean absolute difference per channel
  double off = 1;      // share of channels off by more than 40
};

// Pixels outside the square `skip` (x, y, side) compared channel by channel.
Likeness compare(const pic::Picture& a, const pic::Picture& b, std::array<int, 3> skip = {-1000, -1000, 0}) {
  if (a.width != b.width || a.height != b.height) return {};
  double sum = 0;
  size_t n = 0, off = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (x >= skip[0] && x < skip[0] + skip[2] && y >= skip[1] && y < skip[1] + skip[2]) continue;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int(a.row(y)[x * 3 + c]) - int(b.row(y)[x * 3 + c]));
        sum += d;
        off += d > 40;
        ++n;
      }
    }
  return {sum / double(n), double(off) / double(n)};
}

void write_bytes(const fs::path& p, size_t n, unsigned seed) {
  fs::create_directories(p.parent_path());
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  std::ofstream(p, std::ios::binary) << s;
}

// The 300000-byte file's pieces, in order, somewhere in `sizes`.
bool has_pieces(const std::vector<size_t>& sizes) {
  const std::vector<size_t> want = {131072, 131072, 37856};
  return std::search(sizes.begin(), sizes.end(), want.begin(), want.end()) != sizes.end();
}

std::string diff_r(const fs::path& a, const fs::path& b) {
  int rc = -1;
  const std::string out = run("diff -r " + sh_quote(a.string()) + " " + sh_quote(b.string()) + " 2>&1", &rc);
  return rc == 0 ? "same" : out.empty() ? "diff failed" : out;
}

// A small tree: a 300000-byte file, a non-ASCII name two folders down, an empty file.
void make_tree(const fs::path& top, unsigned seed) {
  write_bytes(top / "big.bin", 300000, seed);
  write_bytes(top / "alt" / "içəri" / "qeyd ü.txt", 1000, seed + 1);
  write_bytes(top / "alt" / "boş", 0, seed + 2);
}

TEST(DvdeskEndToEnd, SimpleFormPictureAndTreeToHost) {
  TempDir dir{"dve2e"};
  PairRelay relay;
  HostProcess host(relay, dir, "");
  ASSERT_TRUE(relay.wait_host(20s)) << "the host did not register";
  Operator op(relay, dir.file("got"));
  op.start();
  op.v.quality(2);  // fixed best level: whole-size frames whatever the delay
  ASSERT_TRUE(op.wait_frame_size(800, 600));
  EXPECT_EQ(op.v.info()["name"], "Test Mağaza");

  // The test picture's box sits at 40 + n % 300, which leaves few grab numbers to try.
  const auto got = op.fresh_picture();
  ASSERT_TRUE(got);
  int box = -1;
  for (int x = 0; x < got->width && box < 0; ++x)
    if (got->row(150)[x * 3 + 1] > 100) box = x;
  ASSERT_GE(box, 40);
  Likeness best;
  for (int n = box - 40; n < 60000; n += 300) {
    const Likeness l = compare(*got, desk::test_picture(n));
    if (l.mean < best.mean) best = l;
  }
  // A box one pixel off would leave about 0.0003 of the channels far out.
  EXPECT_LT(best.mean, 1.5);
  EXPECT_LT(best.off, 0.0001);

  const fs::path src = dir.path() / "src" / "ağac";
  make_tree(src, 1);
  EXPECT_EQ(op.v.send_files({src.string()}), 301000u);
  ASSERT_TRUE(op.wait_notes("✓ Fayl göndərildi: ", 3));
  EXPECT_EQ(diff_r(src, dir.path() / "recv" / "ağac"), "same");
  EXPECT_TRUE(has_pieces(relay.sizes(true, 'd')));

  op.v.close();
  ASSERT_TRUE(op.wait([&] { return !op.ended.empty(); }));
  EXPECT_EQ(host.stop(), 0) << "the host did not end cleanly";
}

class DvdeskX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    for (const char* tool : {"xdotool", "xclip", "xwd", "convert"})
      if (platform::find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    host_ = std::make_unique<HostProcess>(relay_, dir_, display());
    ASSERT_TRUE(relay_.wait_host(20s)) << "the host did not register";
    op_ = std::make_unique<Operator>(relay_, dir_.file("got"));
    op_->start();
    op_->v.quality(2);
    ASSERT_TRUE(op_->wait_frame_size(640, 480));
  }
  void TearDown() override {
    op_.reset();
    if (host_) {
      EXPECT_EQ(host_->stop(), 0) << "the host did not end cleanly";
    }
  }
  static const std::string& display() {
    static zp::testing::Xvfb x;
    return x.display();
  }
  static std::string env() { return "DISPLAY=" + display() + " "; }

  TempDir dir_{"dve2ex"};
  PairRelay relay_;
  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<Operator> op_;
};

TEST_F(DvdeskX11, PointerLandsAndPictureMatchesTheScreen) {
  zp::testing::Recorder win(display());
  // Frames at half size: the viewer maps its point back to screen pixels.
  op_->v.view_size(320, 240);
  ASSERT_TRUE(op_->wait_frame_size(320, 240));
  op_->v.mouse(0, 0, 110, 70);
  std::string where;
  zp::testing::wait_until([&] {
    where = run(env() + "xdotool getmouselocation --shell | head -2");
    return where == "X=220\nY=140\n";
  });
  EXPECT_EQ(where, "X=220\nY=140\n");

  op_->v.view_size(0, 0);
  ASSERT_TRUE(op_->wait_frame_size(640, 480));
  const auto got = op_->fresh_picture();
  ASSERT_TRUE(got);
  const std::string raw = run(env() + "xwd -root -silent | convert xwd:- -depth 8 rgb:-");
  ASSERT_EQ(raw.size(), 640u * 480 * 3);
  pic::Picture screen(640, 480, pic::Mode::Rgb);
  std::memcpy(screen.data.data(), raw.data(), raw.size());
  // The host draws the pointer into its frames; xwd leaves it out.
  const Likeness l = compare(*got, screen, {220 - 32, 140 - 32, 64});
  EXPECT_LT(l.mean, 1.5);
  EXPECT_LT(l.off, 0.0002);
  const uint8_t* px = got->row(200) + 120 * 3;  // inside the orange window
  EXPECT_NEAR(px[0], 255, 8);
  EXPECT_NEAR(px[1], 128, 8);
  EXPECT_NEAR(px[2], 0, 8);
}

TEST_F(DvdeskX11, HostFilesComeBackOnRequest) {
  const fs::path src = dir_.path() / "host" / "qovluq";
  make_tree(src, 7);
  run("printf 'file://%s\\r\\n' " + sh_quote(src.string()) + " | " + env() +
      "xclip -selection clipboard -t text/uri-list -i >/dev/null 2>&1");
  ASSERT_TRUE(op_->wait([&] { return !op_->listings.empty(); }));
  EXPECT_EQ(op_->copy(op_->listings)[0], (Rec{{"n", 1}, {"names", Rec::array({"qovluq"})}}));

  op_->v.request_files();
  // The folder is shown after the batch's last note.
  ASSERT_TRUE(op_->wait([&] { return !op_->opened.empty(); }));
  EXPECT_EQ(op_->copy(op_->opened), std::vector<std::string>{dir_.file("got")});
  EXPECT_EQ(op_->copy(op_->notes).back(), "✓ 3 fayl alındı — Masaüstü → «Dorvane Kömək faylları»");
  EXPECT_EQ(diff_r(src, dir_.path() / "got" / "qovluq"), "same");
  EXPECT_TRUE(has_pieces(relay_.sizes(false, 'h')));
}

// Clipboard texts under 1,000,000 characters reach the viewer in one "C"
// however large (xclip offers these in pieces); longer ones stay on the host.
TEST_F(DvdeskX11, LargeClipboardTextsUpToTheLimit) {
  auto copy_on_host = [&](const std::string& text) {
    const std::string f = dir_.file("clip.txt");
    std::ofstream(f, std::ios::binary) << text;
    run(env() + "xclip -selection clipboard -i " + sh_quote(f) + " >/dev/null 2>&1");
  };
  std::string most;
  for (int i = 0; i < 999999; ++i) most += "ə";
  copy_on_host(most);
  ASSERT_TRUE(op_->wait([&] { return !op_->clips.empty(); }));
  std::this_thread::sleep_for(1500ms);
  std::vector<std::string> clips = op_->copy(op_->clips);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_TRUE(clips[0] == most) << clips[0].size() << " bytes of " << most.size();

  copy_on_host(most + "ə");
  std::this_thread::sleep_for(2s);  // the host has looked at it by now
  copy_on_host("son");
  ASSERT_TRUE(op_->wait([&] { return op_->clips.size() == 2; }));
  EXPECT_EQ(op_->copy(op_->clips)[1], "son");
}

TEST_F(DvdeskX11, PasteBatchGoesOnTheClipboardAndIsPasted) {
  zp::testing::Recorder win(display());
  op_->v.mouse(0, 0, 150, 150);  // over the window, which then takes the keys
  const fs::path src = dir_.path() / "to paste";
  write_bytes(src / "bir.txt", 500, 3);
  make_tree(src / "iki", 4);
  op_->v.send_files({(src / "bir.txt").string(), (src / "iki").string()}, true);
  ASSERT_TRUE(op_->wait_notes("✓ Fayl göndərildi: 2 element yapışdırıldı", 1));
  EXPECT_EQ(win.events(4, 10s), (std::vector<std::string>{"key Control_L", "key v", "keyup v", "keyup Control_L"}));

  // The clipboard lists the two tops inside one batch folder of the paste root.
  const std::string list = run(env() + "xclip -selection clipboard -o -t text/uri-list");
  const std::string root = "file://" + dir_.file("paste") + "/";
  ASSERT_EQ(list.rfind(root, 0), 0u) << list;
  const size_t slash = list.find('/', root.size());
  ASSERT_NE(slash, std::string::npos);
  const std::string batch = dir_.file("paste") + list.substr(root.size() - 1, slash - root.size() + 1);
  EXPECT_EQ(list, "file://" + batch + "/bir.txt\r\nfile://" + batch + "/iki\r\n");
  EXPECT_EQ(diff_r(src / "iki", fs::path(batch) / "iki"), "same");
  EXPECT_EQ(diff_r(src / "bir.txt", fs::path(batch) / "bir.txt"), "same");
}

}  // namespace
}  // namespace zp::dvdesk
