// Files other than the database on a full disk: the program log, the 1C
// export and a restore upload, each on a small file system filled to its
// last block and then given room again.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "app/upload.h"
#include "core/base64.h"
#include "platform/processes.h"
#include "tests/iofault/small_fs.h"
#include "tests/onec/exchange_fixture.h"

namespace zp::testing {
namespace {

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log goes on writing once there is room: the lines that met the full
// disk are counted, none is cut in two, and both streams keep working.
TEST(IoFaultLog, WritesAgainOnceThereIsRoom) {
  SmallFs fs;
  ZP_NEED_SMALL_FS(fs);
  const std::string log = fs.file("zelmoplus.log");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!platform::redirect_std_streams(log)) ::_exit(2);
    std::cout << std::string(4095, 'A') << "\n" << std::flush;  // one whole page
    fs.fill();
    std::cerr << "B1" << std::endl;
    std::cout << "B2\n" << std::flush;
    std::cerr << "B3" << std::endl;
    fs.free_space();
    std::cerr << "C " << 1 << std::endl;
    fs.fill();
    std::cerr << std::string(10000, 'x') << std::endl;  // the start would fit
    fs.free_space();
    std::cout << "D\n" << std::flush;
    ::_exit(std::cout.good() && std::cerr.good() ? 0 : 3);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  const std::string lost = " log lines not written: No space left on device)\n";
  EXPECT_EQ(slurp(log), std::string(4095, 'A') + "\n(3" + lost + "C 1\n(1" + lost + "D\n");
}

// A device that never takes a byte: the program goes on, its streams stay usable.
TEST(IoFaultLog, DeviceThatRefusesEveryWrite) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!platform::redirect_std_streams("/dev/full")) ::_exit(2);
    for (int i = 0; i < 3; ++i) std::cerr << "line " << i << std::endl;
    ::_exit(std::cerr.good() ? 0 : 3);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

class IoFaultOneC : public ExchangeTest {
 protected:
  SmallFs fs;
  void SetUp() override {
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    folder = fs.path() / "mubadile";
    ExchangeTest::SetUp();
  }
};

// 1C reads the exchange folder: a refused export leaves nothing in it, and
// the sales go with the next export once there is room.
TEST_F(IoFaultOneC, FullFolderLeavesNoTemporaryFile) {
  sell(1);
  fs.fill();
  const Outcome r = sync.export_sales();
  EXPECT_FALSE(r.first);
  EXPECT_EQ(r.second, "Satış faylı yazılmadı: diskdə yer çatmır — 1 MB lazımdır, 0 MB boşdur");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{});
  EXPECT_EQ(sync.last_error(), "fayl yazılmadı");
  fs.free_space();
  EXPECT_TRUE(sync.export_sales().first);
  EXPECT_EQ(names_in(folder).size(), 1u);
}

// An upload into a full temporary folder names the full disk, and its file goes.
TEST(IoFaultUpload, FullTemporaryFolderSaysSo) {
  SmallFs fs;
  ZP_NEED_SMALL_FS(fs);
  // The database on another disk: the upload needs no more than its room.
  const TempDir till("zp-upload-till");
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", fs.path().c_str(), 1);
  fs.fill();
  std::string message, path;
  {
    Upload up(till.file("zelmoplus.db"));
    path = up.path();
    try {
      up.feed(base64_encode(std::string(3 << 20, 'z')));
      up.finish();
    } catch (const std::exception& e) {
      message = e.what();
    }
  }
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(message, "Yüklənən fayl yazılmadı: Diskdə boş yer qalmayıb (" + path + ")");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zp::testing
