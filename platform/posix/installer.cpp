// The update's system layer on POSIX: there is no installer to start here.
#include "platform/installer.h"

#include "platform/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace zp::platform {

namespace {
[[noreturn]] void _fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}
}  // namespace

void make_download_dir(const std::string& dir) {
  // A download named in it after a cut must still find the folder.
  const std::filesystem::path p(dir);
  if (p.has_parent_path()) make_dirs_durable(p.parent_path().string());
  make_dirs_durable(dir, true);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) _fail(errno, dir);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) _fail(EPERM, dir);
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) _fail(errno, dir);
}

PinnedFile::PinnedFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) _fail(errno, path);
  h_ = fd;
}

PinnedFile::~PinnedFile() { ::close(static_cast<int>(h_)); }

size_t PinnedFile::read(char* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(h_), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) _fail(errno, "read");
  }
}

int shell_run_as_admin(const std::string&, const std::string&, const std::string&) { return 2; }

bool installed_build() { return false; }

}  // namespace zp::platform
