// The parts of the durable writes that are the same on every system.
#include "platform/durable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/durable_hook.h"
#include "platform/files.h"
#include "platform/machine_id.h"
#include "platform/scratch_dir.h"

namespace zp::platform {

namespace {

std::mutex hook_mu;
std::shared_ptr<FsCallHook> hook_fn;
std::atomic<bool> hooked{false};

// The temporaries and reservations this process has open now.
std::mutex live_mu;
std::multiset<std::string> live;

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

void _live_add(const std::string& path) {
  std::lock_guard lk(live_mu);
  live.insert(path);
}

void _live_drop(const std::string& path) noexcept {
  std::lock_guard lk(live_mu);
  if (auto it = live.find(path); it != live.end()) live.erase(it);
}

bool _live_here(const std::string& path) {
  std::lock_guard lk(live_mu);
  return live.count(path) != 0;
}

std::string _parent_of(const std::string& path) {
  const std::string dir = path_utf8(u8_path(path).parent_path());
  return dir.empty() ? "." : dir;
}

void _not_synced(const std::string& dir, std::string_view step, int err) {
  std::cerr << "durable: " << step << ": folder '" << dir << "' not synced, it cannot be opened ("
            << std::generic_category().message(err) << "); its names are as safe as that disk keeps them" << std::endl;
}

// A folder that cannot be synced at all (sync_dir's false) is no failure:
// the file stays. Only a sync that failed raises here.
void _sync_placed(const std::string& target, bool replace) {
  const std::string dir = _parent_of(target);
  try {
    sync_dir(dir, "rename to '" + target + "'");
  } catch (const std::system_error&) {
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

DurableTemp::DurableTemp(const std::string& target, TempName form, bool owner_only) { _make(target, form, owner_only); }

DurableTemp::DurableTemp(const std::string& target, TempName form, bool owner_only, Hooked) : hooked_(true) {
  _make(target, form, owner_only);
}

void DurableTemp::_make(const std::string& target, TempName form, bool owner_only) {
  for (;;) {
    std::string temp = _temp_name(target, form);
    if (hooked_)
      if (int err = _fs_call({FsCall::create, temp}))
        throw std::system_error(err, std::generic_category(), "open '" + temp + "'");
    const intptr_t h = _create_new(temp, owner_only);
    if (h == -1) continue;
    if (_hold_new(temp, lock_)) {
      path_ = std::move(temp);
      h_ = h;
      _live_add(path_);
      return;
    }
    _close(h);
  }
}

DurableTemp& DurableTemp::operator=(DurableTemp&& o) noexcept {
  if (this == &o) return *this;
  discard();
  path_ = std::exchange(o.path_, {});
  h_ = std::exchange(o.h_, -1);
  lock_ = std::move(o.lock_);
  o.lock_.reset();
  hooked_ = o.hooked_;
  placed_ = o.placed_;
  written_ = o.written_;
  return *this;
}

void DurableTemp::write(std::string_view bytes) {
  _write_handle(h_, bytes, path_);
  written_ += bytes.size();
}

void DurableTemp::write_at(uint64_t at, std::string_view bytes) {
  _write_handle_at(h_, at, bytes, path_);
  written_ = std::max<uint64_t>(written_, at + bytes.size());
}

void DurableTemp::resize(uint64_t size) {
  _resize_handle(h_, size, path_);
  written_ = size;
}

void DurableTemp::commit(const std::string& target, DurableOptions opt) {
  if (path_.empty() || placed_) throw std::logic_error("no temporary to commit");
  _place(path_, h_, target, opt, !hooked_);
  // Its name is gone: nothing of this process may keep the file open, were
  // it removed again below.
  placed_ = true;
  _let_go();
  _sync_placed(target, opt.replace);
}

void DurableTemp::_let_go() noexcept {
  if (h_ != -1) {
    _close(h_);
    _live_drop(path_);
  }
  h_ = -1;
  lock_.reset();
}

void DurableTemp::discard() noexcept {
  if (path_.empty()) return;
  if (!placed_) {
    if (h_ != -1) {
      _close(h_);
      _live_drop(path_);
    }
    h_ = -1;
    try {
      _fs_call({FsCall::remove, path_});
    } catch (...) {
      // The tests' record of it; the file goes anyway.
    }
    std::error_code ec;
    std::filesystem::remove(u8_path(path_), ec);
  }
  _let_go();
  path_.clear();
}

DurableFile::DurableFile(std::string target, DurableOptions opt)
    : target_(std::move(target)), opt_(opt), temp_(target_, opt_.temp, opt_.owner_only, DurableTemp::Hooked{}) {}

void DurableFile::write(std::string_view bytes) {
  buf_.append(bytes);
  if (buf_.size() >= (1u << 20)) _flush();
}

void DurableFile::_flush() {
  if (buf_.empty()) return;
  if (int err = _fs_call({FsCall::write, temp_.path(), {}, temp_.written(), buf_}))
    throw std::system_error(err, std::generic_category(), "write '" + temp_.path() + "'");
  temp_.write(buf_);
  buf_.clear();
}

void DurableFile::commit() {
  _flush();
  temp_.commit(target_, opt_);
}

void commit_durable(const std::string& temp, const std::string& target, DurableOptions opt) {
  _place(temp, -1, target, opt, true);
  _sync_placed(target, opt.replace);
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
    // Any till's mark: the clean-up tells by the lock, and for another
    // till's by the file's age too, whether a write is under way.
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
  return std::filesystem::remove(u8_path(path), ec);
}

namespace {

// A day without a write: no writer still at work on a temporary of another
// PC leaves it that long.
constexpr std::time_t ABANDONED = 24 * 3600;
// The name whose temporary tells a shared folder's own clock.
constexpr std::string_view CLOCK_PROBE = "zelmoplus.clock";
// A reservation beside a name holds the mark of the PC that made it.
constexpr uint64_t MAX_MARK = 64;

// Whether `name` is a name `ours` accepts, or one's reservation beside it.
bool _reserved_for(std::string_view name, const NameTest& ours) {
  if (ours(std::string(name))) return true;
  if (!_ends_with(name, RESERVED_SUFFIX)) return false;
  name.remove_suffix(RESERVED_SUFFIX.size());
  return ours(std::string(name));
}

// Whether `name`, a temporary in the marked form, bears this PC's mark.
bool _marked_here(std::string_view name) {
  name.remove_suffix(DURABLE_SUFFIX.size() + TAG);
  const std::string mark = "." + machine_mark() + "-";
  return _ends_with(name, mark);
}

// The time the folder's own file system gives a file made there now: in a
// folder other tills share, the ages of their files are told by it, never
// by this PC's clock, which may run days ahead. Nothing when no file can be
// made there.
std::optional<std::time_t> _folder_now(const std::string& dir) {
  try {
    DurableTemp probe(path_utf8(u8_path(dir) / u8_path(std::string(CLOCK_PROBE))), TempName::marked, false);
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(u8_path(probe.path()), ec);
    if (ec) return std::nullopt;
    return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(t));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

void _mark_reservation(intptr_t h, const std::string& path) {
  // A failed write leaves it empty: judged as another PC's, it goes a day later.
  try {
    _write_handle(h, machine_mark(), path);
  } catch (const std::system_error& e) {
    std::cerr << "durable: reservation '" << path << "' left without this PC's mark (" << e.what()
              << "); the clean-up takes it as another PC's, a day after its last write" << std::endl;
  }
}

// Each file is judged by its name and what a look at it shows, then locked
// through an open of its own; it goes only when that open still shows the
// file judged (a writer may have renamed a whole file over a reservation
// meanwhile) and its name still leads to it.
size_t remove_leftover_temps(const std::string& dir, const Leftovers& what, std::stop_token stop) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(u8_path(dir), ec), end;
  const bool shared = what.form == TempName::marked;
  std::optional<std::optional<std::time_t>> folder_now;
  size_t gone = 0;
  for (; !ec && it != end && !stop.stop_requested(); it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec)) continue;
    const std::string name = path_utf8(it->path().filename());
    const std::string path = path_utf8(it->path());
    const std::optional<std::string> target = durable_temp_target(name, what.form);
    const bool temp = target && (what.ours(*target) || (shared && *target == CLOCK_PROBE));
    const uint64_t size = it->file_size(sec);
    if (sec) continue;
    // A reservation is empty, or, beside its name, holds its PC's mark.
    const bool aside = _ends_with(name, RESERVED_SUFFIX);
    const bool reservation = !temp && what.reservations && (size == 0 || (aside && size <= MAX_MARK)) &&
                             _reserved_for(name, what.ours);
    if (!temp && !reservation && !(what.older && what.older(name))) continue;
    // In a folder other tills share, one this PC can tell for its own goes
    // once no program holds it; any other only once nobody wrote it for a
    // day, as the folder's clock tells: a share may not pass locks on to the
    // PC writing it.
    const bool here = !shared || (temp ? _marked_here(name)
                                       : reservation && size != 0 && read_file(path) == machine_mark());
    const std::optional<FileId> listed = file_id(path);
    if (!listed) continue;
    std::optional<FileLock> free;
    bool lockless = false;
    try {
      if (_fs_call({FsCall::lock, path}) != 0) continue;
      free = FileLock::try_lock(path);
    } catch (const std::system_error&) {
      // The lock cannot be tried (locks fail there, or the file opens for
      // nobody here): whether a writer holds it is unknown. In a shared
      // folder this PC's own goes unless this program has it open (no other
      // program of this PC runs on the data folder), another's by its age.
      if (!shared) continue;
      lockless = true;
    }
    // Held by its writer: not ours to take.
    if (!free && !lockless) continue;
    try {
      FileLock::Facts now;
      if (free) {
        now = free->facts();
      } else {
        now.id = *listed;
        now.size = fs::file_size(u8_path(path));
        now.written = std::chrono::system_clock::to_time_t(
            std::chrono::file_clock::to_sys(fs::last_write_time(u8_path(path))));
      }
      if (now.id != *listed || now.size != size || (here && _live_here(path))) continue;
      if (!here) {
        if (!folder_now) folder_now = _folder_now(dir);
        if (!*folder_now || **folder_now - now.written < ABANDONED) continue;
      }
      if (file_id(path) != *listed) continue;
    } catch (const std::exception&) {
      continue;
    }
    if (remove_file(path)) ++gone;
  }
  if (gone) {
    try {
      sync_dir(dir);
    } catch (const std::system_error&) {
      // A leftover that comes back after a cut is removed at the next start.
    }
  }
  if (what.scratch && !stop.stop_requested()) gone += remove_leftover_scratch(dir, what.ours, stop);
  return gone;
}

}  // namespace zp::platform
