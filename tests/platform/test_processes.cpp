// Starting programs: argument vectors reach the program untouched (no shell),
// exit statuses come back, and none of our open files leak into the child.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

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

// Windows need a UTF-8 character set for their titles: a locale without one
// (none at all, plain C, one not installed) gives way to C.UTF-8 for the
// programs started from here; a UTF-8 one is left as it is.
TEST(PrepareProcess, ProgramsStartWithAUtf8Locale) {
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{}, "C.UTF-8"},
      {{{"LANG", "C"}}, "C.UTF-8"},
      {{{"LANG", "zz_ZZ.UTF-8"}}, "C.UTF-8"},
      {{{"LANG", "C.UTF-8"}}, "(unset)"},
      {{{"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, "(unset)"},
  };
  for (const auto& [env, want] : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const char* v : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) ::unsetenv(v);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      prepare_process("test");
      const char* got = std::getenv("LC_ALL");
      const std::string text = got ? got : "(unset)";
      if (::write(fds[1], text.data(), text.size()) < 0) {}
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[64];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(got, want) << (env.empty() ? "no locale" : env.begin()->second);
  }
}

}  // namespace
}  // namespace zp::platform
