#include "store/db_copy.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/files.h"
#include "store/db_file.h"

namespace zp {

// The change counter and what follows it in the first page's header: every
// commit rewrites them (in a cipher file, with a new random IV besides), so
// a commit the layer did not see shows as head bytes it did not write.
constexpr sqlite3_int64 HEAD_AT = 24;
using Head = std::array<char, 16>;

struct WriteWatch::State {
  platform::FileId id;
  std::set<uint64_t> blocks;
  uint64_t cut = UINT64_MAX;
  bool unseen = false;
  std::optional<Head> head;  // as this process last left it
};

namespace {

struct Watches {
  std::mutex mu;
  std::vector<std::shared_ptr<WriteWatch::State>> all;
  std::atomic<int> count{0};  // the writes' fast way past when none is on
};

Watches& watches() {
  static Watches w;
  return w;
}

std::optional<Head> read_head(sqlite3_file* f) {
  Head h{};
  if (f->pMethods->xRead(f, h.data(), static_cast<int>(h.size()), HEAD_AT) != SQLITE_OK) return std::nullopt;
  return h;
}

// ---- the layer: every call passed on, the main file's writes and cuts noted

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;

struct File {
  sqlite3_file base;
  sqlite3_file* real;
  bool watched;  // a main database file whose id is known
  platform::FileId id;
};

sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

template <class Fn>
void each_watch(const File& me, Fn&& fn) {
  Watches& w = watches();
  std::lock_guard g(w.mu);
  for (const auto& st : w.all)
    if (st->id == me.id) fn(*st);
}

int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
  File& me = *reinterpret_cast<File*>(f);
  if (!me.watched || watches().count.load(std::memory_order_acquire) == 0)
    return me.real->pMethods->xWrite(me.real, buf, n, at);
  // The writer holds the file's exclusive lock: the head read on either
  // side of its write is its own.
  const bool head = n > 0 && at < HEAD_AT + static_cast<sqlite3_int64>(sizeof(Head)) && at + n > HEAD_AT;
  const std::optional<Head> before = head ? read_head(me.real) : std::nullopt;
  const int rc = me.real->pMethods->xWrite(me.real, buf, n, at);
  const std::optional<Head> after = head ? read_head(me.real) : std::nullopt;
  // Noted once written, failed or not: a piece copied before it is copied again.
  each_watch(me, [&](WriteWatch::State& st) {
    if (head) {
      if (!before || !st.head || *before != *st.head) st.unseen = true;
      st.head = after;
    }
    if (n <= 0) return;
    const auto first = static_cast<uint64_t>(at) / WATCH_BLOCK, last = (static_cast<uint64_t>(at) + n - 1) / WATCH_BLOCK;
    for (uint64_t b = first; b <= last; ++b) st.blocks.insert(b);
  });
  return rc;
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  File& me = *reinterpret_cast<File*>(f);
  const int rc = me.real->pMethods->xTruncate(me.real, size);
  if (me.watched && watches().count.load(std::memory_order_acquire) != 0)
    each_watch(me, [&](WriteWatch::State& st) { st.cut = std::min(st.cut, static_cast<uint64_t>(std::max<sqlite3_int64>(size, 0))); });
  return rc;
}

int x_close(sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); }
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) { return R(f)->pMethods->xRead(R(f), buf, n, at); }
int x_sync(sqlite3_file* f, int flags) { return R(f)->pMethods->xSync(R(f), flags); }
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
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) { return R(f)->pMethods->xFetch(R(f), off, n, out); }
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return R(f)->pMethods->xUnfetch(R(f), off, p); }

constexpr sqlite3_io_methods io_of(int version) {
  return {version,       x_close,     x_read,     x_write,   x_truncate,    x_sync,   x_file_size,
          x_lock,        x_unlock,    x_check_reserved,      x_file_control, x_sector_size, x_device,
          x_shm_map,     x_shm_lock,  x_shm_barrier,         x_shm_unmap,   x_fetch,  x_unfetch};
}
// The real file's version, so SQLite never calls what it lacks.
constexpr sqlite3_io_methods IO[3] = {io_of(1), io_of(2), io_of(3)};

