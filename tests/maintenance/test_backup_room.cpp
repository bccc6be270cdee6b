// Copies where the disk has little room, on small real file systems: a copy
// that does not fit is not begun unless the days its pruning removes make
// the room, one under way stops at the till's reserve, and none leaves a
// temporary behind or a removed file open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>

#include "core/timeutil.h"
#include "maintenance/zp_backup.h"
#include "platform/files.h"
#include "store/upgrade.h"
#include "store/zp_store.h"
#include "tests/db_rows.h"
#include "tests/fs_fault.h"
#include "tests/iofault/small_fs.h"
#include "tests/testutil.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using testing::deleted_open;
using testing::SmallFs;
using testing::TempDir;

// A shop's database of some 6 MB at `path`.
void fill_shop(DataStore& store) {
  store.write([](Conn& c) {
    c.exec_script(
        "CREATE TABLE pad(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6) "
        "INSERT INTO pad SELECT randomblob(1048576) FROM n");
  });
}

// A shop of some 6 MB on a small disk with this till's copies of three
// days, made on the copies' own clock.
struct ThreeDays {
  SmallFs disk{96ull << 20};
  std::optional<DataStore> store;
  std::time_t now = 1714820400;
  std::optional<Backup> bk;
  std::vector<std::string> older;
  void make() {
    store.emplace(disk.file("zelmoplus.db"));
    fill_shop(*store);
    bk.emplace(*store, [](int) {}, [this] { return now; });
    for (int d = 0; d < 3; ++d, now += 86400) older.push_back(fs::path(bk->make("auto")).filename().string());
  }
  auto parts() { return std::tie(disk, *store, now, *bk, older); }
};

std::string no_room(const std::string& what, uint64_t need, uint64_t free) {
  return what + ": diskdə yer çatmır — " + mb_text(need) + " lazımdır, " + mb_text(free, false) + " boşdur";
}

// A restore refused for room, `why`, goes through once the room it names
// is free.
void expect_goes_through_once_freed(SmallFs& disk, const std::string& why, const std::function<Rec()>& restore) {
  unsigned long long need = 0, free = 0;
  ASSERT_EQ(std::sscanf(why.c_str(), "Baza bərpa olunmadı: diskdə yer çatmır — %llu MB lazımdır, %llu MB boşdur",
                        &need, &free),
            2)
      << why;
  disk.leave(need << 20);
  Rec r;
  ASSERT_NO_THROW(r = restore());
  EXPECT_EQ(r["ok"], true) << r.dump();
}

// The extra folder on a disk of its own (a USB stick) with less room than
// the copy: the copy is made, its mirror is not begun and says why; the
// stick keeps no reserve of the till's.
TEST(BackupRoom, AMirrorThatDoesNotFitTheOtherDiskIsNotBegun) {
  SmallFs stick(8ull << 20);
  ZP_NEED_SMALL_FS(stick);
  TempDir dir{"zp-bk-room"};
  DataStore store{dir.file("zelmoplus.db")};
  fill_shop(store);
  Backup bk{store, [](int) {}, [] { return std::time_t{1714820400}; }};
  stick.leave(2ull << 20);
  store.set_meta("backup_extra_dir", stick.path().string());
  const size_t held = deleted_open();
  std::optional<std::string> mirrored;
  const std::string copy = bk.make("manual", &mirrored);
  EXPECT_FALSE(mirrored);
  const std::string err = store.meta("backup_extra_err");
  EXPECT_EQ(err.substr(err.find(": ") + 2),
            no_room("Nüsxə əlavə qovluğa yazılmadı", fs::file_size(copy), *platform::free_bytes(stick.path())));
  EXPECT_EQ(testing::durable_temps(stick.path()), 0u);
  EXPECT_EQ(deleted_open(), held);
  stick.free_space();
  EXPECT_TRUE(bk.copy_extra(copy));
}

// The restore's copy beside the database, and its safety copy, each need
// the copy's room and the reserve: without it the restore is refused with
// the room named, the database as it was.
TEST(BackupRoom, ARestoreWithoutRoomForItsCopiesIsRefused) {
  TempDir elsewhere{"zp-bk-room-src"};
  std::string chosen;
  {
    DataStore other{elsewhere.file("zelmoplus.db")};
    fill_shop(other);
    Backup obk{other, [](int) {}, [] { return std::time_t{1714820400}; }};
    chosen = obk.make("manual");
  }
  SmallFs disk(64ull << 20);
  ZP_NEED_SMALL_FS(disk);
  DataStore store{disk.file("zelmoplus.db")};
  store.set_meta("shop_name", "Bizim");
  int exits = 0;
  Backup bk{store, [&](int) { ++exits; }, [] { return std::time_t{1714820400}; }};
  const size_t held = deleted_open();
  disk.leave(20ull << 20);
  const uint64_t free = *platform::free_bytes(disk.path());
  const uint64_t need = fs::file_size(chosen) + fs::file_size(store.path) + UPGRADE_RESERVE;
  const std::string why = testing::error_text<BackupError>([&] { bk.restore(chosen, "Admin", true); });
  EXPECT_EQ(why, no_room("Baza bərpa olunmadı", need, free));
  EXPECT_EQ(store.meta("shop_name"), "Bizim");
  EXPECT_EQ(testing::durable_temps(disk.path()), 0u);
  EXPECT_EQ(deleted_open(), held);
  EXPECT_EQ(exits, 0);
  expect_goes_through_once_freed(disk, why, [&] { return bk.restore(chosen, "Admin", true); });
}

