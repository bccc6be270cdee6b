/*
 * Runs SQL over SQLite connections, turns rows into Rec objects and turns failures into words for
 * the till's user. A statement is prepared or taken from the handle's cache, bound, stepped, and
 * reset or finalised by StmtUse even when something throws. Failures go through _fail, which
 * records the system's error number beside SQLite's codes for the text functions to read. A handle
 * has one owner at a time: a Conn in use, or the pool that gets it back on close, without an open
 * transaction.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <system_error>

#include "core/pyvalue.h"
#include "core/text.h"
#include "platform/files.h"
#include "store/disk_room.h"

namespace zp {

// Walks to the column by position without a bounds check, so `i` must be below the row's number of
// columns.
const Rec& col(const Rec& row, size_t i) {
  auto it = row.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(i));
  return *it;
}

namespace {

// The file calls' failures a person can act on, in the till's words.
struct SysText {
  std::errc code;
  const char* text;
};
// Compared as portable conditions, so a system's own error code matches when the library maps it
// to one of these.
constexpr SysText SYS_TEXTS[] = {
    {std::errc::permission_denied, "Qovluğa və ya fayla icazə yoxdur"},
    {std::errc::operation_not_permitted, "Qovluğa və ya fayla icazə yoxdur"},
    {std::errc::read_only_file_system, "Disk yalnız oxumaq üçündür"},
    {std::errc::not_a_directory, "Yolda qovluq yerinə fayl var"},
    {std::errc::is_a_directory, "Fayl yerinə qovluq var"},
    {std::errc::no_such_file_or_directory, "Qovluq və ya fayl tapılmadı"},
    {std::errc::no_such_device, "Disk tapılmadı"},
    {std::errc::file_exists, "Bu adda fayl artıq var"},
    {std::errc::filename_too_long, "Faylın adı çox uzundur"},
    {std::errc::too_many_files_open, "Həddən çox fayl açıqdır"},
    {std::errc::device_or_resource_busy, "Fayl başqa proqramda açıqdır"},
    {std::errc::file_too_large, "Fayl bu disk üçün çox böyükdür"},
};

}  // namespace

// The low byte is SQLite's primary code, so an extended code is recognised as well.
bool disk_full(const std::exception& e) {
  if (const auto* d = dynamic_cast<const DbError*>(&e); d && (d->code & 0xff) == SQLITE_FULL) return true;
  const auto* x = dynamic_cast<const std::system_error*>(&e);
  if (!x) return false;
#ifdef EDQUOT
  if (x->code() == std::error_code(EDQUOT, std::generic_category())) return true;
#endif
  return x->code() == std::errc::no_space_on_device;
}

// For example, SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
bool db_locked(const std::exception& e) {
  const auto* d = dynamic_cast<const DbError*>(&e);
  return d && ((d->code & 0xff) == SQLITE_BUSY || (d->code & 0xff) == SQLITE_LOCKED);
}

// The order matters: a failed read is also an SQLITE_IOERR, so it has to be recognised before the
// general case, which speaks of writing. Whatever is not recognised keeps its own message.
std::string disk_failure_text(const std::exception& e) {
  if (disk_full(e)) return "Diskdə boş yer qalmayıb";
  if (db_locked(e)) return "Bazanı başqa proqram tutub. O proqramı bağlayıb yenidən cəhd edin";
  int sql = 0, ext = 0, sys_no = 0;
  std::error_code sys;
  if (const auto* d = dynamic_cast<const DbError*>(&e)) {
    sql = d->code & 0xff;
    ext = d->ext ? d->ext : d->code;
    sys_no = d->sys_errno;
  }
  if (const auto* x = dynamic_cast<const std::system_error*>(&e)) sys = x->code();
  // SQLite gives a read the disk failed with EIO as a damaged file: the
  // system's number tells it from pages that really are damaged.
  const bool read = (sql == SQLITE_IOERR && (ext == SQLITE_IOERR_READ || ext == SQLITE_IOERR_SHORT_READ ||
                                              ext == SQLITE_IOERR_CORRUPTFS)) ||
                    (sql == SQLITE_CORRUPT && sys_no == EIO);
  if (read) return "Disk xətası: oxumaq olmadı";
  if (sql == SQLITE_IOERR || sys == std::errc::io_error) return "Disk xətası: yazmaq olmadı";
  return e.what();
}

std::string file_failure_text(const std::exception& e) {
  const auto* x = dynamic_cast<const std::system_error*>(&e);
  // The table goes first because its texts are more exact; a full disk is not in it and is left to
  // disk_failure_text.
  if (x)
    for (const SysText& t : SYS_TEXTS)
      if (x->code() == t.code) return t.text;
  // Getting e.what() back unchanged is the sign that disk_failure_text knew no words for it. For a
  // system error that becomes the numbered text, while a DbError keeps SQLite's message.
  const std::string text = disk_failure_text(e);
  // A failure without words of ours: its number, for whoever looks after the till.
  if (x && text == e.what()) return "Fayl xətası (kod " + std::to_string(x->code().value()) + ")";
  return text;
}

std::string why_not_written(const std::exception& e, const std::string& where) {
  // This text is returned without `where`, unlike the others.
  if (const auto* no = dynamic_cast<const NoRoomError*>(&e)) return no_room_text(*no);
  return file_failure_text(e) + ": " + where;
}

// Statements go before the connection: sqlite3_close_v2 would otherwise keep it alive until the
// last one is finalised.
DbHandle::~DbHandle() {
  for (auto& [sql, st] : stmts) sqlite3_finalize(st);
  if (h) sqlite3_close_v2(h);
}

// Takes ownership of `h`; without a pool, close really closes it.
Conn::Conn(sqlite3* h) : hd_(std::make_unique<DbHandle>()) { hd_->h = h; }

Conn::Conn(std::unique_ptr<DbHandle> hd, std::shared_ptr<ConnPool> pool) : hd_(std::move(hd)), pool_(std::move(pool)) {}

Conn::~Conn() { close(); }

// Closing first rolls back this object's open transaction and gives its handle to its own pool,
// before both are replaced.
Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    close();
    hd_ = std::move(o.hd_);
    pool_ = std::move(o.pool_);
  }
  return *this;
}

void Conn::close() noexcept {
  if (!hd_) return;
  if (hd_->h && !sqlite3_get_autocommit(hd_->h)) sqlite3_exec(hd_->h, "ROLLBACK", nullptr, nullptr, nullptr);
  // Checked again after the rollback: a handle still inside a transaction must not reach the next
  // user, so it is destroyed instead.
  if (pool_ && hd_->h && sqlite3_get_autocommit(hd_->h)) {
    pool_->give_back(std::move(hd_));
  } else {
    hd_.reset();
  }
  pool_.reset();
}

// Without its pool the connection is closed at the end rather than given back.
void Conn::_release() noexcept { pool_.reset(); }

ConnPool::ConnPool(std::function<Conn()> open, size_t max_idle) : open_(std::move(open)), max_idle_(max_idle) {}

ConnPool::~ConnPool() = default;

// The pool must be owned by a shared_ptr, as shared_from_this requires. Each Conn it hands out
// keeps it alive until closed.
Conn ConnPool::take() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!idle_.empty()) {
      auto hd = std::move(idle_.back());
      idle_.pop_back();
      return Conn(std::move(hd), shared_from_this());
    }
  }
  // Opened outside the lock, so a slow open does not hold up threads that take or return a handle.
  Conn c = open_();
  c.hd_->cache = true;
  {
    std::lock_guard<std::mutex> g(mu_);
    c.hd_->generation = generation_;
  }
  c.pool_ = shared_from_this();
  return c;
}

// A handle from before the last clear, or one too many, is not kept and closes when `hd` is
// destroyed.
void ConnPool::give_back(std::unique_ptr<DbHandle> hd) {
  std::lock_guard<std::mutex> g(mu_);
  if (hd->generation == generation_ && idle_.size() < max_idle_) idle_.push_back(std::move(hd));
}

// Only idle handles can be dropped here. Those in use still carry the old generation, so give_back
// refuses them later.
void ConnPool::clear() {
  // Declared before the lock, so it is destroyed after it and the handles close with the mutex
  // already free.
  std::vector<std::unique_ptr<DbHandle>> gone;
  std::lock_guard<std::mutex> g(mu_);
  ++generation_;
  gone.swap(idle_);
}

// Waits for another connection's lock as the busy timeout does, but in short
// steps: a commit waits for readers to finish, and at a till those reads
// take microseconds, not the whole milliseconds of SQLite's own schedule.
static int _busy_wait(void* ctx, int count) {
  auto* hd = static_cast<DbHandle*>(ctx);
  const int64_t now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  // SQLite counts from 0 for each new wait, so this marks its start. With busy_ms 0 the next line
  // gives up at once; returning 0 makes the statement fail with SQLITE_BUSY, returning 1 tries
  // again.
  if (count == 0) hd->busy_since_us = now_us;
  if (now_us - hd->busy_since_us >= static_cast<int64_t>(hd->busy_ms) * 1000) return 0;
  // Steps double from 20 microseconds: 20, 40, 80, up to 1280, then stay at 2000. Capping the
  // count at 8 keeps the shift small however long the wait.
  const int64_t step = std::min<int64_t>(int64_t{20} << std::min(count, 8), 2000);
  std::this_thread::sleep_for(std::chrono::microseconds(step));
  return 1;
}

// `path` as a URI that SQLite reads without locks: absolute, each byte but
// letters, digits and "/-._~" escaped, so "?", "#" and "%" in a folder's
// name stay part of it. A POSIX path follows an empty authority; a Windows
// one ("C:\...", "\\server\share\...") stands right after "file:".
static std::string _immutable_uri(const std::string& path) {
  const std::string abs = platform::path_utf8(std::filesystem::absolute(platform::u8_path(path)));
  std::string uri = abs.rfind('/', 0) == 0 ? "file://" : "file:";
  uri += percent_escaped(abs, "/");
  return uri + "?immutable=1";
}

// `immutable` counts only together with `readonly`. The connection is opened without SQLite's own
// mutex, so only one thread may use it at a time.
Conn Conn::open(const std::string& path, int busy_ms, bool readonly, bool immutable) {
  // A new database file is its owner's alone; SQLite gives its journal and
  // write-ahead files the same mode.
  std::error_code ec;
  // An empty path and ":memory:" name databases without a file of their own, so there is nothing
  // to create for them.
  if (!readonly && !path.empty() && path != ":memory:" && !std::filesystem::exists(path, ec)) {
    try {
      platform::make_private_file(path);
    } catch (const std::system_error&) {
      // SQLite's own open below says what is wrong
    }
  }
  sqlite3* h = nullptr;
  int mode = readonly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (readonly && immutable) mode |= SQLITE_OPEN_URI;
  const std::string name = readonly && immutable ? _immutable_uri(path) : path;
  int rc = sqlite3_open_v2(name.c_str(), &h, mode | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still leaves a handle, which holds the message and has to be closed;
    // the text is copied before that.
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    if (h) sqlite3_close_v2(h);
    throw DbError(rc, msg);
  }
  // Results carry primary codes only; _fail asks for the extended code separately.
  sqlite3_extended_result_codes(h, 0);
  Conn c(h);
  c.hd_->busy_ms = busy_ms;
  // The handler keeps a raw pointer to the DbHandle. It stays good while the handle passes between
  // Conns and the pool, because only the owning pointer moves.
  sqlite3_busy_handler(h, _busy_wait, c.hd_.get());
  return c;
}

void Conn::_fail(int rc, const char* msg) const {
  // Taken first: nothing below may change it. It was cleared before the
  // statement ran, so it is the statement's.
  const int seen = errno;
  sqlite3* h = hd_ ? hd_->h : nullptr;
  if (!h) throw DbError(rc, msg ? msg : sqlite3_errstr(rc));
  int sys = sqlite3_system_errno(h);
  // A read that failed with EIO comes back as SQLITE_CORRUPT, which records
  // no system error: the main file's last one or the thread's tells it.
  if (!sys && (rc & 0xff) == SQLITE_CORRUPT) {
    int last = 0;
    if (sqlite3_file_control(h, "main", SQLITE_FCNTL_LAST_ERRNO, &last) == SQLITE_OK && last == EIO) sys = EIO;
    else if (seen == EIO) sys = EIO;
  }
  // A message passed in is one sqlite3_exec gave; otherwise the connection's latest is used. The
  // extended code is available here although results do not carry it.
  throw DbError(rc, msg ? msg : sqlite3_errmsg(h), sqlite3_extended_errcode(h), sys);
}

// Runs SQL left waiting on the handle, so its cost falls on the first real use. It is taken off
// before it runs and put back if it fails.
void Conn::_settle() const {
  if (!hd_ || hd_->before_use.empty()) return;
  std::string sql = std::move(hd_->before_use);
  hd_->before_use.clear();
  char* err = nullptr;
  errno = 0;
  const int rc = sqlite3_exec(hd_->h, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    hd_->before_use = std::move(sql);  // tried again at the next use
    _fail(rc, msg.c_str());
  }
}

// Runs every statement in the text and drops any rows. The message is copied and freed before
// _fail throws, or it would leak.
void Conn::exec_script(const std::string& sql) {
  _settle();
  char* err = nullptr;
  errno = 0;
  int rc = sqlite3_exec(hd_->h, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    _fail(rc, msg.c_str());
  }
}

// A pooled connection keeps up to this many prepared statements.
constexpr size_t STMT_CACHE = 96;

// `cached` tells who owns the result: a cached statement belongs to the handle, any other must be
// finalised by the caller. Only the first statement of `sql` is compiled.
sqlite3_stmt* Conn::_prepare(const std::string& sql, bool& cached) {
  cached = false;
  errno = 0;  // what a failure of this statement finds there is its own (_fail)
  if (hd_->cache) {
    auto it = hd_->stmts.find(sql);
    if (it != hd_->stmts.end()) {
      cached = true;
      return it->second;
    }
  }
  _settle();
  sqlite3_stmt* st = nullptr;
  unsigned flags = hd_->cache ? SQLITE_PREPARE_PERSISTENT : 0;
  int rc = sqlite3_prepare_v3(hd_->h, sql.c_str(), static_cast<int>(sql.size()), flags, &st, nullptr);
  if (rc != SQLITE_OK) _fail(rc);
  // SQLite reports success but gives no statement for a text that is empty or only a comment.
  if (!st) throw DbError(SQLITE_MISUSE, "empty statement");
  // Nothing is evicted: once the cache is full, further SQL still runs but is prepared anew each
  // time.
  if (hd_->cache && hd_->stmts.size() < STMT_CACHE) {
    hd_->stmts.emplace(sql, st);
    cached = true;
  }
  return st;
}

void Conn::_bind(sqlite3_stmt* st, const Params& params) {
  int n = sqlite3_bind_parameter_count(st);
  // SQLite treats an unbound parameter as NULL without complaint, so a wrong count is refused
  // here.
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
        // SQLITE_TRANSIENT makes SQLite copy the text, so the parameters need not outlive this
        // call.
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

// One use of a statement: a cached one is reset for the next use, any other
// one finalised.
struct StmtUse {
  sqlite3_stmt* st;
  bool cached = false;
  StmtUse(Conn& c, const std::string& sql) { st = c._prepare(sql, cached); }
  ~StmtUse() {
    // A cached statement left in the middle of its rows would keep its read open and could not be
    // bound again, so the reset must also happen after an exception.
    if (cached) {
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    } else {
      sqlite3_finalize(st);
    }
  }
  StmtUse(const StmtUse&) = delete;
  StmtUse& operator=(const StmtUse&) = delete;
};

namespace {

Rec column_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return Rec(static_cast<int64_t>(sqlite3_column_int64(st, i)));
    // + 0.0 drops the sign of a zero: SQL's ROUND(-1.8e-15, 2) is -0.0.
    case SQLITE_FLOAT: return Rec(sqlite3_column_double(st, i) + 0.0);
    case SQLITE_TEXT:
      return Rec(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                             static_cast<size_t>(sqlite3_column_bytes(st, i))));
    // Blobs become strings like texts do, zero bytes included. SQLite gives a null pointer for an
    // empty blob, which becomes "".
    case SQLITE_BLOB: {
      const char* p = static_cast<const char*>(sqlite3_column_blob(st, i));
      return Rec(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i))));
    }
    default: return Rec(nullptr);
  }
}
}  // namespace

int64_t Conn::execute(const std::string& sql, const Params& params) {
  StmtUse g(*this, sql);
  _bind(g.st, params);
  int rc;
  while ((rc = sqlite3_step(g.st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) _fail(rc);
  // SQLite counts the latest INSERT, UPDATE or DELETE, so after any other statement this is still
  // the number from an earlier one.
  return sqlite3_changes(hd_->h);
}

// Prepares once and resets between rows. It opens no transaction: outside one, a failure at the
// third row leaves the first two written.
void Conn::execute_many(const std::string& sql, const std::vector<Params>& rows) {
  StmtUse g(*this, sql);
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
  StmtUse g(*this, sql);
  _bind(g.st, params);
  std::vector<Rec> rows;
  int ncol = sqlite3_column_count(g.st);
  std::vector<std::string> names(ncol);
  for (int i = 0; i < ncol; ++i) names[i] = sqlite3_column_name(g.st, i);
  int rc;
  while ((rc = sqlite3_step(g.st)) == SQLITE_ROW) {
    Rec row = Rec::object();
    row.get_ref<Rec::object_t&>().reserve(static_cast<size_t>(ncol));
    // Columns with the same name share one key, and the later one's value stays.
    for (int i = 0; i < ncol; ++i) row[names[i]] = column_value(g.st, i);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) _fail(rc);
  return rows;
}

// Hands over rows one at a time, so a large table is never held whole. `fn` must not run the same
// SQL text on this connection, as a cached statement would be shared with the loop.
void Conn::each(const std::string& sql, const Params& params, const std::function<void(const Rec&)>& fn) {
  StmtUse g(*this, sql);
  _bind(g.st, params);
  int ncol = sqlite3_column_count(g.st);
  std::vector<std::string> names(ncol);
  for (int i = 0; i < ncol; ++i) names[i] = sqlite3_column_name(g.st, i);
  int rc;
  // One object serves all rows and is overwritten each time, so `fn` has to copy what it wants to
  // keep.
  Rec row = Rec::object();
  while ((rc = sqlite3_step(g.st)) == SQLITE_ROW) {
    for (int i = 0; i < ncol; ++i) row[names[i]] = column_value(g.st, i);
    fn(row);
  }
  if (rc != SQLITE_DONE) _fail(rc);
}

// Steps only once; further rows are left unread and StmtUse ends the statement.
std::optional<Rec> Conn::one(const std::string& sql, const Params& params) {
  StmtUse g(*this, sql);
  _bind(g.st, params);
  int rc = sqlite3_step(g.st);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) _fail(rc);
  Rec row = Rec::object();
  int ncol = sqlite3_column_count(g.st);
  row.get_ref<Rec::object_t&>().reserve(static_cast<size_t>(ncol));  // a product row has some 30 columns
  for (int i = 0; i < ncol; ++i) row[sqlite3_column_name(g.st, i)] = column_value(g.st, i);
  return row;
}

// No row and a NULL in the first column both give null, so a caller that must tell them apart
// needs one().
Rec Conn::scalar(const std::string& sql, const Params& params) {
  StmtUse g(*this, sql);
  _bind(g.st, params);
  int rc = sqlite3_step(g.st);
  if (rc == SQLITE_DONE) return Rec(nullptr);
  if (rc != SQLITE_ROW) _fail(rc);
  return column_value(g.st, 0);
}

int64_t Conn::last_insert_rowid() const { return sqlite3_last_insert_rowid(hd_->h); }
int64_t Conn::changes() const { return sqlite3_changes(hd_->h); }
bool Conn::in_transaction() const { return hd_ && hd_->h && !sqlite3_get_autocommit(hd_->h); }

// Takes the write lock at the start, so waiting for another writer happens here and not at the
// first write inside.
void Conn::begin_immediate() { exec_script("BEGIN IMMEDIATE"); }

// Does nothing outside a transaction, which is why Tx::commit checks first.
void Conn::commit() {
  if (in_transaction()) exec_script("COMMIT");
}

// Calls SQLite directly, since exec_script throws, and ignores a failure.
void Conn::rollback() noexcept {
  if (in_transaction()) sqlite3_exec(hd_->h, "ROLLBACK", nullptr, nullptr, nullptr);
}

// SQLite can roll a whole transaction back by itself, after a full disk for instance. Conn::commit
// would then quietly do nothing and lost work would pass for saved.
void Tx::commit() {
  if (!c_.in_transaction()) throw DbError(SQLITE_ABORT, "the transaction was rolled back before its commit");
  c_.commit();
  done_ = true;
}

Savepoint::Savepoint(Conn& c) : c_(c) {
  // Outside a transaction SAVEPOINT would begin one of its own, which its
  // release would commit alone.
  if (!c_.in_transaction()) throw DbError(SQLITE_ABORT, "the transaction was rolled back before this part of it");
  // The name is always the same; SQLite picks the innermost one, so nested savepoints work as long
  // as they end in reverse order.
  c_.exec_script("SAVEPOINT zp_part");
}

// ROLLBACK TO undoes the work but leaves the savepoint in place, so RELEASE has to follow.
Savepoint::~Savepoint() {
  // Gone already when SQLite rolled the whole transaction back on an error.
  if (!done_ && c_.in_transaction())
    sqlite3_exec(c_.hd_->h, "ROLLBACK TO zp_part; RELEASE zp_part", nullptr, nullptr, nullptr);
}

// The work joins the surrounding transaction and is still lost if that is rolled back. If the
// release throws, done_ stays false and the destructor undoes the part.
void Savepoint::release() {
  c_.exec_script("RELEASE zp_part");
  done_ = true;
}

// The parameters are needed although nothing is executed, because _bind insists on the exact
// count.
std::vector<std::string> query_plan(Conn& c, const std::string& sql, const Params& params) {
  std::vector<std::string> out;
  for (const Rec& row : c.query("EXPLAIN QUERY PLAN " + sql, params)) out.push_back(row["detail"].get<std::string>());
  return out;
}

}  // namespace zp
