// Copies day after day on a small real disk that holds fewer of them than
// the days kept, beside a copy of another till's, while the till sells; and
// a copy whose room is taken by another program while it is checked.
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "maintenance/zp_backup.h"
#include "platform/files.h"
#include "store/upgrade.h"
#include "core/timeutil.h"
#include "tests/db_rows.h"
#include "tests/fs_fault.h"
#include "tests/iofault/iofault_fixture.h"
#include "tests/iofault/small_fs.h"
#include "tests/maintenance/day_time.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

// The padding that gives the shop's file its size, in MB.
void pad(DataStore& store, int mb) {
  store.write([mb](Conn& c) {
    c.exec_script("CREATE TABLE pad(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(mb) + ") INSERT INTO pad SELECT randomblob(1048576) FROM n");
  });
}

class CopyRotation : public IoFaultTill {
 protected:
  std::unique_ptr<SmallFs> disk;
  std::atomic<std::time_t> now{day_time(1)};
  std::unique_ptr<Backup> bk;  // the copies' own, on the test's clock
  const Rec cart = {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}}, {"pay", {{"cash", 5}}}};

  void SetUp() override {
    disk = std::make_unique<SmallFs>(160ull << 20);
    ZP_NEED_SMALL_FS(*disk);
    data = disk->path().string();
    IoFaultTill::SetUp();
    start();
    app->bk_loop->stop();  // no copy of the program's own clock among the test's
    stock_shop();
    pad(*store, 4);
    bk = std::make_unique<Backup>(*store, [](int) {}, [this] { return now.load(); });
  }
  void TearDown() override {
    fv::on_read(nullptr);
    bk.reset();
    IoFaultTill::TearDown();
    disk.reset();
  }
  uint64_t free_now() const { return platform::free_bytes(data).value_or(0); }
  // A copy of another till's shop, in `into` ("backups" when empty) under a
  // name of day 1.
  std::string foreign_copy(std::string into = "") {
    TempDir elsewhere{"zp-rot-other"};
    DataStore other{elsewhere.file("zelmoplus.db")};
    pad(other, 4);
    Backup obk{other, [](int) {}, [] { return day_time(1, 1); }};
    const std::string name = fs::path(obk.make("auto")).filename().string();
    if (into.empty()) into = bk->dir;
    fs::create_directories(into);
    fs::copy_file(obk.dir + "/" + name, into + "/" + name);
    return name;
  }
  std::vector<std::string> copies(std::string in = "") const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(in.empty() ? bk->dir : in)) {
      const std::string n = e.path().filename().string();
      if (n.starts_with("zelmoplus_")) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  bool has(const std::string& name, const std::string& in = "") const {
    const std::vector<std::string> here = copies(in);
    return std::count(here.begin(), here.end(), name) > 0;
  }
};

struct Days {
  const char* keep;
  int a_day;  // copies a day
  int holds;  // copies the disk holds beside the reserve
};

class CopyRotationDays : public CopyRotation, public ::testing::WithParamInterface<Days> {};

