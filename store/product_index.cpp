/*
 * Answers product searches from a copy of the searched columns kept in memory, then fetches the
 * winning rows from the database. A search holds one mutex while it brings the entries up to date
 * from the change log, collects and ranks the matches, cuts them to the limit and checks the
 * fetched rows against the entries; a mismatch causes a reload and a second run. Other structures
 * refer to the entries by position or by views of their texts, so whoever changes the vector must
 * keep the rowid map right and mark the keys dirty.
 */
#include "core/text.h"
#include "store/product_index.h"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <thread>

#include "core/pyvalue.h"
#include "store/sql_like.h"

namespace zp {

namespace {

// Null stays apart from an empty text, so a product without a barcode cannot match the way one
// holding "" could. A value that is not a string is compared in its py_str form.
std::optional<std::string> text_or_null(const Rec& v) {
  if (v.is_null()) return std::nullopt;
  return v.is_string() ? v.get<std::string>() : py_str(v);
}

// Rowids written as "?,?,..." for one IN list.
std::string placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s;
}

// Rowids bound to one statement, since SQLite limits its parameters: 1200 rowids go as 500, 500
// and 200.
constexpr size_t CHUNK = 500;
// Catalogues from this size on are scanned by several threads.
constexpr size_t PARALLEL_FROM = 20000;
// The searching thread counts as one of these, so at most three more are started.
constexpr size_t MAX_SCAN_THREADS = 4;
// Beyond this many changed rows a full reload is cheaper than row look-ups.
constexpr size_t REFRESH_MAX = 5000;

// The update trigger below compares this same set of columns; one added only here would change
// without being logged. There is no WHERE because _refresh appends its own.
const char* const SQL_COLUMNS = "SELECT rowid, active, fold, name, barcode, code FROM products";

}  // namespace

// The "%" at both ends are stripped and remembered: "%ab%" becomes CONTAINS "ab", "ab" stays
// EQUALS. A lone "%" is used up by the first loop and becomes SUFFIX with an empty literal, which
// matches every text. A wildcard left in the middle keeps the kind ANY.
LikePattern::LikePattern(std::string pattern) : pattern_(lower_ascii(std::move(pattern))) {
  size_t a = 0, b = pattern_.size();
  while (a < b && pattern_[a] == '%') ++a;
  while (b > a && pattern_[b - 1] == '%') --b;
  std::string_view mid = std::string_view(pattern_).substr(a, b - a);
  if (mid.find_first_of("%_") != std::string_view::npos) return;  // the general matcher
  literal_ = std::string(mid);
  bool lead = a > 0, trail = b < pattern_.size();
  kind_ = lead && trail ? CONTAINS : lead ? SUFFIX : trail ? PREFIX : EQUALS;
}

bool LikePattern::match(std::string_view t) const { return match_lowered(lower_ascii(std::string(t))); }

bool LikePattern::match_lowered(std::string_view t) const {
  switch (kind_) {
    case EQUALS: return t == literal_;
    case PREFIX: return t.substr(0, literal_.size()) == literal_;
    // Without the size test a shorter text would make the subtraction wrap and substr throw.
    // PREFIX needs none, because substr cuts its length to what is there.
    case SUFFIX: return t.size() >= literal_.size() && t.substr(t.size() - literal_.size()) == literal_;
    case CONTAINS: return t.find(literal_) != std::string_view::npos;
    default: return sql_like(pattern_, t);
  }
}

// Sets only an atomic flag, without the mutex, so it does not wait for a running search; the next
// _refresh takes the flag.
void ProductIndex::invalidate() { invalid_ = true; }

ProductIndex::Entry ProductIndex::_entry(const Rec& row) {
  Entry e;
  e.rowid = row["rowid"].get<int64_t>();
  const Rec& a = row["active"];
  // Only the number 1 or a true counts as active; null, other numbers and the text "1" do not.
  e.active = (a.is_number() && a.get<double>() == 1.0) || (a.is_boolean() && a.get<bool>());
  e.fold = text_or_null(row["fold"]);
  if (e.fold) e.fold = lower_ascii(std::move(*e.fold));
  e.name = text_or_null(row["name"]).value_or("");
  e.barcode = text_or_null(row["barcode"]);
  if (e.barcode) e.barcode = lower_ascii(std::move(*e.barcode));
  // Left in its own case, unlike the fold and the barcode, because _matches compares codes
  // exactly.
  e.code = text_or_null(row["code"]);
  if (e.fold) {
    size_t run = 0;
    for (char ch : *e.fold) {
      // Any other character starts the run again: "ab123 4567" gives 3, then 4, so digit_run is 4.
      run = ch >= '0' && ch <= '9' ? run + 1 : 0;
      e.digit_run = static_cast<uint8_t>(std::max<size_t>(e.digit_run, std::min<size_t>(run, 255)));
    }
  }
  return e;
}

