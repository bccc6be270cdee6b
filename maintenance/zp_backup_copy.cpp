#include "maintenance/zp_backup_copy.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "store/db_copy.h"
#include "store/db_file.h"
#include "store/upgrade.h"

namespace fs = std::filesystem;

namespace zp::zp_backup {

NoRoomError::NoRoomError(uint64_t n, uint64_t f)
    : std::runtime_error("no room for the copy: " + mb_text(n) + " needed, " + mb_text(f, false) + " free"),
      need(n),
      free(f) {}

CopyRoom::CopyRoom(const std::string& folder_, uint64_t size_, const std::string& db_path)
    : folder(folder_), size(size_) {
  // Where the disks cannot be told apart, it is the till's.
  const auto here = platform::file_id(folder), till = platform::file_id(folder_of(db_path));
  if (!here || !till || here->device == till->device) reserve = UPGRADE_RESERVE;
}

std::optional<NoRoomError> CopyRoom::short_now() const {
  const auto free = platform::free_bytes(folder);
  if (free && *free < size + reserve) return NoRoomError(size + reserve, *free);
  return std::nullopt;
}

void CopyRoom::check() const {
  if (auto no = short_now()) throw *no;
}

std::function<void()> CopyRoom::watch(const platform::DurableTemp& part) const {
  if (!reserve) return {};
  return [this, &part] {
    const auto free = platform::free_bytes(folder);
    // What is free once the part copied so far is gone again.
    if (free && *free < reserve) throw NoRoomError(size + reserve, *free + part.written());
  };
}

platform::DurableTemp copy_part(const std::string& src, const std::string& dst, const std::string& db_path,
                                const Conn* through, platform::TempName form, const CatchUp& catch_up) {
  std::error_code ec;
  if (fs::equivalent(src, dst, ec))
    throw platform::SameFileError("'" + src + "' and '" + dst + "' are the same file");
  const uint64_t size = fs::file_size(src, ec);
  const CopyRoom room(folder_of(dst), ec ? 0 : size, db_path);
  room.check();
  platform::DurableTemp part(dst, form);
  const std::function<void()> between = room.watch(part);
  if (through) copy_open_file(*through, part, between);
  else platform::copy_into(src, part, between);
  if (catch_up) catch_up(part, between);
  platform::copy_times(src, part);
  return part;
}

bool is_fs_error(const std::exception& e) {
  return dynamic_cast<const std::system_error*>(&e) || dynamic_cast<const platform::SameFileError*>(&e) ||
         dynamic_cast<const NoRoomError*>(&e);
}

std::string fs_text(const std::exception& e) {
  if (dynamic_cast<const platform::SameFileError*>(&e)) return "Nüsxə ilə mənbə eyni fayldır";
  return file_failure_text(e);
}

std::string failed_in(const std::string& what, const std::exception& e, const std::string& folder) {
  if (const auto* no = dynamic_cast<const NoRoomError*>(&e))
    return what + ": diskdə yer çatmır — " + mb_text(no->need) + " lazımdır, " + mb_text(no->free, false) +
           " boşdur";
  return what + " — " + fs_text(e) + ": " + folder;
}

}  // namespace zp::zp_backup
