// Selling, refunds and shifts through the real API, with exact replies.
#include "tests/scenario.h"

namespace zp::testing {
namespace {

TEST_F(ScenarioTest, Sales) { run_scenario(ZP_FIXTURES "/sale/sales.scn"); }
TEST_F(ScenarioTest, Refunds) { run_scenario(ZP_FIXTURES "/sale/refunds.scn"); }
TEST_F(ScenarioTest, Shifts) { run_scenario(ZP_FIXTURES "/sale/shifts.scn"); }

}  // namespace
}  // namespace zp::testing