// Each day's copies are made while the till sells; the newest earlier copy
// is there beside each new one, a day's earlier copies go before an earlier
// day's last (so three a day on a disk of five keep more than two days),
// and another till's copy stays.
TEST_P(CopyRotationDays, EachDaysCopyIsMadeOnADiskThatHoldsFewerThanTheDaysKept) {
  const Days c = GetParam();
  store->set_meta("backup_keep", c.keep);
  const std::string theirs = foreign_copy();
  const uint64_t copy = fs::file_size(store->path);
  disk->leave(UPGRADE_RESERVE + copy * (2 * c.holds + 1) / 2);
  std::vector<std::string> made;
  for (int day = 1; day <= 7; ++day)
    for (int i = 0; i < c.a_day; ++i) {
      SCOPED_TRACE("day " + std::to_string(day) + ", copy " + std::to_string(i + 1));
      now = day_time(day, 9 + 3 * i);
      const Rec sold = call("sell", cart);
      ASSERT_EQ(sold["ok"], true) << sold.dump();
      std::string path;
      ASSERT_NO_THROW(path = bk->make("manual"));
      made.push_back(fs::path(path).filename().string());
      EXPECT_EQ(store->meta("backup_err"), "");
      const std::vector<std::string> here = copies();
      EXPECT_TRUE(std::count(here.begin(), here.end(), theirs));
      std::vector<std::string> mine = here;
      std::erase(mine, theirs);
      // Never fewer than the new one and the one before it; of the days
      // before today, only their last copies.
      ASSERT_LE(mine.size(), made.size());
      EXPECT_EQ(mine.back(), made.back());
      if (made.size() > 1) {
        EXPECT_TRUE(std::count(mine.begin(), mine.end(), made[made.size() - 2]));
      }
      std::set<std::string> days;
      for (const std::string& n : mine) {
        EXPECT_TRUE(std::count(made.begin(), made.end(), n)) << n;
        days.insert(n.substr(10, 8));
      }
      // Once an earlier day's last copy went for room, no day's earlier
      // copy is left but today's (with 30 days kept, none went by day).
      const auto day_of = [](const std::string& n) { return n.substr(10, 8); };
      const std::string today = day_of(made.back());
      bool a_last_went = false, an_earlier_left = false;
      for (size_t k = 0; k + 1 < made.size(); ++k) {
        const bool last = day_of(made[k + 1]) != day_of(made[k]);
        const bool left = std::count(mine.begin(), mine.end(), made[k]) > 0;
        if (last && !left && day_of(made[k]) != today) a_last_went = true;
        if (!last && left && day_of(made[k]) != today) an_earlier_left = true;
      }
      if (std::string(c.keep) == "30") {
        EXPECT_FALSE(a_last_went && an_earlier_left);
      }
      if (c.a_day == 3 && c.holds == 5 && day >= 3 && i == 2 && std::string(c.keep) == "30") {
        EXPECT_GT(days.size(), 2u);
      }
      EXPECT_LE(mine.size(), static_cast<size_t>(c.holds));
      EXPECT_GE(free_now(), UPGRADE_RESERVE);
      EXPECT_EQ(durable_temps(data), 0u);
    }
  EXPECT_EQ(call("sell", cart)["ok"], true);
}

INSTANTIATE_TEST_SUITE_P(, CopyRotationDays,
                         ::testing::Values(Days{"3", 1, 2}, Days{"3", 1, 5}, Days{"3", 3, 2}, Days{"3", 3, 5},
                                           Days{"30", 1, 2}, Days{"30", 1, 5}, Days{"30", 3, 2}, Days{"30", 3, 5}),
                         [](const auto& info) {
                           return std::string("keep") + info.param.keep + "_" + std::to_string(info.param.a_day) +
                                  "aDay_holds" + std::to_string(info.param.holds);
                         });

// The extra folder on a stick of its own that holds two or five mirrors, or
// in a folder on the till's own small disk, beside another till's mirror:
// each day's mirror is made, and the mirror of the day before and the other
// till's stay.
struct Extra {
  const char* what;
  bool own_disk;
  int holds;  // mirrors the stick holds (copies the own disk holds, with those in "backups")
};

class MirrorRotationDays : public CopyRotation, public ::testing::WithParamInterface<Extra> {};

TEST_P(MirrorRotationDays, EachDaysMirrorIsMadeWhileTheFolderHoldsTwo) {
  const Extra c = GetParam();
  std::unique_ptr<SmallFs> stick;
  std::string ex = data + "/extra";
  if (!c.own_disk) {
    stick = std::make_unique<SmallFs>(96ull << 20);
    ZP_NEED_SMALL_FS(*stick);
    ex = stick->path().string() + "/usb";
  }
  const std::string theirs = foreign_copy(ex);
  store->set_meta("backup_extra_dir", ex);
  const uint64_t copy = fs::file_size(store->path);
  if (stick) stick->leave(copy * (2 * c.holds + 1) / 2);
  else disk->leave(UPGRADE_RESERVE + copy * (2 * c.holds + 1) / 2);
  std::vector<std::string> made;
  for (int day = 1; day <= 8; ++day) {
    SCOPED_TRACE("day " + std::to_string(day));
    now = day_time(day);
    ASSERT_EQ(call("sell", cart)["ok"], true);
    std::optional<std::string> mirrored;
    std::string failed;
    ASSERT_NO_THROW(made.push_back(fs::path(bk->make("auto", &mirrored, &failed)).filename().string()));
    EXPECT_EQ(failed, "");
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(fs::path(*mirrored).filename().string(), made.back());
    EXPECT_TRUE(has(theirs, ex));
    if (made.size() > 1) {
      EXPECT_TRUE(has(made[made.size() - 2], ex));
    }
    EXPECT_EQ(durable_temps(ex), 0u);
    if (!stick) {
      EXPECT_GE(free_now(), UPGRADE_RESERVE);
    }
  }
  EXPECT_EQ(store->meta("backup_extra_err"), "");
  EXPECT_EQ(call("sell", cart)["ok"], true);
}

