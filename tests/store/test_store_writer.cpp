// The two doors to the writer lock: one transaction under the lock (joined
// by a write inside it), and the lock held around work outside one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "store/meta_snapshot.h"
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

  // A transaction SQLite ended under the work (as it does on a full disk)
  // is no commit, nor is the work's own part of it.
  EXPECT_THROW(s.write([](Conn& c) {
    DataStore::put_meta(c, "printer", "P3");
    c.exec_script("ROLLBACK");
  }),
               zp::DbError);
  EXPECT_EQ(s.meta("printer"), "P2");
}

TEST(StoreWriter, HoldWriterKeepsOtherThreadsWritersOutButNotItsOwn) {
  TempDir t;
  DataStore s(t.file("zelmoplus.db"));
  std::atomic<bool> wrote{false};
  std::thread other;
  {
    const DataStore::WriterOutsideTx held(s);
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

// A write() inside a write() on one thread once waited out the busy timeout
// (15 s) for the file lock its own thread held, then failed and took the
// outer one down with it.
TEST(StoreWriter, AWriteInsideAWriteJoinsItAndCommitsOnceWithIt) {
  TempDir t;
  DataStore s(t.file("zelmoplus.db"));
  std::thread other;
  const auto start = std::chrono::steady_clock::now();
  s.write([&](Conn& c) {
    DataStore::put_meta(c, "shop_name", "Bazar");
    EXPECT_EQ(s.write([](Conn& in) {
      DataStore::put_meta(in, "printer", "P1");
      return 3;
    }),
              3);
    s.set_meta("receipt_feed", "7");
    // Another thread's write is not joined: it waits for this one.
    other = std::thread([&] { s.write([](Conn& o) { DataStore::put_meta(o, "shop_address", "other"); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // One transaction: its connection sees every write, any other none yet.
    EXPECT_EQ(s.meta("printer", "", &c), "P1");
    EXPECT_EQ(s.meta("receipt_feed", "", &c), "7");
    EXPECT_EQ(s.meta("shop_address", "", &c), "");
    EXPECT_EQ(s.meta("shop_name"), "");
    EXPECT_EQ(s.meta("printer"), "");
    EXPECT_EQ(s.meta("receipt_feed"), "12");
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  other.join();
  for (const auto& [k, v] : {std::pair{"shop_name", "Bazar"}, {"printer", "P1"}, {"receipt_feed", "7"},
                             {"shop_address", "other"}})
    EXPECT_EQ(s.meta(k), v) << k;
}

TEST(StoreWriter, AJoinedWriteThatThrowsUndoesItsOwnPartAndTheOuterThrowUndoesAll) {
  TempDir t;
  DataStore s(t.file("zelmoplus.db"));
  s.write([&](Conn& c) {
    DataStore::put_meta(c, "shop_name", "Bazar");
    EXPECT_EQ(zp::testing::error_text<std::runtime_error>([&] {
      s.write([](Conn& in) {
        DataStore::put_meta(in, "printer", "P1");
        DataStore::put_meta(in, "shop_name", "Yarım");
        throw std::runtime_error("inner");
      });
    }),
              "inner");
    EXPECT_EQ(s.meta("shop_name", "", &c), "Bazar");
    DataStore::put_meta(c, "shop_address", "Bakı");
  });
  for (const auto& [k, v] : {std::pair{"shop_name", "Bazar"}, {"printer", ""}, {"shop_address", "Bakı"}})
    EXPECT_EQ(s.meta(k), v) << k;

  EXPECT_THROW(s.write([&](Conn&) {
    s.set_meta("printer", "P2");
    throw std::runtime_error("outer");
  }),
               std::runtime_error);
  EXPECT_EQ(s.meta("printer"), "");
}

// SQLite ends the whole transaction on some errors (a full disk): a write
// that would join it then fails instead of committing on its own.
TEST(StoreWriter, AWriteInsideAnEndedTransactionStoresNothing) {
  TempDir t;
  DataStore s(t.file("zelmoplus.db"));
  EXPECT_THROW(s.write([&](Conn& c) {
    DataStore::put_meta(c, "shop_name", "Bazar");
    c.exec_script("ROLLBACK");  // as SQLite does after SQLITE_FULL
    EXPECT_THROW(s.set_meta("printer", "P1"), zp::DbError);
  }),
               zp::DbError);
  EXPECT_EQ(s.meta("shop_name"), "");
  EXPECT_EQ(s.meta("printer"), "");
}

TEST(StoreWriter, ReadsOnTheCallersConnectionSeeItsTransaction) {
  TempDir t;
  DataStore s(t.file("zelmoplus.db"));
  const DataStore::MetaSnapshot snap(s, {"shop_name"});
  s.write([&](Conn& c) {
    DataStore::put_meta(c, "shop_name", "Yeni");
    const int64_t sid = s.start_shift("Kassir");
    c.execute("INSERT INTO money (at, account, delta, kind, shift_id) VALUES ('t', ?, 5, 'in', ?)",
              {zp::stored(zp::Account::drawer), sid});
    // On `c`, past the snapshot; without it, what is committed.
    EXPECT_EQ(s.meta("shop_name", "", &c), "Yeni");
    EXPECT_EQ(s.meta("shop_name"), "");
    const auto open = s.open_shift(&c);
    ASSERT_TRUE(open);
    EXPECT_EQ((*open)["id"], sid);
    EXPECT_FALSE(s.open_shift());
    EXPECT_EQ(s.shift_report(sid, &c)["cash_in_box"], 5.0);
    EXPECT_EQ(s.shift_report(sid)["cash_in_box"], 0.0);
  });
}
