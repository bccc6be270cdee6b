// The back office's reports on the benchmark's shop, each against its bare
// SQL on the same file: the goods report over all sales, the dashboard, and
// the export of the whole product list. And the reports of a day and of 30
// days, the goods report and a customer card on two shops that differ only
// in their past, without statistics and with them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_bodies.h"
#include "bench/shop.h"

namespace zp {
class DataStore;
}

namespace zp::bench {

// `dir` receives the exported workbooks (it stands in for the home folder).
std::vector<BodyRow> measure_backoffice(DataStore& store, const std::string& dir);

// Two shops of `small` and `large` past sales with the same last 30 days
// (`shape` gives the rest), made in `dir` unless there already. Each figure
// of the large shop against the small one's in `rounds` interleaved rounds;
// the large shop's 30-day report against the bare statement reading the
// same rows. `log` gets progress lines.
std::vector<BodyRow> measure_history(const std::string& dir, int64_t small, int64_t large, ShopSize shape,
                                     int rounds, void (*log)(const std::string&));

}  // namespace zp::bench
