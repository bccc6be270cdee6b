#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/desk_records.h"
#include "remote/dvdesk_init.h"
#include "remote/dvdesk_log.h"
#include "remote/dvdesk_paths.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;
using namespace zp::dvdesk;

namespace {

struct TempDir : zp::testing::TempDir {
  TempDir() : zp::testing::TempDir("zp-paths") {}
  std::string str() const { return path().string(); }
  void touch(const std::string& rel, const std::string& body = "") const {
    fs::create_directories((path() / rel).parent_path());
    std::ofstream(path() / rel) << body;
  }
};

}  // namespace

TEST(SafeJoin, StaysInsideTheRoot) {
  struct Case {
    const char* rel;
    const char* posix;
    const char* windows;
  };
  const Case cases[] = {
      {"", "/r/fayl", "R:\\in\\fayl"},
      {"/", "/r/fayl", "R:\\in\\fayl"},
      {"../..", "/r/fayl", "R:\\in\\fayl"},
      {"../../Windows/x.dll", "/r/Windows/x.dll", "R:\\in\\Windows\\x.dll"},
      {"C:/a/../b.txt", "/r/C/a/b.txt", "R:\\in\\C\\a\\b.txt"},
      {"C:\\a\\..\\b.txt", "/r/C/a/b.txt", "R:\\in\\C\\a\\b.txt"},
      {"a/:::/b", "/r/a/_/b", "R:\\in\\a\\_\\b"},
      {"\\\\server\\share\\f.txt", "/r/server/share/f.txt", "R:\\in\\server\\share\\f.txt"},
      {"./a/./b", "/r/a/b", "R:\\in\\a\\b"},
      // Windows stores names without trailing dots and blanks: a part of
      // nothing else would be the folder itself or its parent there.
      {"a/ b. /c", "/r/a/ b. /c", "R:\\in\\a\\ b\\c"},
      {".. /.. /Windows/System32/x.dll", "/r/.. /.. /Windows/System32/x.dll", "R:\\in\\Windows\\System32\\x.dll"},
      {"... /x", "/r/... /x", "R:\\in\\x"},
      {". . ./x.exe. ", "/r/. . ./x.exe. ", "R:\\in\\x.exe"},
      {"a/?. /b", "/r/a/. /b", "R:\\in\\a\\_\\b"},
      {"CONIN$/CONOUT$.log", "/r/_CONIN$/_CONOUT$.log", "R:\\in\\_CONIN$\\_CONOUT$.log"},
      {"COM¹/lpt³.txt/com0", "/r/_COM¹/_lpt³.txt/com0", "R:\\in\\_COM¹\\_lpt³.txt\\com0"},
      {"con ./x", "/r/_con ./x", "R:\\in\\_con\\x"},
      {"dir/CON.txt", "/r/dir/_CON.txt", "R:\\in\\dir\\_CON.txt"},
      {"lpt9/com1", "/r/_lpt9/_com1", "R:\\in\\_lpt9\\_com1"},
      {"Aux .tar.gz", "/r/_Aux .tar.gz", "R:\\in\\_Aux .tar.gz"},
      {"com10/console", "/r/com10/console", "R:\\in\\com10\\console"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_join("/r", c.rel, PathStyle::posix), c.posix) << c.rel;
    EXPECT_EQ(safe_join("R:\\in", c.rel, PathStyle::windows), c.windows) << c.rel;
  }
  EXPECT_EQ(safe_join("/r/", "a", PathStyle::posix), "/r/a");
  EXPECT_EQ(safe_join("/r", std::string("a\0b/\0", 6), PathStyle::posix), "/r/ab/_");
}

