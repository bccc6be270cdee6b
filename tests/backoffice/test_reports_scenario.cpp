// The report kinds through the real API over a small shop, with exact replies.
#include "tests/scenario.h"

namespace zp::testing {
namespace {

TEST_F(ScenarioTest, ReportKinds) { run_scenario(ZP_FIXTURES "/backoffice/reports.scn"); }

}  // namespace
}  // namespace zp::testing
