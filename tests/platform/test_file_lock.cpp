// The advisory lock: refused to any other open while held, this process's
// own included, and gone when the holder lets go or dies.
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/testutil.h"

namespace zp::platform {
namespace {

TEST(FileLock, HeldAgainstEveryOtherOpenUntilReleasedOrItsHolderDies) {
  zp::testing::TempDir dir;
  const std::string path = dir.file("t.tmp");
  EXPECT_FALSE(FileLock::try_lock(path)) << "a missing file is not created without asking";
  auto held = FileLock::try_lock(path, true);
  ASSERT_TRUE(held);
  EXPECT_FALSE(FileLock::try_lock(path)) << "a second open in the same process";
  {  // the holder still writes its data
    std::ofstream f(path, std::ios::binary);
    f << "data";
    ASSERT_TRUE(f.good());
  }
  held->release();
  auto again = FileLock::try_lock(path);
  ASSERT_TRUE(again);
  again->release();

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto l = FileLock::try_lock(path);
    char c = l ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(FileLock::try_lock(path)) << "another process holds it";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(FileLock::try_lock(path)) << "a killed holder lets go";
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace zp::platform
