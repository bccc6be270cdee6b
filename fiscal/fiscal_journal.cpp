// The fiscal journal: one row per document outcome, at most one open row
// (failed, or asking: the register was being asked when the row was last
// written) per sale and kind. An outcome that cannot be written is kept in
// memory and goes in ahead of the next journal work; until then the reads
// see it.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include <openssl/rand.h>

#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "fiscal/fiscal_doc.h"
#include "fiscal/fiscal_journal_rows.h"
#include "fiscal/fiscal_manager.h"
#include "store/states.h"
#include "store/zp_store.h"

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
    "CREATE INDEX IF NOT EXISTS docs_sale ON docs(sale_id);"
    // The status line counts from these alone, never reading a document:
    // the open rows, and each sale's and kind's rows.
    "CREATE INDEX IF NOT EXISTS docs_open ON docs(status, sale_id, kind) WHERE status IN ('fail','asking');"
    "CREATE INDEX IF NOT EXISTS docs_sale_kind ON docs(sale_id, kind, status);"
    // The identity this journal shares with the database it was written
    // beside (the meta key JOURNAL_KEY there), the computer that last wrote
    // it and how many documents it has asked the register for.
    "CREATE TABLE IF NOT EXISTS ident (id TEXT NOT NULL, machine TEXT, sends INTEGER NOT NULL DEFAULT 0);";

// Settles the database holds and the journal may not have yet (meta, JSON).
const char* const SETTLING = "fiscal_settling";

Rec id_of(const Rec& res, const char* k) {
  const Rec v = res.value(k, Rec());
  return v.is_null() ? Rec() : Rec(py_str(v));
}

// A kept outcome in the form of a journal row; it has no id before it is written.
Rec as_row(const KeptRow& k) {
  return Rec{{"id", nullptr},
             {"sale_id", k.sale_id},
             {"kind", k.kind},
             {"status", k.status},
             {"long_id", id_of(k.res, "long_id")},
             {"short_id", id_of(k.res, "short_id")},
             {"doc_number", id_of(k.res, "doc_number")},
             {"parent_sale_id", k.parent.is_null() ? Rec() : Rec(py_str(k.parent))},
             {"params", k.params ? Rec(to_json(*k.params)) : Rec()},
             {"response", k.res.empty() ? Rec() : Rec(to_json(k.res))},
             {"error", k.err.is_null() ? Rec() : Rec(py_str(k.err))},
             {"tries", 1},
             {"total", k.total},
             {"created_at", k.at},
             {"updated_at", k.at}};
}

// The newest kept outcome of this sale with this status whose kind is among `kinds` (any when empty).
std::optional<Rec> newest_kept(const std::vector<KeptRow>& kept, const std::string& sale_id, const char* status,
                               const std::vector<std::string>& kinds) {
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    if (it->sale_id == sale_id && it->status == status &&
        (kinds.size() == 0 || std::find(kinds.begin(), kinds.end(), it->kind) != kinds.end()))
      return as_row(*it);
  return std::nullopt;
}

}  // namespace

namespace journal {

const char* const JOURNAL_KEY = "fiscal_journal";

std::optional<Rec> open_row(Conn& c, const std::string& sale_id, const std::string& kind) {
  return c.one("SELECT id, status FROM docs WHERE sale_id=? AND kind=? AND status IN ('fail','asking')"
               " ORDER BY id DESC LIMIT 1",
               {sale_id, kind});
}

void write_row(Conn& c, const KeptRow& k) {
  const std::optional<Rec> open = open_row(c, k.sale_id, k.kind);
  if (open && (*open)["status"] == "asking" && !k.answers_ask && k.status != "ok") return;
  const Rec row = open ? (*open)["id"] : Rec();
  Rec p = k.params ? Rec(to_json(*k.params)) : Rec();
  Rec r = k.res.empty() ? Rec() : Rec(to_json(k.res));
  Rec e = k.err.is_null() ? Rec() : Rec(py_str(k.err));
  Rec par = k.parent.is_null() ? Rec() : Rec(py_str(k.parent));
  if (!row.is_null()) {
    c.execute(
        "UPDATE docs SET status=?, long_id=?, short_id=?, doc_number=?, parent_sale_id=?, params=COALESCE(?, params),"
        " response=?, error=?, total=?, updated_at=?, tries=tries+(status<>'asking') WHERE id=?",
        {k.status, id_of(k.res, "long_id"), id_of(k.res, "short_id"), id_of(k.res, "doc_number"), par, p, r, e,
         k.total, k.at, row});
  } else {
    c.execute(
        "INSERT INTO docs (sale_id, kind, status, long_id, short_id, doc_number, parent_sale_id, params, response,"
        " error, total, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {k.sale_id, k.kind, k.status, id_of(k.res, "long_id"), id_of(k.res, "short_id"), id_of(k.res, "doc_number"),
         par, p, r, e, k.total, k.at, k.at});
  }
}

