// Thin RAII layer over the SQLite C API (SQLCipher in the cipher build).
// A Conn owns one connection; rows come back as Rec objects keyed by column
// name in column order, so they read by name and, through col(), by position.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/rec.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zp {

// SQLite's own failures, with SQLite's message. `ext` is SQLite's extended
// code and `sys_errno` the system's error number the file calls saw, where
// known (0 when not).
struct DbError : ZpError {
  int code;
  int ext = 0;
  int sys_errno = 0;
  DbError(int c, const std::string& m, int ext_ = 0, int sys = 0) : ZpError(m), code(c), ext(ext_), sys_errno(sys) {}
};

// Whether `e` is the database still locked by another connection once the
// busy timeout ran out.
bool db_locked(const std::exception& e);
// What the cashier reads for a failure of the disk under the database or a
// file (full, failing to read or to write) or for the database held by
// another program; any other failure's own message.
std::string disk_failure_text(const std::exception& e);
// Whether `e` is a write refused for want of room (a full disk, a quota).
bool disk_full(const std::exception& e);
// The same for a file step, whose every system failure is told in the
// till's words: a call refused for a reason a person can mend (no
// permission, a file in the way), else the error's number.
std::string file_failure_text(const std::exception& e);
// Why a file was not written, in the till's words: for want of room
// "diskdə yer çatmır — N MB lazımdır, M MB boşdur", else the failure and
// where it was, "<reason>: <where>".
std::string why_not_written(const std::exception& e, const std::string& where);

using Params = std::vector<Rec>;

// Value of the i-th column of a row.
const Rec& col(const Rec& row, size_t i);

class ConnPool;

// An open connection and, while it lives in a pool, its prepared statements.
struct DbHandle {
  sqlite3* h = nullptr;
  bool cache = false;  // keep prepared statements between operations
  std::unordered_map<std::string, sqlite3_stmt*> stmts;
  int busy_ms = 0;            // how long a locked database is waited for
  int64_t busy_since_us = 0;  // start of the current wait
  uint64_t generation = 0;    // of the pool when it was opened
  std::string before_use;     // run once, before the first statement or raw use
  ~DbHandle();
};

class Conn {
 public:
  Conn() = default;
  explicit Conn(sqlite3* h);
  Conn(std::unique_ptr<DbHandle> hd, std::shared_ptr<ConnPool> pool);
  ~Conn();
  Conn(Conn&& o) noexcept : hd_(std::move(o.hd_)), pool_(std::move(o.pool_)) {}
  Conn& operator=(Conn&& o) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Opens `path` with a busy timeout in milliseconds; raises DbError.
  // `readonly` opens an existing file for reading only; `immutable` besides
  // reads it without any of SQLite's locks, for a file nobody writes in
  // place (a finished copy): a folder whose locks fail cannot refuse that.
  static Conn open(const std::string& path, int busy_ms, bool readonly = false, bool immutable = false);

  // Runs one or more statements without parameters.
  void exec_script(const std::string& sql);
  // Runs one statement; gives the number of rows changed.
  int64_t execute(const std::string& sql, const Params& params = {});
  std::vector<Rec> query(const std::string& sql, const Params& params = {});
  // Hands each row to `fn` in turn, without keeping them all.
  void each(const std::string& sql, const Params& params, const std::function<void(const Rec&)>& fn);
  std::optional<Rec> one(const std::string& sql, const Params& params = {});
  // First column of the first row, or null when there is no row.
  Rec scalar(const std::string& sql, const Params& params = {});
  // Runs one prepared statement for each parameter list.
  void execute_many(const std::string& sql, const std::vector<Params>& rows);

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  bool in_transaction() const;
  void begin_immediate();
  // Settings of this connection that read the file's schema (`PRAGMA
  // synchronous`): opening a connection must not touch a file another
  // program holds locked, so they run before its first statement, and
  // before its handle is handed out by raw(): however a write begins on it,
  // it writes with them.
  void before_use(std::string sql) { hd_->before_use = std::move(sql); }
  void commit();
  void rollback() noexcept;
  // Ends the operation: a pooled connection goes back to its pool (any open
  // transaction rolled back), any other one is closed.
  void close() noexcept;
  // The handle for the C API, with the settings above applied (raises
  // DbError when they cannot be).
  sqlite3* raw() const {
    _settle();
    return hd_ ? hd_->h : nullptr;
  }
  explicit operator bool() const { return hd_ && hd_->h; }

 private:
  void _settle() const;
  void _release() noexcept;
  friend struct StmtUse;
  friend class ConnPool;
  friend class Savepoint;
  sqlite3_stmt* _prepare(const std::string& sql, bool& cached);
  void _bind(sqlite3_stmt* st, const Params& params);
  // Throws rc's DbError with SQLite's message or `msg`.
  [[noreturn]] void _fail(int rc, const char* msg = nullptr) const;
  std::unique_ptr<DbHandle> hd_;
  std::shared_ptr<ConnPool> pool_;
};

// Idle open connections of one database file, handed out one operation at a
// time. Opening a keyed connection costs a schema read and decryption each
// time; a connection kept between operations costs nothing to take again.
// Nothing is shared: a connection belongs to one operation while it is out.
class ConnPool : public std::enable_shared_from_this<ConnPool> {
 public:
  // `open` makes a new connection; at most `max_idle` are kept.
  ConnPool(std::function<Conn()> open, size_t max_idle);
  ~ConnPool();
  Conn take();
  void give_back(std::unique_ptr<DbHandle> hd);
  // Closes every idle connection, and those still out when they come back
  // (the file was replaced, say).
  void clear();

 private:
  std::function<Conn()> open_;
  size_t max_idle_;
  std::mutex mu_;
  std::vector<std::unique_ptr<DbHandle>> idle_;
  uint64_t generation_ = 0;  // raised by clear(); older handles are not kept
  friend class Conn;
};

// The plan SQLite chooses for `sql`: the detail line of each step of
// EXPLAIN QUERY PLAN ("SEARCH sales USING INDEX sales_shift (shift_id=?)").
std::vector<std::string> query_plan(Conn& c, const std::string& sql, const Params& params = {});

// One write transaction: begun on construction, rolled back unless commit()
// ran. Use inside the database's writer lock.
class Tx {
 public:
  explicit Tx(Conn& c) : c_(c) { c_.begin_immediate(); }
  ~Tx() {
    if (!done_) c_.rollback();
  }
  // Raises DbError when the transaction is gone already: SQLite ends it on
  // some errors (a full disk, an I/O error), and one caught and passed over
  // inside must not pass for a commit.
  void commit();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

 private:
  Conn& c_;
  bool done_ = false;
};

// A part of the open transaction on `c` that can be undone alone: begun on
// construction, rolled back to its start unless release() ran. Released, its
// writes belong to the transaction and commit or roll back with it. Refused
// (DbError) when SQLite has already ended that transaction.
class Savepoint {
 public:
  explicit Savepoint(Conn& c);
  ~Savepoint();
  void release();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

 private:
  Conn& c_;
  bool done_ = false;
};

}  // namespace zp
