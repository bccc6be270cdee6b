// Copies day after day on a small real disk that holds fewer of them than
// the days kept, beside a copy of another till's, while the till sells; and
// a copy whose room is taken by another program while it is checked.
#include <atomic>
#include <set>

#include "maintenance/zp_backup.h"
#include "platform/files.h"
#include "store/upgrade.h"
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
  // A copy of another till's shop, in "backups" under a name of day 1.
  std::string foreign_copy() {
    TempDir elsewhere{"zp-rot-other"};
    DataStore other{elsewhere.file("zelmoplus.db")};
    pad(other, 4);
    Backup obk{other, [](int) {}, [] { return day_time(1, 1); }};
    const std::string name = fs::path(obk.make("auto")).filename().string();
    fs::create_directories(bk->dir);
    fs::copy_file(obk.dir + "/" + name, bk->dir + "/" + name);
    return name;
  }
  std::vector<std::string> copies() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bk->dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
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

}  // namespace
}  // namespace zp::testing
