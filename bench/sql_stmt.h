// A prepared statement straight on the SQLite C API, for the benchmark's
// generator and its raw baseline: no records, no per-call allocation.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zp::bench {

class RawStmt {
 public:
  RawStmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db) + " in " + sql);
  }
  ~RawStmt() { sqlite3_finalize(st_); }
  RawStmt(const RawStmt&) = delete;
  RawStmt& operator=(const RawStmt&) = delete;

  RawStmt& bind(int i, int64_t v) { return _ok(sqlite3_bind_int64(st_, i, v)); }
  RawStmt& bind(int i, int v) { return _ok(sqlite3_bind_int64(st_, i, v)); }
  RawStmt& bind(int i, double v) { return _ok(sqlite3_bind_double(st_, i, v)); }
  RawStmt& bind(int i, std::string_view v) {
    return _ok(sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  RawStmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  RawStmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  RawStmt& bind_null(int i) { return _ok(sqlite3_bind_null(st_, i)); }

  // Runs to the end; the number of rows it gave.
  int run() {
    int rows = 0, rc;
    while ((rc = sqlite3_step(st_)) == SQLITE_ROW) ++rows;
    sqlite3_reset(st_);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(db_));
    return rows;
  }
  // First column of the first row as a double (0 when no row).
  double value() {
    double v = 0;
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) v = sqlite3_column_double(st_, 0);
    else if (rc != SQLITE_DONE) throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(db_));
    sqlite3_reset(st_);
    return v;
  }
  sqlite3_stmt* get() const { return st_; }

 private:
  RawStmt& _ok(int rc) {
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("bind: ") + sqlite3_errmsg(db_));
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

inline void raw_exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(std::string("exec: ") + m + " in " + sql);
  }
}

}  // namespace zp::bench
