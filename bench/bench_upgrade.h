// The start's upgrade of a previous version's file: the real program's full
// upgrade (its time, its memory against an ordinary start's, its progress
// lines before "Serving"), a start on a disk with room for the file and
// 60 MB more and the next one once room is made, and a start after a kill at
// 60% of the lines' fill; each file's report figures against the file built
// in the new form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_bodies.h"
#include "bench/shop.h"

namespace zp::bench {

// A shop of `sales` past sales (`shape` gives the rest) and its previous
// version's form, made in `dir` unless there already; `binary` is the till
// program. `log` gets progress lines.
std::vector<BodyRow> measure_upgrade(const std::string& dir, int64_t sales, ShopSize shape, const std::string& binary,
                                     void (*log)(const std::string&));

}  // namespace zp::bench
