// The tables of the whole system, the centre's change log, the X/Z report's
// statements and the default settings.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "store/sqlite.h"

namespace zp {

extern const char* const SCHEMA;
// The centre's change log: triggers that note in `chg` each row written to a
// table the tills copy, of `meta` only the settings `synced`. Made on the
// centre alone, in the caller's transaction on `c`; made already, nothing.
void create_change_triggers(Conn& c, const std::vector<std::string>& synced);

// The statements of the X/Z report, each with the shift id as its one
// parameter: sales and refunds, debt paid back, the drawer's cash operations.
extern const char* const SHIFT_REPORT_SQL[3];

// The default settings, in the order they are written.
const std::vector<std::pair<std::string, std::string>>& DEFAULT_META();

}  // namespace zp
