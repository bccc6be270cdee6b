// The advisory lock: refused to any other open while held, this process's
// own included, and gone when the holder lets go or dies; the lock of one
// program per folder, on a file another user made, and its marker where no
// lock can be had, owed by a lock holder on a full disk until it can be
// written.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/processes.h"
#include "platform/run_lock.h"

#include "tests/iofault/small_fs.h"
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

// Who may only read the file: this user when it is not root (the file's
// write bits are off), else a child that becomes "nobody" first.
std::optional<FileLock> _hold_as_reader(const std::string& path) {
  if (::geteuid() == 0 && ::setuid(65534) != 0) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd >= 0) std::abort();  // not the reader this test needs
  return FileLock::try_hold(path);
}

TEST(FileLock, HoldOfAFileOnlyReadableKeepsOffReadersAndWriters) {
  zp::testing::TempDir dir;
  const std::string path = dir.file("zelmoplus.lock");
  std::ofstream(path).put('\n');
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

  zp::testing::LockHolder first({path}, _hold_as_reader);
  ASSERT_TRUE(first.held());
  zp::testing::LockHolder second({path}, _hold_as_reader);
  EXPECT_FALSE(second.held()) << "a second reader";
  EXPECT_FALSE(FileLock::try_hold(path)) << (::geteuid() == 0 ? "a writer" : "this process, a reader too");
  first.kill();
  auto mine = FileLock::try_hold(path);
  ASSERT_TRUE(mine);
  zp::testing::LockHolder third({path}, _hold_as_reader);
  EXPECT_FALSE(third.held()) << "a reader while this process holds it";
}

TEST(RunLock, WithoutLocksTheMarkerKeepsASecondOffUntilItsProcessEnds) {
  zp::testing::TempDir dir;
  // A lock file that no open can take (a folder in its place) stands for a
  // file system that answers no lock.
  const std::string lock = dir.file("zelmoplus.lock"), mark = dir.file("zelmoplus.pid");
  std::filesystem::create_directory(lock);
  const std::string me = process_tag(), by_mark = me + "\nmark\n" + user_name() + "\n";
  EXPECT_EQ(process_state(me), ProcessState::running);

  {
    auto held = take_run_lock(lock, mark);
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->lock);
    EXPECT_EQ(held->lock_error, EISDIR);
    EXPECT_EQ(read_file(mark), by_mark);
    std::string holder;
    EXPECT_FALSE(take_run_lock(lock, mark, &holder)) << "the marker's process runs";
    EXPECT_EQ(holder, user_name());
  }
  EXPECT_FALSE(std::filesystem::exists(mark)) << "an orderly end takes its marker away";

  // Markers of processes that ended, one of them under an id given again
  // (this process's, with another start time), an earlier build's, and an
  // empty reservation a cut left: each is taken over.
  for (const std::string& stale : {std::string("999999999 1\nmark\nroot\n"), std::to_string(::getpid()) + " 1",
                                   std::string()}) {
    write_private_file(mark, stale);
    EXPECT_EQ(process_state(stale.substr(0, stale.find('\n'))), ProcessState::ended) << stale;
    auto taken = take_run_lock(lock, mark);
    EXPECT_TRUE(taken) << stale;
    EXPECT_EQ(read_file(mark), by_mark) << stale;
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"zelmoplus.lock"})) << "no temporary left beside";
}

// The lock's holder writes the marker too, so a start that cannot open the
// lock file is kept off by it; a marker whose writer held the lock is stale
// once the lock is free, whatever its process id now names.
TEST(RunLock, TheLockHolderWritesTheMarkerAndItsMarkerGoesWithTheLock) {
  zp::testing::TempDir dir;
  const std::string lock = dir.file("zelmoplus.lock"), mark = dir.file("zelmoplus.pid");
  auto held = take_run_lock(lock, mark);
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->lock);
  EXPECT_EQ(read_file(mark), process_tag() + "\nlock\n" + user_name() + "\n");
  std::string holder;
  EXPECT_FALSE(take_run_lock(lock, mark, &holder));
  EXPECT_EQ(holder, user_name());
  held.reset();

  // This very process's id and start time, as a live process a start cannot
  // tell from its own: one that held the lock is judged by the lock.
  write_private_file(mark, process_tag() + "\nlock\nnobody\n");
  EXPECT_TRUE(take_run_lock(lock, mark));
  write_private_file(mark, process_tag() + "\nmark\nnobody\n");
  EXPECT_FALSE(take_run_lock(lock, mark, &holder)) << "one that held the marker alone still runs";
  EXPECT_EQ(holder, "nobody");
}