TEST(UniquePath, CleansAndNumbersFreeNames) {
  TempDir d;
  const std::string f = d.str();
  struct Case {
    const char* name;
    const char* want;
  };
  const Case clean[] = {
      {"", "fayl"},          {"  <>|  ", "fayl"},         {"dir/", "fayl"},
      {"c:d?.txt", "cd.txt"}, {"a/b\\report.pdf", "report.pdf"}, {"  x.txt ", "x.txt"},
      {"nul.txt", "_nul.txt"}, {"Com3", "_Com3"},          {"con", "_con"},
  };
  for (const auto& c : clean) EXPECT_EQ(_unique_path(f, c.name, PathStyle::posix), f + "/" + c.want) << c.name;
  // The drive prefix goes with the Windows rules; here only its colon does.
  EXPECT_EQ(_unique_path("R:\\in", "C:report.pdf", PathStyle::windows), "R:\\in\\report.pdf");
  // Windows names are taken as Windows stores them: no trailing dots or blanks.
  const Case windows[] = {
      {"x.exe.", "x.exe"},   {"a/x.exe . ", "x.exe"}, {"...", "fayl"},        {". .", "fayl"},
      {"CONIN$", "_CONIN$"}, {"conout$.txt", "_conout$.txt"}, {"COM¹", "_COM¹"}, {"LPT²", "_LPT²"},
      {"Com³ .", "_Com³"},   {"com4", "_com4"},       {"com0", "com0"},       {"lpt¹x", "lpt¹x"},
  };
  for (const auto& c : windows)
    EXPECT_EQ(_unique_path("R:\\in", c.name, PathStyle::windows), std::string("R:\\in\\") + c.want) << c.name;
  EXPECT_EQ(_unique_path(f, "x.exe.", PathStyle::posix), f + "/x.exe.");
  EXPECT_EQ(_unique_path(f, "C:report.pdf", PathStyle::posix), f + "/Creport.pdf");

  d.touch("rapor (1).pdf");
  EXPECT_EQ(_unique_path(f, "rapor.pdf"), f + "/rapor.pdf");
  d.touch("rapor.pdf");
  EXPECT_EQ(_unique_path(f, "rapor.pdf"), f + "/rapor (2).pdf");
  d.touch(".env");
  EXPECT_EQ(_unique_path(f, ".env"), f + "/.env (1)");
  d.touch("a.tar.gz");
  EXPECT_EQ(_unique_path(f, "a.tar.gz"), f + "/a.tar (1).gz");
  d.touch("b.");
  EXPECT_EQ(_unique_path(f, "b."), f + "/b (1).");
  fs::create_directory(d.path() / "x");
  EXPECT_EQ(_unique_path(f, "x"), f + "/x (1)");
  d.touch("fayl");
  EXPECT_EQ(_unique_path(f, "???"), f + "/fayl (1)");
  // A dangling link is not free: writing through it would land elsewhere.
  fs::create_symlink("/nonexistent/target", d.path() / "link.txt");
  EXPECT_EQ(_unique_path(f, "link.txt"), f + "/link (1).txt");
}

TEST(WalkItems, FilesTopDownWithRelativePaths) {
  TempDir d;
  d.touch("Belgeler/a.xlsx", "12345");
  d.touch("Belgeler/2024/b.pdf", "xy");
  d.touch("Belgeler/2024/deep/c.txt", "");
  d.touch("single.txt", "abc");
  fs::create_directories(d.path() / "empty/sub1/sub2");
  fs::create_directory_symlink(d.path() / "Belgeler/2024", d.path() / "Belgeler/link2024");
  const std::string bel = (d.path() / "Belgeler").string();

  const auto items = walk_items({bel + "/", (d.path() / "single.txt").string(), (d.path() / "missing").string(),
                                 (d.path() / "empty").string()});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], (TransferItem{bel + "/a.xlsx", "Belgeler/a.xlsx", 5}));
  EXPECT_EQ(items[1], (TransferItem{bel + "/2024/b.pdf", "Belgeler/2024/b.pdf", 2}));
  EXPECT_EQ(items[2], (TransferItem{bel + "/2024/deep/c.txt", "Belgeler/2024/deep/c.txt", 0}));
  EXPECT_EQ(items[3], (TransferItem{(d.path() / "single.txt").string(), "single.txt", 3}));

  // Relative paths are made absolute against the current folder; a path given twice counts twice.
  const fs::path old = fs::current_path();
  fs::current_path(d.path());
  const auto twice = walk_items({"single.txt", "./Belgeler/../single.txt"});
  fs::current_path(old);
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[1].full, (d.path() / "single.txt").string());
}

TEST(Desktop, FallsBackToHome) {
  TempDir d;
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  setenv("HOME", d.str().c_str(), 1);
  EXPECT_EQ(_desktop(), d.str());
  fs::create_directory(d.path() / "Desktop");
  EXPECT_EQ(_desktop(), d.str() + "/Desktop");
  setenv("HOME", saved.c_str(), 1);
}

TEST(EngineInit, RefusedInputReachesTheLog) {
  TempDir d;
  set_log_dir(d.str());
  init_engine();
  zp::desk::count_injection(false, 5);
  set_log_dir("");
  std::ifstream in(d.path() / "dvdesk.log");
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(line.ends_with(" SendInput alınmadı, xəta: 5 ölçü: 40")) << line;
}
