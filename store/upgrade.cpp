// The long steps of the start's upgrade, in pieces that each commit.
#include "store/upgrade.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "core/pyvalue.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/processes.h"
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
// Rows copied to size an index before it is built.
constexpr int64_t PROBE_ROWS = 4000;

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

}  // namespace

std::string mb_text(uint64_t bytes, bool up) {
  return std::to_string((bytes + (up ? (1u << 20) - 1 : 0)) >> 20) + " MB";
}

// ---- StepWatch

StepWatch::StepWatch(Conn& c, std::string dir, std::string what, Say say, std::function<std::string()> far)
    : c_(c), dir_(std::move(dir)), what_(std::move(what)), say_(std::move(say)), far_(std::move(far)) {
  start_ = said_ = checked_ = steady_clock::now();
  sqlite3_progress_handler(c_.raw(), 20000, &StepWatch::_on_progress, this);
}

StepWatch::~StepWatch() { sqlite3_progress_handler(c_.raw(), 0, nullptr, nullptr); }

int StepWatch::_on_progress(void* self) {
  auto* w = static_cast<StepWatch*>(self);
  const auto now = steady_clock::now();
  if (now - w->checked_ >= ROOM_CHECK) {
    w->checked_ = now;
    const auto free = platform::free_bytes(w->dir_);
    if (free && *free < UPGRADE_RESERVE) {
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

Upgrade::Upgrade(Conn& c, const std::string& path, Say say) : c_(c), dir_(folder_of(path)), say_(std::move(say)) {}

bool Upgrade::has_index(const std::string& name) {
  return c_.one("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", {name}).has_value();
}

void Upgrade::left_undone(const Undone& u) {
  undone_ = true;
  room_ += u.room;
  if (!u.why.empty() && reason_.empty()) reason_ = u.why;
}

bool Upgrade::_room_for(const std::string& what, uint64_t room) {
  const auto free = platform::free_bytes(dir_);
  if (!free || *free >= room + UPGRADE_RESERVE) return true;
  say_("Baza yenilənmədi: " + what + " üçün diskdə yer çatmır — " + mb_text(room + UPGRADE_RESERVE) +
       " lazımdır, " + mb_text(*free, false) + " boşdur");
  return false;
}

bool Upgrade::_run(const std::function<void()>& body, const StepWatch& w, uint64_t room) {
  try {
    body();
    return true;
  } catch (const DbError& e) {
    if (c_.in_transaction()) c_.rollback();
    const bool for_room = w.out_of_room() || (e.code & 0xff) == SQLITE_FULL;
    say_("Baza yenilənmədi: " + (for_room ? std::string("diskdə yer çatmır") : disk_failure_text(e)));
    left_undone({for_room ? "" : disk_failure_text(e), room});
    return false;
  }
}

int64_t Upgrade::_rows(const std::string& table) {
  return int_or(c_.scalar("SELECT max(rowid) - min(rowid) + 1 FROM " + table), 0);
}

uint64_t Upgrade::_estimate_index(const std::string& table, const std::string& sql, int64_t rows) try {
  if (rows <= PROBE_ROWS) return 0;
  // The same index on a copy of the last rows, in the temporary schema.
  const std::string name = word_after(sql, "EXISTS ");
  std::string probe = replace_all(sql, "IF NOT EXISTS " + name + " ON " + table + "(", "temp.zp_probe_ix ON zp_probe(");
  c_.exec_script("DROP TABLE IF EXISTS temp.zp_probe");
  c_.execute("CREATE TEMP TABLE zp_probe AS SELECT * FROM main." + table + " WHERE rowid > (SELECT max(rowid) FROM main." +
                 table + ") - ?",
             {PROBE_ROWS});
  const int64_t before = int_or(c_.scalar("PRAGMA temp.page_count"), 0);
  c_.exec_script(probe);
  const int64_t pages = int_or(c_.scalar("PRAGMA temp.page_count"), 0) - before;
  const int64_t page = int_or(c_.scalar("PRAGMA temp.page_size"), 4096);
  c_.exec_script("DROP TABLE temp.zp_probe");
  return static_cast<uint64_t>(std::max<int64_t>(pages, 1) * page) * static_cast<uint64_t>(rows / PROBE_ROWS + 1);
} catch (const DbError&) {
  return 0;  // unknown: the build itself stops at the reserve
}

bool Upgrade::index(const std::string& sql) {
  const std::string name = word_after(sql, "EXISTS "), table = word_after(sql, " ON ");
  if (has_index(name)) return true;
  const int64_t rows = _rows(table);
  const uint64_t room = _estimate_index(table, sql, rows);
  const std::string what = name + " indeksi qurulur";
  if (!_room_for(what, room)) {
    missing_.insert(name);
    left_undone({"", room});
    return false;
  }
  // How far: the statement's steps against those of its two loops (the
  // table's rows into the sorter, the sorted keys into the index) per row.
  int64_t per_row = 0;
  for (const Rec& op : c_.query("EXPLAIN " + sql)) {
    const std::string code = py_str(op["opcode"]);
    const int64_t addr = int_or(op["addr"], 0), back = int_or(op["p2"], 0);
    if ((code == "Next" || code == "SorterNext") && back < addr) per_row += addr - back + 1;
  }
  const int64_t total = std::max<int64_t>(1, rows * std::max<int64_t>(per_row, 1));
  sqlite3* h = c_.raw();
  sqlite3_stmt* st = nullptr;
  StepWatch w(c_, dir_, what, say_,
              [&] { return percent(st ? sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 0) : 0, total); });
  const bool made = _run(
      [&] {
        int rc = sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(st);
        const std::string msg = sqlite3_errmsg(h);
        sqlite3_finalize(st);
        st = nullptr;
        if (rc != SQLITE_DONE) throw DbError(sqlite3_extended_errcode(h), msg);
      },
      w, room);
  if (!made) {
    missing_.insert(name);
    return false;
  }
  w.done();
  return true;
}

bool Upgrade::line_times() {
  int64_t at = int_or(c_.scalar("SELECT CAST(value AS INTEGER) FROM meta WHERE key = ?", {FILL_PLACE}), 0);
  const int64_t last = int_or(c_.scalar("SELECT max(id) FROM sale_items"), 0);
  if (at >= last) return true;
  const int64_t from = at;
  const std::string what = "satış sətirlərinə vaxt yazılır";
  StepWatch w(c_, dir_, what, say_, [&] {
    return std::to_string(at - from) + " / " + std::to_string(last - from) + " sətir (" +
           percent(at - from, last - from) + ")";
  });
  while (at < last) {
    // A time is some 20 bytes of record, and pages that overflow split.
    const uint64_t left = static_cast<uint64_t>(last - at) * 32;
    if (!_room_for(what, FILL_PIECE_ROOM)) {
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
        w, left);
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
    // The steps' own room, the till's reserve, and what a step holds while it runs.
    why = "diskdə yer çatmır — təxminən " + mb_text(room_ + UPGRADE_RESERVE + FILL_PIECE_ROOM) + " boş yer lazımdır";
    if (const auto free = platform::free_bytes(dir_)) why += ", indi " + mb_text(*free, false) + " boşdur";
  }
  return "Baza yeni versiyaya tam keçirilmədi: " + why +
         ". Satış və hesabatlar düzgündür, bəzi hesabatlar yavaş ola bilər; proqram növbəti başlanğıcda "
         "yenidən cəhd edəcək.";
}

}  // namespace zp
