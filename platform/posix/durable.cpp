// Durable writes on POSIX: open(O_EXCL), write, fsync, rename (without
// replacing: rename_noreplace), fsync of the folder.
#include "platform/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool _create_new(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) fail(errno, "open '" + path + "'");
  ::fchmod(fd, 0600);
  ::close(fd);
  return true;
}

DurableFile::DurableFile(std::string target, DurableOptions opt) : target_(std::move(target)), opt_(opt) {
  for (;;) {
    temp_ = _temp_name(target_, opt_.temp);
    if (int err = _fs_call({FsCall::create, temp_})) fail(err, "open '" + temp_ + "'");
    const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, opt_.owner_only ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) fail(errno, "open '" + temp_ + "'");
    if (fd < 0) continue;
    if (_hold_new(temp_, lock_)) {
      handle_ = fd;
      break;
    }
    ::close(fd);
  }
}

DurableFile::~DurableFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  if (!done_) {
    _fs_call({FsCall::remove, temp_});
    ::unlink(temp_.c_str());
  }
}

void DurableFile::write(std::string_view bytes) {
  buf_.append(bytes);
  if (buf_.size() >= (1u << 20)) _flush();
}

void DurableFile::_flush() {
  if (buf_.empty()) return;
  if (int err = _fs_call({FsCall::write, temp_, {}, offset_, buf_})) fail(err, "write '" + temp_ + "'");
  write_all(static_cast<int>(handle_), buf_, temp_);
  offset_ += buf_.size();
  buf_.clear();
}

void DurableFile::commit() {
  _flush();
  const int fd = static_cast<int>(handle_);
  checked({FsCall::sync, temp_}, "fsync '" + temp_ + "'", [&] { return ::fsync(fd) == 0; });
  handle_ = -1;
  if (::close(fd) != 0) fail(errno, "close '" + temp_ + "'");
  rename_into_place(temp_, target_, opt_.replace, opt_.reserve_aside ? target_ + std::string(RESERVED_SUFFIX) : "");
  done_ = true;
  _sync_placed(target_, opt_.replace);
  lock_.reset();
}

void commit_durable(const std::string& temp, const std::string& target, DurableOptions opt) {
  const int fd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fail(errno, "open '" + temp + "'");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (opt.owner_only && ::fchmod(fd, 0600) != 0) fail(errno, "chmod '" + temp + "'");
  if (_fs_hooked()) {
    // What another writer put there, as the tests' record needs it.
    const std::optional<std::string> bytes = read_file(temp);
    _fs_call({FsCall::create, temp});
    if (bytes && !bytes->empty()) _fs_call({FsCall::write, temp, {}, 0, *bytes});
  }
  checked({FsCall::sync, temp}, "fsync '" + temp + "'", [&] { return ::fsync(fd) == 0; });
  rename_into_place(temp, target, opt.replace);
  struct LetGo {
    const std::string& temp;
    ~LetGo() { _let_go(temp); }
  } let_go{temp};
  _sync_placed(target, opt.replace);
}

}  // namespace zp::platform
