// The copy of the live database and the check of a copy's file.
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
#include "store/zp_store.h"

namespace zp::zp_backup {

namespace {

std::optional<std::string> pages_fault(Conn& c) {
  for (const Rec& row : c.query("PRAGMA cipher_integrity_check")) return py_str(col(row, 0));
  return std::nullopt;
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
std::optional<std::string> fault_of_file(const std::string& path) {
  auto checked = [&path](std::optional<std::string> (*check)(Conn&)) -> std::optional<std::string> {
    try {
      Conn c = db_inspect(path);
      return check(c);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  std::future<std::optional<std::string>> pages;
  try {
    pages = std::async(std::launch::async, checked, pages_fault);
  } catch (const std::system_error&) {
    return checked(fault_of);  // no thread to be had: one after the other
  }
  std::optional<std::string> structure = checked(structure_fault);
  if (std::optional<std::string> fault = pages.get()) return fault;
  return structure;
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
