// Sales files for 1C: both modes, name clashes, write and mark failures,
// and sales saved while exports run.
#include "tests/onec/exchange_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "core/timeutil.h"
#include "platform/durable.h"
#include "platform/machine_id.h"
#include "tests/fs_fault.h"

namespace zp::testing {
namespace {

class ExportTest : public ExchangeTest {
 protected:
  // What follows the mode's prefix in a sales file's name: the time and this
  // PC's mark.
  std::string ts() {
    return local_time_text(static_cast<std::time_t>(wall.load()), "%Y%m%d%H%M%S") + "_" + platform::machine_mark();
  }
  std::string read_back(const fs::path& file) {
    int st = -1;
    std::string out = run("/usr/bin/python3 " + sh_quote(std::string(ZP_SOURCE_DIR) + "/tests/onec/read_sales.py") +
                              " " + sh_quote(file.string()) + " 2>&1",
                          &st);
    EXPECT_EQ(st, 0) << out;
    return out;
  }
  int64_t unexported() { return q("SELECT COUNT(*) FROM sales WHERE exported = 0"); }
};

TEST_F(ExportTest, NothingToSendOrNoFolder) {
  EXPECT_EQ(sync.export_sales(), Outcome(true, "Göndəriləcək satış yoxdur"));
  sell(1);
  store.set_meta("onec_enabled", "0");
  EXPECT_EQ(sync.export_sales(), Outcome(false, "Mübadilə qovluğu seçilməyib və ya tapılmır"));
  switch_on("vexa");
  fs::remove_all(folder);
  EXPECT_EQ(sync.export_sales(), Outcome(false, "Mübadilə qovluğu seçilməyib və ya tapılmır"));
  EXPECT_EQ(unexported(), 1);
  EXPECT_EQ(store.meta("onec_last_export"), "");
  EXPECT_EQ(q("SELECT COUNT(*) FROM log"), 0);
  EXPECT_EQ(changes, 0);
}

TEST_F(ExportTest, VexaFileReadsBackAgainstTheDatabase) {
  const std::string a = sell(3, {{"paid", 5}, {"change", 2}},
                             Rec::array({Rec{{"unit_code", "1001"}, {"qty", 2.0}, {"price", 1.5}, {"net", 3.0}}}));
  sell(9, {{"kind", "refund"}, {"parent_id", a}, {"cash", 0}, {"card", 9}, {"customer_code", "C1"}},
       Rec::array({Rec{{"unit_code", "1002"}, {"qty", 0.5}, {"price", 20.0}, {"net", 9.0}}}));
  const std::string name = "invexp" + ts() + ".xml";
  EXPECT_EQ(sync.export_sales(), Outcome(true, "2 çek 1C-yə ötürüldü (" + name + ")"));
  EXPECT_EQ(read_back(folder / name),
            "CHEK 1 1 0\n ROW 1001 2 1.5 0\n PAY 3 5 2 0\n"
            "CHEK 2 2 C1\n ROW 1002 0.5 20 10\n PAY 9 0 0 -9\n");
  const std::string body = read(folder / name);
  EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos) << "one line, no line end";
  EXPECT_EQ(unexported(), 0);
  const std::string at = local_time_text(static_cast<std::time_t>(wall.load()), "%Y-%m-%dT%H:%M:%S");
  EXPECT_EQ(store.meta("onec_last_export"), at);
  EXPECT_EQ(store.meta("onec_last_ok"), at);
  EXPECT_EQ(sqlcipher("SELECT who, what FROM log;"), "1C|2 çek 1C-yə ötürüldü (" + name + ")\n");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(sync.export_sales(), Outcome(true, "Göndəriləcək satış yoxdur"));
}

TEST_F(ExportTest, ZelmoplusFileIsValidXmlWithCrLf) {
  switch_on("zelmoplus");
  store.set_meta("shop_name", "Ana & \"Bala\"");
  const std::string a = sell(2.5, {{"cashier", "O'Neil \"K\""}});
  sell(0, {}, Rec::array());
  const std::string name = "zp_sales_" + ts() + ".xml";
  EXPECT_EQ(sync.export_sales().second, "2 çek 1C-yə ötürüldü (" + name + ")");
  int st = -1;
  const std::string lint = run("xmllint --noout " + sh_quote((folder / name).string()) + " 2>&1", &st);
  EXPECT_EQ(st, 0) << lint;
  EXPECT_EQ(read_back(folder / name),
            "SHOP Ana & \"Bala\"\n"
            "CHECK " + a + " 1 1 O'Neil \"K\" 2.5\n R 1001 1 2.5 2.5\n"
            "CHECK " + store.db().scalar("SELECT id FROM sales WHERE no = 2").get<std::string>() +
            " 2 1 Kassir 0\n");
  const std::string body = read(folder / name);
  EXPECT_EQ(body.substr(body.size() - 14), "</ZelmoPlus>\r\n");
  std::istringstream lines(body);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    EXPECT_EQ(line.back(), '\r') << "line " << n;
  }
  EXPECT_EQ(n, 8);
}