INSTANTIATE_TEST_SUITE_P(, MirrorRotationDays,
                         ::testing::Values(Extra{"stick2", false, 2}, Extra{"stick5", false, 5},
                                           Extra{"ownDisk5", true, 5}),
                         [](const auto& info) { return std::string(info.param.what); });

// On a disk of two or three copies, copies named by a clock that was ahead
// or behind, and a restore's safety copy: what was made just before each
// new copy is there after it, whatever its name; the newest safety copy
// stays through the copies after it while older ones give room.
TEST_F(CopyRotation, TheCopyMadeBeforeStaysWhateverTheClockNamedIt) {
  struct Step {
    std::time_t at;
    const char* kind;
  };
  struct Case {
    const char* what;
    int holds;
    std::vector<Step> steps;
    int stays;  // the copy there after every later one; -1: each time the one made before
  };
  const std::time_t y2018 = day_time(1 - 6 * 365);
  const std::vector<Case> cases = {
      {"two copies 3 days ahead", 2,
       {{day_time(1), "auto"}, {day_time(4, 9), "manual"}, {day_time(4, 10), "manual"}, {day_time(2), "auto"},
        {day_time(3), "auto"}, {day_time(4), "auto"}, {day_time(5), "auto"}},
       -1},
      {"one copy 200 days ahead", 2,
       {{day_time(1), "auto"}, {day_time(201), "manual"}, {day_time(2), "auto"}, {day_time(3), "auto"},
        {day_time(4), "auto"}},
       -1},
      {"the clock gone back to 2018", 2,
       {{day_time(1), "auto"}, {day_time(2), "auto"}, {y2018, "auto"}, {y2018 + 86400, "auto"},
        {y2018 + 2 * 86400, "auto"}, {y2018 + 3 * 86400, "auto"}},
       -1},
      {"a restore's safety copy", 3,
       {{day_time(1), "auto"}, {day_time(2), "restore"}, {day_time(3), "auto"}, {day_time(4), "auto"},
        {day_time(5), "auto"}, {day_time(6), "auto"}},
       1},
  };
  const uint64_t copy = fs::file_size(store->path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(bk->dir);
    disk->free_space();
    disk->leave(UPGRADE_RESERVE + copy * (2 * c.holds + 1) / 2);
    std::vector<std::string> made;
    for (const Step& s : c.steps) {
      now = s.at;
      SCOPED_TRACE("copy " + std::to_string(made.size() + 1));
      ASSERT_NO_THROW(made.push_back(fs::path(bk->make(s.kind)).filename().string()));
      EXPECT_TRUE(has(made.back()));
      if (c.stays >= 0 && static_cast<int>(made.size()) > c.stays) {
        EXPECT_TRUE(has(made[c.stays]));
      } else if (c.stays < 0 && made.size() > 1) {
        EXPECT_TRUE(has(made[made.size() - 2]));
      }
      EXPECT_EQ(bk->latest(), bk->dir + "/" + made.back());
    }
  }
}

// A damaged page in the live file while the copies' room is short: the
// fault stands without the file read whole again under the writer lock,
// so a sale never waits for such a read; nothing goes for the copy.
TEST_F(CopyRotation, ADamagedLiveFileIsConfirmedWithoutHoldingTheSales) {
  if (!DB_ENCRYPTED) GTEST_SKIP() << "a plain file has no page codes";
  const uint64_t copy = fs::file_size(store->path);
  const std::string first = fs::path(bk->make("manual")).filename().string();
  now = day_time(2);
  const std::string second = fs::path(bk->make("manual")).filename().string();
  disk->leave(UPGRADE_RESERVE + copy / 2);
  zero_page(store->path, static_cast<int64_t>(copy / 4096) - 8);
  const std::thread::id maker = std::this_thread::get_id();
  std::atomic<int> reads{0}, held{0};
  fv::on_read([&](const std::string& file) {
    if (file != store->path || std::this_thread::get_id() != maker) return;
    ++reads;
    // Whether a seller could take the writer lock now.
    auto& lock = const_cast<RecursiveMutex&>(store->writer_lock());
    const bool free = std::async(std::launch::async, [&] {
                        if (!lock.try_lock()) return false;
                        lock.unlock();
                        return true;
                      }).get();
    if (!free) ++held;
  });
  now = day_time(3);
  const std::string name = "zelmoplus_" + local_time_text(now, "%Y%m%d_%H%M%S") + "_manual.db";
  const std::string why = error_text<BackupError>([&] { bk->make("manual"); });
  fv::on_read(nullptr);
  EXPECT_EQ(why, "Nüsxə zədəlidir: " + name + " saxlanmadı, köhnə nüsxələr yerindədir");
  EXPECT_GT(reads.load(), static_cast<int>(copy / 4096 / 2));
  EXPECT_LT(held.load(), 64) << "of " << reads.load() << " reads";
  EXPECT_EQ(copies(), (std::vector<std::string>{first, second}));
}