// Room for the restore's copy beside the database but not then for its
// safety copy: refused as the restore's, with the room free once the copy
// beside the database is gone again, the database as it was.
TEST(BackupRoom, ARestoreWhoseSafetyCopyDoesNotFitSaysTheDatabaseWasNotRestored) {
  TempDir elsewhere{"zp-bk-room-src"};
  std::string chosen;
  {
    DataStore other{elsewhere.file("zelmoplus.db")};
    fill_shop(other);
    Backup obk{other, [](int) {}, [] { return std::time_t{1714820400}; }};
    chosen = obk.make("manual");
  }
  SmallFs disk(96ull << 20);
  ZP_NEED_SMALL_FS(disk);
  DataStore store{disk.file("zelmoplus.db")};
  fill_shop(store);
  store.set_meta("shop_name", "Bizim");
  int exits = 0;
  Backup bk{store, [&](int) { ++exits; }, [] { return std::time_t{1714820400}; }};
  const size_t held = deleted_open();
  const uint64_t need = fs::file_size(chosen) + fs::file_size(store.path) + UPGRADE_RESERVE;
  disk.leave(fs::file_size(chosen) + UPGRADE_RESERVE + (2ull << 20));
  const uint64_t free = *platform::free_bytes(disk.path());
  const std::string why = testing::error_text<BackupError>([&] { bk.restore(chosen, "Admin", true); });
  EXPECT_EQ(why, no_room("Baza bərpa olunmadı", need, free));
  EXPECT_EQ(store.meta("shop_name"), "Bizim");
  EXPECT_EQ(testing::durable_temps(disk.path()), 0u);
  EXPECT_EQ(deleted_open(), held);
  EXPECT_EQ(exits, 0);
  expect_goes_through_once_freed(disk, why, [&] { return bk.restore(chosen, "Admin", true); });
}

// A restore at the rotation's steady state (the free room between the
// reserve and the reserve and a copy, three of this till's copies there),
// the live database sound or damaged: it takes the room of this till's
// older copies but the chosen one, and where even they are not enough its
// refusal names the whole room, so freeing what it names lets it through.
TEST(BackupRoom, ARestoreAtTheRotationsSteadyStateTakesTheRoomOfOlderCopies) {
  constexpr std::time_t D1 = 1714820400, DAY = 86400;
  for (const int holds : {3, 4}) {
    for (const bool damaged : {false, true}) {
      SCOPED_TRACE(std::to_string(holds) + " copies, " + (damaged ? "damaged" : "sound"));
      SmallFs disk(96ull << 20);
      ZP_NEED_SMALL_FS(disk);
      DataStore store{disk.file("zelmoplus.db")};
      fill_shop(store);
      std::time_t now = D1;
      int exits = 0;
      Backup bk{store, [&](int) { ++exits; }, [&] { return now; }};
      const uint64_t copy = fs::file_size(store.path);
      disk.leave(UPGRADE_RESERVE + copy * (2 * holds + 1) / 2);
      std::vector<std::string> made;
      for (int d = 0; d < 6; ++d, now += DAY) made.push_back(bk.make("auto"));
      const std::string chosen = made[made.size() - 2];
      ASSERT_TRUE(fs::exists(chosen));
      if (damaged) testing::zero_page(store.path, static_cast<int64_t>(copy / 4096) - 8);
      Rec r;
      bool refused = false;
      try {
        r = bk.restore(chosen, "Admin", true);
      } catch (const BackupError& e) {
        refused = true;
        const std::string why = e.what();
        const size_t more = why.find("daha ");
        ASSERT_NE(more, std::string::npos) << why;
        ASSERT_TRUE(why.ends_with(" MB boşaldın")) << why;
        disk.leave(*platform::free_bytes(disk.path()) + (std::stoull(why.substr(more + 5)) << 20));
        ASSERT_NO_THROW(r = bk.restore(chosen, "Admin", true));
      }
      // Four copies: the one older than the chosen one and the free room
      // are enough; three: the refusal names the rest.
      EXPECT_EQ(refused, holds == 3);
      EXPECT_EQ(r["ok"], true) << r.dump();
      EXPECT_TRUE(fs::exists(r["before"].get<std::string>()));
      EXPECT_EQ(testing::durable_temps(disk.path()), 0u);
    }
  }
}

