// A power cut at any point of the 1C export: each sales file of the
// exchange folder is there whole or not at all, and every sale the database
// counts as handed over is in its whole file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "onec/zp_1c.h"
#include "platform/files.h"
#include "store/db_file.h"
#include "tests/powerloss/powerloss.h"
#include "tests/powerloss/fixture.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

class PowerLoss1C : public ::testing::Test {
 protected:
  TempDir dir{"zp-pl-1c"};
  const std::string data = dir.path().string(), folder = data + "/mubadile";
  powerloss::Recorder rec{data, {data, folder}};
  std::unique_ptr<DataStore> store;
  std::unique_ptr<OneCSync> sync;
  std::map<std::string, std::string> file_of;  // sale id -> the file that took it
  std::map<std::string, std::string> files;    // file name -> its whole content

  void SetUp() override {
    fs::create_directories(folder);
    rec.track_database(data + "/zelmoplus.db");
    store = std::make_unique<DataStore>(data + "/zelmoplus.db");
    sync = std::make_unique<OneCSync>(*store, [] {}, OneCClock{[] { return 1714558989.0; }, [] { return 0.0; }});
    store->set_meta("onec_enabled", "1");
    store->set_meta("onec_dir", folder);
    store->set_meta("onec_mode", "vexa");
  }

  // One export of what is unsent, noted: which file took which sale.
  void export_sales() {
    std::vector<std::string> ids;
    for (const Rec& s : store->unexported()) ids.push_back(s["id"].get<std::string>());
    const auto [ok, msg] = sync->export_sales();
    ASSERT_TRUE(ok) << msg;
    const std::string name = msg.substr(msg.find('(') + 1, msg.size() - msg.find('(') - 2);
    files[name] = platform::read_file(folder + "/" + name).value();
    for (const std::string& id : ids) file_of[id] = name;
  }

  // Three exports recorded on a disk that `refuse` describes, then each
  // cut and the start's clean-up: every sales file is whole (an empty
  // reservation of a name, left by a cut before its rename, is taken), and
  // every sale marked exported is in its file.
  void every_sale_marked_exported_is_in_a_whole_file(platform::FsCallHook refuse) {
    sell(*store, 1);
    sell(*store, 2);
    export_sales();  // the file already there
    rec.start(std::move(refuse));
    sell(*store, 3);
    sell(*store, 4);
    export_sales();
    sell(*store, 5);
    export_sales();
    rec.stop();
    ASSERT_EQ(files.size(), 3u);

    int marked = 0, reserved = 0;
    const platform::Leftovers leftovers{platform::TempName::marked,
                                        [](const std::string& n) { return n.rfind("invexp", 0) == 0; }, {}, true};
    rec.for_each_state([&](const powerloss::CrashState& s, const std::string& out) {
      for (const auto& e : fs::directory_iterator(out + "/mubadile")) reserved += e.file_size() == 0;
      platform::remove_leftover_temps(out + "/mubadile", leftovers);
      for (const auto& e : fs::directory_iterator(out + "/mubadile")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("invexp", 0) != 0 || e.path().extension() != ".xml") continue;
        EXPECT_EQ(platform::read_file(e.path().string()), files[name]) << name << " is cut; " << s.text;
      }
      if (!whole_db(out + "/zelmoplus.db", s.text)) return;
      Conn c = db_inspect(out + "/zelmoplus.db");
      for (const Rec& row : c.query("SELECT id FROM sales WHERE exported = 1")) {
        const std::string& name = file_of[row["id"].get<std::string>()];
        EXPECT_EQ(platform::read_file(out + "/mubadile/" + name), files[name])
            << "a sale marked exported is not in its whole file " << name << "; " << s.text;
        ++marked;
      }
    });
    EXPECT_GT(marked, 0);
    if (rec_reserves) {
      EXPECT_GT(reserved, 0) << "no cut left a reservation";
    }
  }
  bool rec_reserves = false;
};

TEST_F(PowerLoss1C, EverySaleMarkedExportedIsInAWholeFile) { every_sale_marked_exported_is_in_a_whole_file({}); }

// Without an exclusive rename or hard links (exFAT through FUSE, some
// network shares): the names are reserved by an exclusive create first.
TEST_F(PowerLoss1C, EverySaleMarkedExportedIsInAWholeFileWithoutAnExclusiveRename) {
  rec_reserves = true;
  every_sale_marked_exported_is_in_a_whole_file([](const platform::FsCall& c) {
    if (c.kind != platform::FsCall::rename) return 0;
    return c.way == platform::FsCall::flag ? EINVAL : c.way == platform::FsCall::link ? EPERM : 0;
  });
}

}  // namespace
}  // namespace zp::testing
