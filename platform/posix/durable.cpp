// Durable writes on POSIX: open(O_EXCL), write, fsync, rename (without
// replacing: rename_noreplace), fsync of the folder.
#include "platform/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/durable_hook.h"
#include "platform/files.h"

namespace zp::platform {

namespace {

[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

// Runs the hook, then the call; a refusal of either raises.
template <class F>
void checked(const FsCall& call, const std::string& what, F&& op) {
  if (int err = _fs_call(call)) fail(err, what);
  if (!op()) fail(errno, what);
}

void write_all(int fd, std::string_view bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, "write '" + path + "'");
    done += static_cast<size_t>(n);
  }
}

void rename_into_place(const std::string& from, const std::string& to, bool replace, const std::string& aside = {}) {
  const std::string what = "rename '" + from + "' -> '" + to + "'";
  if (replace) return checked({FsCall::rename, from, to}, what, [&] { return ::rename(from.c_str(), to.c_str()) == 0; });
  // Its ways are each shown to the hook there.
  if (const std::error_code ec = rename_noreplace(from, to, aside)) fail(ec.value(), what);
}

}  // namespace

bool sync_dir(const std::string& dir, std::string_view step) {
  // The hook's EACCES or EPERM stands for a folder that cannot be opened.
  int err = _fs_call({FsCall::sync_dir, dir});
  const int fd = err ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (!err) err = errno;
    if (err != EACCES && err != EPERM) fail(err, "fsync '" + dir + "'");
    _not_synced(dir, step, err);
    return false;
  }
  const int rc = ::fsync(fd);
  err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder at all; their names are as safe
  // as they get.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) fail(err, "fsync '" + dir + "'");
  return true;
}

bool _make_dir(const std::string& dir, bool owner_only) {
  if (int err = _fs_call({FsCall::make_dir, dir})) fail(err, "mkdir '" + dir + "'");
  if (::mkdir(dir.c_str(), owner_only ? 0700 : 0777) == 0) {
    if (owner_only) ::chmod(dir.c_str(), 0700);  // the umask may have taken the owner's bits
    return true;
  }
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;  // made meanwhile
  fail(err == EEXIST ? ENOTDIR : err, "mkdir '" + dir + "'");
}

intptr_t _create_new(const std::string& path, bool owner_only) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
  if (fd < 0 && errno == EEXIST) return -1;
  if (fd < 0) fail(errno, "open '" + path + "'");
  if (owner_only) ::fchmod(fd, 0600);
  return fd;
}

void _close(intptr_t h) noexcept { ::close(static_cast<int>(h)); }

void _write_handle(intptr_t h, std::string_view bytes, const std::string& path) {
  write_all(static_cast<int>(h), bytes, path);
}

void _write_handle_at(intptr_t h, uint64_t at, std::string_view bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(static_cast<int>(h), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, "write '" + path + "'");
    done += static_cast<size_t>(n);
  }
}

void _resize_handle(intptr_t h, uint64_t size, const std::string& path) {
  if (::ftruncate(static_cast<int>(h), static_cast<off_t>(size)) != 0) fail(errno, "truncate '" + path + "'");
}

void _place(const std::string& temp, intptr_t h, const std::string& target, const DurableOptions& opt, bool record) {
  struct Own {
    int fd = -1;
    ~Own() {
      if (fd >= 0) ::close(fd);
    }
  } own;
  int fd = static_cast<int>(h);
  if (h == -1) {
    fd = own.fd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fail(errno, "open '" + temp + "'");
  }
  if (opt.owner_only && ::fchmod(fd, 0600) != 0) fail(errno, "chmod '" + temp + "'");
  if (record && _fs_hooked()) {
    // What another writer put there, as the tests' record needs it.
    const std::optional<std::string> bytes = read_file(temp);
    _fs_call({FsCall::create, temp});
    if (bytes && !bytes->empty()) _fs_call({FsCall::write, temp, {}, 0, *bytes});
  }
  checked({FsCall::sync, temp}, "fsync '" + temp + "'", [&] { return ::fsync(fd) == 0; });
  rename_into_place(temp, target, opt.replace, opt.reserve_aside ? target + std::string(RESERVED_SUFFIX) : "");
}

// The kernel copies where it can (no pass through this process, a clone on
// a file system that shares extents); a file system or kernel that cannot
// gets the pieces read and written here.
void copy_into(const std::string& from, DurableTemp& to, const std::function<void()>& between) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(errno, "open '" + from + "'");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  constexpr size_t PIECE = 8u << 20;
  const int out = static_cast<int>(to.handle());
  for (bool moved = false;; moved = true) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, PIECE, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !moved && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                                      errno == EBADF || errno == EPERM))
      break;
    if (n < 0) fail(errno, "copy '" + from + "'");
    if (n == 0) return;
    to.written_ += static_cast<uint64_t>(n);
    if (between) between();
  }
  std::string buf(PIECE, '\0');
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, "read '" + from + "'");
    if (n == 0) return;
    to.write(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (between) between();
  }
}

void copy_times(const std::string& from, DurableTemp& to) {
  struct stat s {};
  if (::stat(from.c_str(), &s) != 0) fail(errno, "stat '" + from + "'");
  const timespec times[2] = {s.st_atim, s.st_mtim};
  if (::futimens(static_cast<int>(to.handle()), times) != 0) fail(errno, "utime '" + to.path() + "'");
}

}  // namespace zp::platform
