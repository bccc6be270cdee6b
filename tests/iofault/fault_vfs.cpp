/*
 * Puts a layer between SQLite and the default VFS that can fail chosen writes, syncs, truncates
 * and reads, and can imitate a power loss. Calls on an open file go through IO to the real file
 * stored behind each FaultFile, and named files share one PathState per path. Before a write or
 * truncate, the old bytes are saved as an Undo; a successful sync drops them, and power_loss()
 * uses them to put back what was last synced. Tests call install() before opening a database, then
 * arm() for an injected error, or power_loss() followed by power_on(). The shared state is guarded
 * by one mutex.
 */
#include "tests/iofault/fault_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace zp::testing::fault_vfs {
namespace {

// What a write or truncate overwrote: undone newest first, the file is
// resized to `size` and `bytes` put back at `off`.
struct Undo {
  sqlite3_int64 off;
  std::string bytes;
  // The file's size before the change, not after it.
  sqlite3_int64 size;
};

// One path's state, shared by every handle open on it (a sync through any
// of them flushes the file).
struct PathState {
  std::string path;
  Counts counts;
  std::vector<Undo> undo;  // since the last sync
  bool created = false;    // made by this layer and never synced: gone on a power loss
  bool journal = false;    // a journal's first sync also syncs its folder, as the unix VFS does
};

struct FaultFile {
  // Must stay the first member: SQLite passes back a sqlite3_file pointer, and R() and P() cast it
  // to FaultFile.
  sqlite3_file base;
  sqlite3_file* real;
  PathState* st;  // null for SQLite's nameless temporary files
};

struct State {
  // Not recursive, so code that runs while it is held must not call the public functions that lock
  // it.
  std::mutex mu;
  // Set once by install() and then read without the lock by the forwarding functions.
  sqlite3_vfs* real = nullptr;
  sqlite3_vfs vfs{};
  // Entries are never erased, because open handles keep raw pointers to them and unsynced changes
  // must outlive a close.
  std::map<std::string, std::unique_ptr<PathState>> paths;
  std::map<std::string, std::string> deleted;  // path -> synced content, until its folder is synced
  bool armed = false;
  Fault fault;
  // Matching calls since arm(), including those let through.
  int seen = 0;
  bool fired = false;
  // True from power_loss() to power_on(): writes, truncates, syncs and deletes fail, while reads
  // still work.
  bool dead = false;
  // Called with mu held, so the callback must not enter this layer again on the same thread.
  // on_read is called after the lock is released.
  std::function<void(const std::string&)> on_commit;
  std::function<void(const std::string&)> on_read;
};

State& S() {
  static State s;
  return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string parent(const std::string& p) { return fs::path(p).parent_path().string(); }

std::string read_all(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_all(const std::string& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Rebuilds the last synced content in memory and leaves the file alone. If "ABCD" was truncated to
// 2, the entry holds offset 2, "CD" and size 4: "AB" is first grown to 4 bytes, then "CD" is put
// over the padding.
std::string synced_content(const PathState& st) {
  std::string data = read_all(st.path);
  for (auto it = st.undo.rbegin(); it != st.undo.rend(); ++it) {
    data.resize(static_cast<size_t>(it->size), '\0');
    data.replace(static_cast<size_t>(it->off), it->bytes.size(), it->bytes);
  }
  return data;
}

// A folder sync makes the creations and deletions directly in that folder permanent, so neither is
// reverted by a later power loss. Subfolders are not touched, as only the immediate parent is
// compared.
void sync_folder(State& s, const std::string& dir) {
  for (auto it = s.deleted.begin(); it != s.deleted.end();)
    it = parent(it->first) == dir ? s.deleted.erase(it) : std::next(it);
  for (auto& [p, st] : s.paths)
    if (parent(p) == dir) st->created = false;
}

// The error for this call, or SQLITE_OK; counts it. Caller holds the lock.
int _check(State& s, PathState* st, Op op) {
  // Comes before the null test, so nameless temporary files fail too while the power is off.
  // Otherwise they are neither counted nor failed.
  if (s.dead) return op == SYNC ? SQLITE_IOERR_FSYNC : op == TRUNCATE ? SQLITE_IOERR_TRUNCATE : SQLITE_IOERR_WRITE;
  if (!st) return SQLITE_OK;
  (op == WRITE ? st->counts.writes : op == SYNC ? st->counts.syncs : st->counts.truncates)++;
  if (!s.armed || !(s.fault.ops & op) || !ends_with(st->path, s.fault.file)) return SQLITE_OK;
  ++s.seen;
  // With nth = 3, calls 1 and 2 pass and call 3 fails; later ones pass again unless the fault is
  // sticky.
  if (s.seen < s.fault.nth || (s.seen > s.fault.nth && !s.fault.sticky)) return SQLITE_OK;
  s.fired = true;
  if (op == SYNC) return SQLITE_IOERR_FSYNC;
  if (op == TRUNCATE) return SQLITE_IOERR_TRUNCATE;
  return s.fault.error == Error::full ? SQLITE_FULL : SQLITE_IOERR_WRITE;
}

sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }
PathState* P(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->st; }

// The real file has no methods if its open failed, so there is then nothing to close. The
// PathState keeps its undo list, since closing a file does not sync it.
int x_close(sqlite3_file* f) {
  int rc = R(f)->pMethods ? R(f)->pMethods->xClose(R(f)) : SQLITE_OK;
  f->pMethods = nullptr;
  return rc;
}
// Set by fail_this_read() from the reading thread's on_read callback.
thread_local bool fail_read = false;

// The callback and path are copied under the lock and used after it is released, so the callback
// may call this layer or wait without blocking other threads. A read that is then made to fail has
// already been counted.
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  std::function<void(const std::string&)> seen;
  std::string path;
  if (PathState* st = P(f)) {
    std::lock_guard g(S().mu);
    ++st->counts.reads;
    seen = S().on_read;
    path = st->path;
  }
  if (seen) seen(path);
  if (fail_read) {
    // Cleared at once so that only this read fails.
    fail_read = false;
    std::lock_guard g(S().mu);
    S().fired = true;
    // What the unix layer gives for a read the disk fails with EIO.
    errno = EIO;
    return SQLITE_IOERR_CORRUPTFS;
  }
  return R(f)->pMethods->xRead(R(f), buf, n, off);
}

// Keeps what [off, end) of the file holds now, to put back on a power loss.
int _remember(sqlite3_file* r, PathState& st, sqlite3_int64 off, sqlite3_int64 end) {
  sqlite3_int64 size = 0;
  if (int rc = r->pMethods->xFileSize(r, &size); rc != SQLITE_OK) return rc;
  Undo u{off, std::string(), size};
  // A write at the end of the file overwrites nothing, so only the old size is kept. With size
  // 4096, a write of 4096 bytes at 2048 saves the 2048 bytes that exist.
  if (off < size) {
    u.bytes.resize(static_cast<size_t>(std::min(end, size) - off));
    r->pMethods->xRead(r, u.bytes.data(), static_cast<int>(u.bytes.size()), off);
  }
  st.undo.push_back(std::move(u));
  return SQLITE_OK;
}

int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  State& s = S();
  // Held from the check to the real write, so the undo entries are in the same order as the
  // changes to the file.
  std::lock_guard g(s.mu);
  if (int rc = _check(s, P(f), WRITE); rc != SQLITE_OK) return rc;
  sqlite3_file* r = R(f);
  if (PathState* st = P(f))
    if (int rc = _remember(r, *st, off, off + n); rc != SQLITE_OK) return rc;
  return r->pMethods->xWrite(r, buf, n, off);
}

int x_truncate(sqlite3_file* f, sqlite3_int64 to) {
  State& s = S();
  std::lock_guard g(s.mu);
  if (int rc = _check(s, P(f), TRUNCATE); rc != SQLITE_OK) return rc;
  sqlite3_file* r = R(f);
  // INT64_MAX as the end saves everything from the cut to the end of the file.
  if (PathState* st = P(f))
    if (int rc = _remember(r, *st, to, INT64_MAX); rc != SQLITE_OK) return rc;
  return r->pMethods->xTruncate(r, to);
}

int x_sync(sqlite3_file* f, int flags) {
  State& s = S();
  std::lock_guard g(s.mu);
  if (int rc = _check(s, P(f), SYNC); rc != SQLITE_OK) return rc;
  int rc = R(f)->pMethods->xSync(R(f), flags);
  // The undo list is dropped only after the real sync succeeded. After a failed one, injected or
  // real, the changes can still be lost.
  if (PathState* st = P(f); st && rc == SQLITE_OK) {
    st->undo.clear();
    if (st->created) {
      st->created = false;
      if (st->journal) sync_folder(s, parent(st->path));
    }
  }
  return rc;
}

int x_file_size(sqlite3_file* f, sqlite3_int64* out) { return R(f)->pMethods->xFileSize(R(f), out); }
int x_lock(sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); }
int x_unlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
int x_check_reserved(sqlite3_file* f, int* out) { return R(f)->pMethods->xCheckReservedLock(R(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) { return R(f)->pMethods->xFileControl(R(f), op, arg); }
int x_sector_size(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
int x_device(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
int x_shm_map(sqlite3_file* f, int pg, int sz, int ext, void volatile** out) {
  return R(f)->pMethods->xShmMap(R(f), pg, sz, ext, out);
}
int x_shm_lock(sqlite3_file* f, int off, int n, int flags) { return R(f)->pMethods->xShmLock(R(f), off, n, flags); }
void x_shm_barrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
int x_shm_unmap(sqlite3_file* f, int del) { return R(f)->pMethods->xShmUnmap(R(f), del); }
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return R(f)->pMethods->xFetch(R(f), off, n, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return R(f)->pMethods->xUnfetch(R(f), off, p); }

// The entries follow the field order of sqlite3_io_methods. Version 3 tells SQLite that the
// shared-memory and fetch slots may be called, so they must be filled.
const sqlite3_io_methods IO = {3,           x_close,        x_read,        x_write,        x_truncate,
                               x_sync,      x_file_size,    x_lock,        x_unlock,       x_check_reserved,
                               x_file_control, x_sector_size, x_device,    x_shm_map,      x_shm_lock,
                               x_shm_barrier, x_shm_unmap,  x_fetch,       x_unfetch};

// SQLite allocates szOsFile bytes for f, which install() makes large enough for a FaultFile with
// the real VFS's file right behind it.
int v_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  State& s = S();
  auto* ff = reinterpret_cast<FaultFile*>(f);
  ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
  ff->st = nullptr;
  std::error_code ec;
  // Asked before the real open, which may create the file; afterwards a new file could not be told
  // from an old one.
  const bool existed = name && fs::exists(name, ec);
  int rc = s.real->xOpen(s.real, name, ff->real, flags, out_flags);
  // Mirrors the real file even when the open failed, because SQLite calls xClose whenever the
  // methods are set.
  f->pMethods = ff->real->pMethods ? &IO : nullptr;
  if (rc != SQLITE_OK || !name) return rc;
  std::lock_guard g(s.mu);
  auto& st = s.paths[name];
  if (!st) st = std::make_unique<PathState>();
  st->path = name;
  if (!existed && fs::exists(name, ec)) {
    st->created = true;
    // A new file has no synced content to return to: a power loss removes it instead.
    st->undo.clear();
    st->journal = flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL);
  }
  ff->st = st.get();
  return rc;
}

int v_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  State& s = S();
  std::lock_guard g(s.mu);
  if (s.dead) return SQLITE_IOERR_DELETE;
  auto it = s.paths.find(name);
  std::error_code ec;
  if (it != s.paths.end() && fs::exists(name, ec)) {
    PathState& st = *it->second;
    // Taken before the real delete, while the file can still be read. A file that was never synced
    // would not survive a power loss, so nothing is kept for it.
    if (!st.created) s.deleted[name] = synced_content(st);
    st.undo.clear();
    st.created = false;
  }
  int rc = s.real->xDelete(s.real, name, sync_dir);
  // Without sync_dir the deletion is not yet permanent, and power_loss() brings the file back.
  if (rc == SQLITE_OK && sync_dir) sync_folder(s, parent(name));
  static const std::string JOURNAL = "-journal";
  // In SQLite's delete journal mode, removing the journal is what completes a commit. The callback
  // gets the database path: "x.db-journal" gives "x.db".
  if (rc == SQLITE_OK && s.on_commit && ends_with(name, JOURNAL))
    s.on_commit(std::string(name, std::strlen(name) - JOURNAL.size()));
  return rc;
}

int v_access(sqlite3_vfs*, const char* n, int flags, int* out) { return S().real->xAccess(S().real, n, flags, out); }
int v_full(sqlite3_vfs*, const char* n, int sz, char* out) { return S().real->xFullPathname(S().real, n, sz, out); }
void* v_dlopen(sqlite3_vfs*, const char* n) { return S().real->xDlOpen(S().real, n); }
void v_dlerror(sqlite3_vfs*, int n, char* out) { S().real->xDlError(S().real, n, out); }
void (*v_dlsym(sqlite3_vfs*, void* h, const char* sym))(void) { return S().real->xDlSym(S().real, h, sym); }
void v_dlclose(sqlite3_vfs*, void* h) { S().real->xDlClose(S().real, h); }
int v_random(sqlite3_vfs*, int n, char* out) { return S().real->xRandomness(S().real, n, out); }
int v_sleep(sqlite3_vfs*, int us) { return S().real->xSleep(S().real, us); }
int v_time(sqlite3_vfs*, double* out) { return S().real->xCurrentTime(S().real, out); }
int v_last_error(sqlite3_vfs*, int n, char* out) { return S().real->xGetLastError(S().real, n, out); }
int v_time64(sqlite3_vfs*, sqlite3_int64* out) { return S().real->xCurrentTimeInt64(S().real, out); }

}  // namespace