// Names of the copies in `dir`, in order.
std::vector<std::string> copies_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Copies of three earlier days fill the disk: the day's copy takes the room
// of this till's older copies, oldest first, whatever the days kept, and
// only as many as it needs, and only when it then fits; never the newest
// copy, nor another till's. Otherwise nothing goes and the refusal says how
// much more to free.
TEST(BackupRoom, CopiesThatFillTheDiskRotateBeforeTheyGiveUp) {
  constexpr std::time_t D1 = 1714820400;
  struct Case {
    const char* what;
    const char* keep;
    bool foreign_first;  // the oldest day's copy is another till's
    int64_t short_by;    // in copies (halves): the room lacking before any goes
    bool made;
    std::vector<int> gone_for_room;  // days (0-based) whose copies go before the copy
    std::vector<int> left;           // days whose copies are there afterwards
  } cases[] = {
      {"the oldest copy goes", "3", false, 1, true, {0}, {1, 2}},
      {"whatever the days kept", "30", false, 1, true, {0}, {1, 2}},
      {"the pruning after it still keeps its days", "2", false, 1, true, {0}, {2}},
      {"two when one is not enough", "30", false, 3, true, {0, 1}, {2}},
      {"the newest copy stays, even when that is not room", "30", false, 5, false, {}, {0, 1, 2}},
      {"another till's copy stays, and is not pruned", "3", true, 1, true, {1}, {0, 2}},
      {"another till's copy is no room", "30", true, 3, false, {}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreeDays shop;
    ZP_NEED_SMALL_FS(shop.disk);
    shop.make();
    auto [disk, store, now, bk, older] = shop.parts();
    if (c.foreign_first) {
      TempDir elsewhere{"zp-bk-room-other"};
      DataStore other{elsewhere.file("zelmoplus.db")};
      fill_shop(other);
      std::time_t then = D1;
      Backup obk{other, [](int) {}, [&] { return then; }};
      fs::remove(bk.dir + "/" + older[0]);
      fs::copy_file(obk.make("auto"), bk.dir + "/" + older[0]);
    }
    store.set_meta("backup_keep", c.keep);
    const uint64_t copy = fs::file_size(bk.dir + "/" + older[0]);
    const uint64_t need = fs::file_size(store.path) + UPGRADE_RESERVE;
    disk.leave(need - c.short_by * copy / 2);
    const uint64_t free = *platform::free_bytes(disk.path());
    // What this till's copies but the newest hold.
    uint64_t old = fs::file_size(bk.dir + "/" + older[1]);
    if (!c.foreign_first) old += copy;
    const std::string refused = no_room("Nüsxə alınmadı", need, free) + "; köhnə nüsxələr silinsə də çatmır, daha " +
                                mb_text(need - free - old) + " boşaldın";
    // What the Z's answer tells of the day's copy, before it is made.
    EXPECT_EQ(bk.due_copy_short(), c.made ? std::nullopt : std::optional(refused));
    std::string made, err;
    try {
      made = bk.make("manual");
    } catch (const BackupError& e) {
      err = e.what();
    }
    std::vector<std::string> logged, left;
    for (const Rec& r : store.db().query("SELECT what FROM log WHERE who = 'Ehtiyat nüsxə' ORDER BY id"))
      logged.push_back(r["what"].get<std::string>());
    std::vector<std::string> said;
    for (int d : c.gone_for_room) said.push_back("Yeni nüsxəyə yer üçün köhnə nüsxə silindi: " + older[d]);
    EXPECT_EQ(logged, said);
    for (int d : c.left) left.push_back(older[d]);
    if (!c.made) {
      EXPECT_EQ(err, refused);
      EXPECT_EQ(store.meta("backup_err"), refused);
      EXPECT_EQ(copies_in(bk.dir), left);
      continue;
    }
    ASSERT_EQ(err, "");
    left.push_back(fs::path(made).filename().string());
    EXPECT_EQ(copies_in(bk.dir), left);
    EXPECT_EQ(store.meta("backup_err"), "");
  }
}

// Three copies and the disk short of half a copy: a damaged database
// removes none of them for a copy that is then refused; an I/O error as
// the new copy is synced, after one went, names it, and no text says that
// the old copies are all in place.
TEST(BackupRoom, OldCopiesGoForRoomOnlyForACopyThatWillBeWhole) {
  for (const bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "a damaged database" : "an I/O error at the copy's sync");
    ThreeDays shop;
    ZP_NEED_SMALL_FS(shop.disk);
    shop.make();
    auto [disk, store, now, bk, older] = shop.parts();
    const uint64_t copy = fs::file_size(bk.dir + "/" + older[0]);
    disk.leave(fs::file_size(store.path) + UPGRADE_RESERVE - copy / 2);
    const std::string name = "zelmoplus_" + local_time_text(now, "%Y%m%d_%H%M%S") + "_manual.db";
    std::string err;
    std::vector<std::string> left = older, said;
    if (damaged) {
      testing::zero_page(store.path, 40);
      err = testing::error_text<BackupError>([&] { bk.make("manual"); });
      EXPECT_EQ(err, "Nüsxə zədəlidir: " + name + " saxlanmadı, köhnə nüsxələr yerindədir");
    } else {
      testing::FsFault eio(
          [&](const platform::FsCall& c, size_t) {
            return c.kind == platform::FsCall::sync && fs::path(c.path).parent_path() == bk.dir;
          },
          EIO);
      err = testing::error_text<BackupError>([&] { bk.make("manual"); });
      EXPECT_EQ(err, "Nüsxə alınmadı — " + zp_backup::fs_text(std::system_error(EIO, std::generic_category())) + ": " +
                         bk.dir + "; yer üçün köhnə nüsxə silindi: " + older[0]);
      left.erase(left.begin());
      said.push_back("Yeni nüsxəyə yer üçün köhnə nüsxə silindi: " + older[0]);
    }
    EXPECT_EQ(store.meta("backup_err"), err);
    EXPECT_EQ(copies_in(bk.dir), left);
    std::vector<std::string> logged;
    for (const Rec& r : store.db().query("SELECT what FROM log WHERE who = 'Ehtiyat nüsxə' ORDER BY id"))
      logged.push_back(r["what"].get<std::string>());
    EXPECT_EQ(logged, said);
    EXPECT_EQ(testing::durable_temps(disk.path()), 0u);
  }
}

