// A thread set closed or destroyed from one of its own threads: nothing of
// the set is used after it goes, and what escapes a thread is logged.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "remote/dvdesk_threads.h"
#include "tests/testutil.h"

namespace zp::dvdesk {
namespace {

using namespace std::chrono_literals;

TEST(OwnedThreads, AThreadClosingItsOwnSetJoinsTheOthersAndIsJoinedWhenTheOwnerGoes) {
  auto set = std::make_unique<OwnedThreads>();
  std::atomic<bool> other_done{false};
  std::promise<void> go_on;
  std::shared_future<void> release = go_on.get_future().share();
  std::promise<std::pair<bool, bool>> closed;  // what the member's close returned, and the other thread's end
  set->spawn([&] {
    std::this_thread::sleep_for(50ms);
    other_done = true;
  });
  OwnedThreads* own = set.get();
  set->spawn([&, own, release] {
    const bool all = own->close_and_join();
    closed.set_value({all, other_done.load()});
    release.wait();
    std::this_thread::sleep_for(50ms);  // still running while the owner is deleted
    EXPECT_FALSE(own->spawn([] {}));
  });
  const auto [all, other] = closed.get_future().get();
  EXPECT_FALSE(all);
  EXPECT_TRUE(other);
  EXPECT_FALSE(set->spawn([] {}));
  go_on.set_value();
  set.reset();  // joins the member that closed the set
}

TEST(OwnedThreadsDeathTest, TheOwnerDestroyedOnItsOwnThreadStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* set = new OwnedThreads;
        std::promise<void> never;
        set->spawn([set] { delete set; });
        never.get_future().wait();
      },
      "");
}

TEST(OwnedThreads, WhatEscapesAThreadGoesToTheLog) {
  zp::testing::TempDir dir{"dvthreads"};
  set_log_dir(dir.path().string());
  {
    OwnedThreads set;
    set.spawn([] { throw std::runtime_error("pozuldu"); });
    set.spawn([] { throw 7; });
  }
  set_log_dir("");
  std::ifstream in(dir.path() / "dvdesk.log");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("axın xətası: runtime_error: pozuldu"), std::string::npos) << ss.str();
  EXPECT_NE(ss.str().find("axın xətası: naməlum"), std::string::npos) << ss.str();
}

}  // namespace
}  // namespace zp::dvdesk
