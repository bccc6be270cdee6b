// Thin RAII layer over the SQLite C API (SQLCipher in the cipher build).
// A Conn owns one connection; rows come back as Rec objects keyed by column
// name in column order, so they read by name and, through col(), by position.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/rec.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zp {

// SQLite's own failures, with SQLite's message.
struct DbError : ZpError {
  int code;
  DbError(int c, const std::string& m) : ZpError(m), code(c) {}
};

using Params = std::vector<Rec>;

// Value of the i-th column of a row.
const Rec& col(const Rec& row, size_t i);

class Conn {
 public:
  Conn() = default;
  explicit Conn(sqlite3* h) : h_(h) {}
  ~Conn();
  Conn(Conn&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Conn& operator=(Conn&& o) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Opens `path` with a busy timeout in milliseconds; raises DbError.
  static Conn open(const std::string& path, int busy_ms);

  // Runs one or more statements without parameters.
  void exec_script(const std::string& sql);
  // Runs one statement; gives the number of rows changed.
  int64_t execute(const std::string& sql, const Params& params = {});
  std::vector<Rec> query(const std::string& sql, const Params& params = {});
  std::optional<Rec> one(const std::string& sql, const Params& params = {});
  // First column of the first row, or null when there is no row.
  Rec scalar(const std::string& sql, const Params& params = {});
  // Runs one prepared statement for each parameter list.
  void execute_many(const std::string& sql, const std::vector<Params>& rows);

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  bool in_transaction() const;
  void begin_immediate() { exec_script("BEGIN IMMEDIATE"); }
  void commit();
  void rollback() noexcept;
  void close() noexcept;
  sqlite3* raw() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  sqlite3_stmt* _prepare(const std::string& sql);
  void _bind(sqlite3_stmt* st, const Params& params);
  [[noreturn]] void _fail(int rc) const;
  sqlite3* h_ = nullptr;
};

// One write transaction: begun on construction, rolled back unless commit()
// ran. Use inside the database's writer lock.
class Tx {
 public:
  explicit Tx(Conn& c) : c_(c) { c_.begin_immediate(); }
  ~Tx() {
    if (!done_) c_.rollback();
  }
  void commit() {
    c_.commit();
    done_ = true;
  }
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

 private:
  Conn& c_;
  bool done_ = false;
};

}  // namespace zp
