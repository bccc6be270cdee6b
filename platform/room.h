// The room a write other than a sale's may take: its own size, and on the
// disk of the till's database the room the till keeps for selling besides.
// Every writer asks here before it starts and, while it writes, whether the
// room has fallen under that reserve (another program writing).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace zp::platform {

class DurableTemp;

// Disk room the till keeps for the day's selling.
inline constexpr uint64_t SELL_RESERVE = 32ull << 20;

// "15 MB": a room in whole megabytes, rounded up (or down: what is free).
std::string mb_text(uint64_t bytes, bool up = true);

// A write that does not fit: it needs `need` bytes free and finds `free`.
struct NoRoomError : std::runtime_error {
  uint64_t need, free;
  NoRoomError(uint64_t n, uint64_t f);
};
// "diskdə yer çatmır — N MB lazımdır, M MB boşdur".
std::string no_room_text(const NoRoomError& e);

// The room of a write of `size` bytes into `folder`, with the reserve when
// the folder is on the disk of the database at `db_path` (or the disks
// cannot be told apart).
struct WriteRoom {
  WriteRoom(const std::string& folder, uint64_t size, const std::string& db_path);
  // NoRoomError when the disk holds less than that now.
  void check() const;
  // The reason the write is not started, or nothing when it fits.
  std::optional<NoRoomError> short_now() const;
  // For between the pieces of a write into `part`: NoRoomError as soon as
  // the room falls under the reserve. Empty off the till's disk.
  std::function<void()> watch(const DurableTemp& part) const;
  // For a writer that counts its bytes: NoRoomError when `next` more bytes
  // would take the reserve, with the `written` so far counted as free again
  // (they go with the write). Nothing off the till's disk.
  std::optional<NoRoomError> short_for(uint64_t written, uint64_t next) const;
  // The refusal of a write stopped for want of room: what is free now, and
  // more than that needed.
  NoRoomError ran_out() const;

  std::string folder;
  uint64_t size = 0;
  uint64_t reserve = 0;
};

}  // namespace zp::platform
