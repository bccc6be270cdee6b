// Which copies are this till's, which of them go by day once a copy is
// made, and which go beforehand for the room of a new one on a disk that
// cannot hold them all.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/zp_backup_copy.h"
#include "store/old_copies.h"
#include "store/zp_store.h"

namespace zp::zp_backup {

using zp::COPY_ID;
using zp::OWN_COPIES;
using Stamp = CopyStamp;
inline Stamp stamp_of(const std::string& path) { return copy_stamp(path); }
// The ids of the copies the database made (backup_copies), as a set and in
// the order it made them.
std::set<std::string> own_copies(const DataStore& store);
std::vector<std::string> own_ids(const DataStore& store);

// backup_keep as a whole number (30 when empty); nothing when it is not one.
std::optional<int64_t> keep_days(const DataStore& store);
// The names of the copies in `folder` that keeping the newest `keep` days
// leaves out, oldest first; `spare` never goes. A day is as new as the last
// copy made on it (never as its name, from a clock that may have been
// wrong). Only this till's copies count and go: `by_place` (in "backups"),
// all but those whose stamp names another till; else (a folder other
// tills share) those whose stamp is one of this till's. Nothing when the
// folder cannot be listed.
std::vector<std::string> rotated_out(const DataStore& store, const std::string& folder, int64_t keep,
                                     const std::string& spare, bool by_place);

// This till's copies in `dir` that may go for the room of a new one, in the
// order they go (room_order): `spare` and the newest never.
std::vector<OwnCopy> room_in_rotation(const DataStore& store, const std::string& dir, bool by_place = true,
                                      const std::string& spare = "");
// What the copies of room_in_rotation hold together.
uint64_t old_copies_room(const DataStore& store, const std::string& dir);

// What making room for a copy came to.
struct MadeRoom {
  std::optional<NoRoomError> no;      // the copy does not fit (when `fault`, nothing was tried)
  uint64_t old_room = 0;              // what the older copies that might still go hold
  std::optional<std::string> fault;   // the database's pages are damaged: nothing went
  std::vector<std::string> gone;      // the names of the copies removed, oldest first
};
// A copy named `adding` that `room` does not fit: this till's older copies
// in `dir` go as room_from_copies takes them, but only once `fault_of_db`
// (when given) has found the pages it will copy sound; `by_place` and
// `spare` as for room_in_rotation. The program log and the action log say
// which went.
MadeRoom make_room(DataStore& store, const DiskRoom& room, const std::string& dir, const std::string& adding,
                   const std::function<std::optional<std::string>()>& fault_of_db, bool by_place = true,
                   const std::string& spare = "");

// The refusal of a copy for room, "<what>: diskdə yer çatmır — ...": where
// the older copies' `old_room` counted does not make it fit either, it says
// so and how much more to free.
std::string short_text(const std::string& what, const NoRoomError& no, uint64_t old_room);
// "; yer üçün köhnə nüsxə silindi: A, B", or nothing when none went.
std::string gone_text(const std::vector<std::string>& gone);

}  // namespace zp::zp_backup
