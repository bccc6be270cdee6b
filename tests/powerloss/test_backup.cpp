// A power cut at any point of a backup, of the Z report's shift backup and
// of a restore: every copy is there whole or not at all, the copy that
// backup_last names is whole and opens with the program's key, rotation has
// deleted an older copy only once the new one is on the disk, and the
// database itself is the old whole file or the restored one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/text.h"
#include "maintenance/zp_backup.h"
#include "platform/files.h"
#include "store/db_file.h"
#include "tests/iofault/iofault_fixture.h"
#include "tests/powerloss/powerloss.h"
#include "tests/powerloss/fixture.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

std::time_t day_time(int day) {
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 4;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The copies' whole contents by name, as the live run left them.
using Copies = std::map<std::string, std::string>;

Copies copies_in(const std::string& folder) {
  Copies out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("zelmoplus_", 0) == 0 && e.path().extension() == ".db") out[n] = platform::read_file(e.path()).value();
  }
  return out;
}

// What every state must hold: in each copy folder every copy whole, and in
// the backups folder the copy of the time backup_last names, whole; the
// oldest copy (`rotated`) gone only with the new one there.
void check_copies(const powerloss::CrashState& s, const std::string& out, const Copies& known,
                  const std::vector<std::string>& folders, const std::string& rotated, const std::string& made) {
  for (const std::string& f : folders)
    for (const auto& [name, bytes] : copies_in(out + "/" + f)) {
      auto k = known.find(name);
      EXPECT_TRUE(k != known.end() && k->second == bytes) << f << "/" << name << " is not a whole copy; " << s.text;
    }
  if (!whole_db(out + "/zelmoplus.db", s.text)) return;
  const std::string last = db_inspect(out + "/zelmoplus.db").scalar("SELECT value FROM meta WHERE key = 'backup_last'").get<std::string>();
  const std::string stamp = "zelmoplus_" + replace_all(replace_all(replace_all(last, "-", ""), ":", ""), "T", "_") + "_";
  const Copies here = copies_in(out + "/backups");
  auto named = here.lower_bound(stamp);
  ASSERT_TRUE(named != here.end() && named->first.rfind(stamp, 0) == 0)
      << "no copy of backup_last " << last << "; " << s.text;
  whole_db(out + "/backups/" + named->first, s.text);
  EXPECT_TRUE(here.count(rotated) || here.count(made)) << "rotation went before the new copy; " << s.text;
}

class PowerLossBackup : public ::testing::Test {
 protected:
  TempDir dir{"zp-pl-bk"};
  const std::string data = dir.path().string();
  powerloss::Recorder rec{data, {data, data + "/backups", data + "/usb"}};
  std::unique_ptr<DataStore> store;
  std::atomic<std::time_t> clock{day_time(1)};
  std::atomic<int> exits{0};
  std::unique_ptr<Backup> bk;

  void SetUp() override {
    rec.track_database(data + "/zelmoplus.db");
    store = std::make_unique<DataStore>(data + "/zelmoplus.db");
    bk = std::make_unique<Backup>(*store, [this](int) { ++exits; }, [this] { return clock.load(); });
    store->set_meta("backup_extra_dir", data + "/usb");
    store->set_meta("backup_keep", "3");
    for (int d = 1; d <= 3; ++d) {
      clock = day_time(d);
      store->set_meta("shop_name", "Gün " + std::to_string(d));
      bk->make("auto");
    }
    clock = day_time(4);
  }
};

TEST_F(PowerLossBackup, TheCopyBackupLastNamesIsWholeAndRotationWaits) {
  Copies known = copies_in(data + "/backups");
  known.merge(copies_in(data + "/usb"));
  rec.start();
  const std::string made = fs::path(bk->make("manual")).filename().string();
  rec.stop();
  ASSERT_EQ(made, "zelmoplus_20240504_120000_manual.db");
  const std::string rotated = "zelmoplus_20240501_120000_auto.db";
  ASSERT_FALSE(fs::exists(data + "/backups/" + rotated));
  known.merge(copies_in(data + "/backups"));
  rec.for_each_state([&](const powerloss::CrashState& s, const std::string& out) {
    check_copies(s, out, known, {"backups", "usb"}, rotated, made);
  });
}

// The restore's safety copy and the copy put in place of the database.
TEST_F(PowerLossBackup, ARestoreLeavesTheOldOrTheRestoredDatabase) {
  store->set_meta("shop_name", "Canlı");
  Copies known = copies_in(data + "/backups");
  known.merge(copies_in(data + "/usb"));
  rec.start();
  const std::string safety = fs::path(bk->restore(bk->find("zelmoplus_20240503_120000_auto.db"))["before"].get<std::string>())
                                 .filename()
                                 .string();
  ASSERT_TRUE(wait_until([&] { return exits > 0; }));
  rec.stop();
  known.merge(copies_in(data + "/backups"));
  std::map<std::string, int> shops;
  rec.for_each_state([&](const powerloss::CrashState& s, const std::string& out) {
    check_copies(s, out, known, {"backups", "usb"}, "zelmoplus_20240501_120000_auto.db", safety);
    if (!whole_db(out + "/zelmoplus.db", s.text)) return;
    ++shops[db_inspect(out + "/zelmoplus.db").scalar("SELECT value FROM meta WHERE key = 'shop_name'").get<std::string>()];
  });
  EXPECT_EQ(shops.size(), 2u);
  EXPECT_GT(shops["Canlı"], 0);
  EXPECT_GT(shops["Gün 3"], 0);
}

// The Z report's shift copy, made by the running till after shift_close.
class PowerLossShiftBackup : public IoFaultTill {
 protected:
  std::unique_ptr<powerloss::Recorder> rec;
  void SetUp() override {
    IoFaultTill::SetUp();
    rec = std::make_unique<powerloss::Recorder>(data, std::vector<std::string>{data, data + "/backups", data + "/usb"});
    rec->track_database(data + "/zelmoplus.db");
  }
};

TEST_F(PowerLossShiftBackup, TheShiftCopyBackupLastNamesIsWhole) {
  start();
  stock_shop();
  store->set_meta("backup_keep", "3");
  store->set_meta("backup_extra_dir", data + "/usb");
  store->set_meta("backup_last", "2024-05-03T12:00:00");
  fs::create_directories(data + "/backups");
  for (const char* day : {"20240501", "20240502", "20240503"})
    fs::copy_file(store->path, data + "/backups/zelmoplus_" + std::string(day) + "_120000_auto.db");
  const Rec sale = call("sell", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}}, {"pay", {{"cash", 5}}}});
  ASSERT_EQ(sale["ok"], true) << sale.dump();
  Copies known = copies_in(data + "/backups");
  rec->start();
  ASSERT_EQ(call("shift_close")["ok"], true);
  ASSERT_TRUE(wait_until([&] { return store->meta("backup_last") != "2024-05-03T12:00:00"; }));
  stop();  // the loop finishes the copy, its pruning and its mirror
  rec->stop();
  Copies after = copies_in(data + "/backups");
  const auto made = std::find_if(after.begin(), after.end(), [](const auto& c) {
    return c.first.size() > 8 && c.first.compare(c.first.size() - 8, 8, "shift.db") == 0;
  });
  ASSERT_NE(made, after.end());
  known.merge(after);
  rec->for_each_state([&](const powerloss::CrashState& s, const std::string& out) {
    check_copies(s, out, known, {"backups", "usb"}, "zelmoplus_20240501_120000_auto.db", made->first);
  });
}

}  // namespace
}  // namespace zp::testing
