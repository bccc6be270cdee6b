// The long steps of the start's upgrade, in pieces that each commit.
#include "store/upgrade.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/pyvalue.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "store/old_copies.h"
#include "store/zp_store.h"

namespace zp {

namespace {

using std::chrono::steady_clock;
constexpr auto FIRST_WORD = std::chrono::seconds(1);
constexpr auto EVERY = std::chrono::seconds(3);
constexpr auto ROOM_CHECK = std::chrono::milliseconds(250);
// Lines per committed piece of the fill: a journal of a few MB at most.
constexpr int64_t FILL_PIECE = 50000;
// The room a piece of the fill may take while it runs: its journal and growth.
constexpr uint64_t FILL_PIECE_ROOM = 16ull << 20;
// Rows copied to size an index or the fill before it is made: runs of
// contiguous rows spread over the table, so that the copy reads a few
// hundred pages however large the table.
constexpr int64_t PROBE_RUNS = 5;
constexpr int64_t RUN_ROWS = 2000;
constexpr int64_t PROBE_ROWS = PROBE_RUNS * RUN_ROWS;
// What a probe's figure is raised by: the cipher's bytes per page, which the
// plain probe lacks, and the spread of the rows it did not see.
constexpr double PROBE_MARGIN = 1.25;
// A drop whose freed pages are not wiped journals the free list's trunk
// pages, one per thousand pages freed, and the schema's.
constexpr uint64_t DROP_ROOM = 2ull << 20;
// A step stopped at the reserve took more than was free: the room named for
// it is at least that much more.
constexpr uint64_t STOPPED_MORE = 16ull << 20;
// A drop of an index of so many rows reads for a second or more.
constexpr int64_t LONG_DROP_ROWS = 1000000;
// The upgrade's page cache, in KiB; it also sizes the sort's pieces in memory.
constexpr int UPGRADE_CACHE_KIB = 16384;

std::string percent(int64_t done, int64_t total) {
  if (total <= 0) return "0%";
  return std::to_string(std::clamp<int64_t>(done * 100 / total, 0, 99)) + "%";
}

// "CREATE INDEX IF NOT EXISTS <name> ON <table>(": the word after `after`.
std::string word_after(const std::string& sql, const std::string& after) {
  size_t at = sql.find(after);
  if (at == std::string::npos) return "";
  at += after.size();
  size_t end = sql.find_first_of(" (", at);
  return sql.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

int64_t int_or(const Rec& v, int64_t dflt) { return v.is_number_integer() ? v.get<int64_t>() : dflt; }

std::string sql_text(const std::string& text) { return "'" + replace_all(text, "'", "''") + "'"; }

uint64_t with_margin(double bytes) { return static_cast<uint64_t>(bytes * PROBE_MARGIN); }

}  // namespace

std::string mb_text(uint64_t bytes, bool up) {
  return std::to_string((bytes + (up ? (1u << 20) - 1 : 0)) >> 20) + " MB";
}

// ---- StepWatch

StepWatch::StepWatch(Conn& c, std::string dir, std::string what, Say say, std::function<std::string()> far,
                     uint64_t floor)
    : c_(c), dir_(std::move(dir)), what_(std::move(what)), say_(std::move(say)), far_(std::move(far)), floor_(floor) {
  start_ = said_ = checked_ = steady_clock::now();
  sqlite3_progress_handler(c_.raw(), PERIOD, &StepWatch::_on_progress, this);
}

StepWatch::~StepWatch() { sqlite3_progress_handler(c_.raw(), 0, nullptr, nullptr); }

int StepWatch::_on_progress(void* self) {
  auto* w = static_cast<StepWatch*>(self);
  ++w->calls_;
  const auto now = steady_clock::now();
  if (now - w->checked_ >= ROOM_CHECK) {
    w->checked_ = now;
    const auto free = platform::free_bytes(w->dir_);
    if (free && *free < w->floor_) {
      w->out_of_room_ = true;
      return 1;
    }
  }
  w->tick();
  return 0;
}

void StepWatch::tick() {
  if (!say_) return;
  const auto now = steady_clock::now();
  if (now - start_ < FIRST_WORD || (spoke_ && now - said_ < EVERY)) return;
  said_ = now;
  spoke_ = true;
  say_("Baza yenilənir: " + what_ + " — " + far_());
}

void StepWatch::announce() {
  if (!say_) return;
  spoke_ = true;
  said_ = steady_clock::now();
  say_("Baza yenilənir: " + what_);
}

void StepWatch::done() {
  if (!spoke_ || !say_) return;
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(steady_clock::now() - start_).count();
  say_("Baza yenilənir: " + what_ + " — hazırdır (" + std::to_string(s) + " s)");
}

// ---- Upgrade

std::string folder_of(const std::string& path) {
  std::error_code ec;
  const auto abs = std::filesystem::absolute(platform::u8_path(path), ec);
  return platform::path_utf8((ec ? platform::u8_path(path) : abs).parent_path());
}

static std::mutex& temp_dir_mutex() {
  static std::mutex m;
  return m;
}

Upgrade::Upgrade(Conn& c, const std::string& path, Say say)
    : c_(c),
      dir_(folder_of(path)),
      path_(path),
      say_(std::move(say)),
      temp_dir_lock_(temp_dir_mutex()) {
  // The library keeps temporary data in memory unless told otherwise, and
  // an index's sort would then hold the whole index there. In files beside
  // the database the sort holds a few pieces of the cache's size, and the
  // room check counts its files. The folder is the process's setting, so it
  // is given back when the upgrade is over.
  c_.exec_script("PRAGMA cache_size = -" + std::to_string(UPGRADE_CACHE_KIB));
  try {
    const Rec before = c_.scalar("PRAGMA temp_store_directory");
    temp_dir_before_ = before.is_string() ? before.get<std::string>() : "";
    c_.exec_script("PRAGMA temp_store_directory = " + sql_text(dir_) + "; PRAGMA temp_store = FILE");
    temp_dir_set_ = true;
  } catch (const DbError&) {
    // a folder the library cannot name: the sort stays in memory
  }
}

Upgrade::~Upgrade() {
  if (!temp_dir_set_) return;
  try {
    c_.exec_script("PRAGMA temp_store = DEFAULT; PRAGMA temp_store_directory = " + sql_text(temp_dir_before_));
  } catch (const DbError&) {
    // the folder stays this one's: it exists, and no other connection writes temporary files
  }
}

bool Upgrade::has_index(const std::string& name) {
  return c_.one("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", {name}).has_value();
}

void Upgrade::left_undone(const Undone& u) {
  undone_ = true;
  keep_ += u.room.keep;
  peak_ = std::max(peak_, u.room.peak);
  if (!u.why.empty() && reason_.empty()) reason_ = u.why;
}

uint64_t Upgrade::floor_for(Room room) {
  return room.keep + room.peak < SMALL_STEP ? SMALL_FLOOR : UPGRADE_RESERVE;
}

bool Upgrade::_room_for(const std::string& what, Room room, std::optional<uint64_t>* free_out) {
  const uint64_t need = room.keep + room.peak + floor_for(room);
  auto free = platform::free_bytes(dir_);
  if (free && *free < need) {
    std::string own;
    try {
      const Rec v = c_.scalar("SELECT value FROM meta WHERE key = ?", {std::string(OWN_COPIES)});
      if (v.is_string()) own = v.get<std::string>();
    } catch (const DbError&) {
      // no list yet: the copies in "backups" that name no till are this one's
    }
    start_room_from_copies(path_, need, own, say_);
    free = platform::free_bytes(dir_);
  }
  if (free_out) *free_out = free;
  if (!free || *free >= need) return true;
  say_("Baza yenilənmədi: " + what + " üçün diskdə yer çatmır — " + mb_text(need) + " lazımdır, " +
       mb_text(*free, false) + " boşdur");
  return false;
}

bool Upgrade::_run(const std::function<void()>& body, const StepWatch& w, Room room, std::optional<uint64_t> free) {
  try {
    body();
    return true;
  } catch (const DbError& e) {
    if (c_.in_transaction()) c_.rollback();
    const bool for_room = w.out_of_room() || (e.code & 0xff) == SQLITE_FULL;
    if (for_room) {
      // It took more than was free, whatever its estimate said.
      const uint64_t least = free ? *free + STOPPED_MORE : 0;
      if (room.keep + room.peak + UPGRADE_RESERVE < least) room.peak = least - UPGRADE_RESERVE - room.keep;
      say_("Baza yenilənmədi: " + w.what() + " dayandırıldı — diskdə yer çatmır" +
           (free ? ", başlayanda " + mb_text(*free, false) + " boş idi" : std::string()));
    } else {
      say_("Baza yenilənmədi: " + w.what() + " — " + disk_failure_text(e));
    }
    left_undone({for_room ? "" : disk_failure_text(e), room});
    return false;
  }
}

int64_t Upgrade::_rows(const std::string& table) {
  // Each in a query of its own: min() and max() together in one read the
  // whole table.
  return int_or(c_.scalar("SELECT (SELECT max(rowid) FROM " + table + ") - (SELECT min(rowid) FROM " + table + ") + 1"),
                0);
}

// A database of its own in memory, attached to the upgrade's connection,
// with empty copies of the tables the estimates read, filled on first use.
// Nothing in it depends on an earlier estimate: the same rows give the same
// figures, at this start and the next.
class Upgrade::Probe {
 public:
  explicit Probe(Conn& c) : c_(c) {
    page_ = int_or(c_.scalar("PRAGMA main.page_size"), 4096);
    c_.exec_script("ATTACH DATABASE ':memory:' AS zp_probe KEY ''");
    try {
      c_.exec_script("PRAGMA zp_probe.page_size = " + std::to_string(page_));
    } catch (...) {
      _detach();
      throw;
    }
  }
  ~Probe() { _detach(); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The copy of `table` (its name in zp_probe), made once.
  void need(const std::string& table) {
    if (failed_) throw DbError(SQLITE_ERROR, "probe failed");
    if (made_.count(table)) return;
    try {
      if (table == "sales" || table == "sale_items") {
        _lines_with_sales();
      } else {
        _copy_schema(table);
        for (const auto& [a, b] : _runs(table))
          c_.execute("INSERT INTO zp_probe." + table + " SELECT * FROM main." + table + " WHERE rowid BETWEEN ? AND ?",
                     {a, b});
      }
    } catch (const DbError&) {
      failed_ = true;  // a copy cut short would give figures too small
      throw;
    }
  }
  int64_t rows(const std::string& table) {
    return int_or(c_.scalar("SELECT COUNT(*) FROM zp_probe." + table), 0);
  }
  // The bytes of the pages in use: those an index dropped again gave back
  // are free, and the next one built takes them first.
  int64_t used() {
    return (int_or(c_.scalar("PRAGMA zp_probe.page_count"), 0) -
            int_or(c_.scalar("PRAGMA zp_probe.freelist_count"), 0)) *
           page_;
  }
  // What giving a line its time added per line, on the copy's lines.
  double growth_per_line() const { return growth_per_line_; }

 private:
  void _detach() noexcept {
    try {
      c_.exec_script("DETACH DATABASE zp_probe");
    } catch (const DbError&) {
      // not attached
    }
  }
  void _copy_schema(const std::string& table) {
    const Rec made = c_.scalar("SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?", {table});
    if (!made.is_string()) throw DbError(SQLITE_ERROR, "no table " + table);
    std::string create = made.get<std::string>();
    create.replace(create.find(table), table.size(), "zp_probe." + table);
    c_.exec_script(create);
    made_.insert(table);
  }
  // PROBE_RUNS spans of RUN_ROWS rowids, evenly spread over the table's.
  std::vector<std::pair<int64_t, int64_t>> _runs(const std::string& table) {
    const Rec lo = c_.scalar("SELECT min(rowid) FROM main." + table), hi = c_.scalar("SELECT max(rowid) FROM main." + table);
    std::vector<std::pair<int64_t, int64_t>> out;
    if (!lo.is_number_integer() || !hi.is_number_integer()) return out;
    const int64_t first = lo.get<int64_t>(), span = hi.get<int64_t>() - first + 1;
    if (span <= PROBE_ROWS) return {{first, first + span - 1}};
    for (int64_t k = 0; k < PROBE_RUNS; ++k) {
      const int64_t a = first + k * (span - RUN_ROWS) / (PROBE_RUNS - 1);
      out.emplace_back(a, a + RUN_ROWS - 1);
    }
    return out;
  }
  // The rowid of the sale of the first (or last) line of a run.
  std::optional<int64_t> _sale_of(int64_t a, int64_t b, bool last) {
    const Rec id = c_.scalar(std::string("SELECT sale_id FROM main.sale_items WHERE id BETWEEN ? AND ? ORDER BY id ") +
                                 (last ? "DESC" : "") + " LIMIT 1",
                             {a, b});
    if (id.is_null()) return std::nullopt;
    const Rec row = c_.scalar("SELECT rowid FROM main.sales WHERE id = ?", {id});
    if (!row.is_number_integer()) return std::nullopt;
    return row.get<int64_t>();
  }
  // Runs of lines and the sales they belong to, found as runs of the sales
  // table between the sales of each run's first and last line: a sale and
  // its lines are written together. The lines come without their times,
  // as the fill finds them, and then get them from their copied sales.
  void _lines_with_sales() {
    _copy_schema("sales");
    _copy_schema("sale_items");
    std::string cols;
    bool timed = false;
    for (const Rec& col : c_.query("PRAGMA main.table_info(sale_items)")) {
      const std::string name = py_str(col["name"]);
      timed = timed || name == "created_at";
      cols += (cols.empty() ? "" : ", ") + (name == "created_at" ? std::string("NULL") : "\"" + name + "\"");
    }
    for (const auto& [a, b] : _runs("sale_items")) {
      const auto from = _sale_of(a, b, false), to = _sale_of(a, b, true);
      if (!from || !to || *to < *from) continue;
      // Sales interleaved with others' lines (an import, a merge) are cut at
      // a run's length: the copy stays small either way.
      c_.execute("INSERT OR IGNORE INTO zp_probe.sales SELECT * FROM main.sales WHERE rowid BETWEEN ? AND ?",
                 {*from, std::min(*to, *from + RUN_ROWS)});
      // The plus keeps the look-up of main's lines by their sale out of the
      // plan: the run's lines are read by their ids, and the copied sales'
      // ids in memory.
      c_.execute("INSERT INTO zp_probe.sale_items SELECT " + cols +
                     " FROM main.sale_items WHERE id BETWEEN ? AND ? AND +sale_id IN (SELECT id FROM zp_probe.sales)",
                 {a, b});
    }
    const int64_t lines = rows("sale_items");
    if (!timed || lines <= 0) return;
    const int64_t before = used();
    c_.execute(
        "UPDATE zp_probe.sale_items SET created_at = (SELECT s.created_at FROM zp_probe.sales s WHERE s.id = "
        "sale_items.sale_id)");
    growth_per_line_ = static_cast<double>(std::max<int64_t>(used() - before, 0)) / static_cast<double>(lines);
  }

  Conn& c_;
  int64_t page_ = 4096;
  std::set<std::string> made_;
  double growth_per_line_ = 0;
  bool failed_ = false;
};

Upgrade::Probe& Upgrade::_probe() {
  if (!probe_) probe_ = std::make_unique<Probe>(c_);
  return *probe_;
}

Upgrade::Room Upgrade::_estimate_index(const std::string& table, const std::string& sql, int64_t rows) try {
  if (rows <= PROBE_ROWS) return {};
  const std::string name = word_after(sql, "EXISTS ");
  Probe& p = _probe();
  p.need(table);
  const int64_t seen = p.rows(table);
  if (seen <= 0) return {};
  c_.exec_script("DROP INDEX IF EXISTS zp_probe.zp_ix");
  const int64_t before = p.used();
  c_.exec_script(replace_all(sql, "IF NOT EXISTS " + name + " ON ", "zp_probe.zp_ix ON "));
  const int64_t after = p.used();
  c_.exec_script("DROP INDEX zp_probe.zp_ix");
  const uint64_t index =
      with_margin(static_cast<double>(after - before) * static_cast<double>(rows) / static_cast<double>(seen));
  // Pages taken from the free list are journalled as they are reused. They
  // are not counted off what the index keeps: the steps after this one, whose
  // rooms add up in the warning, would count the same free pages again.
  const uint64_t freed = static_cast<uint64_t>(int_or(c_.scalar("PRAGMA main.freelist_count"), 0) *
                                               int_or(c_.scalar("PRAGMA main.page_size"), 4096));
  return {index, (temp_dir_set_ ? index : 0) + std::min(index, freed) + (1u << 20)};
} catch (const DbError&) {
  return {0, SMALL_STEP};  // unknown: not a small step, and the build itself stops at the reserve
}

uint64_t Upgrade::_fill_growth(int64_t lines) try {
  if (lines <= 0) return 0;
  Probe& p = _probe();
  p.need("sale_items");
  if (p.rows("sale_items") <= 0) return static_cast<uint64_t>(lines) * 32;
  return with_margin(p.growth_per_line() * static_cast<double>(lines));
} catch (const DbError&) {
  return static_cast<uint64_t>(lines) * 32;  // a time is some 20 bytes of record
}

bool Upgrade::index(const std::string& sql) {
  const std::string name = word_after(sql, "EXISTS "), table = word_after(sql, " ON ");
  if (has_index(name)) return true;
  const int64_t rows = _rows(table);
  const Room room = _estimate_index(table, sql, rows);
  const std::string what = name + " indeksi qurulur";
  std::optional<uint64_t> free;
  if (!_room_for(what, room, &free)) {
    missing_.insert(name);
    left_undone({"", room});
    return false;
  }
  // How far: the steps run against those of the statement's two loops (the
  // table's rows into the sorter, the sorted keys into the index) per row.
  int64_t per_row = 0;
  for (const Rec& op : c_.query("EXPLAIN " + sql)) {
    const std::string code = py_str(op["opcode"]);
    const int64_t addr = int_or(op["addr"], 0), back = int_or(op["p2"], 0);
    if ((code == "Next" || code == "SorterNext") && back < addr) per_row += addr - back + 1;
  }
  const int64_t total = std::max<int64_t>(1, rows * std::max<int64_t>(per_row, 1));
  const StepWatch* watch = nullptr;
  StepWatch w(c_, dir_, what, say_, [&] { return percent(watch->steps(), total); }, floor_for(room));
  watch = &w;
  if (!_run([&] { c_.exec_script(sql); }, w, room, free)) {
    missing_.insert(name);
    return false;
  }
  w.done();
  return true;
}

bool Upgrade::drop_replaced(const std::string& name, const std::string& successor) {
  if (!has_index(name)) return true;
  if (!has_index(successor)) return false;
  const std::string what = name + " köhnə indeksi silinir";
  const Room room{0, DROP_ROOM};
  std::optional<uint64_t> free;
  if (!_room_for(what, room, &free)) {
    left_undone({"", room});
    return false;
  }
  const std::string table = py_str(c_.scalar("SELECT tbl_name FROM sqlite_master WHERE name = ?", {name}));
  StepWatch w(c_, dir_, what, say_, [] { return std::string(); }, floor_for(room));
  // One statement that the watch cannot see into: said before it, when long.
  if (_rows(table) >= LONG_DROP_ROWS) w.announce();
  // Freed pages are wiped by default, each journalled first: the journal
  // would be the index's size. The file is encrypted, so unwiped free pages
  // give nothing away, and they are written over as the file grows again.
  const Rec wipe = c_.scalar("PRAGMA secure_delete");
  const bool made = _run(
      [&] {
        c_.exec_script("PRAGMA secure_delete = OFF");
        try {
          c_.exec_script("DROP INDEX IF EXISTS " + name);
        } catch (...) {
          c_.exec_script("PRAGMA secure_delete = " + py_str(wipe));
          throw;
        }
        c_.exec_script("PRAGMA secure_delete = " + py_str(wipe));
      },
      w, room, free);
  if (made) w.done();
  return made;
}

bool Upgrade::line_times() {
  int64_t at = int_or(c_.scalar("SELECT CAST(value AS INTEGER) FROM meta WHERE key = ?", {FILL_PLACE}), 0);
  const int64_t last = int_or(c_.scalar("SELECT max(id) FROM sale_items"), 0);
  if (at >= last) return true;
  const int64_t from = at;
  const std::string what = "satış sətirlərinə vaxt yazılır";
  // Begun only with room for all of it: a part of the fill is of no use to
  // any read, and would take the room of the keys that follow it.
  const uint64_t growth = _fill_growth(last - at);
  std::optional<uint64_t> free;
  if (!_room_for(what, {growth, FILL_PIECE_ROOM}, &free)) {
    left_undone({"", {growth, FILL_PIECE_ROOM}});
    return false;
  }
  StepWatch w(c_, dir_, what, say_, [&] {
    return std::to_string(at - from) + " / " + std::to_string(last - from) + " sətir (" +
           percent(at - from, last - from) + ")";
  });
  while (at < last) {
    const Room left{growth * static_cast<uint64_t>(last - at) / static_cast<uint64_t>(last - from), FILL_PIECE_ROOM};
    if (!_room_for(what, {0, FILL_PIECE_ROOM}, &free)) {
      left_undone({"", left});
      return false;
    }
    const int64_t to = std::min(last, at + FILL_PIECE);
    const bool made = _run(
        [&] {
          Tx tx(c_);
          c_.execute(
              "UPDATE sale_items SET created_at = (SELECT s.created_at FROM sales s WHERE s.id = sale_items.sale_id) "
              "WHERE id > ? AND id <= ? AND created_at IS NULL",
              {at, to});
          c_.execute("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)", {FILL_PLACE, std::to_string(to)});
          tx.commit();
        },
        w, left, free);
    if (!made) return false;
    platform::fault_point("line_times_piece");
    at = to;
    w.tick();
  }
  w.done();
  return true;
}

void Upgrade::later(const std::string& sql) {
  const std::string name = word_after(sql, "EXISTS ");
  if (has_index(name)) return;
  missing_.insert(name);
  const std::string table = word_after(sql, " ON ");
  left_undone({"", _estimate_index(table, sql, _rows(table))});
}

std::string Upgrade::warning() const {
  if (!undone_) return "";
  std::string why = reason_;
  if (why.empty()) {
    // What the steps keep, the most one holds while it runs, and the till's reserve.
    const auto free = platform::free_bytes(dir_);
    uint64_t need = keep_ + peak_ + UPGRADE_RESERVE;
    if (free && need <= *free) need = *free + STOPPED_MORE;  // room went between the step and now
    why = "diskdə yer çatmır — təxminən " + mb_text(need) + " boş yer lazımdır";
    if (free) why += ", indi " + mb_text(*free, false) + " boşdur";
  }
  return "Baza yeni versiyaya tam keçirilmədi: " + why +
         ". Satış və hesabatlar düzgündür, bəzi hesabatlar yavaş ola bilər; proqram növbəti başlanğıcda "
         "yenidən cəhd edəcək.";
}

}  // namespace zp
