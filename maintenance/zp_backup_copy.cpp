/*
 * Copies a file into a temporary part made for its destination, checking the room before and
 * during the copying, and puts failures into the user's words. copy_part returns the part still
 * temporary, so putting it in place is left to the caller.
 */
#include "maintenance/zp_backup_copy.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "store/db_copy.h"
#include "store/db_file.h"
#include "store/upgrade.h"

namespace fs = std::filesystem;

namespace zp::zp_backup {

std::function<void()> CopyRoom::watch(const platform::DurableTemp& part) const {
  // The function returned below keeps this room and `part` by reference, so both must outlive it.
  if (!reserve) return {};
  return [this, &part] { check_while(part.written()); };
}

platform::DurableTemp copy_part(const std::string& src, const std::string& dst, const std::string& db_path,
                                const Conn* through, platform::TempName form, const CatchUp& catch_up) {
  std::error_code ec;
  // With `ec`, a `dst` that does not exist yet counts as a different file instead of throwing.
  if (fs::equivalent(src, dst, ec))
    throw platform::SameFileError("'" + src + "' and '" + dst + "' are the same file");
  const uint64_t size = fs::file_size(src, ec);
  // A failed file_size returns the largest value, so 0 stands in for it.
  const CopyRoom room(folder_of(dst), ec ? 0 : size, db_path);
  room.check();
  platform::DurableTemp part(dst, form);
  const std::function<void()> between = room.watch(part);
  if (through) copy_open_file(*through, part, between);
  else platform::copy_into(src, part, between);
  if (catch_up) catch_up(part, between);
  // Last, since writes by `catch_up` would change the file's times again.
  platform::copy_times(src, part);
  return part;
}

bool is_fs_error(const std::exception& e) {
  return dynamic_cast<const std::system_error*>(&e) || dynamic_cast<const platform::SameFileError*>(&e) ||
         dynamic_cast<const NoRoomError*>(&e) || db_locked(e);
}

std::string fs_text(const std::exception& e) {
  if (dynamic_cast<const platform::SameFileError*>(&e)) return "Nüsxə ilə mənbə eyni fayldır";
  if (db_locked(e)) return "bazanı başqa proqram tutub. O proqramı bağlayıb yenidən cəhd edin";
  return file_failure_text(e);
}

std::string failed_in(const std::string& what, const std::exception& e, const std::string& folder) {
  if (const auto* no = dynamic_cast<const NoRoomError*>(&e))
    return what + ": " + no_room_text(*no);
  if (db_locked(e)) return what + " — " + fs_text(e);  // the database, not the folder
  return what + " — " + fs_text(e) + ": " + folder;
}

}  // namespace zp::zp_backup