std::string new_journal_id() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes for the journal's identity");
  return to_hex(b, sizeof b);
}

}  // namespace journal

using journal::open_row;
using journal::write_row;

FiscalManager::FiscalManager(DataStore& store, const std::string& data_dir, int busy_ms, int timeout_s,
                             const std::string& pc_dir, const std::string& host)
    : store_(store),
      path_((std::filesystem::path(data_dir) / "fiscal.db").string()),
      busy_ms_(busy_ms),
      timeout_s_(timeout_s),
      pc_dir_(pc_dir),
      host_(host) {
  const bool existed = std::filesystem::exists(path_);
  try {
    Conn c = _db();
    c.begin_immediate();
    c.exec_script(JOURNAL_SCHEMA);
    // A journal of the version before knows no computer and no count.
    if (c.scalar("SELECT 1 FROM pragma_table_info('ident') WHERE name='machine'").is_null())
      c.exec_script("ALTER TABLE ident ADD COLUMN machine TEXT;"
                    "ALTER TABLE ident ADD COLUMN sends INTEGER NOT NULL DEFAULT 0;");
    c.commit();
  } catch (const DbError& e) {
    // The start-up log gets only this line: say which file and why.
    throw DbError(e.code, "fiscal journal " + path_ + " cannot be opened: " + e.what());
  }
  journal_existed_ = existed;
  _find_folder();
  _own_journal();
  _complete_settles();
  _link_asked();
}

void FiscalManager::_link_asked() {
  try {
    Conn c = _db();
    for (const Rec& r : c.query("SELECT sale_id, kind, parent_sale_id, total FROM docs WHERE status='asking'"))
      accepted(r["sale_id"].get<std::string>(), r["kind"].get<std::string>(), false, r["parent_sale_id"],
               fiscal::_num(r["total"]));
  } catch (const std::exception& e) {
    // The retries link them instead; until then they wait among the unsent.
    std::cerr << "fiscal journal: documents asked before the stop not linked: " << e.what() << std::endl;
  }
}

Conn FiscalManager::_db() const {
  Conn c = Conn::open(path_, busy_ms_);
  // An acknowledged row must outlive a power cut: the deleted rollback
  // journal's directory entry is synced too.
  c.exec_script("PRAGMA synchronous = EXTRA");
  return c;
}

void FiscalManager::_file_unfiled() {
  std::vector<std::pair<std::string, std::string>> todo;
  {
    std::lock_guard<std::mutex> g(lock_);
    todo.swap(unfiled_);
  }
  if (todo.empty()) return;
  std::vector<std::pair<std::string, std::string>> left;
  for (auto& [sid, fid] : todo) {
    try {
      store_.set_fiscal(sid, fid);
    } catch (const std::exception&) {
      left.emplace_back(std::move(sid), std::move(fid));
    }
  }
  _changed();
  std::lock_guard<std::mutex> g(lock_);
  unfiled_.insert(unfiled_.begin(), left.begin(), left.end());
}

void FiscalManager::_write_kept(const std::function<void(Conn&)>& then) {
  Conn c = _db();
  c.begin_immediate();
  for (const KeptRow& k : kept_) write_row(c, k);
  if (then) then(c);
  c.commit();
  kept_.clear();
}