void install() {
  State& s = S();
  std::lock_guard g(s.mu);
  // Repeated calls do nothing. A second lookup would find this layer as the default and make it
  // forward to itself.
  if (s.real) return;
  s.real = sqlite3_vfs_find(nullptr);
  sqlite3_vfs& v = s.vfs;
  v.iVersion = 2;
  v.szOsFile = static_cast<int>(sizeof(FaultFile)) + s.real->szOsFile;
  v.mxPathname = s.real->mxPathname;
  v.zName = "zp-fault";
  v.xOpen = v_open;
  v.xDelete = v_delete;
  v.xAccess = v_access;
  v.xFullPathname = v_full;
  v.xDlOpen = v_dlopen;
  v.xDlError = v_dlerror;
  v.xDlSym = v_dlsym;
  v.xDlClose = v_dlclose;
  v.xRandomness = v_random;
  v.xSleep = v_sleep;
  v.xCurrentTime = v_time;
  v.xGetLastError = v_last_error;
  v.xCurrentTimeInt64 = v_time64;
  // The 1 makes this the default VFS, so connections that name none use it from now on. SQLite
  // keeps the pointer, which is why the struct lives in the static State.
  sqlite3_vfs_register(&v, 1);
}

void arm(const Fault& f) {
  State& s = S();
  std::lock_guard g(s.mu);
  s.fault = f;
  s.armed = true;
  s.seen = 0;
  s.fired = false;
}

