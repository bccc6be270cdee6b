// Saving products and the product card through the real API, with exact replies.
#include "tests/scenario.h"

namespace zp::testing {
namespace {

TEST_F(ScenarioTest, SavingProducts) { run_scenario(ZP_FIXTURES "/backoffice/catalogue.scn"); }

}  // namespace
}  // namespace zp::testing