bool FiscalManager::_asking(const std::string& sale_id, const std::string& kind, const Rec& params,
                            const Rec& parent, double total) {
  const KeptRow row{sale_id, kind, "asking", params, Rec::object(), ASKED, parent, total,
                    local_time_text(std::time(nullptr), "%Y-%m-%dT%H:%M:%S"), "", false};
  bool asked_before = false;
  std::optional<Rec> count;
  std::lock_guard<std::mutex> g(lock_);
  try {
    _write_kept([&](Conn& c) {
      const std::optional<Rec> open = open_row(c, sale_id, kind);
      asked_before = open && (*open)["status"] == "asking";
      if (asked_before) return;
      write_row(c, row);
      // Counted with the ask: a copy of the folder taken before it counts fewer.
      c.execute("UPDATE ident SET sends = sends + 1");
      count = c.one("SELECT id, sends FROM ident LIMIT 1");
    });
  } catch (const std::exception& e) {
    throw fiscal::FiscalError(not_asked(disk_failure_text(e)));
  }
  // On this computer too before the request goes out; under lock_, so the
  // counts are kept in their order.
  if (count) _keep_sends((*count)["id"].get<std::string>(), (*count)["sends"].get<int64_t>());
  return !asked_before;
}

void FiscalManager::_log(const std::string& sale_id, const std::string& kind, const std::string& status,
                         const std::optional<Rec>& params, const Rec& res, const Rec& err, const Rec& parent,
                         double total, bool answers_ask) {
  KeptRow row{sale_id, kind, status, params, res.is_object() ? res : Rec::object(), err, parent, total,
           local_time_text(std::time(nullptr), "%Y-%m-%dT%H:%M:%S"), "", answers_ask};
  std::lock_guard<std::mutex> g(lock_);
  try {
    _write_kept([&](Conn& c) { write_row(c, row); });
  } catch (const std::exception& e) {
    row.why = disk_failure_text(e);
    std::cerr << "fiscal journal: " << status << " " << kind << " " << sale_id << " kept in memory: " << row.why
              << std::endl;
    kept_.push_back(std::move(row));
    throw;
  }
}

Rec FiscalManager::_settling(Conn* c) {
  const std::string text = store_.meta(SETTLING, "", c);
  Rec todo = text.empty() ? Rec::array() : parse_json(text);
  return todo.is_array() ? todo : Rec::array();
}

void FiscalManager::_record_settles(Conn& k, const std::vector<Rec>& entries) {
  Rec todo = _settling(&k);
  for (const Rec& e : entries) todo.push_back(e);
  DataStore::put_meta(k, SETTLING, to_json(todo));
}

void FiscalManager::_settle_journal(Conn& c, const Rec& e) {
  const std::string sale_id = e["sale_id"], kind = e["kind"], how = e["how"];
  // Only the row it was decided on, unchanged since: a settle written before
  // is not applied again to a later ask of the document.
  const std::optional<Rec> open = c.one(
      "SELECT parent_sale_id, total FROM docs WHERE id=? AND sale_id=? AND kind=? AND status IN ('fail','asking')"
      " AND updated_at IS ?",
      {e["row"], sale_id, kind, e["row_at"]});
  if (!open) return;
  Rec res = Rec::object();
  if (how == "on_register") {
    res = Rec{{"short_id", e["fiscal_id"]}, {"settled_by", e["who"]}};
    // AzSmart's document id is the fiscal id it prints, so its refunds can name it.
    if (e.value("azs", false)) res["long_id"] = e["fiscal_id"];
  }
  const std::string status = how == "on_register" ? "ok" : how == "not_on_register" ? "fail" : "skip";
  const Rec err = how == "not_on_register" ? Rec(NOT_ON_REGISTER) : how == "not_to_send" ? Rec(NOT_TO_SEND) : Rec();
  write_row(c, KeptRow{sale_id, kind, status, std::nullopt, res, err, (*open)["parent_sale_id"],
                       fiscal::_num((*open)["total"]), now(), "", true});
}

