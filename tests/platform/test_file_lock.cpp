// The advisory lock: refused to any other open while held, this process's
// own included, and gone when the holder lets go or dies.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/lock_holder.h"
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

  zp::testing::LockHolder other({path});
  ASSERT_TRUE(other.held());
  EXPECT_FALSE(FileLock::try_lock(path)) << "another process holds it";
  other.kill();
  EXPECT_TRUE(FileLock::try_lock(path)) << "a killed holder lets go";
}

}  // namespace
}  // namespace zp::platform
