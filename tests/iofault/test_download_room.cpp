// The update download on a small real disk that holds the database: one
// that does not fit beside the till's reserve is not begun, one under way
// stops when the room falls under it, and a part kept to resume from never
// holds the reserve, not even from one start to the next. The reason is the
// till's own words, and the next sale goes through.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "store/upgrade.h"
#include "tests/iofault/iofault_fixture.h"
#include "tests/iofault/small_fs.h"
#include "tests/online/fake_site.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t MB = 1ull << 20;

std::string no_room(uint64_t need, uint64_t free) {
  return "Yeniləmə faylı yazılmadı: diskdə yer çatmır — " + mb_text(need) + " lazımdır, " +
         mb_text(free, false) + " boşdur";
}

class IoFaultDownloadRoom : public IoFaultTill {
 protected:
  std::unique_ptr<SmallFs> disk;
  TempDir site_files{"zp-dl-site"};
  FakeSite site;
  std::string installer, sha, dl;
  const Rec cart = {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}}, {"pay", {{"cash", 5}}}};

  void SetUp() override {
    disk = std::make_unique<SmallFs>(48 * MB);
    ZP_NEED_SMALL_FS(*disk);
    data = disk->path().string();
    // The system's temporary folder on the same disk, as drive C: holds it.
    ::setenv("TMPDIR", disk->file("tmp").c_str(), 1);
    fs::create_directories(disk->file("tmp"));
    IoFaultTill::SetUp();
    start();
    stock_shop();
    for (size_t i = 0; i < 2 * MB; ++i) installer.push_back(static_cast<char>((i * 131) % 251));
    write_file(site_files / "setup.bin", installer);
    sha = zp_update::file_sha256((site_files / "setup.bin").string());
    site.routes({{"/f.exe", {{"file", (site_files / "setup.bin").string()}, {"range", true}}}});
    dl = zp_update::_dl_dir();
  }
  void TearDown() override {
    IoFaultTill::TearDown();
    ::unsetenv("TMPDIR");
    disk.reset();
  }
  std::string part() const { return dl + "/ZelmoPlus_Setup_9.1.exe.part"; }
  zp_update::DownloadOptions opts(const std::string& into) {
    zp_update::DownloadOptions o;
    o.dir = into;
    o.ca_file = SiteKeys::get().ca;
    o.timeout = 5;
    o.sleep = [](double) {};
    o.db_path = store->path;
    return o;
  }
  Rec info() const {
    return {{"url", site.base() + "/f.exe"}, {"sha256", sha}, {"size", static_cast<int64_t>(installer.size())}};
  }
  // The refusal of a download, or "" when it went through.
  std::string refusal(const zp_update::DownloadOptions& o) {
    try {
      zp_update::download(info(), "9.1", o);
    } catch (const UpdateError& e) {
      return e.what();
    }
    return "";
  }
  uint64_t free_now() const { return platform::free_bytes(data).value_or(0); }
};