void FiscalManager::_complete_settles() {
  try {
    const Rec todo = _settling();
    if (todo.empty()) return;
    {
      std::lock_guard<std::mutex> g(lock_);
      _write_kept([&](Conn& c) {
        for (const Rec& e : todo) _settle_journal(c, e);
      });
    }
    // Only what was read goes: a settle recorded meanwhile stays.
    std::set<std::string> written;
    for (const Rec& e : todo) written.insert(to_json(e));
    store_.write([&](Conn& k) {
      Rec left = Rec::array();
      for (const Rec& e : _settling(&k))
        if (!written.count(to_json(e))) left.push_back(e);
      DataStore::put_meta(k, SETTLING, left.empty() ? std::string() : to_json(left));
    });
  } catch (const std::exception& e) {
    std::cerr << "fiscal journal: settles not completed yet: " << e.what() << std::endl;
  }
}

std::vector<KeptRow> FiscalManager::_catch_up() {
  _file_unfiled();
  std::lock_guard<std::mutex> g(lock_);
  if (!kept_.empty()) {
    try {
      _write_kept();
    } catch (const std::exception& e) {
      for (KeptRow& k : kept_) k.why = disk_failure_text(e);
    }
  }
  return kept_;
}

std::string FiscalManager::_kept_reason() {
  std::vector<KeptRow> left = _catch_up();
  return left.empty() ? std::string() : left.back().why;
}

std::string FiscalManager::journal_warning(const std::string& sale_id) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
    if (it->sale_id == sale_id) return not_journalled(it->why);
  return "";
}

std::optional<Rec> FiscalManager::doc_of(const std::string& sale_id, const std::string& kind) {
  const std::vector<KeptRow> kept = _catch_up();
  if (auto row = newest_kept(kept, sale_id, "ok", kind.empty() ? std::vector<std::string>{} : std::vector{kind}))
    return row;
  Conn c = _db();
  if (kind.empty()) return c.one("SELECT * FROM docs WHERE sale_id=? AND status='ok' ORDER BY id DESC LIMIT 1", {sale_id});
  return c.one("SELECT * FROM docs WHERE sale_id=? AND kind=? AND status='ok' ORDER BY id DESC LIMIT 1",
               {sale_id, kind});
}

std::optional<Rec> FiscalManager::parent_of(const std::string& sale_id) {
  const std::vector<KeptRow> kept = _catch_up();
  if (auto row = newest_kept(kept, sale_id, "ok", {"sale", "link"})) return row;
  Conn c = _db();
  return c.one(
      "SELECT * FROM docs WHERE sale_id=? AND kind IN ('sale','link') AND status='ok' ORDER BY id DESC LIMIT 1",
      {sale_id});
}

std::vector<Rec> FiscalManager::pending() {
  const std::vector<KeptRow> kept = _catch_up();
  Conn c = _db();
  std::vector<Rec> rows = c.query(
      "SELECT * FROM docs d WHERE status IN ('fail','asking') AND NOT EXISTS (SELECT 1 FROM docs o"
      " WHERE o.sale_id=d.sale_id AND o.kind=d.kind AND o.status='ok') ORDER BY id");
  // A document being sent right now is not unsent yet.
  std::erase_if(rows, [&](const Rec& r) {
    return r["status"] == "asking" && in_flight(r["kind"].get<std::string>() + "\n" + r["sale_id"].get<std::string>());
  });
  // Found missing on the register with no request kept (listed to check
  // from the record alone): its document is built anew from the record.
  for (Rec& r : rows)
    if (r["status"] == "fail" && r["params"].is_null()) r["status"] = "due";
  std::vector<Rec> due = _due(kept);
  if (kept.empty()) {
    rows.insert(rows.end(), std::make_move_iterator(due.begin()), std::make_move_iterator(due.end()));
    return rows;
  }
  // Kept outcomes are newer than the file: for their sale and kind the last one
  // decides, and an accepted one anywhere hides the failures.
  auto last_of = [&](const std::string& sale_id, const std::string& kind) -> const KeptRow* {
    const KeptRow* last = nullptr;
    for (const KeptRow& k : kept) {
      if (k.sale_id != sale_id || k.kind != kind) continue;
      if (k.status == "ok") return &k;
      last = &k;
    }
    return last;
  };
  // As in write_row, only an answer to the ask ends an asking row; then the
  // kept outcome is what the cashier must read, not "may have been sent".
  auto answered = [&](const std::string& sale_id, const std::string& kind) {
    return std::any_of(kept.begin(), kept.end(),
                       [&](const KeptRow& k) { return k.sale_id == sale_id && k.kind == kind && k.answers_ask; });
  };
  std::vector<Rec> out;
  for (Rec& r : rows) {
    const std::string sale_id = r["sale_id"], kind = r["kind"];
    const KeptRow* k = last_of(sale_id, kind);
    if (!k)
      out.push_back(std::move(r));
    else if (k->status == "fail" || k->status == "asking")
      out.push_back(r["status"] == "asking" && answered(sale_id, kind) ? as_row(*k) : std::move(r));
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    const KeptRow* k = last_of(kept[i].sale_id, kept[i].kind);
    if (k != &kept[i] || (k->status != "fail" && k->status != "asking")) continue;
    bool listed = std::any_of(out.begin(), out.end(), [&](const Rec& r) {
      return r["sale_id"] == k->sale_id && r["kind"] == k->kind;
    });
    if (!listed && c.scalar("SELECT 1 FROM docs WHERE sale_id=? AND kind=? AND status='ok'", {k->sale_id, k->kind})
                       .is_null())
      out.push_back(as_row(*k));
  }
  out.insert(out.end(), std::make_move_iterator(due.begin()), std::make_move_iterator(due.end()));
  return out;
}

