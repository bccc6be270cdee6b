#include "platform/scratch_dir.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/durable_hook.h"
#include "platform/files.h"

namespace zp::platform {

namespace fs = std::filesystem;

namespace {

// Everything in a scratch folder, then the folder: the library makes only
// files there.
void _remove_all(const std::string& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(u8_path(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rec;
    if (path_utf8(it->path().filename()) != ScratchDir::LOCK_NAME) fs::remove(it->path(), rec);
  }
  std::error_code lec;
  fs::remove(u8_path(dir) / u8_path(std::string(ScratchDir::LOCK_NAME)), lec);
  std::error_code dec;
  fs::remove(u8_path(dir), dec);
  if (dec) std::cerr << "scratch: '" << dir << "' not removed (" << dec.message() << ")" << std::endl;
}

}  // namespace

ScratchDir::ScratchDir(const std::string& target) {
  for (;;) {
    std::string temp = _temp_name(target, TempName::hidden);
    temp.resize(temp.size() - DURABLE_SUFFIX.size());
    temp += SCRATCH_SUFFIX;
    if (!_make_dir(temp, true)) continue;
    const std::string lock = path_utf8(u8_path(temp) / u8_path(std::string(LOCK_NAME)));
    try {
      lock_ = FileLock::try_lock(lock, true);
    } catch (const std::system_error& e) {
      // Taken and removed by a clean-up before the lock was had: another name.
      if (e.code() == std::errc::no_such_file_or_directory) continue;
      // A disk without locks: no clean-up can take it either.
      path_ = std::move(temp);
      return;
    }
    if (!lock_) continue;  // a clean-up holds it and removes it
    path_ = std::move(temp);
    return;
  }
}

ScratchDir::~ScratchDir() {
  lock_.reset();
  _remove_all(path_);
}

uint64_t ScratchDir::bytes() const {
  uint64_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(u8_path(path_), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    const uint64_t size = it->is_regular_file(sec) ? it->file_size(sec) : 0;
    if (!sec) n += size;
  }
  return n;
}

std::optional<std::string> scratch_target(std::string_view name) {
  if (name.size() <= SCRATCH_SUFFIX.size() || name.substr(name.size() - SCRATCH_SUFFIX.size()) != SCRATCH_SUFFIX)
    return std::nullopt;
  std::string as_temp(name.substr(0, name.size() - SCRATCH_SUFFIX.size()));
  as_temp += DURABLE_SUFFIX;
  return durable_temp_target(as_temp, TempName::hidden);
}

size_t remove_leftover_scratch(const std::string& dir, const NameTest& ours, std::stop_token stop) {
  std::error_code ec;
  size_t gone = 0;
  for (fs::directory_iterator it(u8_path(dir), ec), end; !ec && it != end && !stop.stop_requested();
       it.increment(ec)) {
    std::error_code sec;
    if (!it->is_directory(sec) || it->is_symlink(sec)) continue;
    const std::string path = path_utf8(it->path());
    const auto target = scratch_target(path_utf8(it->path().filename()));
    if (!target || !ours(*target)) continue;
    std::optional<FileLock> held;
    try {
      if (_fs_call({FsCall::lock, path}) != 0) continue;
      // Made when a cut came before its maker's lock: no maker enters a
      // folder it did not make just now.
      held = FileLock::try_lock(path_utf8(it->path() / u8_path(std::string(ScratchDir::LOCK_NAME))), true);
    } catch (const std::system_error&) {
      continue;  // the lock cannot be tried: whether a writer is in it is unknown
    }
    if (!held) continue;  // its writer is at work
    held.reset();
    _remove_all(path);
    ++gone;
  }
  if (gone) {
    try {
      sync_dir(dir);
    } catch (const std::system_error&) {
      // A folder that comes back after a cut is removed at the next start.
    }
  }
  return gone;
}

}  // namespace zp::platform
