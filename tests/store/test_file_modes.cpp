// The database, its side files and the program log are their owner's alone,
// whatever the umask the program starts with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/processes.h"
#include "store/sqlite.h"
#include "store/zp_store.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

int mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// Sets the umask for one test and puts the old one back.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST(FileModes, DatabaseFoldersAndSideFilesAreOwnerOnly) {
  TempDir dir("zp-modes");
  Umask open_umask(0);
  const std::string data = dir.file("a/b");
  DataStore store(data + "/zelmoplus.db");
  EXPECT_EQ(mode_of(dir.file("a")), 0700);
  EXPECT_EQ(mode_of(data), 0700);
  EXPECT_EQ(mode_of(store.path), 0600);
  Conn c = store.db();
  Tx tx(c);
  c.execute("INSERT INTO log (at, who, what) VALUES ('', 'x', 'y')");
  EXPECT_EQ(mode_of(store.path + "-journal"), 0600);
}

TEST(FileModes, AnOlderOpenDatabaseIsNarrowedAndStaysSoWhenEncrypted) {
  TempDir dir("zp-modes");
  Umask open_umask(0);
  const std::string path = dir.file("zelmoplus.db");
  {
    Conn plain = Conn::open(path, 1000);  // an unencrypted file of an earlier version
    plain.exec_script("CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  }
  ::chmod(path.c_str(), 0644);
  DataStore store(path);
  EXPECT_EQ(mode_of(path), 0600);
}

TEST(FileModes, AnyNewDatabaseFileIsOwnerOnly) {
  TempDir dir("zp-modes");
  Umask open_umask(0);
  Conn c = Conn::open(dir.file("fiscal.db"), 1000);
  c.exec_script("CREATE TABLE t (x)");
  EXPECT_EQ(mode_of(dir.file("fiscal.db")), 0600);
}

TEST(FileModes, ProgramLogIsOwnerOnly) {
  TempDir dir("zp-modes");
  const std::string log = dir.file("zelmoplus.log");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::umask(0);
    ::_exit(platform::redirect_std_streams(log) ? 0 : 1);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(mode_of(log), 0600);
}

TEST(FileModes, PrivateFileAndFolderHelpers) {
  TempDir dir("zp-modes");
  Umask strict(0277);  // even a umask that takes the owner's write bit
  platform::make_private_dirs(dir.file("x/y"));
  EXPECT_EQ(mode_of(dir.file("x/y")), 0700);
  const std::string f = dir.file("x/y/backup.zip");
  platform::make_private_file(f);
  EXPECT_EQ(mode_of(f), 0600);
  ::chmod(f.c_str(), 0666);
  EXPECT_TRUE(platform::restrict_to_owner(f));
  EXPECT_EQ(mode_of(f), 0600);
  EXPECT_FALSE(platform::restrict_to_owner(dir.file("missing")));
  EXPECT_THROW(platform::make_private_dirs(f + "/z"), std::system_error);
}

}  // namespace
}  // namespace zp::testing