// Also where the exchange folder lies on a file system without an exclusive
// rename or hard links (exFAT through FUSE, a network share): there the
// name is reserved beside it, and 1C never finds an empty sales file.
TEST_F(ExportTest, SameSecondNeverReplacesAFile) {
  for (const bool exclusive : {true, false}) {
    std::optional<NoExclusiveRename> plain;
    std::vector<std::string> seen_empty, reserved;
    if (!exclusive) {
      plain.emplace();
      plain->at_reserved = [&](const platform::FsCall& c) {
        for (const auto& e : fs::directory_iterator(folder)) {
          const std::string n = e.path().filename().string();
          if (n.rfind("invexp", 0) == 0 && e.path().extension() == ".xml" && fs::file_size(e.path()) == 0)
            seen_empty.push_back(n);
        }
        reserved.push_back(fs::path(c.to).filename().string());
        EXPECT_TRUE(fs::exists(c.to + std::string(platform::RESERVED_SUFFIX))) << c.to;
      };
    }
    for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    sell(1);
    const std::string first = "invexp" + ts() + ".xml";
    EXPECT_EQ(sync.export_sales().second, "1 çek 1C-yə ötürüldü (" + first + ")") << exclusive;
    sell(2);
    const std::string second = "invexp" + ts() + "_2.xml";
    EXPECT_EQ(sync.export_sales().second, "1 çek 1C-yə ötürüldü (" + second + ")") << exclusive;
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{first, second})) << exclusive;
    const int no = exclusive ? 1 : 3;  // the sales' numbers
    EXPECT_NE(read(folder / first).find("N=\"" + std::to_string(no) + "\""), std::string::npos) << exclusive;
    EXPECT_NE(read(folder / second).find("N=\"" + std::to_string(no + 1) + "\""), std::string::npos) << exclusive;
    if (plain) {
      EXPECT_EQ(plain->checked, 2u);
      EXPECT_EQ(reserved, (std::vector<std::string>{first, second}));
      EXPECT_EQ(seen_empty, std::vector<std::string>{});
    }
  }
}

TEST_F(ExportTest, RefusedWriteLeavesSalesForTheNextExport) {
  sell(1);
  const std::string name = "invexp" + ts() + ".xml";
  // Each call of the write refused in turn, as a full disk would; a folder
  // that fails its sync after the rename must not keep the file either.
  for (platform::FsCall::Kind refused : {platform::FsCall::create, platform::FsCall::write, platform::FsCall::sync,
                                         platform::FsCall::rename, platform::FsCall::sync_dir}) {
    platform::set_fs_call_hook([&](const platform::FsCall& c) { return c.kind == refused ? ENOSPC : 0; });
    const Outcome r = sync.export_sales();
    platform::set_fs_call_hook(nullptr);
    EXPECT_EQ(r, Outcome(false, "Satış faylı yazılmadı: Diskdə boş yer qalmayıb: " + (folder / name).string()))
        << refused;
    EXPECT_EQ(names_in(folder), std::vector<std::string>{}) << refused;
  }
  EXPECT_EQ(sync.last_error(), "fayl yazılmadı");
  EXPECT_EQ(unexported(), 1);
  EXPECT_EQ(store.meta("onec_last_export"), "");
  EXPECT_EQ(sync.export_sales(), Outcome(true, "1 çek 1C-yə ötürüldü (" + name + ")"));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{name});
  EXPECT_EQ(sync.last_error(), "");
  EXPECT_EQ(unexported(), 0);
}

