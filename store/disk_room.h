// The one room check of every write other than a sale's (copies, mirrors,
// exports, downloads): a write needs its own size free, and on the disk of
// the database the room the till keeps for selling besides, before it
// starts and while it writes.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace zp {

// A write that does not fit: it needs `need` bytes free and finds `free`.
struct NoRoomError : std::runtime_error {
  uint64_t need, free;
  NoRoomError(uint64_t n, uint64_t f);
};

// The room of a write of `size` bytes into `folder`: the write itself, and
// on the disk of the database at `db_path` the till's reserve for selling
// (as the start's upgrade keeps it) besides.
struct DiskRoom {
  DiskRoom(const std::string& folder, uint64_t size, const std::string& db_path);
  // NoRoomError when the disk holds less than that now.
  void check() const;
  // The reason the write is not started, or nothing when it fits.
  std::optional<NoRoomError> short_now() const;
  // While it writes, with `written` bytes of it on the disk so far:
  // NoRoomError as soon as the room falls under the reserve (another
  // program writing), naming the room free once those bytes are gone.
  void check_while(uint64_t written) const;
  // The same as a reason, for a writer that counts its bytes: `next` more
  // bytes would take the reserve, with the `written` so far counted as free
  // again (they go with the write). Nothing off the till's disk.
  std::optional<NoRoomError> short_for(uint64_t written, uint64_t next) const;
  // The refusal of a write stopped for want of room, or one another process
  // ran out of it: what is free now, and more than that needed.
  NoRoomError ran_out() const;

  std::string folder;
  uint64_t size = 0;
  uint64_t reserve = 0;
};

// Told whenever a room check finds its disk under the till's reserve for
// selling, on the thread that found it: what the till can give back (a
// download part kept to resume from) goes then, while it runs. Told while
// it lives; a call under way ends before its end returns. The call must not
// wait for another thread that checks room.
class ReserveWatch {
 public:
  explicit ReserveWatch(std::function<void()> met);
  ~ReserveWatch();
  ReserveWatch(const ReserveWatch&) = delete;
  ReserveWatch& operator=(const ReserveWatch&) = delete;

 private:
  friend void reserve_met();
  std::function<void()> met_;
};
// Tells the watches that the disk was found under the reserve: by a room
// check, or a write that ran out of room (a sale refused for it). A watch's
// own room checks tell nobody again.
void reserve_met();
// Whether the disk of the database at `db_path` is under the reserve now
// (the watches are told when it is).
bool under_reserve(const std::string& db_path);

// Told whenever a room check finds room free on its disk, on the thread
// that checked: a small write put off for want of room (the folder's
// marker) is tried then. Told while it lives; a call under way ends before
// its end returns. The call must be quick and check no room itself.
class RoomWatch {
 public:
  explicit RoomWatch(std::function<void()> seen);
  ~RoomWatch();
  RoomWatch(const RoomWatch&) = delete;
  RoomWatch& operator=(const RoomWatch&) = delete;

 private:
  friend void room_seen();
  std::function<void()> seen_;
};
// Tells the room watches that room was found.
void room_seen();

// "diskdə yer çatmır — N MB lazımdır, M MB boşdur"
std::string no_room_text(const NoRoomError& e);

}  // namespace zp