// The sorted pairs hold views into the strings of entries_, which dangle once an entry is changed
// or moved. That is why _load and _refresh set keys_dirty_ and the keys are rebuilt before their
// next use.
void ProductIndex::_build_keys() {
  by_run_.clear();
  by_bar_len_.clear();
  bar_sorted_.clear();
  code_sorted_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.digit_run > 0) by_run_.push_back(i);
    if (e.barcode) by_bar_len_.push_back(i), bar_sorted_.emplace_back(*e.barcode, i);
    if (e.code) code_sorted_.emplace_back(*e.code, i);
  }
  std::sort(by_run_.begin(), by_run_.end(),
            [&](size_t a, size_t b) { return entries_[a].digit_run > entries_[b].digit_run; });
  std::sort(by_bar_len_.begin(), by_bar_len_.end(),
            [&](size_t a, size_t b) { return entries_[a].barcode->size() > entries_[b].barcode->size(); });
  std::sort(bar_sorted_.begin(), bar_sorted_.end());
  std::sort(code_sorted_.begin(), code_sorted_.end());
  keys_dirty_ = false;
}

bool ProductIndex::_candidates(const Query& q, std::vector<size_t>& out) {
  // Digits are matched as they are and a wildcard breaks a run, so an entry
  // matching by words holds in its fold a digit run as long as the longest
  // in any word.
  size_t need = 0;
  for (const std::string& w : q.word_patterns) {
    size_t run = 0;
    // All words must match, so the longest run in any of them is a lower bound for the entry:
    // "%12%" with "%4760001%" needs 7.
    for (char ch : w) need = std::max(need, run = ch >= '0' && ch <= '9' ? run + 1 : 0);
  }
  const std::string_view bar(q.barcode_pattern);
  // The barcode keys prove something only for a plain text between two "%"; a size of 3 means at
  // least one character stands there.
  if (need < 6 || bar.size() < 3 || bar.front() != '%' || bar.back() != '%' ||
      bar.substr(1, bar.size() - 2).find_first_of("%_") != std::string_view::npos)
    return false;
  if (keys_dirty_) _build_keys();
  const std::string lit = lower_ascii(std::string(bar.substr(1, bar.size() - 2)));
  out.clear();
  // Longest run first, so the first entry that is too short ends the loop.
  for (size_t i : by_run_) {
    if (entries_[i].digit_run < need) break;
    out.push_back(i);
  }
  // A barcode holds the text when it is the text, or longer and holds it.
  for (size_t i : by_bar_len_) {
    if (entries_[i].barcode->size() <= lit.size()) break;
    out.push_back(i);
  }
  // Pairs are ordered by text, then by position, so searching from position 0 lands on the first
  // of several equal keys.
  auto equal = [&](const std::vector<std::pair<std::string_view, size_t>>& keys, std::string_view k) {
    auto it = std::lower_bound(keys.begin(), keys.end(), std::make_pair(k, size_t{0}));
    for (; it != keys.end() && it->first == k; ++it) out.push_back(it->second);
  };
  equal(bar_sorted_, lit);
  equal(code_sorted_, q.code);
  // Scanning a large catalogue in slices costs no more than that many.
  if (entries_.size() >= PARALLEL_FROM && out.size() * 4 > entries_.size()) return false;
  // One entry can come in through several keys. Left twice, it would be a double hit, and its
  // fetched row can be moved out only once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

namespace {

// The last number the change log gave out; 0 when it never gave one.
int64_t last_change(Conn& c) {
  // SQLite keeps this number when rows of the log are deleted, so trimming does not lower it.
  Rec v = c.scalar("SELECT seq FROM sqlite_sequence WHERE name = 'product_changes'");
  return v.is_number_integer() ? v.get<int64_t>() : 0;
}

}  // namespace

// An update that changes the rowid logs both numbers: the old one is then found missing and the
// new one is read. IS NOT also notices a change to or from null, which <> would not. AUTOINCREMENT
// keeps numbers from being reused, on which the gap check in _refresh rests.
const char* const PRODUCT_CHANGES_SQL = R"SQL(
CREATE TABLE IF NOT EXISTS product_changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, rid INTEGER);
CREATE TRIGGER IF NOT EXISTS product_changes_ins AFTER INSERT ON products
BEGIN INSERT INTO product_changes (rid) VALUES (new.rowid); END;
CREATE TRIGGER IF NOT EXISTS product_changes_del AFTER DELETE ON products
BEGIN INSERT INTO product_changes (rid) VALUES (old.rowid); END;
CREATE TRIGGER IF NOT EXISTS product_changes_upd AFTER UPDATE ON products
WHEN old.rowid IS NOT new.rowid OR old.active IS NOT new.active OR old.fold IS NOT new.fold
  OR old.name IS NOT new.name OR old.barcode IS NOT new.barcode OR old.code IS NOT new.code
