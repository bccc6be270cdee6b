// The back office's reports on the benchmark's shop, each against its bare
// SQL on the same file: the goods report over all sales, the dashboard, and
// the export of the whole product list.
#pragma once
#include <string>
#include <vector>

#include "bench/bench_bodies.h"

namespace zp {
class DataStore;
}

namespace zp::bench {

// `dir` receives the exported workbooks (it stands in for the home folder).
std::vector<BodyRow> measure_backoffice(DataStore& store, const std::string& dir);

}  // namespace zp::bench
