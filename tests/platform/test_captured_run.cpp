// Captured runs and the computer identifier.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/machine_id.h"
#include "platform/processes.h"

namespace zp::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunCaptured, OutputStatusTimeLimitAndMissingProgram) {
  auto r = run_captured({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 5s);
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.output, "out\nerr\n");

  // A program that outlives its limit is killed then, not waited for.
  auto t0 = std::chrono::steady_clock::now();
  r = run_captured({"/bin/sh", "-c", "echo started; exec sleep 30"}, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.output, "started\n");

  EXPECT_THROW(run_captured({"zp-no-such-program-here"}, 1s), ProcessError);
}

TEST(RunCaptured, WorkingFolderAndErrorsApart) {
  CaptureOptions o;
  o.cwd = "/usr";
  o.split_errors = true;
  // Enough error output to fill a pipe: both streams must be drained as they come.
  auto r = run_captured({"/bin/sh", "-c", "pwd; head -c 200000 /dev/zero | tr '\\0' e >&2; echo out2; exit 4"}, 10s, o);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "/usr\nout2\n");
  EXPECT_EQ(r.errors, std::string(200000, 'e'));
  o.cwd = "/no/such/folder";
  EXPECT_THROW(run_captured({"/bin/sh", "-c", "true"}, 1s, o), ProcessError);
}

TEST(MachineId, StableHashOfTheSystemIdAndOverridable) {
  const std::string id = machine_id();
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
  EXPECT_EQ(machine_id(), id);
  std::ifstream f("/etc/machine-id");
  std::string raw;
  if (f && std::getline(f, raw)) {
    EXPECT_EQ(system_machine_id(), raw);
    EXPECT_EQ(id.find(raw.substr(0, 8)), std::string::npos);
  }
  set_machine_id("till-two");
  EXPECT_EQ(machine_id(), "till-two");
  set_machine_id("");
  EXPECT_EQ(machine_id(), id);
}

}  // namespace
}  // namespace zp::platform

namespace zp::platform {
namespace {

using namespace std::chrono_literals;

// Child runs: output in pieces as it comes, and every way a child can end.
TEST(RunChild, EndsAreToldApartAndBounded) {
  std::string out;
  auto collect = [&](std::string_view s) {
    out.append(s);
    return true;
  };
  ChildLimits none;
  ChildEnd e = run_child({"/bin/sh", "-c", "echo a; echo b >&2; exit 4"}, none, collect);
  EXPECT_EQ(out, "a\n");  // standard error is not part of the output
  EXPECT_EQ(e.status, 4);
  EXPECT_FALSE(e.crashed || e.timed_out || e.stopped);

  out.clear();
  e = run_child({"/bin/sh", "-c", "echo x; kill -SEGV $$"}, none, collect);
  EXPECT_TRUE(e.crashed);
  EXPECT_EQ(e.status, -1);
  EXPECT_EQ(out, "x\n");

  // the memory limit holds from the first instruction
  const std::vector<std::string> grab{"/usr/bin/python3", "-c", "b = bytearray(512 << 20); print('got')"};
  ChildLimits mem;
  mem.memory_bytes = 256u << 20;
  out.clear();
  e = run_child(grab, mem, collect);
  EXPECT_NE(e.status, 0);
  EXPECT_EQ(out, "");
  e = run_child(grab, none, collect);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(out, "got\n");

  // the time limit holds also for a child that closed its output
  ChildLimits quick;
  quick.time = 300ms;
  for (const char* script : {"exec sleep 30", "exec >&-; exec sleep 30"}) {
    auto t0 = std::chrono::steady_clock::now();
    e = run_child({"/bin/sh", "-c", script}, quick, collect);
    EXPECT_TRUE(e.timed_out) << script;
    EXPECT_EQ(e.status, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << script;
  }

  // the reader can stop an endless child, or fail, and the child is gone
  size_t seen = 0;
  e = run_child({"/usr/bin/yes"}, none, [&](std::string_view s) { return (seen += s.size()) < 100000; });
  EXPECT_TRUE(e.stopped);
  EXPECT_THROW(run_child({"/usr/bin/yes"}, none, [](std::string_view) -> bool { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_THROW(run_child({"zp-no-such-program-here"}, none, collect), ProcessError);
}

// A child's input: read whole while its output comes (more than a pipe
// holds either way), or left unread by a child that ends, which costs the
// caller no signal and no wait.
TEST(RunChild, InputIsGivenWholeOrDroppedWithTheChild) {
  std::string big;
  for (int i = 0; big.size() < (4u << 20); ++i) big += std::to_string(i) + "\n";
  std::string out;
  ChildLimits in;
  in.input = big;
  ChildEnd e = run_child({"/bin/cat"}, in, [&](std::string_view s) {
    out.append(s);
    return true;
  });
  EXPECT_EQ(e.status, 0);
  EXPECT_TRUE(out == big) << out.size() << " of " << big.size();
  e = run_child({"/bin/sh", "-c", "exit 3"}, in, [](std::string_view) { return true; });
  EXPECT_EQ(e.status, 3);
}

}  // namespace
}  // namespace zp::platform
