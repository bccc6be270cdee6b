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

// The marker this process placed, and the one it owes, for
// drop_run_marker; held while a marker is judged or written, so the end
// never meets a write half done.
std::mutex placed_mu;
std::string placed, placed_text, owed;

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

// The user a marker names, "" when there is none or it cannot be read.
std::string _user_of(const std::string& mark) {
  const std::optional<std::string> there = read_file(mark);
  return there ? _parse(*there).user : "";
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

// What stands under the marker's name once a dead writer's is gone: none,
// a live one (its user to `holder`), or one that cannot be judged.
enum class Standing { none, live, unknown };

// A marker whose writer has ended is moved aside and removed, but only when
// what was moved is still the one judged: another start may have taken the
// name over in between, and its marker goes back. Needs no room but a name.
Standing _clear_dead(const std::string& mark, bool have_lock, std::string* holder) {
  const std::optional<std::string> there = read_file(mark);
  if (!there) {
    std::error_code ec;
    // One this user may not read (an earlier build's, of another user):
    // whose it is cannot be told, nor whether it is stale.
    return std::filesystem::exists(u8_path(mark), ec) ? Standing::unknown : Standing::none;
  }
  const Marker m = _parse(*there);
  if (_live(m, have_lock)) {
    if (holder) *holder = m.user;
    return Standing::live;
  }
  // Its end removes what stands under the name and lets go of it.
  DurableTemp aside(mark);
  try {
    rename(mark, aside.path());
  } catch (const std::system_error&) {
    return Standing::none;  // gone meanwhile: placed anew by the next round, or by another start
  }
  if (read_file(aside.path()) == there) return Standing::none;
  // Another start's: back under its name, unless a third stands there
  // (then it goes with `aside`).
  (void)rename_noreplace(aside.path(), mark);
  return Standing::unknown;
}

// The marker placed for this process, or nothing when a live one of
// another is there (its user to `holder`). Raises std::system_error when
// none stands and this one cannot be written.
bool _by_marker(const std::string& mark, bool have_lock, std::string* holder) {
  const std::string me = process_tag() + "\n" + (have_lock ? "lock" : "mark") + "\n" + user_name() + "\n";
  for (int round = 0; round < 5; ++round) {
    bool mine;
    try {
      mine = _place(mark, me);
    } catch (const std::system_error&) {
      // No room for this one (a full disk): what stands there is judged
      // all the same, so a live one keeps this start off and a dead one
      // is not left behind.
      const Standing there = _clear_dead(mark, have_lock, holder);
      if (there == Standing::none) throw;
      if (there == Standing::live) return false;
      break;
    }
    if (mine) return true;
    const Standing there = _clear_dead(mark, have_lock, holder);
    if (there == Standing::live) return false;
    if (there == Standing::unknown) break;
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
    folder = std::move(o.folder);
    o.folder.reset();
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
  try {
    if (!placed.empty() && read_file(placed) == placed_text) {
      std::error_code ec;
      std::filesystem::remove(u8_path(placed), ec);
    }
    // Owed by the lock's holder: a marker there that is not of a live
    // program is a dead holder's, and goes with this end.
    if (!owed.empty()) (void)_clear_dead(owed, true, nullptr);
  } catch (...) {
    // A marker left is judged stale by the next start.
  }
  placed.clear();
  owed.clear();
}

RunLock::Owed RunLock::place_owed_marker(std::string* holder) {
  std::lock_guard lk(placed_mu);
  if (!mark_error) return Owed::placed;
  if (owed != mark) return Owed::owed;  // the end has been: nothing is written any more
  try {
    const bool mine = _by_marker(mark, lock.has_value(), holder);
    mark_error.clear();
    owed.clear();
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
      if (holder) *holder = _user_of(mark_path);
      return std::nullopt;
    }
  } catch (const std::system_error& e) {
    out.lock_error = e.code().value();
  }
  try {
    out.folder = FileLock::try_lock_folder(path_utf8(u8_path(mark_path).parent_path()), out.lock.has_value());
    if (!out.folder) {
      // The other kind of start holds it: a lock file's holder, which may
      // owe its marker yet, or a start by the marker alone.
      if (holder) *holder = _user_of(mark_path);
      return std::nullopt;
    }
  } catch (const std::system_error&) {
    // No lock on folders here: the marker alone tells the two kinds apart.
  }
  std::lock_guard lk(placed_mu);
  try {
    if (!_by_marker(mark_path, out.lock.has_value(), holder)) return std::nullopt;
  } catch (const std::system_error& e) {
    // The lock alone keeps off every start that can open the lock file;
    // the marker follows once it can be written.
    if (!out.lock) throw;
    out.mark_error = e.code();
    owed = mark_path;
  }
  out.mark = mark_path;
  return out;
}

}  // namespace zp::platform