int v_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  File* me = reinterpret_cast<File*>(f);
  me->real = reinterpret_cast<sqlite3_file*>(me + 1);
  me->base.pMethods = nullptr;
  me->watched = false;
  me->id = {};
  const int rc = g_real->xOpen(g_real, name, me->real, flags, out);
  if (!me->real->pMethods) return rc;
  me->base.pMethods = &IO[std::clamp(me->real->pMethods->iVersion, 1, 3) - 1];
  if (rc == SQLITE_OK && name && (flags & SQLITE_OPEN_MAIN_DB))
    if (const auto id = platform::file_id(name)) {
      me->watched = true;
      me->id = *id;
    }
  return rc;
}

}  // namespace

void db_track_writes() {
  static const bool done = [] {
    g_real = sqlite3_vfs_find(nullptr);
    std::memcpy(&g_vfs, g_real, sizeof g_vfs);
    g_vfs.iVersion = std::min(g_real->iVersion, 3);
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    g_vfs.zName = "zp-watch";
    g_vfs.pNext = nullptr;
    g_vfs.xOpen = v_open;
    return sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK;
  }();
  (void)done;
}

// ---- reading the file

namespace {

// Pieces read and written at once: the disk reads ahead well at this size,
// and the room is asked once a piece. A sale's commit waits for at most one.
constexpr sqlite3_int64 PIECE = 8 << 20;

sqlite3_int64 size_of(sqlite3_file* f) {
  sqlite3_int64 size = 0;
  if (int rc = f->pMethods->xFileSize(f, &size); rc != SQLITE_OK) throw DbError(rc, "size of the database file");
  return size;
}

sqlite3_file* main_or_fail(const Conn& c) {
  sqlite3_file* f = _main_file(c);
  if (!f) throw DbError(SQLITE_MISUSE, "no database file");
  return f;
}

void read_at(sqlite3_file* f, char* buf, int n, sqlite3_int64 at) {
  if (int rc = f->pMethods->xRead(f, buf, n, at); rc != SQLITE_OK) throw DbError(rc, "read of the database file");
}

void exec(sqlite3* h, const char* sql) {
  if (int rc = sqlite3_exec(h, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) throw DbError(rc, sqlite3_errmsg(h));
}

// `fn` under a read transaction of `c`'s, or of the one it has open. While
// it holds, no writer, of this program or another, has pages in the file
// that it may still roll back (it would need the exclusive lock to have
// written them), nor cuts the file; a journal left by a writer that died is
// rolled back before it begins. The raw reads see committed pages only: a
// rollback puts back what it undoes, so a copy that read its pages in
// between could never tell. Held for one piece, so that this program's
// commits wait at most that long.
template <class Fn>
void under_read(const Conn& c, Fn&& fn) {
  sqlite3* h = c.raw();
  if (!sqlite3_get_autocommit(h)) return fn();
  exec(h, "BEGIN");
  try {
    exec(h, "PRAGMA schema_version");  // takes the shared lock
    fn();
  } catch (...) {
    sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  exec(h, "COMMIT");
}

}  // namespace

uint64_t FileChanges::bytes() const { return blocks.size() * WATCH_BLOCK; }

WriteWatch::WriteWatch(const Conn& c) : c_(c), st_(std::make_shared<State>()) {
  const char* name = sqlite3_db_filename(c.raw(), "main");
  const auto id = name ? platform::file_id(name) : std::nullopt;
  sqlite3_file* f = _main_file(c);
  if (!f) throw DbError(SQLITE_MISUSE, "no database file");
  st_->head = read_head(f);
  // A file the layer cannot tell apart is watched by its head alone.
  if (id) st_->id = *id;
  else st_->unseen = true;
  Watches& w = watches();
  std::lock_guard g(w.mu);
  w.all.push_back(st_);
  w.count.fetch_add(1, std::memory_order_release);
}

WriteWatch::~WriteWatch() {
  Watches& w = watches();
  std::lock_guard g(w.mu);
  std::erase(w.all, st_);
  w.count.fetch_sub(1, std::memory_order_release);
}

FileChanges WriteWatch::take() {
  sqlite3_file* f = main_or_fail(c_);
  std::optional<Head> now;
  under_read(c_, [&] { now = read_head(f); });
  FileChanges out;
  std::lock_guard g(watches().mu);
  out.blocks.assign(st_->blocks.begin(), st_->blocks.end());
  st_->blocks.clear();
  out.cut = std::exchange(st_->cut, UINT64_MAX);
  out.unseen = std::exchange(st_->unseen, false);
  if (!now || now != st_->head) {
    out.unseen = true;
    st_->head = now;
  }
  return out;
}

// ---- copying

void copy_open_file(const Conn& c, platform::DurableTemp& to, const std::function<void()>& between) {
  sqlite3_file* f = main_or_fail(c);
  sqlite3_int64 size = 0;
  under_read(c, [&] { size = size_of(f); });
  std::string buf(static_cast<size_t>(std::min(PIECE, std::max<sqlite3_int64>(size, 1))), '\0');
  for (sqlite3_int64 at = 0; at < size;) {
    int n = 0;
    under_read(c, [&] {
      // Cut since the last piece: read on to its end as it is now; the
      // rounds after read again from the cut.
      size = std::min(size, size_of(f));
      n = static_cast<int>(std::clamp<sqlite3_int64>(size - at, 0, static_cast<sqlite3_int64>(buf.size())));
      if (n > 0) read_at(f, buf.data(), n, at);
    });
    if (n == 0) break;
    to.write(std::string_view(buf.data(), static_cast<size_t>(n)));
    at += n;
    if (between) between();
  }
}

void copy_changes(const Conn& c, platform::DurableTemp& to, const FileChanges& changed,
                  const std::function<void()>& between) {
  sqlite3_file* f = main_or_fail(c);
  uint64_t size = 0;
  under_read(c, [&] { size = static_cast<uint64_t>(size_of(f)); });
  // From where it was cut, or where the copy ends, all of the file is read again.
  const uint64_t tail = std::min({changed.cut, to.written(), size});
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const uint64_t b : changed.blocks) {
    const uint64_t from = b * WATCH_BLOCK;
    if (from >= tail) break;
    const uint64_t end = std::min(from + WATCH_BLOCK, tail);
    if (!spans.empty() && spans.back().second == from) spans.back().second = end;
    else spans.emplace_back(from, end);
  }
  if (tail < size) spans.emplace_back(tail, size);
  if (size < to.written()) to.resize(size);
  // Up to a piece of the spans is read under one lock, then written.
  struct Got {
    uint64_t at;
    size_t from, n;
  };
  std::vector<Got> got;
  std::string buf;
  uint64_t now = size;
  size_t s = 0;
  uint64_t at = spans.empty() ? 0 : spans.front().first;
  while (s < spans.size()) {
    got.clear();
    size_t filled = 0;
    under_read(c, [&] {
      // Cut since the last piece: read on to its end as it is now.
      now = std::min(now, static_cast<uint64_t>(size_of(f)));
      while (s < spans.size() && filled < static_cast<size_t>(PIECE)) {
        const uint64_t end = std::min(spans[s].second, now);
        if (at >= end) {
          if (++s < spans.size()) at = spans[s].first;
          continue;
        }
        const auto n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(PIECE) - filled, end - at));
        if (buf.size() < filled + n) buf.resize(static_cast<size_t>(PIECE));
        read_at(f, buf.data() + filled, static_cast<int>(n), static_cast<sqlite3_int64>(at));
        got.push_back({at, filled, n});
        filled += n;
        at += n;
      }
    });
    for (const Got& g : got) to.write_at(g.at, std::string_view(buf.data() + g.from, g.n));
    if (between && filled) between();
  }
  to.resize(now);
}

}  // namespace zp
