#include "platform/room.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/durable.h"
#include "platform/files.h"

namespace zp::platform {

std::string mb_text(uint64_t bytes, bool up) {
  return std::to_string((bytes + (up ? (1u << 20) - 1 : 0)) >> 20) + " MB";
}

NoRoomError::NoRoomError(uint64_t n, uint64_t f)
    : std::runtime_error("no room: " + mb_text(n) + " needed, " + mb_text(f, false) + " free"), need(n), free(f) {}

std::string no_room_text(const NoRoomError& e) {
  return "diskdə yer çatmır — " + mb_text(e.need) + " lazımdır, " + mb_text(e.free, false) + " boşdur";
}

WriteRoom::WriteRoom(const std::string& folder_, uint64_t size_, const std::string& db_path)
    : folder(folder_), size(size_) {
  std::error_code ec;
  const auto db = std::filesystem::absolute(u8_path(db_path), ec);
  const auto here = file_id(folder), till = file_id(path_utf8((ec ? u8_path(db_path) : db).parent_path()));
  // Where the disks cannot be told apart, it is the till's.
  if (!here || !till || here->device == till->device) reserve = SELL_RESERVE;
}

std::optional<NoRoomError> WriteRoom::short_now() const {
  const auto free = free_bytes(folder);
  if (free && *free < size + reserve) return NoRoomError(size + reserve, *free);
  return std::nullopt;
}

void WriteRoom::check() const {
  if (auto no = short_now()) throw *no;
}

std::function<void()> WriteRoom::watch(const DurableTemp& part) const {
  if (!reserve) return {};
  return [this, &part] {
    if (auto no = short_for(part.written(), 0)) throw *no;
  };
}

std::optional<NoRoomError> WriteRoom::short_for(uint64_t written, uint64_t next) const {
  if (!reserve) return std::nullopt;
  const auto free = free_bytes(folder);
  if (free && *free < reserve + next)
    return NoRoomError(std::max(size, written + next) + reserve, *free + written);
  return std::nullopt;
}

NoRoomError WriteRoom::ran_out() const {
  const uint64_t free = free_bytes(folder).value_or(0);
  return NoRoomError(std::max(size + reserve, free + 1), free);
}

}  // namespace zp::platform
