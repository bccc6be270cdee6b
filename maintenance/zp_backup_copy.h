// The steps every copy of the backups takes: the room it needs before it
// starts and while it runs, the copy into a temporary it holds, and what the
// user reads when one fails.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/durable.h"
#include "store/disk_room.h"
#include "store/sqlite.h"
#include "store/zp_store.h"

namespace zp::zp_backup {

// A copy's room is checked as every write but a sale's is (store/disk_room.h).
using NoRoomError = zp::NoRoomError;

// The room of a copy: DiskRoom, and the check between its pieces.
struct CopyRoom : DiskRoom {
  using DiskRoom::DiskRoom;
  // For between the pieces of the copy into `part`: NoRoomError as soon as
  // the room falls under the reserve (another program writing).
  std::function<void()> watch(const platform::DurableTemp& part) const;
};

// What brings a copy up to date once it is read whole: given the copy and
// the room's watch for between its pieces.
using CatchUp = std::function<void(platform::DurableTemp& part, const std::function<void()>& between)>;

// `src` copied with its times to a new temporary beside `dst`, named in
// `form`, once CopyRoom lets it start; read through `through` (the
// database's own open connection) when given, then brought up to date by
// `catch_up` when given. A failure removes it and lets it go before it
// passes on.
platform::DurableTemp copy_part(const std::string& src, const std::string& dst, const std::string& db_path,
                                const Conn* through = nullptr, platform::TempName form = platform::TempName::plain,
                                const CatchUp& catch_up = {});

// Failures of a file step: a system error, a copy onto itself, no room,
// the database held locked by another program.
bool is_fs_error(const std::exception& e);
// Why a file step failed, in the till's words, never the system's.
std::string fs_text(const std::exception& e);
// What the user reads of a failed copy: "<what> — <why>: <folder>" ("<what>
// — <why>" for the locked database), or for want of room "<what>: diskdə yer çatmır — N MB lazımdır, M MB boşdur".
std::string failed_in(const std::string& what, const std::exception& e, const std::string& folder);

// What is wrong with an open database file, or nothing: every page's
// authentication code (a plain file has none to check), then SQLite's quick
// check of the structure.
std::optional<std::string> fault_of(Conn& c);
// The same of a file; one that cannot be opened or read at all is faulty too.
// With `room` (the file's, while it is a copy not yet named), the checks stop
// as soon as its disk falls under the reserve, and NoRoomError says so as
// CopyRoom's watch does, the file's bytes counted as going with it.
std::optional<std::string> fault_of_file(const std::string& path, const DiskRoom* room = nullptr);
// Every page's authentication code in the live database, read while sales
// go on: what is wrong, or nothing (a plain file has none to check).
std::optional<std::string> live_pages_fault(DataStore& store);

// The live database copied beside `dst` as copy_part does, while sales go
// on; with `keep`, the writer lock of the copy's last step is left held there.
platform::DurableTemp snapshot(DataStore& store, const std::string& dst,
                               std::optional<DataStore::WriterOutsideTx>* keep = nullptr);

}  // namespace zp::zp_backup
