// The end and a mirror under way: the end waits for it a while and says
// when it must go without it; the start's copy step makes a mirror that was
// cut off, and only that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "maintenance/zp_backup.h"
#include "platform/durable.h"
#include "store/zp_store.h"
#include "tests/fs_fault.h"
#include "tests/testutil.h"

namespace zp {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(BackupEnd, TheEndWaitsForAMirrorUnderWayAndTheNextStartMakesOneCutOff) {
  TempDir dir("zp-bkend");
  DataStore store(dir.file("zelmoplus.db"));
  // A clock a second on at each look: each step of the test in a second of its own.
  std::atomic<std::time_t> now{std::time(nullptr)};
  Backup bk(store, {}, [&] { return now++; });
  const std::string ex = dir.file("extra");
  store.set_meta("backup_extra_dir", ex);
  EXPECT_TRUE(bk.settle(0ms)) << "nothing under way";
  EXPECT_FALSE(bk.mirror_due()) << "no copy yet";
  const auto into_extra = [&](const platform::FsCall& c, size_t) {
    return c.kind == platform::FsCall::rename && c.to.rfind(ex, 0) == 0;
  };

  {  // The mirror's rename waits until the test lets it go.
    std::promise<void> go;
    const std::shared_future<void> let_go = go.get_future().share();
    std::atomic<bool> held{false};
    platform::set_fs_call_hook([&](const platform::FsCall& c) {
      if (into_extra(c, 0)) {
        held = true;
        let_go.wait();
      }
      return 0;
    });
    std::thread copy([&] { bk.make("manual"); });
    EXPECT_TRUE(testing::wait_until([&] { return held.load(); }));
    EXPECT_FALSE(bk.settle(50ms)) << "the mirror is under way";
    go.set_value();
    EXPECT_TRUE(bk.settle(60s));
    copy.join();
    platform::set_fs_call_hook(nullptr);
  }
  EXPECT_FALSE(store.meta("backup_extra_last").empty());
  EXPECT_FALSE(bk.mirror_due()) << "the newest copy has its mirror";

  // A copy whose mirror failed (the end cut it off): the next start's step
  // mirrors it, once.
  {
    testing::FsFault cut(into_extra, EIO);
    bk.make("manual");
  }
  ASSERT_LT(store.meta("backup_extra_last"), store.meta("backup_last"));
  const std::optional<std::string> made = bk.mirror_due();
  ASSERT_TRUE(made);
  EXPECT_EQ(std::filesystem::path(*made).filename(), std::filesystem::path(*bk.latest()).filename());
  EXPECT_FALSE(bk.mirror_due());
}

}  // namespace
}  // namespace zp
