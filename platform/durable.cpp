// The parts of the durable writes that are the same on every system.
#include "platform/durable.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/durable_hook.h"
#include "platform/files.h"
#include "platform/machine_id.h"

namespace zp::platform {

namespace {

std::mutex hook_mu;
std::shared_ptr<FsCallHook> hook_fn;
std::atomic<bool> hooked{false};

bool _ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

void set_fs_call_hook(FsCallHook hook) {
  std::lock_guard lk(hook_mu);
  hook_fn = hook ? std::make_shared<FsCallHook>(std::move(hook)) : nullptr;
  hooked = static_cast<bool>(hook_fn);
}

bool _fs_hooked() { return hooked.load(std::memory_order_relaxed); }

int _fs_call(const FsCall& call) {
  if (!_fs_hooked()) return 0;
  std::shared_ptr<FsCallHook> h;
  {
    std::lock_guard lk(hook_mu);
    h = hook_fn;
  }
  return h ? (*h)(call) : 0;
}

std::string _parent_of(const std::string& path) {
  const std::string dir = path_utf8(u8_path(path).parent_path());
  return dir.empty() ? "." : dir;
}

void _not_synced(const std::string& dir, std::string_view step, int err) {
  std::cerr << "durable: " << step << ": folder '" << dir << "' not synced, it cannot be opened ("
            << std::generic_category().message(err) << "); its names are as safe as that disk keeps them" << std::endl;
}

void _sync_placed(const std::string& target, bool replace) {
  const std::string dir = _parent_of(target);
  try {
    sync_dir(dir, "rename to '" + target + "'");
  } catch (...) {
    // A caller told of a failure must not find the file standing: a sales
    // export would send the same sales again in a second file.
    if (!replace && remove_file(target)) {
      try {
        sync_dir(dir);
      } catch (const std::system_error&) {
        // The name may come back after a power cut; nothing better is left.
      }
    }
    throw;
  }
}

namespace {

constexpr size_t TAG = 6;

bool _tag_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool _mark_char(char c) { return _tag_char(c) || c == '_'; }

// Temporaries made for other writers, each held by its lock until it is put
// in place or removed.
std::mutex held_mu;
std::map<std::string, FileLock> held;

}  // namespace

std::string _temp_name(const std::string& target, TempName form) {
  static constexpr std::string_view CHARS = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string tag(TAG, 'x');
  for (char& c : tag) c = CHARS[gen() % CHARS.size()];
  if (form == TempName::marked) tag = machine_mark() + "-" + tag;
  const std::string temp = target + "." + tag + std::string(DURABLE_SUFFIX);
  if (form != TempName::hidden) return temp;
  const std::filesystem::path p = u8_path(temp);
  return path_utf8(p.parent_path() / u8_path("." + path_utf8(p.filename())));
}

bool _hold_new(const std::string& path, std::optional<FileLock>& lock) {
  // Nothing but us makes a file of this random name: if the lock is had,
  // it is on our file. A clean-up that took it first removes it.
  try {
    lock = FileLock::try_lock(path);
  } catch (const std::system_error&) {
    return true;  // a disk without locks: no clean-up can take it either
  }
  if (lock) return true;
  std::error_code ec;
  std::filesystem::remove(u8_path(path), ec);
  return false;
}

void _let_go(const std::string& temp) {
  std::lock_guard lk(held_mu);
  held.erase(temp);
}

std::string make_durable_temp(const std::string& target, TempName form) {
  for (;;) {
    std::string temp = _temp_name(target, form);
    if (!_create_new(temp)) continue;
    std::optional<FileLock> lock;
    if (!_hold_new(temp, lock)) continue;
    std::lock_guard lk(held_mu);
    // Those their writers removed themselves are let go here.
    for (auto it = held.begin(); it != held.end();) {
      std::error_code ec;
      it = std::filesystem::exists(u8_path(it->first), ec) || ec ? std::next(it) : held.erase(it);
    }
    if (lock) held.insert_or_assign(temp, std::move(*lock));
    return temp;
  }
}

std::optional<std::string> durable_temp_target(std::string_view name, TempName form) {
  if (form == TempName::hidden) {
    if (name.empty() || name[0] != '.') return std::nullopt;
    name.remove_prefix(1);
  }
  if (!_ends_with(name, DURABLE_SUFFIX)) return std::nullopt;
  name.remove_suffix(DURABLE_SUFFIX.size());
  if (name.size() < TAG + 2) return std::nullopt;
  for (char c : name.substr(name.size() - TAG))
    if (!_tag_char(c)) return std::nullopt;
  name.remove_suffix(TAG);
  if (form == TempName::marked) {
    // Any till's mark: the lock, not the mark, tells a write under way.
    if (name.empty() || name.back() != '-') return std::nullopt;
    name.remove_suffix(1);
    size_t n = 0;
    while (n < name.size() && _mark_char(name[name.size() - 1 - n])) ++n;
    if (n == 0) return std::nullopt;
    name.remove_suffix(n);
  }
  if (name.size() < 2 || name.back() != '.') return std::nullopt;
  name.remove_suffix(1);
  return std::string(name);
}

void make_dirs_durable(const std::string& dir, bool owner_only) {
  namespace fs = std::filesystem;
  if (dir.empty()) return;
  fs::path p = fs::absolute(u8_path(dir)).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  std::vector<fs::path> missing;
  for (;;) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (fs::is_directory(st)) break;
    if (fs::exists(st)) throw std::system_error(ENOTDIR, std::generic_category(), "mkdir '" + path_utf8(p) + "'");
    missing.push_back(p);
    if (p.parent_path() == p || !p.has_relative_path()) break;
    p = p.parent_path();
  }
  std::vector<std::string> made;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (_make_dir(path_utf8(*it), owner_only)) made.push_back(path_utf8(*it));
  for (const std::string& m : made) sync_dir(_parent_of(m), "mkdir '" + m + "'");
}

void make_private_dirs(const std::string& dir) { make_dirs_durable(dir, true); }

void write_file_durable(const std::string& target, std::string_view bytes, DurableOptions opt) {
  DurableFile f(target, opt);
  f.write(bytes);
  f.commit();
}

bool remove_file(const std::string& path) {
  if (_fs_call({FsCall::remove, path}) != 0) return false;
  std::error_code ec;
  const bool gone = std::filesystem::remove(u8_path(path), ec);
  _let_go(path);
  return gone;
}

size_t remove_leftover_temps(const std::string& dir, const Leftovers& what, std::stop_token stop) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(u8_path(dir), ec), end;
  size_t gone = 0;
  for (; !ec && it != end && !stop.stop_requested(); it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec)) continue;
    const std::string name = path_utf8(it->path().filename());
    const std::optional<std::string> target = durable_temp_target(name, what.form);
    const bool leftover = (target && what.ours(*target)) || (what.older && what.older(name)) ||
                          (what.reservations && it->file_size(sec) == 0 && !sec && what.ours(name));
    if (!leftover) continue;
    // Held by its writer (or unreadable to us): not ours to take.
    const std::string path = path_utf8(it->path());
    std::optional<FileLock> free;
    try {
      free = FileLock::try_lock(path);
    } catch (const std::system_error&) {
    }
    if (free && remove_file(path)) ++gone;
  }
  if (gone) {
    try {
      sync_dir(dir);
    } catch (const std::system_error&) {
      // A leftover that comes back after a cut is removed at the next start.
    }
  }
  return gone;
}

}  // namespace zp::platform
