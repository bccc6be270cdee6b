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
#include "store/zp_store.h"

namespace zp::zp_backup {

inline constexpr const char* COPY_ID = "backup_copy_id";
inline constexpr const char* OWN_COPIES = "backup_copies";

// What a copy's own meta says of it; nothing of a file that does not open.
struct Stamp {
  std::optional<std::string> id;
  std::string shop;
};
Stamp stamp_of(const std::string& path);
// The ids of the copies the database made (backup_copies).
std::set<std::string> own_copies(const DataStore& store);

// backup_keep as a whole number (30 when empty); nothing when it is not one.
std::optional<int64_t> keep_days(const DataStore& store);
// The names of the copies in `folder` that keeping the newest `keep` days
// leaves out, oldest first; `spare` never goes. Only this till's copies
// count and go: `by_place` (in "backups"), all but those whose stamp names
// another till; else (a folder other tills share) those whose stamp is one
// of `mine`. Nothing when the folder cannot be listed.
std::vector<std::string> rotated_out(const std::string& folder, int64_t keep, const std::string& spare,
                                     const std::set<std::string>& mine, bool by_place);
// Whether the copy at `path` is this till's, as rotated_out tells it.
bool is_mine(const std::string& path, const std::set<std::string>& mine, bool by_place);

// This till's copies in `dir` that may go for the room of a new one, oldest
// first, with their sizes: every one but the newest, whatever its day.
std::vector<std::pair<std::string, uint64_t>> room_in_rotation(const DataStore& store, const std::string& dir);
// What the copies of room_in_rotation hold together.
uint64_t old_copies_room(const DataStore& store, const std::string& dir);

// What making room for a copy came to.
struct MadeRoom {
  std::optional<NoRoomError> no;      // the copy does not fit (when `fault`, nothing was tried)
  uint64_t old_room = 0;              // what the older copies that may go hold
  std::optional<std::string> fault;   // the database's pages are damaged: nothing went
  std::vector<std::string> gone;      // the names of the copies removed, oldest first
};
// A copy named `adding` that `room` does not fit: this till's older copies
// go, oldest first, as many as it needs, but only when it then fits and
// only once `fault_of_db` has found the pages it will copy sound; the
// program log and the action log say which went.
MadeRoom make_room(DataStore& store, const CopyRoom& room, const std::string& dir, const std::string& adding,
                   const std::function<std::optional<std::string>()>& fault_of_db);

// The refusal of a copy for room, "<what>: diskdə yer çatmır — ...": where
// the older copies' `old_room` counted does not make it fit either, it says
// so and how much more to free.
std::string short_text(const std::string& what, const NoRoomError& no, uint64_t old_room);
// "; yer üçün köhnə nüsxə silindi: A, B", or nothing when none went.
std::string gone_text(const std::vector<std::string>& gone);

}  // namespace zp::zp_backup
