// A file layer under SQLite for the tests. It wraps the process's default
// VFS, counts each file's reads, writes, syncs and truncates, fails the n-th of them
// with a full disk or an I/O error, and on a power loss forgets whatever was
// never synced: unsynced writes and truncations, files created and never
// synced, and deletions whose directory was never synced (the file comes
// back with its synced content).
//
// install() makes it the default VFS for every connection opened afterwards;
// the state below is the process's, shared by every test of the executable.
#pragma once
#include <functional>
#include <string>

namespace zp::testing::fault_vfs {

enum Op : unsigned { WRITE = 1, SYNC = 2, TRUNCATE = 4, ANY = 7 };
enum class Error { full, io };

struct Counts {
  int writes = 0, syncs = 0, truncates = 0;
  int total() const { return writes + syncs + truncates; }  // the calls a fault can fail
  int reads = 0;  // never failed: what a start reads, one call a page
};

struct Fault {
  std::string file;   // the end of the file's path ("fiscal.db", "zelmoplus.db-journal"); "" is every file
  unsigned ops = ANY;  // which calls are counted
  int nth = 1;         // the first call that fails, counting from 1 when armed
  Error error = Error::full;
  bool sticky = true;  // every later counted call fails too, as on a disk that stays full
};

// Idempotent; call before the first connection a test wants under the layer.
void install();

void arm(const Fault& f);
void disarm();
int seen();    // counted calls since arm()
bool fired();  // whether a call failed since arm()

// Summed over the files whose path ends with `file` ("" is every file),
// since the last reset_counts().
Counts counts(const std::string& file);
void reset_counts();

// Everything written so far is on the disk, as after a long quiet while.
void settle();
// The power goes now: each file goes back to what was synced, and every
// later write, sync, truncate or delete fails until power_on(). Connections
// open at the moment of the loss belong to the dead program: close them all
// (destroy the store) before power_on() and open anew.
void power_loss();
void power_on();

// Called with the database's path each time one of its transactions is
// committed (its rollback journal deleted: the file is synced and whole).
// It runs under the layer's lock, inside SQLite: it may read the file but
// must not open a connection. Empty: none.
void on_commit(std::function<void(const std::string& db)> fn);
// Called with a file's path before each read of it, outside the layer's
// lock, on the reading thread. Empty: none.
void on_read(std::function<void(const std::string& file)> fn);
// From inside an on_read callback: the read it was called for fails as the
// disk's EIO does (SQLITE_IOERR_CORRUPTFS, errno EIO), as a read after
// another writer's failed rollback on a failing disk does.
void fail_this_read();

}  // namespace zp::testing::fault_vfs
