// The till's remote-help service with the X11 desktop layer on a display of
// its own, an operator's viewer on the pairing relay and the X tools as
// judges: a display that goes away ends the session, never the process, and
// an open file dialog never keeps a session alive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/desk_forms.h"
#include "remote/dvdesk_log.h"
#include "remote/zp_remote.h"
#include "store/zp_store.h"
#include "tests/remote/operator_fixture.h"
#include "tests/xvfb_fixture.h"

namespace zp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using dvdesk::testing::Operator;
using zp::testing::run;
using zp::testing::wait_until;

class RemoteX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xclip"})
      if (platform::find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    // A display number of its own, far from those Xvfb picks for itself, so
    // that it is still free when the server is started again after a kill.
    x_ = std::make_unique<zp::testing::Xvfb>("640x480x24", 600 + getpid() % 30000);
    ASSERT_FALSE(x_->display().empty());
    desk::X11Options o;
    o.display = x_->display();
    o.pick_helper = {ZP_BINARY_DIR "/zelmoplus", desk::PICK_FILES_ARG};
    desk_ = desk::open_x11_desk(o);
    ASSERT_TRUE(desk_);

    RemoteOptions ro;
    ro.host.relay = relay_.config();
    ro.host.op_key = dvdesk::testing::PAIR_KEY;
    dvdesk::SessionOptions so;
    so.desk = desk_.get();
    so.recv_dir = dir_.file("recv");
    so.paste_root = dir_.file("paste");
    ro.host.make_session = dvdesk::host_sessions(so);
    ro.ask = [](const std::string&, platform::NativeQuestion&) { return std::optional<bool>(true); };
    remote_ = std::make_unique<Remote>(store_, dir_.path().string(), ro);
    remote_->start();
    ASSERT_TRUE(relay_.wait_host(20s)) << "the host did not register";
  }
  void TearDown() override {
    remote_.reset();
    desk_.reset();
    dvdesk::set_log_dir("");
  }

  std::string env() const { return x_->env(); }
  // An operator connected to the host, its first whole frame in.
  std::unique_ptr<Operator> connect(int w, int h) {
    auto op = std::make_unique<Operator>(relay_, dir_.file("got"));
    op->start();
    op->v.quality(2);
    EXPECT_TRUE(op->wait_frame_size(w, h)) << "no frame of " << w << "x" << h;
    EXPECT_TRUE(wait_until([&] { return remote_->state()["session"].is_object(); }));
    return op;
  }
  // The dialog's helper for this display among the running processes.
  bool helper_running() {
    const std::string args = std::string(desk::PICK_FILES_ARG) + '\0' + x_->display() + '\0';
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
      std::ifstream f(p.path() / "cmdline", std::ios::binary);
      if (std::string((std::istreambuf_iterator<char>(f)), {}).find(args) != std::string::npos) return true;
    }
    return false;
  }

  zp::testing::TempDir dir_{"zpremotex11"};
  DataStore store_{dir_.file("zelmoplus.db")};
  dvdesk::testing::PairRelay relay_;
  std::unique_ptr<zp::testing::Xvfb> x_;
  std::unique_ptr<desk::Desk> desk_;
  std::unique_ptr<Remote> remote_;
};

TEST_F(RemoteX11, LostDisplayEndsTheSessionAndANewOneServesTheNext) {
  std::unique_ptr<Operator> op = connect(640, 480);
  const int number = x_->number();
  x_->kill_now();
  const std::string why = "ekran tutulmadı (X serveri ilə əlaqə kəsildi)";
  ASSERT_TRUE(op->wait([&] { return !op->ended.empty(); }, 30s)) << "the session did not end";
  EXPECT_EQ(op->copy(op->ended)[0], "Qarşı tərəf sessiyanı bitirdi.  (" + why + ")");
  // The service still answers, without the session and with its host.
  ASSERT_TRUE(wait_until([&] { return remote_->state()["session"].is_null(); }));
  EXPECT_EQ(remote_->state()["on"], true);
  std::ifstream log(dir_.path() / "dvdesk.log");
  const std::string lines((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(lines.find(" HostSession xəta: CaptureError: " + why + "\n"), std::string::npos) << lines;

  // A new server on the same display: the next session opens its screen,
  // input and clipboard anew.
  op.reset();
  x_ = std::make_unique<zp::testing::Xvfb>("800x600x24", number);
  ASSERT_EQ(x_->number(), number);
  op = connect(800, 600);
  op->v.mouse(0, 0, 321, 234);
  EXPECT_TRUE(wait_until([&] { return run(env() + "xdotool getmouselocation --shell | head -2") == "X=321\nY=234\n"; }));
  run("printf 'yeni ekran' | " + env() + "xclip -selection clipboard -i >/dev/null 2>&1");
  ASSERT_TRUE(op->wait([&] { return !op->clips.empty(); }, 30s));
  EXPECT_EQ(op->copy(op->clips)[0], "yeni ekran");
}

TEST_F(RemoteX11, OpenDialogEndsWithTheSession) {
  std::unique_ptr<Operator> op = connect(640, 480);
  op->v.request_files(true);
  ASSERT_FALSE(zp::testing::find_window(env(), "zelmoplus").empty()) << "no dialog window";
  ASSERT_TRUE(helper_running());
  op->v.close();  // the viewer's "X"
  EXPECT_TRUE(wait_until([&] { return remote_->state()["session"].is_null() && !helper_running(); }))
      << remote_->state().dump() << " helper " << helper_running();

  // The next session picks files in a dialog of its own.
  op = connect(640, 480);
  const std::string file = dir_.file("secilen.txt");  // xdotool types only ASCII in every locale
  std::ofstream(file) << "bir fayl";
  op->v.request_files(true);
  const std::string w = zp::testing::find_window(env(), "zelmoplus");
  ASSERT_FALSE(w.empty()) << "no dialog window";
  ASSERT_TRUE(zp::testing::type_into_dialog(env(), w, file, [&](std::chrono::milliseconds wait) {
    return op->wait([&] { return !op->opened.empty(); }, wait);
  })) << "the dialog never answered";
  std::ifstream got(fs::path(dir_.file("got")) / "secilen.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(got)), {}), "bir fayl");
}

}  // namespace
}  // namespace zp
