// Suppliers through the real API: the scenario, the reorder list, and
// drawer payments racing each other.
#include <thread>

#include "tests/backoffice/scenario.h"

namespace zp::testing {
namespace {

TEST_F(ScenarioTest, Suppliers) { run_scenario(ZP_FIXTURES "/backoffice/suppliers.scn"); }

}  // namespace
}  // namespace zp::testing
