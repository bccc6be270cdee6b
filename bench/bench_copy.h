// Copies of the database while a cashier sells, one sale every 0.1 s on its
// own connection, the file evicted from the page cache before each: the
// copy's time and the longest wait of a sale during it, this version's copy
// against the earlier version's (the kernel's copy of the whole file under
// the writer lock) of the same shop in that version's form.
#pragma once
#include <string>
#include <vector>

#include "bench/bench_bodies.h"

namespace zp::bench {

// A shop file padded with `mib` MiB of rows, made in one transaction.
void pad_shop(const std::string& path, int mib);

// A padded shop of `mib` MiB (kept as copy-N/ in `dir`; 0 leaves it out), and, when
// `large_now` is given, the large shop's upgraded file against its earlier
// form `large_earlier`; `rounds` alternating runs each.
std::vector<BodyRow> measure_copies(const std::string& dir, int mib, const std::string& large_now,
                                    const std::string& large_earlier, int rounds, void (*log)(const std::string&));

}  // namespace zp::bench
