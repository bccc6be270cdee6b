// Two tills, each its own process and database, exporting into one 1C
// folder in the same second, round after round: on a disk with the
// exclusive rename and on one without it or hard links.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "onec/zp_1c.h"
#include "platform/files.h"
#include "store/zp_store.h"
#include "tests/fs_fault.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

constexpr int ROUNDS = 100;

// One till's life in a child process: a sale, then wait for the go, then the
// export; each reported file name goes to `report` ("<sale id> <name>").
[[noreturn]] void till(const std::string& data, const std::string& folder, const std::string& shop, bool exclusive,
                       int ready, int go, const std::string& report) {
  int status = 0;
  try {
    std::optional<NoExclusiveRename> plain;
    if (!exclusive) plain.emplace();
    DataStore store(data + "/zelmoplus.db");
    store.set_meta("onec_enabled", "1");
    store.set_meta("onec_dir", folder);
    store.set_meta("onec_mode", "zelmoplus");
    store.set_meta("shop_name", shop);
    // Every export of both tills in one second.
    OneCSync sync(store, [] {}, OneCClock{[] { return 1714558989.0; }, [] { return 0.0; }});
    std::ofstream out(report);
    for (int r = 0; r < ROUNDS; ++r) {
      Rec s = {{"kind", "sale"}, {"shift_id", 1}, {"cashier", "Kassir"}, {"subtotal", 1.0}, {"discount", 0.0},
               {"total", 1.0},   {"cash", 1.0},   {"paid", 1.0}};
      const std::string id =
          store.save_sale(s, Rec::array({Rec{{"unit_code", "1001"}, {"code", "457"}, {"name", "Çörək"}, {"qty", 1.0},
                                             {"price", 1.0}, {"net", 1.0}}}))
              .first;
      char c = 'r';
      if (::write(ready, &c, 1) != 1 || ::read(go, &c, 1) != 1) _exit(3);
      const auto [ok, msg] = sync.export_sales();
      if (!ok) {
        out << "failed " << msg << "\n";
        continue;
      }
      out << id << " " << msg.substr(msg.find('(') + 1, msg.size() - msg.find('(') - 2) << "\n";
    }
    if (plain && plain->checked == 0) status = 4;  // the fallback was never taken
  } catch (const std::exception& e) {
    std::ofstream(report, std::ios::app) << "threw " << e.what() << "\n";
    status = 2;
  }
  _exit(status);
}

TEST(SharedExchangeFolder, TwoTillsExportingInTheSameSecondKeepEveryFile) {
  for (const bool exclusive : {true, false}) {
    TempDir dir{"zp-1c-shared"};
    const std::string folder = dir.file("mubadile");
    fs::create_directories(folder);
    struct Till {
      std::string shop, data, report;
      int ready[2], go[2];
      pid_t pid = -1;
    } tills[2] = {{"Till A", dir.file("a"), dir.file("a.txt"), {}, {}}, {"Till B", dir.file("b"), dir.file("b.txt"), {}, {}}};
    for (Till& t : tills) {
      fs::create_directories(t.data);
      ASSERT_EQ(::pipe(t.ready), 0);
      ASSERT_EQ(::pipe(t.go), 0);
      t.pid = ::fork();
      if (t.pid == 0) till(t.data, folder, t.shop, exclusive, t.ready[1], t.go[0], t.report);
    }
    // A barrier per round: both tills have their sale saved, then both go.
    for (int r = 0; r < ROUNDS; ++r) {
      char c;
      for (Till& t : tills) ASSERT_EQ(::read(t.ready[0], &c, 1), 1) << "round " << r;
      for (Till& t : tills) ASSERT_EQ(::write(t.go[1], "g", 1), 1);
    }
    for (Till& t : tills) {
      int st = -1;
      ::waitpid(t.pid, &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << t.shop << " " << st << ": "
                                                         << platform::read_file(t.report).value_or("");
      for (int fd : {t.ready[0], t.ready[1], t.go[0], t.go[1]}) ::close(fd);
    }

    // Each reported file is there, whole, of its till, with its sale alone.
    std::set<std::string> reported;
    for (const Till& t : tills) {
      std::istringstream in(platform::read_file(t.report).value_or(""));
      std::string id, name;
      int n = 0;
      while (in >> id >> name) {
        ++n;
        EXPECT_TRUE(reported.insert(name).second) << "two tills reported " << name << " (exclusive " << exclusive << ")";
        const std::string body = platform::read_file(folder + "/" + name).value_or("");
        EXPECT_NE(body.find("vuvov=\"" + t.shop + "\""), std::string::npos) << name << " is not " << t.shop << "'s";
        EXPECT_NE(body.find("id=\"" + id + "\""), std::string::npos) << name << " lacks " << t.shop << "'s sale";
        EXPECT_NE(body.find("</ZelmoPlus>"), std::string::npos) << name << " is cut";
      }
      EXPECT_EQ(n, ROUNDS) << t.shop << " (exclusive " << exclusive << ")";
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      ++files;
      EXPECT_TRUE(reported.count(e.path().filename().string())) << e.path();
    }
    EXPECT_EQ(files, 2u * ROUNDS) << "exclusive " << exclusive;
  }
}

}  // namespace
}  // namespace zp::testing
