// Copies of the open database file taken while sales go on: the file read
// as it stands through a connection's own handle, a piece at a time under a
// short read transaction (so no page another writer may roll back is ever
// read), then read again where it was written meanwhile, until one short last step under the writer lock
// brings the copy to a point in time. A file layer over SQLite's own (installed
// before the first connection opens) records, while a watch is on, which
// pieces of the file this process writes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/durable.h"
#include "store/sqlite.h"

struct sqlite3_file;

namespace zp {

// The connection's own handle on its main file, or nullptr. The file is
// read through it: opening the file once more and closing it would drop
// every POSIX lock this process holds on it.
sqlite3_file* _main_file(const Conn& c);

// Puts the recording layer under every connection opened from now on; once
// per process, and again is nothing. db_connect calls it.
void db_track_writes();

// The pieces of the file written since the watch began or was last taken.
struct FileChanges {
  std::vector<uint64_t> blocks;  // numbers of WATCH_BLOCK-byte pieces, ascending
  uint64_t cut = UINT64_MAX;     // the least size the file was cut to
  // Something wrote the file that the layer did not see (another program, a
  // connection opened beneath it): only a whole copy is sound.
  bool unseen = false;
  uint64_t bytes() const;
};

inline constexpr uint64_t WATCH_BLOCK = 4096;

// Watches the file `c` has open from now on; `c` must outlive it. Begun
// under the writer lock, so that no write of this process is under way.
class WriteWatch {
 public:
  explicit WriteWatch(const Conn& c);
  ~WriteWatch();
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;
  // What changed since the last take. The head is read under a read
  // transaction of the connection's (its own, or one the caller has open):
  // a commit the layer did not see shows there.
  FileChanges take();
  struct State;

 private:
  const Conn& c_;
  std::shared_ptr<State> st_;
};

// Copies the connection's database file as it stands into the temporary
// `to`, read through the connection's own handle (a second open and close
// of the file would drop the locks this process holds on it), each piece
// under a read transaction of its own unless the caller has one open. The
// file cut short meanwhile is read to its new end. `between` is
// called after each piece and may throw to stop the copy. The copy is not
// synced: the caller puts it in place (DurableTemp::commit).
void copy_open_file(const Conn& c, platform::DurableTemp& to, const std::function<void()>& between = {});
// Brings `to`, a copy of the same file, up to date with it where `changed`
// says it was written or cut, and to its size; read as copy_open_file reads.
void copy_changes(const Conn& c, platform::DurableTemp& to, const FileChanges& changed,
                  const std::function<void()>& between = {});

}  // namespace zp