TEST_F(ExportTest, FailedMarkingLeavesNoFile) {
  sell(1);
  store.db().exec_script(
      "CREATE TRIGGER no_marks BEFORE UPDATE OF exported ON sales BEGIN SELECT RAISE(ABORT, 'no marks'); END;");
  EXPECT_ANY_THROW(sync.export_sales());
  EXPECT_EQ(names_in(folder), std::vector<std::string>{}) << "1C would get these sales twice";
  EXPECT_EQ(unexported(), 1);
  store.db().exec_script("DROP TRIGGER no_marks;");
  EXPECT_EQ(sync.export_sales().second, "1 çek 1C-yə ötürüldü (invexp" + ts() + ".xml)");
}

TEST_F(ExportTest, SalesDuringExportsLandInExactlyOneFile) {
  constexpr int THREADS = 8, EACH = 25;
  std::atomic<bool> done{false};
  std::thread exporter([&] {
    double w = wall;
    while (!done) {
      sync.export_sales();
      wall = (w += 0.25);  // some exports share a second
    }
  });
  std::vector<std::thread> sellers;
  for (int t = 0; t < THREADS; ++t)
    sellers.emplace_back([&] {
      for (int i = 0; i < EACH; ++i) sell(1);
    });
  for (auto& s : sellers) s.join();
  done = true;
  exporter.join();
  sync.export_sales();

  std::multiset<std::string> seen;
  for (const std::string& f : names_in(folder)) {
    const std::string body = read(folder / f);
    for (size_t i = body.find("<CHEK N=\""); i != std::string::npos; i = body.find("<CHEK N=\"", i + 1))
      seen.insert(body.substr(i + 9, body.find('"', i + 9) - i - 9));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(THREADS * EACH));
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size()) << "a sale in two files";
  EXPECT_EQ(unexported(), 0);
}

// The last export waits no longer than its bound on a folder that holds it
// up (here the exchange thread's pass stuck reading 1C's upload, a named
// pipe nobody writes, as a share that stops answering holds it): it gives
// up, names no file, marks nothing, and the next export sends the same
// sales, once.
TEST_F(ExportTest, TheLastExportGivesUpOnAHeldFolderAndTheNextSendsItsSalesOnce) {
  sell(3);
  sell(4);
  const fs::path upload = folder / "Upload.sql";
  ASSERT_EQ(::mkfifo(upload.c_str(), 0600), 0);
  put("Run.key", "");
  std::thread pass([&] { sync.import_goods(false); });
  // A writer's open that does not wait succeeds once the reader waits in its own.
  int writer = -1;
  ASSERT_TRUE(wait_until([&] { return (writer = ::open(upload.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(sync.export_at_end(std::chrono::milliseconds(300), std::chrono::milliseconds(300)),
            Outcome(false, "1C: mübadilə qovluğu cavab vermir"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_EQ(unexported(), 2);
  ::close(writer);  // the upload ends, and the pass with it
  pass.join();

  const std::string name = "invexp" + ts() + ".xml";
  EXPECT_EQ(sync.export_sales(), Outcome(true, "2 çek 1C-yə ötürüldü (" + name + ")"));
  std::vector<std::string> files = names_in(folder);
  std::erase_if(files, [](const std::string& f) { return f.rfind("invexp", 0) != 0; });
  EXPECT_EQ(files, std::vector<std::string>{name});
  EXPECT_EQ(unexported(), 0);
  // A folder that answers: the last export is the ordinary one.
  sell(5);
  wall = wall + 1;
  EXPECT_EQ(sync.export_at_end().first, true);
  EXPECT_EQ(unexported(), 0);
}

}  // namespace
}  // namespace zp::testing
