// Customer accounts through the real API, step by step with exact replies.
#include "tests/scenario.h"

namespace zp::testing {
namespace {

TEST_F(ScenarioTest, CustomerAccounts) { run_scenario(ZP_FIXTURES "/backoffice/customers.scn"); }

}  // namespace
}  // namespace zp::testing
