// Power cuts through a rewrite of each scale file: every state a cut may
// leave holds the file of the last save or the new one, whole, and the
// action log names the new save only where its file is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/files.h"
#include "scale/digi_scale.h"
#include "scale/zp_scale.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "tests/db_rows.h"
#include "tests/powerloss/powerloss.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

void weighed(DataStore& store, const std::string& code, double price) {
  insert_row(store, "products", Rec{{"unit_code", "u" + code}, {"code", code}, {"name", "Mal " + code},
                                    {"price", price}, {"weighted", 1}, {"active", 1}});
}

TEST(PowerLossScale, EachCutLeavesTheLastFileOrTheNewOne) {
  struct Case {
    const char* file;
    const char* logged;  // the action log's entry for the new save; "" for none
    std::function<void(Scale&, const std::string& out, int round)> write;
  };
  const Case cases[] = {
      {"PLU.csv", "Tərəzi faylı: PLU.csv, 2 mal", [](Scale& s, const std::string& out, int) { s.save_file(out, "rongta"); }},
      {"sm99f25.dat", "Tərəzi faylı: sm99f25.dat, 2 mal",
       [](Scale& s, const std::string& out, int) { s.save_file(out, "digi"); }},
      {"Terezi_PLU.xlsx", "Tərəzi faylı: Terezi_PLU.xlsx, 2 mal",
       [](Scale& s, const std::string& out, int) { s.save_file(out, "file"); }},
      // The network upload's file; with no transfer program the run ends right after it.
      {"sm40f25.dat", "", [](Scale&, const std::string& out, int round) {
         Rec items = Rec::array({Rec{{"plu", 7}, {"name", "Alma"}, {"price_qepik", 250}}});
         if (round) items.push_back(Rec{{"plu", 8}, {"name", "Armud"}, {"price_qepik", 300}});
         digi::upload(items, "127.0.0.40", out + "/TWSWTCP.EXE", 40, {out + "/../hosts", out, std::chrono::seconds(5)});
       }},
  };
  for (const Case& c : cases) {
    TempDir dir{"zp-pl-scale"};
    const std::string db = dir.file("zelmoplus.db"), out = dir.file("out");
    fs::create_directories(out);
    platform::write_file_durable(dir.file("hosts"), "127.0.0.40 S0040\n");
    powerloss::Recorder rec(dir.path().string(), {dir.path().string(), out});
    rec.track_database(db);
    DataStore store(db);
    Scale scale(store, dir.path().string());
    weighed(store, "1", 2.5);
    c.write(scale, out, 0);
    const auto old = platform::read_file(out + "/" + c.file);
    ASSERT_TRUE(old) << c.file;
    weighed(store, "2", 3);
    rec.start();
    c.write(scale, out, 1);
    rec.stop();
    const auto fresh = platform::read_file(out + "/" + c.file);
    ASSERT_NE(fresh, old) << c.file;

    size_t olds = 0, news = 0;
    rec.for_each_state([&](const powerloss::CrashState& s, const std::string& state) {
      const auto got = platform::read_file(state + "/out/" + c.file);
      EXPECT_TRUE(got == old || got == fresh) << c.file << ": " << s.text;
      ++(got == fresh ? news : olds);
      if (!*c.logged) return;
      Conn conn = db_inspect(state + "/zelmoplus.db");
      if (conn.scalar("SELECT COUNT(*) FROM log WHERE what = ?", {c.logged}).get<int64_t>() > 0) {
        EXPECT_EQ(got, fresh) << c.file << ", logged: " << s.text;
      }
    });
    EXPECT_GT(olds, 0u) << c.file;
    EXPECT_GT(news, 0u) << c.file;
  }
}

}  // namespace
}  // namespace zp::testing
