// The fiscal journal: one row per document outcome, at most one failed row
// per sale and kind.
#include <ctime>
#include <filesystem>

#include "core/pyvalue.h"
#include "core/timeutil.h"
#include "fiscal/fiscal_manager.h"

namespace zp {

namespace {

const char* const JOURNAL_SCHEMA =
    "CREATE TABLE IF NOT EXISTS docs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " sale_id TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " status TEXT NOT NULL,"
    " long_id TEXT,"
    " short_id TEXT,"
    " doc_number TEXT,"
    " parent_sale_id TEXT,"
    " params TEXT,"
    " response TEXT,"
    " error TEXT,"
    " tries INTEGER DEFAULT 1,"
    " total REAL DEFAULT 0,"
    " created_at TEXT,"
    " updated_at TEXT);"
    "CREATE INDEX IF NOT EXISTS docs_sale ON docs(sale_id);";

Rec id_of(const Rec& res, const char* k) {
  const Rec v = res.value(k, Rec());
  return v.is_null() ? Rec() : Rec(py_str(v));
}

}  // namespace

FiscalManager::FiscalManager(DataStore& store, const std::string& data_dir)
    : store_(store), path_((std::filesystem::path(data_dir) / "fiscal.db").string()) {
  Conn c = _db();
  c.begin_immediate();
  c.exec_script(JOURNAL_SCHEMA);
  c.commit();
}

Conn FiscalManager::_db() const { return Conn::open(path_, 10000); }

void FiscalManager::_log(const std::string& sale_id, const std::string& kind, const std::string& status,
                         const std::optional<Rec>& params, const Rec& res_in, const Rec& err, const Rec& parent,
                         double total) {
  const std::string now = local_time_text(std::time(nullptr), "%Y-%m-%dT%H:%M:%S");
  const Rec res = res_in.is_object() ? res_in : Rec::object();
  std::lock_guard<std::mutex> g(lock_);
  Conn c = _db();
  c.begin_immediate();
  Rec row = c.scalar("SELECT id FROM docs WHERE sale_id=? AND kind=? AND status='fail' ORDER BY id DESC LIMIT 1",
                     {sale_id, kind});
  Rec p = params ? Rec(to_json(*params)) : Rec();
  Rec r = res.empty() ? Rec() : Rec(to_json(res));
  Rec e = err.is_null() ? Rec() : Rec(py_str(err));
  Rec par = parent.is_null() ? Rec() : Rec(py_str(parent));
  if (!row.is_null()) {
    c.execute(
        "UPDATE docs SET status=?, long_id=?, short_id=?, doc_number=?, parent_sale_id=?, params=COALESCE(?, params),"
        " response=?, error=?, total=?, updated_at=?, tries=tries+1 WHERE id=?",
        {status, id_of(res, "long_id"), id_of(res, "short_id"), id_of(res, "doc_number"), par, p, r, e, total, now,
         row});
  } else {
    c.execute(
        "INSERT INTO docs (sale_id, kind, status, long_id, short_id, doc_number, parent_sale_id, params, response,"
        " error, total, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {sale_id, kind, status, id_of(res, "long_id"), id_of(res, "short_id"), id_of(res, "doc_number"), par, p, r,
         e, total, now, now});
  }
  c.commit();
}

std::optional<Rec> FiscalManager::doc_of(const std::string& sale_id, const std::string& kind) {
  Conn c = _db();
  if (kind.empty()) return c.one("SELECT * FROM docs WHERE sale_id=? AND status='ok' ORDER BY id DESC LIMIT 1", {sale_id});
  return c.one("SELECT * FROM docs WHERE sale_id=? AND kind=? AND status='ok' ORDER BY id DESC LIMIT 1",
               {sale_id, kind});
}

std::optional<Rec> FiscalManager::parent_of(const std::string& sale_id) {
  Conn c = _db();
  return c.one(
      "SELECT * FROM docs WHERE sale_id=? AND kind IN ('sale','link') AND status='ok' ORDER BY id DESC LIMIT 1",
      {sale_id});
}

std::vector<Rec> FiscalManager::pending() {
  Conn c = _db();
  return c.query(
      "SELECT * FROM docs d WHERE status='fail' AND NOT EXISTS (SELECT 1 FROM docs o WHERE o.sale_id=d.sale_id"
      " AND o.kind=d.kind AND o.status='ok') ORDER BY id");
}

bool FiscalManager::sale_pending(const std::string& sale_id) {
  Conn c = _db();
  return !c.scalar(
              "SELECT 1 FROM docs d WHERE sale_id=? AND kind='sale' AND status='fail' AND NOT EXISTS (SELECT 1 FROM"
              " docs o WHERE o.sale_id=d.sale_id AND o.kind='sale' AND o.status='ok')",
              {sale_id})
              .is_null();
}

void FiscalManager::mark_skip(const std::string& sale_id, double total) {
  _log(sale_id, "sale", "skip", std::nullopt, Rec::object(), nullptr, nullptr, total);
}

std::vector<Rec> FiscalManager::recent(int limit) {
  Conn c = _db();
  return c.query("SELECT * FROM docs ORDER BY id DESC LIMIT ?", {limit});
}

bool FiscalManager::skipped(const std::string& sale_id) {
  Conn c = _db();
  return !c.scalar("SELECT 1 FROM docs WHERE sale_id=? AND kind IN ('sale','link') AND status='skip'", {sale_id})
              .is_null();
}

int64_t FiscalManager::discard(const std::vector<int64_t>& ids, const std::string& note) {
  const std::string now = local_time_text(std::time(nullptr), "%Y-%m-%dT%H:%M:%S");
  std::lock_guard<std::mutex> g(lock_);
  Conn c = _db();
  c.begin_immediate();
  int64_t n = 0;
  for (int64_t id : ids)
    n += c.execute("UPDATE docs SET status='del', error=?, updated_at=? WHERE id=? AND status='fail'", {note, now, id});
  c.commit();
  return n;
}

void FiscalManager::link(const std::string& new_sale_id, const std::string& parent_sale_id) {
  if (skipped(parent_sale_id)) {
    _log(new_sale_id, "link", "skip", std::nullopt, Rec::object(), nullptr, parent_sale_id);
    return;
  }
  auto row = parent_of(parent_sale_id);
  if (!row) return;
  Rec res = Rec::object();
  for (const char* k : {"long_id", "short_id", "doc_number"})
    if (!(*row)[k].is_null()) res[k] = (*row)[k];
  _log(new_sale_id, "link", "ok", std::nullopt, res, nullptr, parent_sale_id);
}

}  // namespace zp