// Short before it starts (with or without a part kept from before, which
// goes when it holds the reserve), or short while it writes: refused at
// once, no request or no second attempt, no part left in the reserve.
TEST_F(IoFaultDownloadRoom, ADownloadShortOfTheTillsRoomIsRefusedAndTheTillSells) {
  const uint64_t size = installer.size();
  struct Case {
    const char* what;
    uint64_t kept;   // bytes of a part left by an earlier run
    uint64_t leave;  // free room when the download is asked for
    bool falls;      // another program takes the room while it writes
    size_t requests;
  } cases[] = {
      {"less room than the file beside the reserve", 0, UPGRADE_RESERVE + MB, false, 0},
      {"a kept part in the reserve", MB, UPGRADE_RESERVE - MB / 2, false, 0},
      {"the room falls under the reserve while it writes", 0, UPGRADE_RESERVE + 4 * MB, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk->free_space();
    if (c.kept) write_file(part(), installer.substr(0, c.kept));
    disk->leave(c.leave);
    const size_t before = site.log().size();
    auto o = opts(dl);
    bool filled = false;
    o.progress = [&](int64_t got, int64_t) {
      if (c.falls && !filled && got > 0) {
        filled = true;
        disk->leave(UPGRADE_RESERVE - MB);
      }
    };
    const std::string why = refusal(o);
    EXPECT_EQ(why, no_room(size + UPGRADE_RESERVE, free_now()));
    EXPECT_EQ(site.log().size() - before, c.requests);
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_EQ(call("sell", cart)["ok"], true);
  }
  // With room it goes through, and the installer is whole.
  disk->free_space();
  EXPECT_EQ(refusal(opts(dl)), "");
  EXPECT_EQ(read_file(dl + "/ZelmoPlus_Setup_9.1.exe"), installer);
}

// On a disk of its own the download needs only its own size; with less
// than that it is refused too, and the till's disk is not touched.
TEST_F(IoFaultDownloadRoom, OnAnotherDiskOnlyItsOwnSizeCounts) {
  SmallFs stick(8 * MB);
  ZP_NEED_SMALL_FS(stick);
  const std::string into = stick.file("dl");
  fs::create_directories(into);
  stick.leave(MB);
  EXPECT_EQ(refusal(opts(into)), no_room(installer.size(), *platform::free_bytes(stick.path())));
  stick.leave(3 * MB);
  EXPECT_EQ(refusal(opts(into)), "");
  EXPECT_EQ(read_file(into + "/ZelmoPlus_Setup_9.1.exe"), installer);
}

// The start's clean-up takes a kept part that holds the reserve (with room
// it stays for the download to resume from: the restart tests keep one).
TEST_F(IoFaultDownloadRoom, TheStartTakesAKeptPartThatHoldsTheReserve) {
  write_file(part(), installer.substr(0, MB));
  stop();
  disk->leave(UPGRADE_RESERVE - MB / 2);
  start();
  EXPECT_TRUE(wait_until([&] { return !fs::exists(part()); }));
  EXPECT_GE(free_now(), UPGRADE_RESERVE);
  EXPECT_EQ(call("sell", cart)["ok"], true);
}

// While the till runs, the disk taken to near nothing by another program:
// the kept part goes as soon as the till meets the disk under the reserve
// (the screen's state poll, a copy refused for room, a sale refused for
// it), and the next sale goes, without a restart.
TEST_F(IoFaultDownloadRoom, AKeptPartGoesOnceTheRunningTillMeetsTheReserve) {
  const struct {
    const char* what;
    const char* op;
    Rec body;
    uint64_t leave;
  } cases[] = {
      {"the screen's state poll", "state", Rec::object(), 50u << 10},
      {"a copy by hand", "backup_now", Rec::object(), 50u << 10},
      {"a sale on a full disk", "sell", cart, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    disk->free_space();
    write_file(part(), installer.substr(0, MB));
    disk->leave(c.leave);
    call(c.op, c.body);
    EXPECT_TRUE(wait_until([&] { return !fs::exists(part()); }));
    const Rec sold = call("sell", cart);
    EXPECT_EQ(sold["ok"], true) << sold.dump();
  }
}

// A second download of the same file while one runs is refused in the
// till's words and touches nothing; the first ends whole, its part never
// longer than the file.
TEST_F(IoFaultDownloadRoom, OneDownloadOfAFileAtATime) {
  std::mutex mu;
  std::condition_variable cv;
  bool writing = false, go_on = false;
  auto first = opts(dl);
  first.progress = [&](int64_t, int64_t) {
    std::unique_lock lk(mu);
    writing = true;
    cv.notify_all();
    cv.wait(lk, [&] { return go_on; });
  };
  std::string first_why = "not run";
  std::thread t([&] { first_why = refusal(first); });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return writing; }));
  }
  const auto part_then = fs::file_size(part());
  EXPECT_EQ(refusal(opts(dl)), "Yeniləmə faylı artıq yüklənir — o bitənə qədər gözləyin");
  EXPECT_EQ(fs::file_size(part()), part_then);
  {
    std::lock_guard lk(mu);
    go_on = true;
    cv.notify_all();
  }
  t.join();
  EXPECT_EQ(first_why, "");
  EXPECT_EQ(read_file(dl + "/ZelmoPlus_Setup_9.1.exe"), installer);
  EXPECT_FALSE(fs::exists(part()));
}

}  // namespace
}  // namespace zp::testing