// On a full disk the lock holder holds the folder without its marker: a
// second start is still refused by the lock, and the marker owed is written
// once room is back, over a dead holder's, never over a live one that holds
// by its marker alone.
TEST(RunLock, ALockHolderOnAFullDiskOwesTheMarkerUntilRoomIsBack) {
  struct Case {
    const char* name;
    std::string there;  // the marker standing when room is back; "" for none
    RunLock::Owed then;
  } cases[] = {{"none", "", RunLock::Owed::placed},
               {"a dead holder's", "999999999 1\nmark\nroot\n", RunLock::Owed::placed},
               {"a live holder by marker", process_tag() + "\nmark\nnobody\n", RunLock::Owed::another}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zp::testing::SmallFs disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string lock = disk.file("zelmoplus.lock"), mark = disk.file("zelmoplus.pid");
    disk.fill();
    auto held = take_run_lock(lock, mark);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->lock);
    EXPECT_EQ(held->mark_error, std::errc::no_space_on_device);
    EXPECT_FALSE(std::filesystem::exists(mark));
    std::string holder;
    EXPECT_FALSE(take_run_lock(lock, mark, &holder)) << "the lock keeps a second start off";
    EXPECT_EQ(held->place_owed_marker(), RunLock::Owed::owed);

    disk.free_space();
    if (!c.there.empty()) write_private_file(mark, c.there);
    holder.clear();
    EXPECT_EQ(held->place_owed_marker(&holder), c.then);
    EXPECT_FALSE(held->mark_error);
    if (c.then == RunLock::Owed::placed) {
      EXPECT_EQ(read_file(mark), process_tag() + "\nlock\n" + user_name() + "\n");
      held.reset();
      EXPECT_FALSE(std::filesystem::exists(mark)) << "an orderly end takes its marker away";
    } else {
      EXPECT_EQ(holder, "nobody");
      held.reset();
      EXPECT_EQ(read_file(mark), c.there) << "another's marker stays";
    }
  }
}

// A lock holder on a full disk owes the marker, and the folder's own lock
// says what the marker cannot yet: a start that cannot open the lock file
// (a folder in its place) is kept off, room or none. A dead holder's marker
// goes at the start, and one that stands there at the end goes with it.
TEST(RunLock, WhileTheMarkerIsOwedTheFolderKeepsAStartByMarkerOffAndNoDeadOneIsLeft) {
  zp::testing::SmallFs disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string lock = disk.file("zelmoplus.lock"), mark = disk.file("zelmoplus.pid"),
                    closed = disk.file("closed.lock"), dead = "999999999 1\nlock\nroot\n";
  std::filesystem::create_directory(closed);
  write_private_file(mark, dead);
  disk.fill();
  auto held = take_run_lock(lock, mark);
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->lock && held->folder);
  EXPECT_EQ(held->mark_error, std::errc::no_space_on_device);
  EXPECT_FALSE(std::filesystem::exists(mark)) << "the dead holder's marker outlived the start";
  for (const bool room : {false, true}) {
    SCOPED_TRACE(room ? "room back" : "no room");
    if (room) disk.free_space();
    EXPECT_FALSE(take_run_lock(closed, mark)) << "a start by the marker alone beside the lock's holder";
    EXPECT_FALSE(std::filesystem::exists(mark));
  }
  write_private_file(mark, dead);
  held.reset();
  EXPECT_FALSE(std::filesystem::exists(mark)) << "the end left a dead holder's marker";
  // And the other way round, its marker gone (a hand removed it).
  auto by_marker = take_run_lock(closed, mark);
  ASSERT_TRUE(by_marker);
  std::filesystem::remove(mark);
  EXPECT_FALSE(take_run_lock(lock, mark)) << "a lock holder beside a start by the marker alone";
}

}  // namespace
}  // namespace zp::platform
