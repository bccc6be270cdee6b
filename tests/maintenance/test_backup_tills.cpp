// Two tills on one extra folder, each with a data folder of its own: whose
// copies each lists, restores, mirrors and prunes.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "maintenance/zp_backup.h"
#include "platform/files.h"
#include "store/zp_store.h"
#include "tests/db_rows.h"
#include "tests/fs_fault.h"
#include "tests/maintenance/day_time.h"
#include "tests/testutil.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using testing::day_time;
using testing::TempDir;

// Two tills, each with a data folder of its own, on one extra folder (a
// stick or a network drive both reach), their clocks in the same second.
class TwoTills : public ::testing::Test {
 protected:
  struct Till {
    testing::TempDir dir{"zp-bk-till"};
    DataStore store{dir.file("zelmoplus.db")};
    Backup bk;
    Till(const std::string& shop, const std::string& ex, std::atomic<std::time_t>& clock)
        : bk(store, [](int) {}, [&clock] { return clock.load(); }) {
      store.set_meta("shop_name", shop);
      store.set_meta("backup_extra_dir", ex);
    }
  };
  TempDir shared{"zp-bk-shared"};
  const std::string ex = shared.file("usb");
  std::atomic<std::time_t> clock{day_time(4)};
  Till a{"Till A", ex, clock}, b{"Till B", ex, clock};

  // Both tills copy at once; each copy's path and its mirror's.
  std::array<std::pair<std::string, std::string>, 2> both_copy() {
    std::array<std::pair<std::string, std::string>, 2> out;
    std::barrier go(2);
    auto copy = [&](Till& t, auto& got) {
      go.arrive_and_wait();
      std::optional<std::string> mirrored;
      got.first = t.bk.make("manual", &mirrored);
      got.second = mirrored.value_or("");
    };
    std::thread ta([&] { copy(a, out[0]); }), tb([&] { copy(b, out[1]); });
    ta.join();
    tb.join();
    return out;
  }
  static std::set<std::string> names(const std::vector<Rec>& list, bool own) {
    std::set<std::string> out;
    for (const Rec& e : list)
      if (e["own"] == own) out.insert(e["path"].get<std::string>());
    return out;
  }

  // Same-second copies, round after round: each till's mirror is its copy
  // byte for byte, under a name of its own, and every mirror reported is
  // still there.
  void copy_rounds() {
    std::map<std::string, std::pair<std::string, std::string>> mirrors;  // path: its copy, its shop
    for (int round = 0; round < 100; ++round) {
      clock = day_time(4) + round;
      const auto made = both_copy();
      for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(made[i].second.empty()) << "round " << round;
        EXPECT_TRUE(mirrors.emplace(made[i].second, std::pair(made[i].first, i ? "Till B" : "Till A")).second)
            << made[i].second << " reported twice";
      }
    }
    std::set<std::string> there;
    for (const auto& e : fs::directory_iterator(ex)) there.insert(e.path().string());
    std::set<std::string> reported;
    for (const auto& [path, from] : mirrors) {
      reported.insert(path);
      EXPECT_EQ(platform::read_file(path), platform::read_file(from.first)) << path;
    }
    EXPECT_EQ(there, reported);
    // The tool judges a sample of them: whole, with their till's shop.
    int n = 0;
    for (const auto& [path, from] : mirrors) {
      if (n++ % 20) continue;
      EXPECT_EQ(testing::sqlcipher_keyed(path, "PRAGMA quick_check;\nSELECT value FROM meta WHERE key = 'shop_name';"),
                "ok\nok\n" + from.second + "\n")
          << path;
    }
    EXPECT_EQ(a.store.meta("backup_extra_err"), "");
    EXPECT_EQ(b.store.meta("backup_extra_err"), "");
    // Each till's list shows the other's copies after its own, never as its own.
    for (Till* t : {&a, &b}) {
      const std::vector<Rec> list = t->bk.list();
      const std::string shop = t->store.meta("shop_name");
      for (const std::string& p : names(list, true))
        EXPECT_TRUE(fs::path(p).parent_path() == t->bk.dir || mirrors.at(p).second == shop) << p;
      for (const std::string& p : names(list, false)) EXPECT_NE(mirrors.at(p).second, shop) << p;
      EXPECT_FALSE(names(list, false).empty());
      EXPECT_EQ(fs::path(*t->bk.latest()).parent_path(), t->bk.dir);
    }
  }
};

TEST_F(TwoTills, CopiesOfOneSecondNeverReplaceEachOther) { copy_rounds(); }

// The same on a disk without the exclusive rename or hard links.
TEST_F(TwoTills, CopiesOfOneSecondNeverReplaceEachOtherWithoutAnExclusiveRename) {
  testing::NoExclusiveRename plain_disk;
  copy_rounds();
  EXPECT_GT(plain_disk.checked, 0u);
}

