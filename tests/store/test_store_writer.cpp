// The two doors to the writer lock: one transaction under the lock, and the
// lock held around more than one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "store/zp_store.h"
#include "tests/testutil.h"

using zp::Conn;
using zp::DataStore;
using zp::testing::TempDir;

TEST(StoreWriter, WriteCommitsWhenItsWorkReturnsAndLeavesNothingWhenItThrows) {
  TempDir t;
  DataStore s(t.file("zelmoplus.db"));
  const int got = s.write([](Conn& c) {
    DataStore::put_meta(c, "shop_name", "Bazar");
    return 7;
  });
  EXPECT_EQ(got, 7);
  EXPECT_EQ(s.meta("shop_name"), "Bazar");

  EXPECT_THROW(s.write([](Conn& c) {
    DataStore::put_meta(c, "shop_name", "Yarım");
    DataStore::put_meta(c, "printer", "P1");
    throw std::runtime_error("after two writes");
  }),
               std::runtime_error);
  EXPECT_EQ(s.meta("shop_name"), "Bazar");
  EXPECT_EQ(s.meta("printer"), "");
  // The lock went with the failed work: another thread writes at once.
  std::thread([&] { s.write([](Conn& c) { DataStore::put_meta(c, "printer", "P2"); }); }).join();
  EXPECT_EQ(s.meta("printer"), "P2");
}

TEST(StoreWriter, HoldWriterKeepsOtherThreadsWritersOutButNotItsOwn) {
  TempDir t;
  DataStore s(t.file("zelmoplus.db"));
  std::atomic<bool> wrote{false};
  std::thread other;
  {
    const auto held = s.hold_writer();
    other = std::thread([&] {
      s.write([](Conn& c) { DataStore::put_meta(c, "printer", "other"); });
      wrote = true;
    });
    // The holder's own writes go through the same lock, taken again.
    s.write([](Conn& c) { DataStore::put_meta(c, "shop_name", "own"); });
    s.set_meta("receipt_feed", "5");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(wrote);
    EXPECT_EQ(s.meta("printer"), "");
  }
  other.join();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(s.meta("printer"), "other");
  EXPECT_EQ(s.meta("shop_name"), "own");
  EXPECT_EQ(s.meta("receipt_feed"), "5");
}
