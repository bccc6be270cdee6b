// Files on POSIX systems: paths are bytes, UTF-8 passes as it is.
#include "platform/files.h"

#include "platform/durable_hook.h"
#include "platform/file_lock.h"
#include "platform/processes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zp::platform {

std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string folder_key(const std::string& path) { return path; }

namespace {

// Runs the tests' hook for one way of a rename, then the way itself; 0 or
// the error number it failed with.
template <class F>
int _try_rename(const std::string& from, const std::string& to, FsCall::Way way, F&& op) {
  FsCall call{FsCall::rename, from, to};
  call.way = way;
  if (int err = _fs_call(call)) return err;
  return op() ? 0 : errno;
}

}  // namespace

std::error_code rename_noreplace(const std::string& from, const std::string& to, const std::string& aside) {
  const auto code = [](int err) { return std::error_code(err, std::generic_category()); };
  int err = _try_rename(from, to, FsCall::flag, [&] {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
  });
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err ? code(err) : std::error_code();
  // A file system without the flag: a hard link is just as exclusive.
  err = _try_rename(from, to, FsCall::link, [&] { return ::link(from.c_str(), to.c_str()) == 0; });
  if (!err) {
    if (::unlink(from.c_str()) == 0) return {};
    err = errno;
    ::unlink(to.c_str());
    return code(err);
  }
  if (err != EPERM && err != ENOTSUP && err != ENOSYS) return code(err);
  // Neither (exFAT through FUSE, some network shares): the name is reserved
  // by an exclusive create, which every file system and share makes atomic
  // against every other writer, and the file is renamed over its own
  // reservation, or beside it. A crash in between leaves the reservation
  // empty; no file the program writes there is ever empty, and the start's
  // clean-up removes it once nobody holds it (durable.h, Leftovers).
  const std::string& taken = aside.empty() ? to : aside;
  auto drop = [&](const std::string& p) {
    _fs_call({FsCall::remove, p});
    ::unlink(p.c_str());
  };
  if ((err = _fs_call({FsCall::create, taken}))) return code(err);
  const int fd = ::open(taken.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return code(errno);
  // Until the rename this process has it open in effect: its own clean-up
  // leaves it, where no lock tells.
  _live_add(taken);
  struct Live {
    const std::string& p;
    ~Live() { _live_drop(p); }
  } live{taken};
  if (!aside.empty()) _mark_reservation(fd, taken);
  struct stat made {};
  const bool stated = ::fstat(fd, &made) == 0;
  ::close(fd);
  // Held until the rename, so no clean-up takes it for a leftover (a disk
  // without locks has no clean-up that could); had by a clean-up first, or
  // gone meanwhile, the name counts as taken.
  std::optional<FileLock> hold;
  bool lockable = true;
  try {
    hold = FileLock::try_lock(taken);
  } catch (const std::system_error&) {
    lockable = false;
  }
  struct stat now {};
  if ((lockable && !hold) || !stated || ::lstat(taken.c_str(), &now) != 0 || now.st_dev != made.st_dev ||
      now.st_ino != made.st_ino)
    return std::make_error_code(std::errc::file_exists);
  // Beside it, the name itself may have been put in place by a writer that
  // let its reservation go since.
  if (!aside.empty() && ::lstat(to.c_str(), &now) == 0) {
    drop(aside);
    return std::make_error_code(std::errc::file_exists);
  }
  if (!aside.empty()) fault_point("reserved_beside");
  err = _try_rename(from, to, FsCall::reserved, [&] { return ::rename(from.c_str(), to.c_str()) == 0; });
  if (err || !aside.empty()) drop(taken);
  return err ? code(err) : std::error_code();
}

bool open_with_shell(const std::string& path) {
  std::error_code ec;
  const std::string full = std::filesystem::absolute(path, ec).string();
  if (ec) return false;
  try {
    start_process({"xdg-open", full}, {.wait = false, .quiet = true});
    return true;
  } catch (const ProcessError&) {
    return false;
  }
}

void make_private_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  ::fchmod(fd, 0600);
  ::close(fd);
}

void write_private_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  // An older file keeps its mode when reopened: narrow it before writing.
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), path);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), path);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), path);
}

bool restrict_to_owner(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return ::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) == 0;
}

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Flushes the folder holding `path`, so a new name in it survives a power cut.
void sync_parent(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
}

}  // namespace

void rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail("rename '" + from + "' -> '" + to + "'");
  sync_parent(to);
}

std::string make_temp_file(const std::string& prefix, const std::string& suffix, const std::string& dir) {
  const std::filesystem::path base = dir.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(dir);
  std::string tmpl = (base / (prefix + "XXXXXX" + suffix)).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  Fd fd{::mkstemps(buf.data(), static_cast<int>(suffix.size()))};
  if (fd.fd < 0) fail("mkstemps '" + tmpl + "'");
  ::fchmod(fd.fd, 0600);
  return std::string(buf.data());
}

std::optional<uint64_t> free_bytes(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace zp::platform
