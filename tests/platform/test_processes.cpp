// Starting programs: argument vectors reach the program untouched (no shell),
// exit statuses come back, and none of our open files leak into the child.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <gtest/gtest.h>

#include "platform/processes.h"
#include "tests/platform/fake_program.h"

namespace zp::platform {
namespace {

using zp::testing::FakeProgram;
using zp::testing::TempDir;
using zp::testing::write_file;

TEST(StartProcess, ArgumentsArriveExactlyWithoutAShell) {
  TempDir dir("zp-proc");
  FakeProgram fake(dir.path(), "prog");
  const std::string pwned = dir.file("pwned");
  std::vector<std::string> argv{fake.path(), "a b", "$(touch " + pwned + ")", "x;touch " + pwned, "'\"\\", "", "*"};
  StartOptions opts;
  opts.wait = true;
  EXPECT_EQ(start_process(argv, opts), 0);
  EXPECT_EQ(fake.args(0), std::vector<std::string>(argv.begin() + 1, argv.end()));
  EXPECT_FALSE(std::filesystem::exists(pwned));
}

TEST(StartProcess, WaitGivesTheExitStatusAndNoWaitReturnsAtOnce) {
  TempDir dir("zp-proc");
  FakeProgram three(dir.path(), "three", 0, 3);
  StartOptions wait;
  wait.wait = true;
  EXPECT_EQ(start_process({three.path()}, wait), 3);

  FakeProgram slow(dir.path(), "slow", 1.5);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(start_process({slow.path(), "x"}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(slow.args(), std::vector<std::string>{"x"});
}

TEST(StartProcess, ProgramsThatCannotStartRaise) {
  TempDir dir("zp-proc");
  write_file(dir.path() / "plain.txt", "#!/bin/sh\nexit 0\n");  // not executable
  for (const std::string& prog : {dir.file("missing"), dir.file("plain.txt"), dir.path().string(),
                                  std::string("zp-no-such-program-anywhere")}) {
    SCOPED_TRACE(prog);
    try {
      start_process({prog});
      ADD_FAILURE() << "started";
    } catch (const ProcessError& e) {
      EXPECT_EQ(e.code, ENOENT);
    }
  }
  EXPECT_THROW(start_process({}), ProcessError);
}

TEST(StartProcess, BareNamesAreFoundOnPath) {
  EXPECT_EQ(find_program("sh").substr(0, 1), "/");
  EXPECT_EQ(find_program("zp-no-such-program-anywhere"), "");
  StartOptions wait;
  wait.wait = true;
  EXPECT_EQ(start_process({"sh", "-c", "exit 7"}, wait), 7);
}

TEST(StartProcess, OurOpenFilesAreNotInherited) {
  TempDir dir("zp-proc");
  // An open file without close-on-exec, as a library might leave one.
  int fd = ::open(dir.file("held").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 3);
  StartOptions wait;
  wait.wait = true;
  std::string probe = "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 1; exit 0";
  int through_popen = -1;
  zp::testing::run("/bin/sh -c " + zp::testing::sh_quote(probe), &through_popen);
  ASSERT_EQ(through_popen, 1) << "the probe must see a plainly inherited file";
  EXPECT_EQ(start_process({"/bin/sh", "-c", probe}, wait), 0);
  ::close(fd);
}

}  // namespace
}  // namespace zp::platform
