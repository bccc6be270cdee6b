// The copy of the live database and the check of a copy's file.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/pyvalue.h"
#include "maintenance/zp_backup_copy.h"
#include "store/db_copy.h"
#include "store/db_file.h"
#include "store/upgrade.h"
#include "store/zp_store.h"

namespace zp::zp_backup {

namespace {

// Every fault the cipher's check names, in its words ("HMAC verification
// failed for page 5").
std::vector<std::string> page_faults(Conn& c) {
  std::vector<std::string> out;
  for (const Rec& row : c.query("PRAGMA cipher_integrity_check")) out.push_back(py_str(col(row, 0)));
  return out;
}

std::optional<std::string> pages_fault(Conn& c) {
  const std::vector<std::string> all = page_faults(c);
  if (all.empty()) return std::nullopt;
  return all.front();
}

// Whether this process wrote, or cut, where a fault lies while it was
// read: a fault that names no page lies anywhere.
bool written_where(const FileChanges& ch, const std::vector<std::string>& faults, uint64_t page_size) {
  if (ch.unseen) return true;
  for (const std::string& f : faults) {
    const size_t at = f.rfind("page ");
    if (at == std::string::npos) return !ch.blocks.empty() || ch.cut != UINT64_MAX;
    const uint64_t page = std::strtoull(f.c_str() + at + 5, nullptr, 10);
    if (page == 0) return !ch.blocks.empty() || ch.cut != UINT64_MAX;
    const uint64_t from = (page - 1) * page_size, to = page * page_size;
    if (ch.cut < to) return true;
    const auto b = std::lower_bound(ch.blocks.begin(), ch.blocks.end(), from / WATCH_BLOCK);
    if (b != ch.blocks.end() && *b * WATCH_BLOCK < to) return true;
  }
  return false;
}

std::optional<std::string> structure_fault(Conn& c) {
  const std::vector<Rec> rows = c.query("PRAGMA quick_check");
  if (rows.size() == 1 && col(rows[0], 0) == "ok") return std::nullopt;
  std::string out;
  for (size_t i = 0; i < rows.size() && i < 5; ++i) out += (i ? "; " : "") + py_str(col(rows[i], 0));
  return out.empty() ? "quick_check gave nothing" : out;
}

}  // namespace

std::optional<std::string> fault_of(Conn& c) {
  if (auto fault = pages_fault(c)) return fault;
  return structure_fault(c);
}

// The fault of a database file; one that cannot be opened or read at all is
// faulty too. The two checks each read the whole file: on a large one they
// take about as long as the copy, so they run at once, on two connections.
// A file still unnamed keeps its room while they run: the room is watched
// through them as through the copy.
std::optional<std::string> fault_of_file(const std::string& path, const DiskRoom* room) {
  std::atomic<bool> out_of_room{false};
  // A check the watch stopped is the disk's, never the file's fault.
  auto checked = [&](std::optional<std::string> (*check)(Conn&)) -> std::optional<std::string> {
    std::optional<Conn> c;
    std::optional<StepWatch> watch;
    try {
      c.emplace(db_inspect(path));
      if (room && room->reserve) watch.emplace(*c, room->folder, "", Say{}, nullptr, room->reserve);
      std::optional<std::string> fault = check(*c);
      if (watch && watch->out_of_room()) out_of_room = true;
      return fault;
    } catch (const std::exception& e) {
      if (watch && watch->out_of_room()) {
        out_of_room = true;
        return std::nullopt;
      }
      return std::string(e.what());
    }
  };
  std::optional<std::string> fault;
  try {
    std::future<std::optional<std::string>> pages = std::async(std::launch::async, checked, pages_fault);
    std::optional<std::string> structure = checked(structure_fault);
    fault = pages.get();
    if (!fault) fault = std::move(structure);
  } catch (const std::system_error&) {
    fault = checked(fault_of);  // no thread to be had: one after the other
  }
  if (room) {
    std::error_code ec;
    const uint64_t bytes = std::filesystem::file_size(path, ec);
    const uint64_t held = ec ? 0 : bytes;
    if (auto no = room->short_for(held, 0)) throw *no;
    // Stopped by the watch, the room back over the reserve since.
    if (out_of_room) throw NoRoomError(std::max(room->size, held) + room->reserve,
                                       platform::free_bytes(room->folder).value_or(0) + held);
  }
  return fault;
}

// The cipher's check reads the file as it stands, without SQLite's locks, so
// sales go on meanwhile; a page it read while a sale wrote it may seem
// damaged. The file's writes are watched meanwhile: a fault stands when no
// write reached its page while the check read (the writer lock is taken
// only to see every write of this process to its end). Only a fault that
// every round found written over is read once more with the file still.
constexpr int FAULT_ROUNDS = 3;

std::optional<std::string> live_pages_fault(DataStore& store) {
  Conn c = store.db();
  const Rec ps = c.scalar("PRAGMA page_size");
  const uint64_t page_size = ps.is_number_integer() && ps.get<int64_t>() > 0 ? ps.get<uint64_t>() : 4096;
  std::optional<WriteWatch> watch;
  {
    const DataStore::WriterOutsideTx lk(store);
    watch.emplace(c);
  }
  for (int round = 0; round < FAULT_ROUNDS; ++round) {
    std::vector<std::string> faults;
    {
      Conn check = db_inspect(store.path);
      faults = page_faults(check);
    }
    if (faults.empty()) return std::nullopt;
    FileChanges ch;
    {
      const DataStore::WriterOutsideTx lk(store);
      ch = watch->take();
    }
    if (!written_where(ch, faults, page_size)) return faults.front();
  }
  const DataStore::WriterOutsideTx still(store);
  Conn check = db_inspect(store.path);
  return pages_fault(check);
}

// A copy is read while sales go on, then read again where they wrote,
// round after round, each round as short as the writes the one before let
// in; the last, under the writer lock and a read transaction (which keep out
// writers of this program and of any other), takes what the last round let
// in and is the copy's point in time. Under steady selling the rounds shrink
// to a few pages at once; a file written faster than it is read stops after
// the last round all the same, and the lock holds for what that round let in.
constexpr int CATCH_UP_ROUNDS = 8;
// A round that read no more than this is the last before the lock's.
constexpr uint64_t LAST_STEP_BYTES = 4u << 20;
// A write the layer did not see (another program) means the copy is read
// whole again; after this many, the last step reads it whole under the lock.
constexpr int WHOLE_AGAIN = 2;

// The database file copied beside `dst` as copy_part does. Every writer
// takes the database lock, and the journal is a rollback journal, so in the
// last step the main file alone is the whole database. With `keep`, the
// writer lock of the last step is left held there.
platform::DurableTemp snapshot(DataStore& store, const std::string& dst,
                               std::optional<DataStore::WriterOutsideTx>* keep) {
  Conn c = store.db();
  std::optional<WriteWatch> watch;
  {
    const DataStore::WriterOutsideTx lk(store);
    try {
      c.query("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const DbError&) {
      log_caught("backup: checkpoint before the copy");
    }
    watch.emplace(c);
  }
  FileChanges whole;
  whole.cut = 0;  // read again from the start
  auto catch_up = [&](platform::DurableTemp& part, const std::function<void()>& between) {
    bool whole_last = false;
    for (int round = 0, again = 0; round < CATCH_UP_ROUNDS; ++round) {
      FileChanges ch = watch->take();
      if (ch.unseen && again++ == WHOLE_AGAIN) {
        whole_last = true;
        break;
      }
      const bool last = !ch.unseen && ch.cut == UINT64_MAX && ch.bytes() <= LAST_STEP_BYTES;
      copy_changes(c, part, ch.unseen ? whole : ch, between);
      if (last) break;
    }
    auto last_step = [&] {
      c.exec_script("BEGIN");
      try {
        c.scalar("SELECT COUNT(*) FROM sqlite_master");
        const FileChanges ch = watch->take();
        copy_changes(c, part, whole_last || ch.unseen ? whole : ch, between);
      } catch (...) {
        c.rollback();
        throw;
      }
      c.commit();
    };
    if (keep) {
      keep->emplace(store);
      last_step();
    } else {
      const DataStore::WriterOutsideTx lk(store);
      last_step();
    }
  };
  return copy_part(store.path, dst, store.path, &c, platform::TempName::plain, catch_up);
}


}  // namespace zp::zp_backup
