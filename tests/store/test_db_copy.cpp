// The copy of the open database file when the file is cut short between two
// of its pieces (this program's own VACUUM, as a rolled-back write that had
// grown the file would): read to the new end, never an error, and the
// round after brings the copy to the file byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "store/db_copy.h"
#include "store/db_file.h"
#include "tests/testutil.h"

namespace zp {
namespace {

std::string bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Cut {
  const char* name;
  bool in_first_pass;  // else in a round that reads the file again whole
};
void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

class CopyCutShort : public ::testing::TestWithParam<Cut> {};

TEST_P(CopyCutShort, IsReadToTheNewEndAndCaughtUp) {
  testing::TempDir dir("zp-dbcopy");
  const std::string path = dir.file("zelmoplus.db");
  Conn c = db_connect(path);
  // 24 MB, three pieces, then free pages only: a VACUUM cuts nearly all of it.
  c.exec_script("CREATE TABLE pad (b BLOB);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 384) "
                "INSERT INTO pad SELECT randomblob(65536) FROM n;"
                "DELETE FROM pad");
  const auto before = bytes_of(path).size();
  Conn other = db_connect(path);
  WriteWatch watch(c);
  platform::DurableTemp to(dir.file("copy.db"));
  bool cut = false;
  const auto between = [&] {
    if (cut) return;
    cut = true;
    other.exec_script("VACUUM");
  };
  if (GetParam().in_first_pass) {
    ASSERT_NO_THROW(copy_open_file(c, to, between));
  } else {
    copy_open_file(c, to);
    FileChanges whole;
    whole.cut = 0;
    ASSERT_NO_THROW(copy_changes(c, to, whole, between));
  }
  ASSERT_TRUE(cut);
  const std::string live = bytes_of(path);
  ASSERT_LT(live.size(), before / 4);
  copy_changes(c, to, watch.take());
  EXPECT_TRUE(bytes_of(to.path()) == live);
}

INSTANTIATE_TEST_SUITE_P(Rounds, CopyCutShort,
                         ::testing::Values(Cut{"FirstPass", true}, Cut{"ReadAgain", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zp
