// Whose the journal is, where it is and how far it got. The journal and its
// database carry one identity; the journal names the computer that last
// wrote it and counts the documents it asked the register for, and that
// computer keeps the count too, outside the data folder. Files that come
// from elsewhere (a database restored without its journal, the earlier
// version's pair, a folder copied to another computer, an old copy put
// back) have what they cannot prove listed to be checked: none of it is
// sent blind.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include <openssl/evp.h>

#include "core/numtext.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "fiscal/fiscal_doc.h"
#include "fiscal/fiscal_journal_rows.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/machine_id.h"
#include "store/db_file.h"
#include "store/states.h"
#include "store/zp_store_values.h"
#include "store/zp_store.h"

namespace zp {

using journal::JOURNAL_KEY;
using journal::write_row;

namespace {

// The earlier version kept every failure as a plain one, with its text,
// and an answer that carried the document's ids beside an error code (taken,
// with a warning) as a refusal with the register's text. Only the texts that
// prove no request went out leave the row to send: a connection refused or
// with no route to the register, a setting missing before any request.
// Whether it went out: nothing when it did not; else why it is to check.
const char* earlier_reached(const std::string& e) {
  if (e.rfind("Vergi kassasına qoşulmaq olmadı (", 0) == 0)
    return e.find("): aparat qoşulmanı rədd etdi") == std::string::npos &&
                   e.find("): aparata yol yoxdur") == std::string::npos
               ? FiscalManager::EARLIER_LOST
               : nullptr;
  for (const char* p : {"Vergi kassasının IP ünvanı yazılmayıb", "AzSmart: Merchant ID yazılmayıb"})
    if (e.rfind(p, 0) == 0) return nullptr;
  // A broken or cut connection, a time-out, an answer it could not read or
  // one without the document's ids, a failure it did not name.
  for (const char* p : {"Vergi kassasının cavabı oxunmadı", "Gözlənilməyən cavab", "Vergi kassası fiskal ID qaytarmadı",
                        "Vergi kassası sənəd ID qaytarmadı", "HttpError(", "JsonError(", "ValueError(", "Error("})
    if (e.rfind(p, 0) == 0) return FiscalManager::EARLIER_LOST;
  return FiscalManager::EARLIER_ANSWERED;
}

// The place a journal names, as _place writes it; a journal of this version
// from before it named the computer and the folder has the identifier alone.
struct Place {
  std::string id, name, folder;
  bool whole = false;
};

Place place_of(const std::string& t) {
  const size_t a = t.find('\n');
  const size_t b = a == std::string::npos ? a : t.find('\n', a + 1);
  if (b == std::string::npos) return {t, "", "", false};
  return {t.substr(0, a), t.substr(a + 1, b - a - 1), t.substr(b + 1), true};
}

std::string text_or_empty(const std::optional<Rec>& row, const char* k) {
  return row && (*row)[k].is_string() ? (*row)[k].get<std::string>() : "";
}

}  // namespace

void FiscalManager::_find_folder() {
  // The folder as the system resolves it, so one folder reached by two
  // spellings is one place; one that cannot be resolved stays as given.
  const std::filesystem::path dir = platform::u8_path(path_).parent_path();
  std::error_code ec;
  std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
  if (ec) full = dir;
  folder_ = platform::path_utf8(full);
  // Named by its key: on Windows one folder spelt two ways keeps one count.
  const std::string key = platform::folder_key(folder_);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(key.data(), key.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("no digest of the data folder's name");
  folder_tag_ = to_hex(md, 8);
}

std::string FiscalManager::_sends_file(const std::string& id, bool folder) const {
  if (pc_dir_.empty()) return "";
  // The computer's mark too: tills that share a computer under their own
  // identifiers (--machine-id) keep counts of their own; and the folder's,
  // so that two data folders of one journal on it do not share one.
  const std::string name = platform::machine_mark() + "-" + id + (folder ? "-" + folder_tag_ : "");
  return platform::path_utf8(platform::u8_path(pc_dir_) / "fiscal-sends" / name);
}

std::string FiscalManager::_place() const { return platform::machine_id() + "\n" + host_ + "\n" + folder_; }

int64_t FiscalManager::_pc_sends(const std::string& id) const {
  std::optional<std::string> text;
  // A count kept before it named the folder, when none names it yet.
  for (const bool folder : {true, false}) {
    const std::string f = _sends_file(id, folder);
    try {
      if (!f.empty()) text = platform::read_file(f);
    } catch (const std::exception& e) {
      std::cerr << "fiscal journal: the count of sends in '" << f << "' not read: " << e.what() << std::endl;
    }
    if (text) break;
  }
  if (text && !text->empty() && text->back() == '\n') text->pop_back();
  const std::optional<int64_t> n = text ? parse_int(*text) : std::nullopt;
  return n && *n > 0 ? *n : 0;
}

void FiscalManager::_keep_sends(const std::string& id, int64_t n) const {
  const std::string f = _sends_file(id, true);
  if (f.empty()) return;
  try {
    platform::make_dirs_durable(platform::path_utf8(platform::u8_path(f).parent_path()), true);
    platform::write_file_durable(f, std::to_string(n) + "\n", {.replace = true, .owner_only = true});
  } catch (const std::exception& e) {
    // A sale is never held for it; an old copy of the folder put back on
    // this computer is then told from a later count only. Said once.
    if (!sends_unkept_.exchange(true))
      std::cerr << "fiscal journal: the count of sends not kept in '" << f << "': " << e.what() << std::endl;
  }
}

bool FiscalManager::_own_journal() {
  if (owned_) return true;
  // One adoption at a time: two would each give a new identity.
  std::lock_guard<std::mutex> g(own_mu_);
  if (owned_) return true;
  try {
    const std::string mine = store_.meta(JOURNAL_KEY, "");
    Conn c = _db();
    const std::optional<Rec> j = c.one("SELECT id, machine, sends FROM ident LIMIT 1");
    const std::string theirs = text_or_empty(j, "id"), there = text_or_empty(j, "machine");
    const std::string here = _place();
    const std::string id = mine.empty() ? journal::new_journal_id() : mine;
    // Neither file knows the other only when the earlier version wrote
    // them, side by side: the journal is this database's own.
    const bool earlier = mine.empty() && theirs.empty() && journal_existed_;
    const bool paired = !mine.empty() && mine == theirs;
    const int64_t sends = paired && (*j)["sends"].is_number_integer() ? (*j)["sends"].get<int64_t>() : 0;
    const int64_t kept = _pc_sends(id);
    // A clone of this computer's disk shares its identifier, seldom its
    // name; a second data folder on it shares both. A journal that names
    // the identifier alone (written before the rest) is taken at its word.
    const Place was = place_of(there), is = place_of(here);
    const bool other_pc = !there.empty() && was.id != is.id;
    const bool renamed = !there.empty() && !other_pc && was.whole && was.name != is.name;
    // On Windows one folder may be written two ways (letter case, a short name).
    const bool other_folder = was.whole && platform::folder_key(was.folder) != platform::folder_key(is.folder);
    // Why what the pair owes the register cannot be trusted as it stands.
    const char* why = earlier        ? nullptr
                      : !paired      ? RESTORED
                      : other_pc     ? MOVED
                      : renamed      ? RENAMED
                      : other_folder ? FOLDER_MOVED
                      : sends < kept ? OLD_COPY
                                     : nullptr;
    // The same place written another way is named anew below, as it is written now.
    if (paired && there == here && !why) {
      if (sends > kept) _keep_sends(id, sends);  // the program stopped between the two
      owned_ = true;
      return true;
    }
    std::vector<KeptRow> check;
    // Restored without its journal, moved or put back: whatever the marks
    // say, the register may hold any of their documents.
    if (why)
      for (const Rec& d : store_.fiscal_due())
        check.push_back(KeptRow{d["sale_id"], d["kind"], "asking", std::nullopt, Rec::object(), why, d["parent_id"],
                                fiscal::_num(d["total"]), now(), "", false});
    if (mine.empty())
      for (Rec& d : _earlier_unregistered())
        check.push_back(KeptRow{d["id"], d["kind"], "asking", std::nullopt, Rec::object(), EARLIER, d["parent_id"],
                                fiscal::_num(d["total"]), now(), "", false});
    // Open rows that may have gone out from elsewhere, or (of the earlier
    // version, which kept no ask) whose last try may have reached the register.
    std::vector<std::pair<Rec, const char*>> open;
    if (why == MOVED || why == RENAMED || why == FOLDER_MOVED || why == OLD_COPY || earlier) {
      for (const Rec& r : c.query("SELECT id, error FROM docs d WHERE status='fail' AND NOT EXISTS (SELECT 1 FROM docs o"
                                  " WHERE o.sale_id=d.sale_id AND o.kind=d.kind AND o.status='ok')")) {
        const std::string error = r["error"].is_string() ? r["error"].get<std::string>() : "";
        if (!earlier) open.emplace_back(r["id"], why);
        else if (const char* reached = earlier_reached(error)) open.emplace_back(r["id"], reached);
      }
    }
    c.begin_immediate();
    for (const KeptRow& k : check)
      if (c.scalar("SELECT 1 FROM docs WHERE sale_id=? AND kind=?", {k.sale_id, k.kind}).is_null()) write_row(c, k);
    for (const auto& [row, text] : open)
      c.execute("UPDATE docs SET status='asking', error=?, updated_at=? WHERE id=? AND status='fail'", {text, now(), row});
    // Read again under the write lock: a send may have counted meanwhile.
    const Rec counted = paired ? c.scalar("SELECT sends FROM ident WHERE id=?", {id}) : Rec();
    const int64_t count = std::max(counted.is_number_integer() ? counted.get<int64_t>() : 0, kept);
    c.execute("DELETE FROM ident");
    c.execute("INSERT INTO ident (id, machine, sends) VALUES (?, ?, ?)", {id, here, count});
    c.commit();
    if (count != kept) _keep_sends(id, count);
    // Should this not be written, the next start lists the same marks
    // again: a row already in the journal is not written twice.
    if (mine.empty()) store_.set_meta(JOURNAL_KEY, id);
    if (!check.empty() || !open.empty())
      std::cerr << "fiscal journal: " << check.size() + open.size() << " documents to check on the register ("
                << (why == RESTORED ? "the database came without its journal"
                    : why == MOVED  ? "the folder was last written on another computer"
                    : why == RENAMED ? "the computer's name is not the one the journal names"
                    : why == FOLDER_MOVED ? "the folder was last written in another folder of this computer"
                    : why == OLD_COPY ? "an older copy of the folder than this computer sent from"
                                      : "documents of the earlier version")
                << ")" << std::endl;
    owned_ = true;
    _changed();
  } catch (const std::exception& e) {
    // Until it is known, every mark is listed as one to check.
    std::cerr << "fiscal journal: its identity not settled: " << e.what() << std::endl;
  }
  return owned_;
}

std::vector<Rec> FiscalManager::_earlier_unregistered() {
  // The register was in use from its first answer on: the journal's first
  // row, or the first record that holds a fiscal id. A connection of its
  // own, at the library's small page cache, closed here: this one read of
  // every sale would leave a pooled connection holding a full cache.
  // Only this till's numbers: a centre holds its extra tills' records too,
  // and the journal is read before the engine sets the store's range.
  Conn sales_db = db_connect(store_.path);
  const int64_t base = own_base(store_);
  Rec since = sales_db.scalar(with_syn("SELECT MIN(created_at) FROM sales WHERE syn IN ({pending}, {accepted})"
                                       " AND COALESCE(fiscal_id, '') <> '' AND no > ? AND no < ?"),
                              {base, base + NODE_BASE});
  const Rec first = _db().scalar("SELECT MIN(created_at) FROM docs");
  if (first.is_string() && (!since.is_string() || first.get<std::string>() < since.get<std::string>())) since = first;
  if (!since.is_string()) return {};
  // The earlier version wrote a row for every try while the register was
  // on; a record with no trace (fiscal id, mark or row) was made while it
  // was off, unless the records on either side of it have one: then the
  // program stopped while it sent. Records it would send are this till's
  // sales, and its refunds of sales the register holds.
  sales_db.execute("ATTACH DATABASE ? AS fiscal_journal KEY ''", {path_});
  return sales_db.query(
        with_syn("WITH r AS (SELECT s.id, s.kind, s.parent_id, s.total, s.created_at, s.no,"
                 " COALESCE(s.fiscal_id, '') <> '' OR EXISTS (SELECT 1 FROM fiscal_due d WHERE d.sale_id = s.id)"
                 " OR EXISTS (SELECT 1 FROM fiscal_journal.docs o WHERE o.sale_id = s.id) AS traced"
                 " FROM sales s WHERE s.syn IN ({pending}, {accepted}) AND s.created_at >= ?"
                 " AND s.no > ? AND s.no < ?"
                 " AND (s.kind = 'sale' OR (s.kind = 'refund' AND EXISTS (SELECT 1 FROM sales p"
                 " WHERE p.id = s.parent_id AND COALESCE(p.fiscal_id, '') <> '')))),"
                 " w AS (SELECT *, LAG(traced, 1, 0) OVER (ORDER BY created_at, no) AS before,"
                 " LEAD(traced, 1, 1) OVER (ORDER BY created_at, no) AS after FROM r)"
                 " SELECT id, kind, parent_id, total FROM w WHERE NOT traced AND before AND after"
                 " ORDER BY created_at, no"),
        {since, base, base + NODE_BASE});
}

}  // namespace zp
