// Files named by UTF-8 paths, and the few file operations the program needs
// beyond std::filesystem: a rename that replaces its target and private
// temporary files. On Windows the narrow path functions read paths in the
// local code page, so a folder such as "Əli" is opened through the wide
// functions there.
//
// The operations that change files raise std::system_error carrying the
// system's error number (std::generic_category on POSIX,
// std::system_category on Windows), whose code().message() is the system's
// own text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zp::platform {

// UTF-8 text as a path on every system (Windows would read a narrow string as
// ANSI), and a path back as UTF-8 text.
inline std::filesystem::path u8_path(std::string_view s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }
inline std::string path_utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// The whole file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);

// Which file a path names now: two paths (or one path at two times) with
// equal identities name the same file. Nothing when the file is missing or
// the system cannot tell.
struct FileId {
  uint64_t device = 0, file = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::string& path);

// A resolved folder's path (absolute, links followed) as one text whatever
// its spelling, for telling whether two paths name one folder: on Windows
// its long form (no 8.3 short names) with letters folded as the file system
// compares them, also for a path written down before; elsewhere the path as
// it is, where names differ by letter case.
std::string folder_key(const std::string& path);

// Renames `from` to `to` in one step, but only when nothing is named `to`
// yet: an existing target is left alone and gives std::errc::file_exists.
// Any other refusal gives the system's error. Both paths on one volume.
// Exclusive against every other writer on every file system: where it has
// neither an exclusive rename nor hard links, the name is first reserved by
// an exclusive create, and a crash before the rename leaves that empty
// reservation under the name. With `aside` the reservation is made under
// that name instead (every writer of `to` must name the same), so `to` is
// never an empty file; it holds this PC's mark (machine_mark()), is removed
// once `to` is in place, and a crash leaves it beside.
std::error_code rename_noreplace(const std::string& from, const std::string& to, const std::string& aside = {});
// A copy of a file onto itself; it carries no system error number.
struct SameFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Moves `from` over `to`, replacing a file there, in one step for anyone who
// opens `to`; the new name is on disk when it returns. On Windows a target
// that a reader still holds open is retried for a short while.
void rename(const std::string& from, const std::string& to);

// Creates a new, empty file in `dir` (the system's temporary folder when
// empty) whose name is `prefix`, a unique part chosen by the system, and
// `suffix`, exclusively (never an existing file) and readable and writable by
// the owner only; gives its full path.
std::string make_temp_file(const std::string& prefix, const std::string& suffix, const std::string& dir = "");

// Opens a file with the program the desktop gives its type (a workbook in
// the spreadsheet program): xdg-open on Linux, the shell's open action on
// Windows. Quiet and not waited for; false when the opener cannot be
// started. A relative path is made absolute first, so it can never be read
// as an option.
bool open_with_shell(const std::string& path);

// Owner-only files and folders: the database and its side files, the program
// log, backups. On POSIX files get mode 0600 and folders 0700 whatever the
// umask; on Windows the data folder's own permissions apply.
//
// Creates `dir` and its missing parents, the new ones owner-only and synced
// into their parents (durable.h's make_dirs_durable). Raises
// std::system_error when a folder cannot be made.
void make_private_dirs(const std::string& dir);
// Creates `path` empty and owner-only when it is missing; an existing file is
// narrowed to its owner. Raises std::system_error when it cannot be created.
void make_private_file(const std::string& path);
// Writes `bytes` as the whole content of `path`, a file readable and writable
// by the current user alone (0600; on Windows a DACL naming only that user),
// set before any byte is written. Raises std::system_error.
void write_private_file(const std::string& path, std::string_view bytes);
// Narrows an existing file or folder to its owner; false when it is missing
// or cannot be changed.
bool restrict_to_owner(const std::string& path);
// Bytes this user may still write on the file system that holds `path` (an
// existing file or folder); nullopt when the system cannot tell.
std::optional<uint64_t> free_bytes(const std::string& path);

}  // namespace zp::platform
