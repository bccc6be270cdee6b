// The journal's rows as its files write them (fiscal_journal*.cpp only).
#pragma once
#include <optional>
#include <string>

#include "fiscal/fiscal_manager.h"

namespace zp::journal {

// The database's meta key holding its journal's identity.
extern const char* const JOURNAL_KEY;

// The open row of a sale and kind: its id and status; none when there is none.
std::optional<Rec> open_row(Conn& c, const std::string& sale_id, const std::string& kind);

// Writes one outcome: rewrites the open row of its sale and kind, else
// inserts a row. An asking row is ended only by the answer to that ask or by
// an accepted outcome: anything else may not make it sendable again.
void write_row(Conn& c, const KeptRow& k);

// A random identity for a journal and its database.
std::string new_journal_id();

}  // namespace zp::journal