void FiscalManager::_with_journal(const std::function<void(Conn&)>& fn) {
  Conn db = store_.db();
  db.execute("ATTACH DATABASE ? AS fiscal_journal KEY ''", {path_});
  try {
    fn(db);
  } catch (const std::exception&) {
    db.execute("DETACH DATABASE fiscal_journal");
    throw;
  }
  db.execute("DETACH DATABASE fiscal_journal");
}

std::vector<Rec> FiscalManager::_due(const std::vector<KeptRow>& kept) {
  // While the journal is not known to be this database's own, no mark means
  // "never asked".
  const bool own = _own_journal();
  // The marked records with no journal row, in one statement over both files.
  std::vector<Rec> marks;
  _with_journal([&](Conn& db) {
    marks = db.query(
        "SELECT d.sale_id, d.kind, s.parent_id, s.total, s.created_at FROM fiscal_due d JOIN sales s ON s.id = d.sale_id"
        " WHERE NOT EXISTS (SELECT 1 FROM fiscal_journal.docs o WHERE o.sale_id = d.sale_id AND o.kind = d.kind)"
        " ORDER BY s.created_at, s.no");
  });
  std::vector<Rec> out;
  for (const Rec& d : marks) {
    const std::string& sale_id = d["sale_id"].get_ref<const std::string&>();
    const std::string& kind = d["kind"].get_ref<const std::string&>();
    // A row of it kept in memory means it was asked or decided on; a record
    // being sent right now is not unsent yet.
    if (in_flight(kind + "\n" + sale_id) ||
        std::any_of(kept.begin(), kept.end(), [&](const KeptRow& k) { return k.sale_id == sale_id && k.kind == kind; }))
      continue;
    const std::string at = d["created_at"].is_string() ? d["created_at"].get<std::string>() : "";
    Rec row = as_row(KeptRow{sale_id, kind, own ? "due" : "asking", std::nullopt, Rec::object(),
                             own ? NOT_ASKED_YET : RESTORED, d["parent_id"], fiscal::_num(d["total"]), at, "", false});
    row["tries"] = 0;
    out.push_back(std::move(row));
  }
  return out;
}

std::string FiscalManager::_journal_stamp() const {
  // Every commit to the file raises the counter at offset 24 of its header
  // (the journal is never in WAL mode), whoever makes it.
  std::ifstream f(std::filesystem::path(path_), std::ios::binary);
  char head[28];
  if (!f.read(head, sizeof head)) return "";
  std::error_code ec;
  const auto size = std::filesystem::file_size(std::filesystem::path(path_), ec);
  return ec ? "" : std::string(head + 24, 4) + std::to_string(size);
}

