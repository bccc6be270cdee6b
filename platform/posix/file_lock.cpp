// Open-file-description locks: unlike classic POSIX record locks they belong
// to one open, not to the process, so a second open in the same process is
// refused too. Where the kernel lacks them, flock(2) does the same for the
// whole file.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zp::platform {

namespace {

constexpr off_t LOCK_BYTE = off_t(1) << 62;

// 0 when taken, EAGAIN when another open holds it, else the error.
int _lock(int fd, bool write) {
#ifdef F_OFD_SETLK
  struct flock fl {};
  fl.l_type = write ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = LOCK_BYTE;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  if (errno == EAGAIN || errno == EACCES) return EAGAIN;
  if (errno != EINVAL) return errno;
#endif
  if (::flock(fd, (write ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? EAGAIN : errno;
}

// As _lock, for a file open read-only: the shared lock keeps writers off,
// and a whole-file flock, which a read-only open may take exclusively,
// keeps off the other readers.
int _lock_read_only(int fd) {
  const int err = _lock(fd, false);
  if (err != 0) return err;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? EAGAIN : errno;
}

std::optional<FileLock> _taken(int fd, int err, const std::string& path) {
  ::close(fd);
  if (err == EAGAIN) return std::nullopt;
  throw std::system_error(err, std::generic_category(), path);
}

}  // namespace

std::optional<FileLock> FileLock::try_lock(const std::string& path, bool create) {
  int fd;
  bool write = true;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    // A file this user may only read (another user's) takes a shared lock,
    // which still fails while a writer holds its own.
    if (fd < 0 && errno == EACCES && !create) {
      write = false;
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), path);
  }
  const int err = _lock(fd, write);
  if (err == 0) return FileLock(fd);
  return _taken(fd, err, path);
}

std::optional<FileLock> FileLock::try_hold(const std::string& path) {
  int fd;
  bool write = true;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EACCES) {
      write = false;
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  const int err = write ? _lock(fd, true) : _lock_read_only(fd);
  if (err == 0) return FileLock(fd);
  return _taken(fd, err, path);
}

std::optional<FileLock> FileLock::try_lock_folder(const std::string& path, bool shared) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  // flock, which a read-only open takes exclusively too; a share that
  // passes it on as a record lock refuses that with EBADF.
  if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return FileLock(fd);
  return _taken(fd, errno == EWOULDBLOCK ? EAGAIN : errno, path);
}

FileLock::Facts FileLock::facts() const {
  struct stat st {};
  if (::fstat(static_cast<int>(h_), &st) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
  return {{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
          static_cast<uint64_t>(st.st_size),
          st.st_mtime};
}

void FileLock::release() {
  if (h_ >= 0) ::close(static_cast<int>(h_));  // closing the open drops its lock
  h_ = -1;
}

}  // namespace zp::platform
