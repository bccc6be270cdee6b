// Request bodies at their size cap: how long 40 MB of each JSON shape takes
// to parse, and the server's peak memory when 40 such bodies come at once.
#pragma once
#include <string>
#include <vector>

namespace zp::bench {

struct BodyRow {
  std::string what, value, p50, ratio;
};

// `binary` is the till program; its data folder is made under `dir`.
std::vector<BodyRow> measure_bodies(const std::string& binary, const std::string& dir);

}  // namespace zp::bench
