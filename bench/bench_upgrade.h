// The start's upgrade of a previous version's file: the real program's full
// upgrade (its time, its memory against an ordinary start's, its progress
// lines before "Serving"), starts on disks with room for the file and 30,
// 60, 200 and 400 MB more and the next one once the room the warning names
// is free, and a start after a kill at 60% of the lines' fill; each file's
// report figures against the file built in the new form; and, given the earlier version's program, a 3-line sale
// through the API of this version on the upgraded file against the earlier
// one's on its own file, side by side.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_bodies.h"
#include "bench/shop.h"

namespace zp::bench {

// A shop of `sales` past sales (`shape` gives the rest) and its previous
// version's form, made in `dir` unless there already; `binary` is the till
// program, `earlier` the earlier version's ("" leaves its figure out), each
// side-by-side figure `rounds` rounds of `secs` s. `log` gets progress lines.
std::vector<BodyRow> measure_upgrade(const std::string& dir, int64_t sales, ShopSize shape, const std::string& binary,
                                     const std::string& earlier, int rounds, double secs,
                                     void (*log)(const std::string&));

// The side-by-side sale alone, on a shop of `sales` past sales made as
// above (kept as upgrade-N/ in `dir`): upgraded in this process, then sold
// on by both programs; and the pages a sale's commit writes on either form.
std::vector<BodyRow> measure_upgraded_sale(const std::string& dir, int64_t sales, ShopSize shape,
                                           const std::string& binary, const std::string& earlier, int rounds,
                                           double secs, void (*log)(const std::string&));

// The shop of `sales` past sales made as above: a copy upgraded by this
// version (kept as upgrade-N/upgraded/) and its previous version's form.
struct UpgradedShop {
  std::string upgraded, previous;
};
UpgradedShop upgraded_shop(const std::string& dir, int64_t sales, ShopSize shape, void (*log)(const std::string&));

}  // namespace zp::bench