// Another program takes the disk under the reserve while the new copy is
// checked: the copy stops and gives its room back, says why, and the till
// sells; with the disk freed the next copy is made.
TEST_F(CopyRotation, ADiskTakenUnderTheReserveWhileTheCopyIsCheckedStopsIt) {
  const uint64_t copy = fs::file_size(store->path);
  const size_t held = deleted_open();
  const std::string before = bk->make("manual");
  std::atomic<bool> taken{false};
  fv::on_read([&](const std::string& file) {
    // The first read of a file in "backups" that is not a named copy: the
    // new copy's checks.
    if (fs::path(file).parent_path() != bk->dir || fs::path(file).filename() == fs::path(before).filename()) return;
    if (!taken.exchange(true)) disk->leave(UPGRADE_RESERVE - copy / 2);
  });
  now = day_time(2);
  const std::string why = error_text<BackupError>([&] { bk->make("manual"); });
  fv::on_read(nullptr);
  EXPECT_TRUE(taken);
  const NoRoomError short_of(fs::file_size(store->path) + UPGRADE_RESERVE, free_now());
  EXPECT_EQ(why, "Nüsxə alınmadı: " + no_room_text(short_of));
  EXPECT_EQ(store->meta("backup_err"), why);
  EXPECT_EQ(copies(), std::vector<std::string>{fs::path(before).filename().string()});
  EXPECT_GE(free_now(), UPGRADE_RESERVE);
  EXPECT_EQ(durable_temps(data), 0u);
  EXPECT_EQ(deleted_open(), held);
  EXPECT_EQ(call("sell", cart)["ok"], true);
  disk->free_space();
  EXPECT_NO_THROW(bk->make("manual"));
  EXPECT_EQ(store->meta("backup_err"), "");
  expect_sound("after the stopped copy");
}

// A short dip under the reserve while the new copy is checked, after an
// old copy went for its room: the copy fails for room and names what went,
// never as damaged, though the room is back when the checks end.
TEST_F(CopyRotation, ADipUnderTheReserveDuringTheCheckIsNoDamage) {
  // Rows enough for the structure's check to be watched as it goes.
  store->write([](Conn& c) {
    c.exec_script("CREATE TABLE cells(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                  "300000) INSERT INTO cells SELECT i FROM n");
  });
  const uint64_t copy = fs::file_size(store->path);
  const std::string first = fs::path(bk->make("manual")).filename().string();
  now = day_time(2);
  const std::string second = fs::path(bk->make("manual")).filename().string();
  disk->leave(UPGRADE_RESERVE + copy / 2);
  std::atomic<bool> taken{false}, back{false};
  std::atomic<uint64_t> reads{0};
  // The two checks read each page once; the room comes back just before
  // they end, with the structure's check under way throughout.
  const uint64_t back_at = copy / 4096 * 2 * 95 / 100;
  fv::on_read([&](const std::string& file) {
    const std::string n = fs::path(file).filename().string();
    if (fs::path(file).parent_path() != bk->dir || n == first || n == second || back) return;
    if (!taken.exchange(true)) disk->leave(UPGRADE_RESERVE - copy / 2);
    // The checks slowed while the disk is short, so the watch meets it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (++reads >= back_at && !back.exchange(true)) disk->leave(UPGRADE_RESERVE + 2 * copy);
  });
  now = day_time(3);
  std::string why;
  try {
    bk->make("manual");
  } catch (const BackupError& e) {
    why = e.what();
  }
  fv::on_read(nullptr);
  EXPECT_TRUE(taken);
  EXPECT_EQ(why.find("zədəli"), std::string::npos) << why;
  if (!why.empty()) {
    EXPECT_TRUE(why.starts_with("Nüsxə alınmadı: diskdə yer çatmır — ")) << why;
    EXPECT_TRUE(why.ends_with("; yer üçün köhnə nüsxə silindi: " + first)) << why;
    EXPECT_EQ(copies(), std::vector<std::string>{second});
  }
  EXPECT_EQ(durable_temps(data), 0u);
  EXPECT_EQ(call("sell", cart)["ok"], true);
}

}  // namespace
}  // namespace zp::testing
