// Copies where the disk has little room, on small real file systems: a copy
// that does not fit is not begun unless the days its pruning removes make
// the room, one under way stops at the till's reserve, and none leaves a
// temporary behind or a removed file open.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "maintenance/zp_backup.h"
#include "platform/files.h"
#include "store/upgrade.h"
#include "store/zp_store.h"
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

std::string no_room(const std::string& what, uint64_t need, uint64_t free) {
  return what + ": diskdə yer çatmır — " + mb_text(need) + " lazımdır, " + mb_text(free, false) + " boşdur";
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
  EXPECT_EQ(testing::error_text<BackupError>([&] { bk.restore(chosen, "Admin", true); }),
            no_room("Baza bərpa olunmadı", fs::file_size(chosen) + UPGRADE_RESERVE, free));
  EXPECT_EQ(store.meta("shop_name"), "Bizim");
  EXPECT_EQ(testing::durable_temps(disk.path()), 0u);
  EXPECT_EQ(deleted_open(), held);
  EXPECT_EQ(exits, 0);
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
  const uint64_t need = fs::file_size(store.path) + UPGRADE_RESERVE;
  disk.leave(fs::file_size(chosen) + UPGRADE_RESERVE + (2ull << 20));
  const uint64_t free = *platform::free_bytes(disk.path());
  EXPECT_EQ(testing::error_text<BackupError>([&] { bk.restore(chosen, "Admin", true); }),
            no_room("Baza bərpa olunmadı", need, free));
  EXPECT_EQ(store.meta("shop_name"), "Bizim");
  EXPECT_EQ(testing::durable_temps(disk.path()), 0u);
  EXPECT_EQ(deleted_open(), held);
  EXPECT_EQ(exits, 0);
}

// Names of the copies in `dir`, in order.
std::vector<std::string> copies_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Copies of three earlier days fill the disk: the day's copy takes the room
// of the days its pruning removes, oldest first and only as many as it
// needs, and only when it then fits; never the newest copy, nor another
// till's. Otherwise nothing goes and the copy is refused as before.
TEST(BackupRoom, CopiesThatFillTheDiskRotateBeforeTheyGiveUp) {
  constexpr std::time_t D1 = 1714820400, DAY = 86400;
  struct Case {
    const char* what;
    const char* keep;
    bool foreign_first;  // the oldest day's copy is another till's
    int64_t short_by;    // in copies (halves): the room lacking before any goes
    bool made;
    std::vector<int> gone_for_room;  // days (0-based) whose copies go before the copy
  } cases[] = {
      {"the oldest day goes", "3", false, 1, true, {0}},
      {"no more than needed", "2", false, 1, true, {0}},
      {"two days when one is not enough", "1", false, 3, true, {0, 1}},
      {"what may go is not enough", "3", false, 3, false, {}},
      {"the newest copy stays", "1", false, 5, false, {}},
      {"another till's copy stays", "3", true, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallFs disk(96ull << 20);
    ZP_NEED_SMALL_FS(disk);
    DataStore store{disk.file("zelmoplus.db")};
    fill_shop(store);
    std::time_t now = D1;
    Backup bk{store, [](int) {}, [&] { return now; }};
    std::vector<std::string> older;
    for (int d = 0; d < 3; ++d, now += DAY) older.push_back(fs::path(bk.make("auto")).filename().string());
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
    // What the Z's answer tells of the day's copy, before it is made.
    EXPECT_EQ(bk.due_copy_short(), c.made ? std::nullopt : std::optional(no_room("Nüsxə alınmadı", need, free)));
    std::string made, err;
    try {
      made = bk.make("manual");
    } catch (const BackupError& e) {
      err = e.what();
    }
    std::vector<std::string> logged, left = older;
    for (const Rec& r : store.db().query("SELECT what FROM log WHERE who = 'Ehtiyat nüsxə' ORDER BY id"))
      logged.push_back(r["what"].get<std::string>());
    std::vector<std::string> said;
    for (int d : c.gone_for_room) said.push_back("Yeni nüsxəyə yer üçün köhnə nüsxə silindi: " + older[d]);
    EXPECT_EQ(logged, said);
    if (!c.made) {
      EXPECT_EQ(err, no_room("Nüsxə alınmadı", need, free));
      EXPECT_EQ(copies_in(bk.dir), older);
      continue;
    }
    ASSERT_EQ(err, "");
    // The pruning after the copy takes the rest of the days it leaves out.
    const int64_t keep = std::max<int64_t>(1, std::stoi(c.keep));
    std::vector<std::string> want(older.end() - std::min<int64_t>(3, keep - 1), older.end());
    want.push_back(fs::path(made).filename().string());
    EXPECT_EQ(copies_in(bk.dir), want);
    EXPECT_EQ(store.meta("backup_err"), "");
  }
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
