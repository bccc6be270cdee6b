// Small pieces the stock-document writers share: stored numbers where an
// empty value counts as 0, and the stock-log row of one stock change.
#pragma once
#include <string>

#include "core/rec.h"
#include "store/sqlite.h"

namespace zp {

// A stored number; null (or anything else that is no number) counts as 0.
inline double number_or_0(const Rec& v) { return v.is_number() ? v.get<double>() : 0.0; }

// Reads the product's stock back as `after` and writes one stock-log row,
// on the caller's connection and transaction.
inline void stock_log(Conn& c, const std::string& at, const Rec& unit_code, double delta, const std::string& reason,
                      const std::string& ref, const std::string& who) {
  const Rec after = c.scalar("SELECT stock FROM products WHERE unit_code = ?", {unit_code});
  c.execute("INSERT INTO stock_log (at, unit_code, delta, after, reason, ref, who) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {at, unit_code, delta, after, reason, ref, who});
}

}  // namespace zp