// Each till prunes only its own mirrors, by its own days: with B's clock 40
// days behind A's, B's copies outlive A's whatever their dates, each till
// keeps its newest 30 days there, and a copy that tells no till stays.
TEST_F(TwoTills, EachTillPrunesOnlyItsOwnMirrors) {
  std::vector<std::string> mirrored[2];
  for (int d = 0; d < 33; ++d) {
    int i = 0;
    for (Till* t : {&a, &b}) {
      clock = day_time(4 + d - (t == &b ? 40 : 0));
      std::optional<std::string> m;
      t->bk.make("manual", &m);
      ASSERT_TRUE(m) << d;
      mirrored[i++].push_back(*m);
    }
    if (d == 0) std::ofstream(ex + "/zelmoplus_20230101_000000_auto.db") << "x";
  }
  std::set<std::string> kept = {ex + "/zelmoplus_20230101_000000_auto.db"};
  for (const auto& m : mirrored) kept.insert(m.end() - 30, m.end());
  std::set<std::string> there;
  for (const auto& e : fs::directory_iterator(ex)) there.insert(e.path().string());
  EXPECT_EQ(there, kept);
  EXPECT_EQ(a.store.meta("backup_extra_err"), "");
  EXPECT_EQ(b.store.meta("backup_extra_err"), "");
}

// After B's copy, A still lists its own newest first and mirrors only its
// own; restoring B's copy on A says whose it is and waits for a yes, and
// afterwards A's copies are still A's.
TEST_F(TwoTills, ATillTakesAnotherTillsCopyOnlyWhenTold) {
  const std::string a_copy = a.bk.make();
  clock = day_time(4) + 60;
  b.store.set_meta("sold", "3");
  const std::string b_copy = b.bk.make();
  const std::string b_mirror = ex + "/" + fs::path(b_copy).filename().string();
  const std::vector<Rec> list = a.bk.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["path"], a_copy);
  EXPECT_EQ(list[1]["path"], b_mirror);
  EXPECT_EQ(list[1]["where"], "əlavə qovluq — başqa kassanın («Till B»)");
  EXPECT_EQ(list[1]["own"], false);
  EXPECT_EQ(a.bk.latest(), a_copy);

  // A's shift close on a day with its copy mirrors A's, not B's newer one.
  fs::remove(ex + "/" + fs::path(a_copy).filename().string());
  EXPECT_EQ(a.bk.copy_extra(), ex + "/" + fs::path(a_copy).filename().string());

  EXPECT_EQ(a.bk.restore(a.bk.find(fs::path(b_copy).filename().string())),
            (Rec{{"ok", false},
                 {"confirm", "Bu nüsxə başqa kassanındır («Till B», 0 satış). Bu kassanın bazası onunla əvəz olunsun?"}}));
  EXPECT_EQ(a.store.meta("shop_name"), "Till A");
  EXPECT_EQ(std::distance(fs::directory_iterator(a.bk.dir), fs::directory_iterator()), 1);  // no safety copy either

  const Rec done = a.bk.restore(b_mirror, "Admin", true);
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(a.store.meta("shop_name"), "Till B");
  EXPECT_EQ(a.store.meta("sold"), "3");
  EXPECT_EQ(a.store.db().scalar("SELECT what FROM log ORDER BY id DESC LIMIT 1"),
            "Baza nüsxədən bərpa olundu: " + fs::path(b_copy).filename().string() + " (başqa kassanın nüsxəsi)");
  // Without the copies in "backups", the mirrors show whose they are.
  const std::string safety = fs::path(done["before"].get<std::string>()).filename().string();
  fs::remove(a_copy);
  fs::remove(a.bk.dir + "/" + safety);
  const std::vector<Rec> after = a.bk.list();
  EXPECT_EQ(names(after, true),
            (std::set<std::string>{ex + "/" + fs::path(a_copy).filename().string(), ex + "/" + safety}));
  EXPECT_EQ(names(after, false), std::set<std::string>{b_mirror});
}

// A PC cloned with its database: the copies made before the clone are both
// tills' own, those made after only their maker's.
TEST_F(TwoTills, ACloneSharesTheCopiesBeforeItAndNotAfter) {
  const std::string before = a.bk.make();
  Till c{"Till A", ex, clock};
  c.store.close_idle();
  {
    const DataStore::WriterOutsideTx lk(a.store);
    fs::copy_file(a.store.path, c.store.path, fs::copy_options::overwrite_existing);
  }
  const std::string mirrored = ex + "/" + fs::path(before).filename().string();
  EXPECT_EQ(names(c.bk.list(), true), std::set<std::string>{mirrored});
  clock = day_time(4) + 1;
  const std::string after_a = a.bk.make(), after_c = c.bk.make();
  EXPECT_EQ(fs::path(after_a).filename(), fs::path(after_c).filename());
  const std::string a_mirror = ex + "/" + fs::path(after_a).filename().string();
  const std::string c_mirror = ex + "/zelmoplus_20240504_120001_2_manual.db";
  EXPECT_EQ(names(a.bk.list(), false), std::set<std::string>{c_mirror});
  EXPECT_EQ(names(c.bk.list(), false), std::set<std::string>{});  // A's mirror bears C's own copy's name
  EXPECT_EQ(names(c.bk.list(), true), (std::set<std::string>{mirrored, after_c, c_mirror}));
  EXPECT_TRUE(fs::exists(a_mirror));
}

}  // namespace
}  // namespace zp
