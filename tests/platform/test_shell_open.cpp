// The desktop's file opener, with a fake xdg-open first on PATH: the exact
// argument it gets, no waiting for it, and a missing opener reported.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/files.h"
#include "tests/platform/fake_program.h"

namespace zp::platform {
namespace {

namespace fs = std::filesystem;
using zp::testing::FakeProgram;
using zp::testing::TempDir;

struct ShellOpenTest : ::testing::Test {
  TempDir dir{"zp-shopen"};
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }
};

TEST_F(ShellOpenTest, OpenerGetsTheAbsolutePathAndIsNotWaitedFor) {
  FakeProgram opener(dir.path(), "xdg-open", 2);
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = open_with_shell("-rf report.xlsx");  // relative, and looks like an option
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fs::current_path(cwd);
  EXPECT_TRUE(ok);
  EXPECT_LT(took, 1.5);
  EXPECT_EQ(opener.args(), std::vector<std::string>{(dir.path() / "-rf report.xlsx").string()});
}

TEST_F(ShellOpenTest, MissingOpenerIsFalse) {
  ::setenv("PATH", dir.path().c_str(), 1);
  EXPECT_FALSE(open_with_shell(dir.file("a.xlsx")));
}

}  // namespace
}  // namespace zp::platform