// The oldest copy held open by another program: its removal gives no room
// yet, so it counts for nothing; the next goes only while what is left can
// still make the room, else it stays and the refusal says how much more
// to free, naming the one that went.
TEST(BackupRoom, ACopyHeldOpenElsewhereIsNoRoom) {
  ThreeDays shop;
  ZP_NEED_SMALL_FS(shop.disk);
  shop.make();
  auto [disk, store, now, bk, older] = shop.parts();
  const uint64_t copy = fs::file_size(bk.dir + "/" + older[0]);
  std::optional<std::ifstream> held(std::in_place, bk.dir + "/" + older[0], std::ios::binary);
  ASSERT_TRUE(*held);
  const uint64_t need = fs::file_size(store.path) + UPGRADE_RESERVE;
  disk.leave(need - copy * 3 / 2);
  const std::string err = testing::error_text<BackupError>([&] { bk.make("manual"); });
  const uint64_t free = *platform::free_bytes(disk.path());
  const uint64_t left = fs::file_size(bk.dir + "/" + older[1]);
  EXPECT_EQ(err, no_room("Nüsxə alınmadı", need, free) + "; köhnə nüsxələr silinsə də çatmır, daha " +
                     mb_text(need - free - left) + " boşaldın; yer üçün köhnə nüsxə silindi: " + older[0]);
  EXPECT_EQ(copies_in(bk.dir), (std::vector<std::string>{older[1], older[2]}));
  held.reset();
  EXPECT_NO_THROW(bk.make("manual"));
}

// A copy under way stops as soon as the room falls under the reserve
// (another program writing), naming the room free once its part is gone;
// above the reserve it goes on.
TEST(BackupRoom, ACopyUnderWayStopsAtTheReserve) {
  SmallFs disk(48ull << 20);
  ZP_NEED_SMALL_FS(disk);
  const zp_backup::CopyRoom room(disk.path().string(), 4ull << 20, disk.file("zelmoplus.db"));
  EXPECT_EQ(room.reserve, UPGRADE_RESERVE);
  platform::DurableTemp part(disk.file("copy.db"));
  part.write(std::string(1 << 20, 'c'));
  const std::function<void()> between = room.watch(part);
  disk.leave(33ull << 20);
  EXPECT_NO_THROW(between());
  disk.leave(20ull << 20);
  try {
    between();
    ADD_FAILURE() << "went on under the reserve";
  } catch (const zp_backup::NoRoomError& e) {
    EXPECT_EQ(zp_backup::failed_in("Nüsxə alınmadı", e, disk.path().string()),
              no_room("Nüsxə alınmadı", (4ull << 20) + UPGRADE_RESERVE, 21ull << 20));
  }
  EXPECT_TRUE(room.short_now());
  disk.free_space();
  EXPECT_FALSE(room.short_now());
}

}  // namespace
}  // namespace zp
