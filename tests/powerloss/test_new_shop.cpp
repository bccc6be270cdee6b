// A new shop's first files, written into folders made for them: the scale
// file (Documents/Zelmo Plus made then) and the first backup copy (backups/
// made then) survive every cut after the program recorded them, in the
// model where a folder's entry lasts only once its parent is synced.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "maintenance/zp_backup.h"
#include "platform/files.h"
#include "scale/zp_scale.h"
#include "store/db_file.h"
#include "tests/db_rows.h"
#include "tests/powerloss/fixture.h"
#include "tests/powerloss/powerloss.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

TEST(PowerLossNewShop, TheFirstScaleFileOutlivesAnyCutAfterItsLogLine) {
  TempDir dir{"zp-pl-new"};
  const std::string data = dir.path().string(), home = data + "/home", docs = home + "/Documents",
                    out = docs + "/Zelmo Plus";
  fs::create_directories(home);
  powerloss::Recorder rec(data, {data, home, docs, out});
  rec.track_database(data + "/zelmoplus.db");
  DataStore store(data + "/zelmoplus.db");
  Scale scale(store, data);
  insert_row(store, "products", Rec{{"unit_code", "u1"}, {"code", "1"}, {"name", "Alma"}, {"price", 2.5},
                                    {"weighted", 1}, {"active", 1}});
  rec.start();
  scale.save_file(out, "rongta");
  rec.stop();
  const auto made = platform::read_file(out + "/PLU.csv");
  ASSERT_TRUE(made);
  size_t logged = 0;
  rec.for_each_state([&](const powerloss::CrashState& s, const std::string& state) {
    Conn c = db_inspect(state + "/zelmoplus.db");
    if (c.scalar("SELECT COUNT(*) FROM log WHERE what = 'Tərəzi faylı: PLU.csv, 1 mal'").get<int64_t>() == 0) return;
    ++logged;
    EXPECT_EQ(platform::read_file(state + "/home/Documents/Zelmo Plus/PLU.csv"), made) << s.text;
  });
  EXPECT_GT(logged, 0u);
}

TEST(PowerLossNewShop, TheFirstCopyThatBackupLastNamesOutlivesAnyCut) {
  TempDir dir{"zp-pl-new"};
  const std::string data = dir.path().string();
  powerloss::Recorder rec(data, {data, data + "/backups"});
  rec.track_database(data + "/zelmoplus.db");
  DataStore store(data + "/zelmoplus.db");
  sell(store, 2);
  Backup bk(store);
  rec.start();
  const std::string name = fs::path(bk.make("auto")).filename().string();
  rec.stop();
  size_t stamped = 0;
  rec.for_each_state([&](const powerloss::CrashState& s, const std::string& state) {
    if (!whole_db(state + "/zelmoplus.db", s.text)) return;
    const Rec last = db_inspect(state + "/zelmoplus.db").scalar("SELECT value FROM meta WHERE key = 'backup_last'");
    if (last.is_null()) return;
    ++stamped;
    ASSERT_TRUE(fs::exists(state + "/backups/" + name)) << s.text;
    whole_db(state + "/backups/" + name, s.text);
  });
  EXPECT_GT(stamped, 0u);
}

}  // namespace
}  // namespace zp::testing
