#include "platform/run_lock.h"

#include <system_error>

#include "platform/durable.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace zp::platform {

namespace {

// False when a marker is there already.
bool _place(const std::string& mark, const std::string& tag) {
  try {
    DurableOptions o;
    o.replace = false;
    o.owner_only = true;
    write_file_durable(mark, tag, o);
    return true;
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::file_exists) return false;
    throw;
  }
}

// A marker whose process has ended is moved aside and removed, but only
// when what was moved is still the one judged: another start may have
// taken the name over in between, and its marker goes back.
std::optional<RunLock> _by_marker(const std::string& mark, int lock_error) {
  const std::string me = process_tag();
  for (int round = 0; round < 5; ++round) {
    if (_place(mark, me)) return RunLock{std::nullopt, lock_error};
    const std::optional<std::string> there = read_file(mark);
    if (!there) continue;
    if (process_running(*there)) return std::nullopt;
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
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<RunLock> take_run_lock(const std::string& lock_path, const std::string& mark_path) {
  int err = 0;
  try {
    std::optional<FileLock> held = FileLock::try_hold(lock_path);
    if (!held) return std::nullopt;
    return RunLock{std::move(held), 0};
  } catch (const std::system_error& e) {
    err = e.code().value();
  }
  return _by_marker(mark_path, err);
}

}  // namespace zp::platform