BEGIN
  INSERT INTO product_changes (rid) VALUES (old.rowid);
  INSERT INTO product_changes (rid) SELECT new.rowid WHERE new.rowid IS NOT old.rowid;
END;
)SQL";

// Keeps the newest 5000 numbers: with a highest of 12000, those up to 7000 go. On an empty log MAX
// is null and nothing is deleted. A view further behind than this reloads anyway.
void trim_product_changes(Conn& c) {
  c.execute("DELETE FROM product_changes WHERE seq <= (SELECT MAX(seq) FROM product_changes) - ?",
            {static_cast<int64_t>(REFRESH_MAX)});
}

void ProductIndex::_load(Conn& c) {
  entries_.clear();
  by_rowid_.clear();
  // Read first: whatever is written during the load is read again next time.
  seen_ = last_change(c);
  c.each(SQL_COLUMNS, {}, [&](const Rec& row) {
    by_rowid_[row["rowid"].get<int64_t>()] = entries_.size();
    entries_.push_back(_entry(row));
  });
  loaded_ = true;
  keys_dirty_ = true;
}

void ProductIndex::_refresh(Conn& c) {
  // The flag is read and cleared in one step, so an invalidate that comes during the reload stays
  // set for the next search.
  if (invalid_.exchange(false) || !loaded_) return _load(c);
  const int64_t last = last_change(c);
  if (last == seen_) return;
  // A number below the one already seen means this is not the log read before, for instance 40
  // after 100.
  if (last < seen_ || last - seen_ > static_cast<int64_t>(REFRESH_MAX)) return _load(c);
  std::vector<int64_t> ids;
  // The next number expected. After 10 the rows must start at 11; finding 13 after 11 means 12 was
  // lost and forces a reload.
  int64_t next = seen_ + 1;
  for (const Rec& row : c.query("SELECT seq, rid FROM product_changes WHERE seq > ? ORDER BY seq", {seen_})) {
    // Numbers run without a gap unless entries were trimmed before we saw them.
    if (row["seq"].get<int64_t>() != next++) return _load(c);
    if (row["rid"].is_number_integer()) ids.push_back(row["rid"].get<int64_t>());
  }
  // The counter says more was logged than the rows show, so the end of the log is missing.
  if (next <= last) return _load(c);
  // Not `last`: rows logged between the two reads may have come along, and they count as taken in.
  seen_ = next - 1;
  keys_dirty_ = true;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (size_t i = 0; i < ids.size(); i += CHUNK) {
    size_t n = std::min(CHUNK, ids.size() - i);
    Params p(ids.begin() + static_cast<std::ptrdiff_t>(i), ids.begin() + static_cast<std::ptrdiff_t>(i + n));
    // Rowids the database gave back. Those asked for but not in here no longer exist and are
    // removed below.
    std::unordered_set<int64_t> seen;
    for (const Rec& row : c.query(std::string(SQL_COLUMNS) + " WHERE rowid IN (" + placeholders(n) + ")", p)) {
      Entry e = _entry(row);
      seen.insert(e.rowid);
      auto it = by_rowid_.find(e.rowid);
      if (it != by_rowid_.end()) {
        entries_[it->second] = std::move(e);
      } else {
        by_rowid_[e.rowid] = entries_.size();
        entries_.push_back(std::move(e));
      }
    }
    for (size_t k = i; k < i + n; ++k) {
      if (seen.count(ids[k])) continue;
      auto it = by_rowid_.find(ids[k]);
      if (it == by_rowid_.end()) continue;
      size_t at = it->second;
      by_rowid_.erase(it);
      // The last entry fills the hole, so nothing else shifts: removing position 3 of ten moves
      // entry 9 there and points its rowid at 3. When the removed entry is itself the last, there
      // is nothing to move.
      if (at != entries_.size() - 1) {
        entries_[at] = std::move(entries_.back());
        by_rowid_[entries_[at].rowid] = at;
      }
      entries_.pop_back();
    }
  }
}

bool ProductIndex::_matches(const Entry& e, const Query& q, const std::vector<LikePattern>& words,
                            const LikePattern& bar) {
  if (!e.active) return false;
  // With no words this stays true and every active product matches. A null fold fails as soon as
  // there is one word.
  bool by_words = true;
  for (const LikePattern& w : words)
    if (!e.fold || !w.match_lowered(*e.fold)) {
      by_words = false;
      break;
    }
  if (by_words) return true;
  if (e.barcode && bar.match_lowered(*e.barcode)) return true;
  return e.code && *e.code == q.code;
}

