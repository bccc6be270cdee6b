#include "store/sqlite.h"

#include <sqlite3.h>

#include <memory>

#include "core/pyvalue.h"

namespace zp {

const Rec& col(const Rec& row, size_t i) {
  auto it = row.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(i));
  return *it;
}

Conn::~Conn() { close(); }

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    close();
    h_ = o.h_;
    o.h_ = nullptr;
  }
  return *this;
}

void Conn::close() noexcept {
  if (!h_) return;
  if (!sqlite3_get_autocommit(h_)) sqlite3_exec(h_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(h_);
  h_ = nullptr;
}

Conn Conn::open(const std::string& path, int busy_ms) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    if (h) sqlite3_close_v2(h);
    throw DbError(rc, msg);
  }
  sqlite3_busy_timeout(h, busy_ms);
  sqlite3_extended_result_codes(h, 0);
  return Conn(h);
}

void Conn::_fail(int rc) const {
  throw DbError(rc, h_ ? sqlite3_errmsg(h_) : sqlite3_errstr(rc));
}

void Conn::exec_script(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(rc, msg);
  }
}

sqlite3_stmt* Conn::_prepare(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(h_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) _fail(rc);
  if (!st) throw DbError(SQLITE_MISUSE, "empty statement");
  return st;
}

void Conn::_bind(sqlite3_stmt* st, const Params& params) {
  int n = sqlite3_bind_parameter_count(st);
  if (n != static_cast<int>(params.size()))
    throw DbError(SQLITE_RANGE, "Incorrect number of bindings supplied. The current statement uses " +
                                    std::to_string(n) + ", and there are " + std::to_string(params.size()) +
                                    " supplied.");
  for (int i = 0; i < n; ++i) {
    const Rec& v = params[i];
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Rec::value_t::null: rc = sqlite3_bind_null(st, i + 1); break;
      case Rec::value_t::boolean: rc = sqlite3_bind_int64(st, i + 1, v.get<bool>() ? 1 : 0); break;
      case Rec::value_t::number_integer: rc = sqlite3_bind_int64(st, i + 1, v.get<int64_t>()); break;
      case Rec::value_t::number_unsigned:
        rc = sqlite3_bind_int64(st, i + 1, static_cast<int64_t>(v.get<uint64_t>()));
        break;
      case Rec::value_t::number_float: rc = sqlite3_bind_double(st, i + 1, v.get<double>()); break;
      case Rec::value_t::string: {
        const std::string& s = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text(st, i + 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
      }
      default:
        throw DbError(SQLITE_MISMATCH, "Error binding parameter " + std::to_string(i + 1) +
                                           ": type '" + v.type_name() + "' is not supported");
    }
    if (rc != SQLITE_OK) _fail(rc);
  }
}

namespace {
struct StmtGuard {
  sqlite3_stmt* st;
  ~StmtGuard() { sqlite3_finalize(st); }
};

Rec column_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return Rec(static_cast<int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: return Rec(sqlite3_column_double(st, i));
    case SQLITE_TEXT:
      return Rec(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                             static_cast<size_t>(sqlite3_column_bytes(st, i))));
    case SQLITE_BLOB: {
      const char* p = static_cast<const char*>(sqlite3_column_blob(st, i));
      return Rec(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i))));
    }
    default: return Rec(nullptr);
  }
}
}  // namespace

int64_t Conn::execute(const std::string& sql, const Params& params) {
  StmtGuard g{_prepare(sql)};
  _bind(g.st, params);
  int rc;
  while ((rc = sqlite3_step(g.st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) _fail(rc);
  return sqlite3_changes(h_);
}

void Conn::execute_many(const std::string& sql, const std::vector<Params>& rows) {
  StmtGuard g{_prepare(sql)};
  for (const auto& p : rows) {
    sqlite3_reset(g.st);
    sqlite3_clear_bindings(g.st);
    _bind(g.st, p);
    int rc;
    while ((rc = sqlite3_step(g.st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) _fail(rc);
  }
}

std::vector<Rec> Conn::query(const std::string& sql, const Params& params) {
  StmtGuard g{_prepare(sql)};
  _bind(g.st, params);
  std::vector<Rec> rows;
  int ncol = sqlite3_column_count(g.st);
  std::vector<std::string> names(ncol);
  for (int i = 0; i < ncol; ++i) names[i] = sqlite3_column_name(g.st, i);
  int rc;
  while ((rc = sqlite3_step(g.st)) == SQLITE_ROW) {
    Rec row = Rec::object();
    for (int i = 0; i < ncol; ++i) row[names[i]] = column_value(g.st, i);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) _fail(rc);
  return rows;
}

std::optional<Rec> Conn::one(const std::string& sql, const Params& params) {
  StmtGuard g{_prepare(sql)};
  _bind(g.st, params);
  int rc = sqlite3_step(g.st);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) _fail(rc);
  Rec row = Rec::object();
  int ncol = sqlite3_column_count(g.st);
  for (int i = 0; i < ncol; ++i) row[sqlite3_column_name(g.st, i)] = column_value(g.st, i);
  return row;
}

Rec Conn::scalar(const std::string& sql, const Params& params) {
  StmtGuard g{_prepare(sql)};
  _bind(g.st, params);
  int rc = sqlite3_step(g.st);
  if (rc == SQLITE_DONE) return Rec(nullptr);
  if (rc != SQLITE_ROW) _fail(rc);
  return column_value(g.st, 0);
}

int64_t Conn::last_insert_rowid() const { return sqlite3_last_insert_rowid(h_); }
int64_t Conn::changes() const { return sqlite3_changes(h_); }
bool Conn::in_transaction() const { return h_ && !sqlite3_get_autocommit(h_); }

void Conn::commit() {
  if (in_transaction()) exec_script("COMMIT");
}

void Conn::rollback() noexcept {
  if (in_transaction()) sqlite3_exec(h_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace zp
