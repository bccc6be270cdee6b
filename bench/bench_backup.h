// Backups of the benchmark's shop: the program's copy against cp of the same
// file while 8 threads sell (and the longest sale wait meanwhile), and the
// server's peak memory during a restore of an upload at its body cap.
#pragma once
#include <string>
#include <vector>

#include "bench/bench_bodies.h"

namespace zp::bench {

// `db` is the shop's file, `binary` the till program, `dir` a work folder;
// `unit_code` a product the selling threads sell.
std::vector<BodyRow> measure_backup(const std::string& db, const std::string& binary, const std::string& dir,
                                    const std::string& unit_code);

}  // namespace zp::bench
