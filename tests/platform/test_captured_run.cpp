// Captured runs and the computer identifier.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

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
