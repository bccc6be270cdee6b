// The system tools on POSIX systems: /etc/hosts replaced by a durable
// rename, iputils ping.
#include "platform/net_tools.h"

#include "platform/durable.h"
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zp::platform {

std::string _default_hosts_path() { return "/etc/hosts"; }

namespace {

[[noreturn]] void _fail(int err) { throw std::runtime_error(std::strerror(err)); }

// Writes `bytes` into the open file `fd`; 0 or errno.
int _write_all(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

void hosts_set(const std::string& path, const std::string& ip, const std::string& host, std::chrono::milliseconds) {
  // A linked hosts file is replaced where it really lies, keeping the link.
  char real[PATH_MAX];
  const std::string target = ::realpath(path.c_str(), real) ? std::string(real) : path;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) _fail(errno);
  const auto text = read_file(target);
  if (!text) _fail(errno ? errno : EIO);
  const std::string fresh = hosts_with_entry(*text, ip, host);

  // The whole computer reads this file: a new file beside it, with its owner
  // and mode, synced and renamed over it, so nobody ever sees it cut short,
  // not even after a power cut.
  const size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string tmp;
  try {
    tmp = make_temp_file(".hosts-", ".tmp", dir);
  } catch (const std::system_error& e) {
    _fail(e.code().value());
  }
  int err = 0;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) err = errno;
  if (!err && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno;
  // Only root can give the file away; an owner who is not root keeps it anyway.
  if (!err && ::fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) err = errno;
  if (!err) err = _write_all(fd, fresh);
  if (fd >= 0 && ::close(fd) != 0 && !err) err = errno;
  if (!err) {
    try {
      commit_durable(tmp, target);
      return;
    } catch (const std::system_error& e) {
      err = e.code().value();
    }
  }
  ::unlink(tmp.c_str());
  _fail(err);
}

std::vector<std::string> ping_args(const std::string& ping, const std::string& ip, int timeout_ms) {
  const int secs = timeout_ms <= 1000 ? 1 : (timeout_ms + 999) / 1000;
  return {ping, "-c", "1", "-W", std::to_string(secs), ip};
}

std::string powershell32() { return ""; }

}  // namespace zp::platform
