// This till's old copies of the database in one of its folders ("backups",
// the extra folder) as the room of a write that does not fit beside them:
// which copies are this till's, the order they were made in, the order they
// go in, and each removal counted by the room it really gave. Every writer
// in the till's places (a copy, a mirror, a restore, the start's upgrade)
// takes room from old copies here and nowhere else.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/disk_room.h"

namespace zp {

// Beginning of the name of every copy the backups write.
inline constexpr std::string_view COPY_PREFIX = "zelmoplus_";
// The meta of a copy naming it (a random id), and the database's list of
// the ids of the copies it made, in the order it made them.
inline constexpr const char* COPY_ID = "backup_copy_id";
inline constexpr const char* OWN_COPIES = "backup_copies";

// The folder "backups" beside the database at `db_path`, made absolute.
std::string copies_dir(const std::string& db_path);

// What a copy's own meta says of it; nothing of a file that does not open.
struct CopyStamp {
  std::optional<std::string> id;
  std::string shop;
};
CopyStamp copy_stamp(const std::string& path);

// The ids of backup_copies' value, oldest first.
std::vector<std::string> copy_ids(const std::string& own_copies);

struct OwnCopy {
  std::string path, name;
  uint64_t size = 0;
};

// This till's copies in `folder`, in the order they were made, oldest
// first. A copy is this till's when its stamp is one of `ids`, or, with
// `by_place` (a folder of this till's alone), when its stamp names no till.
// The order is that of `ids`, which grows as each copy is made, so no clock
// that was ahead or behind when a copy was named decides it; copies without
// an id (an earlier version's) are older than any with one, by name.
std::vector<OwnCopy> own_copies_in(const std::string& folder, const std::vector<std::string>& ids, bool by_place);

// Of `made` (as own_copies_in gives them), those that may go for room, in
// the order they go: the earlier copies of a day before any day's last,
// then the days' last copies, each oldest made first, and the newest
// restore safety copy (the one record of the sales before a restore) last.
// The newest copy never goes, so a new one that fails leaves it; nor
// `spare`, nor a copy whose removal gives no room (linked elsewhere).
std::vector<OwnCopy> room_order(const std::vector<OwnCopy>& made, const std::string& spare = "");
// What the copies hold together.
uint64_t room_of(const std::vector<OwnCopy>& copies);

// The day a copy's name gives it (yyyymmdd), as its clock had it.
std::string copy_day(const std::string& name);

// What making room for a write came to.
struct CopiesRoom {
  std::optional<NoRoomError> no;  // what the write still lacks; nothing once it fits
  uint64_t old_room = 0;          // what the copies that might still go hold
  std::vector<std::string> gone;  // the names removed, in order
};
// A write of `what` that `short_now` finds short of room: `order`'s copies
// (room_order's) go in turn, but only while the room they still hold makes
// it fit, and only once `may_go` (when given) says they may; each removal
// is counted by the free room `short_now` measures after it, so a copy
// another program holds open, whose removal gives nothing yet, is not
// counted as room. `gone` is told of each removal with the room it gave;
// the program log says it too.
CopiesRoom room_from_copies(const std::function<std::optional<NoRoomError>()>& short_now,
                            const std::vector<OwnCopy>& order, const std::string& what,
                            const std::function<bool()>& may_go = {},
                            const std::function<void(const std::string& name, uint64_t gave)>& gone = {});

// A step of the start's upgrade of the database at `db_path` that needs
// `need` bytes free beside it: this till's older copies in its "backups"
// give their room as for a copy (whose by `own_copies`, the database's
// backup_copies), and the log hears of each that went. Whether it fits.
bool start_room_from_copies(const std::string& db_path, uint64_t need, const std::string& own_copies,
                            const std::function<void(const std::string&)>& say);

}  // namespace zp