std::pair<size_t, size_t> FiscalManager::waiting() {
  // Outcomes kept in memory change what the file says: counted from the list.
  if (!_catch_up().empty()) return FiscalLink::waiting();
  // Counted again only when the journal or a mark changed since: the
  // status line costs the same with a long backlog as with none.
  const uint64_t generation = generation_;
  const std::string stamp = _journal_stamp();
  {
    std::lock_guard<std::mutex> g(counted_mu_);
    if (counted_ && !stamp.empty() && counted_->stamp == stamp && counted_->generation == generation)
      return counted_->counts;
  }
  const std::pair<size_t, size_t> counts = _count_waiting();
  std::lock_guard<std::mutex> g(counted_mu_);
  counted_ = Counted{generation, stamp, counts};
  return counts;
}

std::pair<size_t, size_t> FiscalManager::_count_waiting() {
  // Counted in the files from their indexes, without reading the documents.
  Conn c = _db();
  size_t unsent = 0, check = 0;
  for (const Rec& r : c.query("SELECT status, COUNT(*) AS n FROM docs d WHERE status IN ('fail','asking') AND NOT EXISTS"
                              " (SELECT 1 FROM docs o WHERE o.sale_id=d.sale_id AND o.kind=d.kind AND o.status='ok')"
                              " GROUP BY status"))
    (r["status"] == "asking" ? check : unsent) += r["n"].get<int64_t>();
  // A record is a sale or a refund: a journal row of either kind is its own.
  size_t marks = 0;
  _with_journal([&](Conn& db) {
    marks = db.scalar("SELECT COUNT(*) FROM fiscal_due d WHERE NOT EXISTS (SELECT 1 FROM fiscal_journal.docs o"
                      " WHERE o.sale_id = d.sale_id AND o.kind IN ('sale', 'refund'))")
                .get<int64_t>();
  });
  // What is being sent right now is not waiting.
  std::vector<std::string> out;
  {
    std::lock_guard<std::mutex> l(sending_mu_);
    out.assign(sending_.begin(), sending_.end());
  }
  for (const std::string& key : out) {
    const size_t nl = key.find('\n');
    const std::string kind = key.substr(0, nl), sale_id = key.substr(nl + 1);
    const Rec open = c.scalar("SELECT status FROM docs WHERE sale_id=? AND kind=? AND status IN ('fail','asking')"
                              " ORDER BY id DESC LIMIT 1",
                              {sale_id, kind});
    if (open == "asking" && check > 0) --check;
    else if (marks > 0 && !store_.db().scalar("SELECT 1 FROM fiscal_due WHERE sale_id=?", {sale_id}).is_null() &&
             c.scalar("SELECT 1 FROM docs WHERE sale_id=? AND kind IN ('sale', 'refund')", {sale_id}).is_null())
      --marks;
  }
  (_own_journal() ? unsent : check) += marks;
  return {unsent, check};
}

bool FiscalManager::sale_pending(const std::string& sale_id) {
  for (const Rec& r : pending())
    if (r["sale_id"] == sale_id && r["kind"] == "sale") return true;
  return false;
}

void FiscalManager::mark_skip(const std::string& sale_id, double total) {
  _log(sale_id, "sale", "skip", std::nullopt, Rec::object(), nullptr, nullptr, total);
}

std::vector<Rec> FiscalManager::recent(int limit) {
  _catch_up();
  Conn c = _db();
  return c.query("SELECT * FROM docs ORDER BY id DESC LIMIT ?", {limit});
}

bool FiscalManager::skipped(const std::string& sale_id) {
  if (newest_kept(_catch_up(), sale_id, "skip", {"sale", "link"})) return true;
  Conn c = _db();
  return !c.scalar("SELECT 1 FROM docs WHERE sale_id=? AND kind IN ('sale','link') AND status='skip'", {sale_id})
              .is_null();
}

int64_t FiscalManager::discard(const std::vector<int64_t>& ids, const std::string& note) {
  const std::string now = local_time_text(std::time(nullptr), "%Y-%m-%dT%H:%M:%S");
  std::lock_guard<std::mutex> g(lock_);
  int64_t n = 0;
  _write_kept([&](Conn& c) {
    for (int64_t id : ids)
      n += c.execute("UPDATE docs SET status='del', error=?, updated_at=? WHERE id=? AND status='fail'",
                     {note, now, id});
  });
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
