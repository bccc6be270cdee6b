// A file layer over the default one that counts what the disk is asked to
// sync: xSync of any file, the folder sync that the first xSync of a new
// journal makes inside the default layer, and the folder sync that SQLite
// asks of xDelete (a commit at synchronous EXTRA: 5). Installed as the
// process's default, for the connections opened after install(); it stays
// for the process's life.
#pragma once
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace zp::testing {

class SyncCount {
 public:
  // Installs the layer (once per process) and gives the counter.
  static std::atomic<int64_t>& install() {
    static const bool done = [] {
      real_ = sqlite3_vfs_find(nullptr);
      std::memcpy(&vfs_, real_, sizeof vfs_);
      vfs_.iVersion = real_->iVersion < 3 ? real_->iVersion : 3;
      vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
      vfs_.zName = "zp_sync_count";
      vfs_.pNext = nullptr;
      vfs_.xOpen = open;
      vfs_.xDelete = remove;
      return sqlite3_vfs_register(&vfs_, 1) == SQLITE_OK;
    }();
    (void)done;
    return syncs_;
  }
  static int64_t now() { return syncs_.load(); }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool folder_pending;  // a new journal: its first sync also syncs its folder
  };
  static sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    File* mine = reinterpret_cast<File*>(f);
    mine->real = reinterpret_cast<sqlite3_file*>(mine + 1);
    mine->base.pMethods = nullptr;
    mine->folder_pending = (flags & SQLITE_OPEN_CREATE) &&
                           (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL));
    const int rc = real_->xOpen(real_, name, mine->real, flags, out);
    if (mine->real->pMethods) {
      static const sqlite3_io_methods io = methods(mine->real->pMethods);
      mine->base.pMethods = &io;
    }
    return rc;
  }
  static int remove(sqlite3_vfs*, const char* name, int sync_dir) {
    if (sync_dir) syncs_.fetch_add(1);
    return real_->xDelete(real_, name, sync_dir);
  }

  static sqlite3_io_methods methods(const sqlite3_io_methods* r) {
    sqlite3_io_methods m{};
    m.iVersion = r->iVersion;
    m.xClose = [](sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); };
    m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real_of(f)->pMethods->xRead(real_of(f), b, n, o); };
    m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return real_of(f)->pMethods->xTruncate(real_of(f), n); };
    m.xSync = [](sqlite3_file* f, int flags) {
      File* mine = reinterpret_cast<File*>(f);
      syncs_.fetch_add(mine->folder_pending ? 2 : 1);
      mine->folder_pending = false;
      return real_of(f)->pMethods->xSync(real_of(f), flags);
    };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return real_of(f)->pMethods->xFileSize(real_of(f), n); };
    m.xLock = [](sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); };
    m.xUnlock = [](sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); };
    m.xCheckReservedLock = [](sqlite3_file* f, int* r) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r); };
    m.xFileControl = [](sqlite3_file* f, int op, void* a) { return real_of(f)->pMethods->xFileControl(real_of(f), op, a); };
    m.xSectorSize = [](sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); };
    m.xDeviceCharacteristics = [](sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); };
    if (r->iVersion >= 2) {
      m.xShmMap = [](sqlite3_file* f, int p, int s, int e, void volatile** a) {
        return real_of(f)->pMethods->xShmMap(real_of(f), p, s, e, a);
      };
      m.xShmLock = [](sqlite3_file* f, int o, int n, int fl) { return real_of(f)->pMethods->xShmLock(real_of(f), o, n, fl); };
      m.xShmBarrier = [](sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); };
      m.xShmUnmap = [](sqlite3_file* f, int d) { return real_of(f)->pMethods->xShmUnmap(real_of(f), d); };
    }
    if (r->iVersion >= 3) {
      m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real_of(f)->pMethods->xFetch(real_of(f), o, n, p); };
      m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real_of(f)->pMethods->xUnfetch(real_of(f), o, p); };
    }
    return m;
  }

  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_vfs vfs_{};
  static inline std::atomic<int64_t> syncs_{0};
};

}  // namespace zp::testing
