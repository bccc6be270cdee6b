// What bounds the name search: the same statement on a kept warm connection
// and with a trigram index in front of the scan, and, as its baseline, the
// same work on an in-memory copy of the folded names.
#pragma once
#include <string>
#include <vector>

#include "bench/bench_bodies.h"
#include "bench/shop.h"

namespace zp::bench {

// Rows {what, p99, p50, ratio}; the baseline's p99 goes to `baseline_p99`.
std::vector<BodyRow> search_what_if(const std::string& path, const ShopInfo& shop, double& baseline_p99);

}  // namespace zp::bench
