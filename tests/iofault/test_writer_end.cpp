// The workbook writer never outlives its work: the process that runs it
// killed in the middle of a large book takes the writer with it, and a
// writer that stops (SIGSTOP) is given up within the stall limit with the
// till's words, its files gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "import/xlsx_book.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

// 300,000 rows of a text and a number, the last holding "Mal 299999" and 449998.5, so that the
// writer is still at work when a test looks for it in /proc.
XlsxBook big_book() {
  XlsxBook book("S");
  for (uint32_t r = 0; r < 300000; ++r) {
    book.put(r, 0, "Mal " + std::to_string(r));
    book.put(r, 1, r * 1.5);
  }
  return book;
}

// The state letter of process `pid` (R, S, T, Z, ...); nothing once it is gone.
std::optional<char> state_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return std::nullopt;
  // The program's name stands in parentheses before the state and may itself hold spaces or ")",
  // so the last ")" counts: in "12 (a) b) S 1" the state is two characters past it.
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  return line[close + 2];
}

// The workbook writer that `parent` runs, once there.
std::optional<pid_t> writer_of(pid_t parent) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream st(e.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is passed over.
    if (!std::getline(st, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || ppid != parent) continue;
    std::ifstream cmd(e.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    // The arguments are separated by NUL bytes, which the string keeps and find() searches across.
    // Parentage alone would not do: a child that has not yet called exec still shows its parent's
    // command line.
    if (args.find(XLSX_WRITER_ARG) != std::string::npos) return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

TEST(WorkbookWriterEnd, AStoppedWriterIsGivenUpWithinTheStallLimit) {
  TempDir dir{"zp-writer-stall"};
  const std::string path = dir.file("S.xlsx.part");
  const XlsxBook book = big_book();
  XlsxRun run;
  run.stall = std::chrono::seconds(1);
  std::optional<pid_t> writer;
  std::string why = "not run";
  std::atomic<bool> ended{false};
  const auto began = std::chrono::steady_clock::now();
  // The write blocks, so it runs beside the test, which has to find and stop the writer meanwhile.
  // `why` is no atomic and is read only after join().
  std::thread t([&] {
    try {
      write_xlsx_isolated(book, path, run);
      why = "written";
    } catch (const XlsxStallError& e) {
      why = e.what();
    } catch (const std::exception& e) {
      why = std::string("other: ") + e.what();
    }
    ended = true;
  });
  // `ended` cuts the wait short when the run finishes before a writer is seen; `seen` is then true
  // with `writer` empty, hence the two assertions below.
  const bool seen = wait_until([&] { return (writer = writer_of(::getpid())) || ended; });
  if (writer) ::kill(*writer, SIGSTOP);
  // Joined before any ASSERT: a failed one returns from the test, and destroying a joinable thread
  // ends the whole process.
  t.join();
  ASSERT_TRUE(seen) << why;
  ASSERT_TRUE(writer) << why;
  EXPECT_EQ(why, "yazan proqram 1 saniyə irəliləmədi — dayandırıldı");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(2));
  EXPECT_TRUE(wait_until([&] { return !state_of(*writer) || *state_of(*writer) == 'Z'; }));
  // Only the part file may be left here; any other leftover fails the next check.
  fs::remove(path);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WorkbookWriterEnd, AWriterEndsWithTheProcessThatRunsIt) {
  TempDir dir{"zp-writer-orphan"};
  const std::string path = dir.file("S.xlsx.part");
  const XlsxBook book = big_book();
  const pid_t till = ::fork();
  ASSERT_GE(till, 0);
  // The child leaves by _exit, whatever was thrown, so it neither runs later tests nor removes the
  // folder it shares with its parent.
  if (till == 0) {
    try {
      write_xlsx_isolated(book, path);
    } catch (...) {
    }
    ::_exit(0);
  }
  std::optional<pid_t> writer;
  // The pid is taken while the till lives: once it dies the writer gets another parent, and
  // writer_of(till) would miss it.
  const bool found = wait_until([&] { return (writer = writer_of(till)).has_value(); });
  ::kill(till, SIGKILL);
  ::waitpid(till, nullptr, 0);
  ASSERT_TRUE(found) << "no writer seen";
  EXPECT_TRUE(wait_until([&] { return !state_of(*writer) || *state_of(*writer) == 'Z'; }))
      << "the writer " << *writer << " outlived the process that ran it";
}

}  // namespace
}  // namespace zp::testing