// An entry found only by its barcode or code, or by a word's middle, ends up in the last group, 2.
int ProductIndex::_rank(const Entry& e, const LikePattern& r0, const LikePattern& r1) {
  if (e.fold && r0.match_lowered(*e.fold)) return 0;
  if (e.fold && r1.match_lowered(*e.fold)) return 1;
  return 2;
}

std::vector<Rec> ProductIndex::_run(Conn& c, const Query& q, bool& stale) {
  std::vector<LikePattern> words;
  for (const std::string& w : q.word_patterns) words.emplace_back(w);
  const LikePattern bar(q.barcode_pattern), r0(q.rank0), r1(q.rank1);
  // Points into entries_, which must not change until the run is over.
  struct Hit {
    int rank;
    const Entry* e;
  };
  // A large catalogue is scanned in parallel slices; the order of the hits
  // does not matter, they are sorted below.
  auto scan = [&](size_t from, size_t to, std::vector<Hit>& out) {
    for (size_t i = from; i < to; ++i)
      if (_matches(entries_[i], q, words, bar)) out.push_back({_rank(entries_[i], r0, r1), &entries_[i]});
  };
  std::vector<Hit> hits;
  std::vector<size_t> few;
  const bool narrowed = _candidates(q, few);
  // hardware_concurrency may return 0, which the lower bound turns into 1.
  const size_t parts = narrowed || entries_.size() < PARALLEL_FROM
                           ? 1
                           : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, MAX_SCAN_THREADS);
  if (narrowed) {
    for (size_t i : few)
      if (_matches(entries_[i], q, words, bar)) hits.push_back({_rank(entries_[i], r0, r1), &entries_[i]});
  } else if (parts == 1) {
    scan(0, entries_.size(), hits);
  } else {
    std::vector<std::vector<Hit>> part_hits(parts);
    std::vector<std::thread> workers;
    // Rounded up so that the slices cover everything: 20001 entries in 4 parts give a step of
    // 5001, and the last slice is cut to 4998.
    const size_t step = (entries_.size() + parts - 1) / parts;
    // Each worker writes only to its own vector, and part_hits is not resized while they run, so
    // the entries can be read without a lock.
    for (size_t k = 1; k < parts; ++k)
      workers.emplace_back(scan, std::min(k * step, entries_.size()), std::min((k + 1) * step, entries_.size()),
                           std::ref(part_hits[k]));
    scan(0, std::min(step, entries_.size()), part_hits[0]);
    for (auto& w : workers) w.join();
    for (auto& ph : part_hits) hits.insert(hits.end(), ph.begin(), ph.end());
  }
  // The rowid settles equal names, so the order does not depend on how the hits were collected.
  auto less = [](const Hit& a, const Hit& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    int cmp = a.e->name.compare(b.e->name);
    if (cmp != 0) return cmp < 0;
    return a.e->rowid < b.e->rowid;
  };
  // A negative limit means no limit, as in SQL.
  size_t n = q.limit < 0 ? hits.size() : std::min(hits.size(), static_cast<size_t>(q.limit));
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(n), hits.end(), less);
  hits.resize(n);

  // The rows themselves come from the database; each is checked against
  // what the index believed.
  std::unordered_map<int64_t, Rec> rows;
  for (size_t i = 0; i < hits.size(); i += CHUNK) {
    size_t m = std::min(CHUNK, hits.size() - i);
    Params p;
    for (size_t k = i; k < i + m; ++k) p.push_back(hits[k].e->rowid);
    for (Rec& row : c.query("SELECT rowid, * FROM products WHERE rowid IN (" + placeholders(m) + ")", p)) {
      int64_t id = row["rowid"].get<int64_t>();
      rows.emplace(id, std::move(row));
    }
  }
  std::vector<Rec> out;
  out.reserve(hits.size());
  for (const Hit& h : hits) {
    auto it = rows.find(h.e->rowid);
    if (it == rows.end()) return stale = true, std::vector<Rec>{};
    // The fresh row goes through the same _entry, _matches and _rank as the index did. A changed
    // name counts as stale too, since it would change the order.
    Entry now = _entry(it->second);
    if (!_matches(now, q, words, bar) || _rank(now, r0, r1) != h.rank || now.name != h.e->name)
      return stale = true, std::vector<Rec>{};
    Rec row = std::move(it->second);
    row.erase("rowid");
    out.push_back(std::move(row));
  }
  return out;
}

// The mutex is held through the database reads as well, so searches on one index run one after
// another.
std::vector<Rec> ProductIndex::search(Conn& c, const Query& q) {
  std::lock_guard<std::mutex> g(mu_);
  _refresh(c);
  bool stale = false;
  std::vector<Rec> out = _run(c, q, stale);
  if (!stale) return out;
  // A change the index did not hear of (a REPLACE or a whole-table delete):
  // start again from the database.
  _load(c);
  stale = false;
  out = _run(c, q, stale);
  return out;
}

}  // namespace zp
