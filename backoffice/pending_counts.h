// Stock counts sent from phones that still wait for an admin's approval:
// count documents in draft whose note begins with COUNT_NOTE. Read by the
// phone bridge, the till's state and the back office's dashboard.
#pragma once
#include "core/rec.h"

namespace zp {

class DataStore;

// Every note of a phone count begins with this.
inline constexpr const char* COUNT_NOTE = "📱 Telefon sayımı";

// [{id, no, note, created_at, n}] in ascending id, n the document's lines.
// Reads on a connection of its own; takes no lock.
Rec pending_counts(const DataStore& s);

}  // namespace zp