// Leaves seen and fired as they are, so a test can still read them afterwards.
void disarm() {
  State& s = S();
  std::lock_guard g(s.mu);
  s.armed = false;
}

int seen() {
  std::lock_guard g(S().mu);
  return S().seen;
}

// Also set by fail_this_read(), even when nothing is armed.
bool fired() {
  std::lock_guard g(S().mu);
  return S().fired;
}

// Adds up every path ending in the given text, so a bare file name works without its folder.
Counts counts(const std::string& file) {
  State& s = S();
  std::lock_guard g(s.mu);
  Counts c;
  for (auto& [p, st] : s.paths) {
    if (!ends_with(p, file)) continue;
    c.writes += st->counts.writes;
    c.syncs += st->counts.syncs;
    c.truncates += st->counts.truncates;
    c.reads += st->counts.reads;
  }
  return c;
}

void reset_counts() {
  State& s = S();
  std::lock_guard g(s.mu);
  for (auto& [p, st] : s.paths) st->counts = Counts{};
}

// Declares what is on disk now to be synced, without syncing it, so a later power loss goes back
// no further than this point.
void settle() {
  State& s = S();
  std::lock_guard g(s.mu);
  for (auto& [p, st] : s.paths) {
    st->undo.clear();
    st->created = false;
  }
  s.deleted.clear();
}

