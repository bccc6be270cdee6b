// The back office's reports on the benchmark's shop, each against its bare
// SQL on the same file: the goods report over all sales, the dashboard, and
// the export of the whole product list. And the reports of a day and of 30
// days, the goods report, a customer card, the order list, product cards and
// the refund search on two shops that differ only in their past, without
// statistics and with them, and on a file the upgrade left part-way.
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
// (`shape` gives the rest), made in `dir` unless there already, and copies
// of them whose every sale also holds one product. Each figure of the large
// shop against the small one's in `rounds` interleaved rounds; the large
// shop's 30-day report against the bare statement reading the same rows;
// the longest wait of a sale while the order list runs. On the large copy
// in the previous version's form, started with no room for its upgrade
// (root only): its product's card and refund search against the upgraded
// copy's, and the longest wait of a sale while either loops. `log` gets
// progress lines.
std::vector<BodyRow> measure_history(const std::string& dir, int64_t small, int64_t large, ShopSize shape,
                                     int rounds, void (*log)(const std::string&));

}  // namespace zp::bench
