// Two retry runs over the same unsent rows at once, as two screens may start them.
#pragma once
#include <array>
#include <thread>
#include <vector>

#include "fiscal/fiscal_manager.h"

namespace zp::testing {

inline std::array<std::vector<Outcome>, 2> retry_together(FiscalManager& fm, const std::vector<Rec>& rows,
                                                          const Rec& cfg) {
  std::array<std::vector<Outcome>, 2> got;
  std::thread a([&] { for (const Rec& row : rows) got[0].push_back(fm.retry(row, cfg)); });
  std::thread b([&] { for (const Rec& row : rows) got[1].push_back(fm.retry(row, cfg)); });
  a.join();
  b.join();
  return got;
}

}  // namespace zp::testing
