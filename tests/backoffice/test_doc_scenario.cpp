// Stock documents through the real API, step by step with exact replies.
#include "tests/scenario.h"

namespace zp::testing {
namespace {

TEST_F(ScenarioTest, StockDocuments) { run_scenario(ZP_FIXTURES "/backoffice/stock_docs.scn"); }

}  // namespace
}  // namespace zp::testing
