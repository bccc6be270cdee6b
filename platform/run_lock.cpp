#include "platform/run_lock.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/durable.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace zp::platform {

namespace {

// The marker this process placed, for drop_run_marker.
std::mutex placed_mu;
std::string placed, placed_text;

// What a marker says: "<process tag>\n<lock|mark>\n<user>\n". An earlier
// build's holds the tag alone; it held the folder by the marker only.
struct Marker {
  std::string tag, way, user;
};

Marker _parse(const std::string& text) {
  Marker m;
  size_t at = 0;
  for (std::string* field : {&m.tag, &m.way, &m.user}) {
    if (at > text.size()) break;
    const size_t end = std::min(text.find('\n', at), text.size());
    *field = text.substr(at, end - at);
    at = end + 1;
  }
  return m;
}

// False when a marker is there already. Readable by every user: a start of
// another user tells by it whose program holds the folder.
bool _place(const std::string& mark, const std::string& text) {
  try {
    DurableOptions o;
    o.replace = false;
    write_file_durable(mark, text, o);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::file_exists) return false;
    throw;
  }
  std::lock_guard lk(placed_mu);
  placed = mark;
  placed_text = text;
  return true;
}

// Whether the marker's writer may still hold the folder. One that held the
// lock has ended once this process holds it; one whose process cannot be
// asked about (another user's, where the system will not tell) is taken to
// run.
bool _live(const Marker& m, bool have_lock) {
  if (have_lock && m.way == "lock") return false;
  return process_state(m.tag) != ProcessState::ended;
}

// The marker placed for this process, or nothing when a live one of
// another is there (its user to `holder`). A marker whose process has ended
// is moved aside and removed, but only when what was moved is still the
// one judged: another start may have taken the name over in between, and
// its marker goes back.
bool _by_marker(const std::string& mark, bool have_lock, std::string* holder) {
  const std::string me = process_tag() + "\n" + (have_lock ? "lock" : "mark") + "\n" + user_name() + "\n";
  for (int round = 0; round < 5; ++round) {
    if (_place(mark, me)) return true;
    const std::optional<std::string> there = read_file(mark);
    if (!there) {
      std::error_code ec;
      // One this user may not read (an earlier build's, of another user):
      // whose it is cannot be told, nor whether it is stale.
      if (std::filesystem::exists(u8_path(mark), ec)) break;
      continue;
    }
    const Marker m = _parse(*there);
    if (_live(m, have_lock)) {
      if (holder) *holder = m.user;
      return false;
    }
    // Its end removes what stands under the name and lets go of it.
    DurableTemp aside(mark);
    try {
      rename(mark, aside.path());
    } catch (const std::system_error&) {
      continue;  // gone meanwhile: placed anew by the next round, or by another start
    }
    if (read_file(aside.path()) != there) {
      // Another start's: back under its name, unless a third stands there
      // (then it goes with `aside`).
      (void)rename_noreplace(aside.path(), mark);
      break;
    }
  }
  if (holder) holder->clear();
  return false;
}

}  // namespace

RunLock::RunLock(RunLock&& o) noexcept { *this = std::move(o); }

RunLock& RunLock::operator=(RunLock&& o) noexcept {
  if (this != &o) {
    lock = std::move(o.lock);
    o.lock.reset();
    lock_error = o.lock_error;
    mark = std::exchange(o.mark, {});
    mark_error = std::exchange(o.mark_error, {});
  }
  return *this;
}

RunLock::~RunLock() {
  // The marker first: while the lock is still held, no start can have
  // judged the marker stale and placed its own.
  if (!mark.empty()) drop_run_marker();
}

void drop_run_marker() noexcept {
  std::lock_guard lk(placed_mu);
  if (placed.empty()) return;
  try {
    if (read_file(placed) == placed_text) {
      std::error_code ec;
      std::filesystem::remove(u8_path(placed), ec);
    }
  } catch (...) {
    // A marker left is judged stale by the next start.
  }
  placed.clear();
}

RunLock::Owed RunLock::place_owed_marker(std::string* holder) {
  if (!mark_error) return Owed::placed;
  try {
    const bool mine = _by_marker(mark, lock.has_value(), holder);
    mark_error.clear();
    return mine ? Owed::placed : Owed::another;
  } catch (const std::system_error& e) {
    mark_error = e.code();
    return Owed::owed;
  }
}

std::optional<RunLock> take_run_lock(const std::string& lock_path, const std::string& mark_path, std::string* holder) {
  RunLock out;
  try {
    out.lock = FileLock::try_hold(lock_path);
    if (!out.lock) {
      // Held: whose program it is, the marker says.
      const std::optional<std::string> there = read_file(mark_path);
      if (holder) *holder = there ? _parse(*there).user : "";
      return std::nullopt;
    }
  } catch (const std::system_error& e) {
    out.lock_error = e.code().value();
  }
  try {
    if (!_by_marker(mark_path, out.lock.has_value(), holder)) return std::nullopt;
  } catch (const std::system_error& e) {
    // The lock alone keeps off every start that can open the lock file;
    // the marker follows once it can be written.
    if (!out.lock) throw;
    out.mark_error = e.code();
  }
  out.mark = mark_path;
  return out;
}

}  // namespace zp::platform