void power_loss() {
  State& s = S();
  std::lock_guard g(s.mu);
  s.dead = true;
  std::error_code ec;
  for (auto& [p, st] : s.paths) {
    if (st->created) {
      // Errors are ignored through ec: the file may already have been deleted.
      fs::remove(p, ec);
    } else if (!st->undo.empty() && fs::exists(p, ec)) {
      write_all(p, synced_content(*st));
    }
    st->undo.clear();
    st->created = false;
  }
  // Has to follow the loop. A path deleted and then created anew is in both maps: the new file is
  // removed first, then the old content is written back.
  for (const auto& [p, data] : s.deleted) write_all(p, data);
  s.deleted.clear();
}

// Only lets calls through again. The files stay as power_loss() left them, and an armed fault
// stays armed.
void power_on() {
  State& s = S();
  std::lock_guard g(s.mu);
  s.dead = false;
}

void on_commit(std::function<void(const std::string& db)> fn) {
  State& s = S();
  std::lock_guard g(s.mu);
  s.on_commit = std::move(fn);
}

void on_read(std::function<void(const std::string& file)> fn) {
  State& s = S();
  std::lock_guard g(s.mu);
  s.on_read = std::move(fn);
}

// Takes no lock and sets a flag of the calling thread only, so it must be called on the thread
// that is reading.
void fail_this_read() { fail_read = true; }

}  // namespace zp::testing::fault_vfs
