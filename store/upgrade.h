// The long steps of the start's upgrade of an older file: its encryption,
// index builds and the fill of a new column. Each commits in bounded pieces,
// or is one statement that leaves the file as it was when it fails, so a
// step cut short (a kill, a full disk, an I/O error) costs only itself and
// the next start goes on where this one stopped. No step eats into the room
// the till needs to sell: a step that would is not made, or is stopped, and
// the till starts on the file as it is. A step that takes more than a second
// says in the log (and on the terminal) what it does and how far it is.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "store/sqlite.h"

namespace zp {

// Disk room a step leaves free for the day's selling.
constexpr uint64_t UPGRADE_RESERVE = 32ull << 20;
// A step that takes less than SMALL_STEP in all (the key of a small table:
// the counter's look-ups, a new file's keys) may use the reserve down to
// SMALL_FLOOR: the counter is worth that much of it.
constexpr uint64_t SMALL_STEP = 1ull << 20;
constexpr uint64_t SMALL_FLOOR = 8ull << 20;

using Say = std::function<void(const std::string&)>;

// The folder that holds the file `path`, made absolute.
std::string folder_of(const std::string& path);
// "15 MB": a room in whole megabytes, rounded up (or down: what is free).
std::string mb_text(uint64_t bytes, bool up = true);

// Watches the statements run on `c` while it lives: says "<what> — <far()>"
// once the step has taken a second and every few seconds after, and stops
// the statement (SQLITE_INTERRUPT) when the free room of the disk that holds
// `dir` falls under `floor`. `c` and `say` must outlive it.
class StepWatch {
 public:
  StepWatch(Conn& c, std::string dir, std::string what, Say say, std::function<std::string()> far,
            uint64_t floor = UPGRADE_RESERVE);
  ~StepWatch();
  StepWatch(const StepWatch&) = delete;
  StepWatch& operator=(const StepWatch&) = delete;
  // Says how far, when due (for steps that go in pieces between statements).
  void tick();
  // Says what the step does now, for one statement the watch cannot see into.
  void announce();
  // The step is over: "<what> — hazırdır (N s)", when it has spoken.
  void done();
  bool out_of_room() const { return out_of_room_; }
  const std::string& what() const { return what_; }
  // Virtual machine steps run so far, counted while a statement runs (a
  // statement's own count is updated only when its step returns).
  int64_t steps() const { return calls_ * PERIOD; }
  static constexpr int PERIOD = 10000;

 private:
  static int _on_progress(void* self);
  Conn& c_;
  std::string dir_, what_;
  Say say_;
  std::function<std::string()> far_;
  std::chrono::steady_clock::time_point start_, said_, checked_;
  int64_t calls_ = 0;
  uint64_t floor_;
  bool spoke_ = false, out_of_room_ = false;
};

class Upgrade {
 public:
  // The room of a step: what stays taken once it is made (an index's
  // pages), and what it holds only while it runs (sort files, the journal).
  struct Room {
    uint64_t keep = 0, peak = 0;
  };
  // A step left undone: the reason ("" for want of room) and its room.
  struct Undone {
    std::string why;
    Room room;
  };
  // The meta key that holds how far the fill of the lines' times got.
  static constexpr const char* FILL_PLACE = "line_times_at";

  // Works on `c`, a connection of its own on the file at `path`, whose sorts
  // and other temporary data go to files in the folder of `path` (under the
  // room check) rather than into memory. Both, and `say`, must outlive it.
  Upgrade(Conn& c, const std::string& path, Say say);
  ~Upgrade();
  Upgrade(const Upgrade&) = delete;
  Upgrade& operator=(const Upgrade&) = delete;

  // `sql` is "CREATE INDEX IF NOT EXISTS <name> ON <table>(...)...". Builds
  // the index unless the file has it; false when it could not be built, its
  // room and the reason kept for warning().
  bool index(const std::string& sql);
  // Gives every line without a time its sale's, a piece at a time, each
  // piece committed with the place it reached; true once every line has it.
  bool line_times();
  // The index of `sql` (as for index()) is left for a later start, with the
  // room it would take, since a step before it was not made.
  void later(const std::string& sql);
  // The free room a step of `room` leaves at the least.
  static uint64_t floor_for(Room room);
  // Drops the index `name`, which `successor` has taken over, once that
  // stands; false when the old one stays. Freed pages are not wiped, so the
  // drop journals only the free list's pages, not the whole index.
  bool drop_replaced(const std::string& name, const std::string& successor);
  bool has_index(const std::string& name);
  // The indexes that index() could not build.
  const std::set<std::string>& missing() const { return missing_; }
  // A step left undone, by this object or before it (the encryption).
  void left_undone(const Undone& u);
  // For the admin, in Azerbaijani: what is left undone, why, and the room it
  // needs; "" when every step was made.
  std::string warning() const;

 private:
  // Runs `body` under `w`; false, the reason kept, when it failed (a DbError)
  // and the file is as it was. `room` is the step's, what `free` was before it.
  bool _run(const std::function<void()>& body, const StepWatch& w, Room room, std::optional<uint64_t> free);
  // Rows of `table` by its rowids' span: two seeks, no count.
  int64_t _rows(const std::string& table);
  // Copies of some rows of the tables the estimates read: a few contiguous
  // runs of each, the lines with the sales of their runs; made once per
  // start, so every estimate of a start reads a few hundred pages at most.
  class Probe;
  Probe& _probe();
  // The room of building `sql`'s index over `rows` rows: its bytes per row
  // measured on the same index over the probe's rows of the table; twice
  // that while the sort's files stand beside it, and the journal of the
  // free pages it takes. Nothing when the table is small; the build itself
  // still stops at the reserve.
  Room _estimate_index(const std::string& table, const std::string& sql, int64_t rows);
  // Whether the free room holds `room` and the reserve, once this till's
  // older copies in "backups" have given theirs when it did not; says
  // when it still does not. `free` gets the free room then.
  bool _room_for(const std::string& what, Room room, std::optional<uint64_t>* free = nullptr);
  // What giving `lines` lines their times adds to the file, measured on the
  // probe's lines.
  uint64_t _fill_growth(int64_t lines);

  Conn& c_;
  std::string dir_;
  std::string path_;
  Say say_;
  std::set<std::string> missing_;
  uint64_t keep_ = 0, peak_ = 0;  // what the steps left undone would take: the sum kept, the largest held
  std::string reason_;   // the first failure's, Azerbaijani; "" for want of room
  bool undone_ = false;
  // The temporary files' folder is the process's: one upgrade at a time
  // names it, and only its connection writes temporary files meanwhile.
  std::unique_lock<std::mutex> temp_dir_lock_;
  bool temp_dir_set_ = false;    // the temporary files' folder is dir_ while this lives
  std::string temp_dir_before_;  // ... and was this before
  std::unique_ptr<Probe> probe_;  // made by the first estimate, detached when the upgrade goes
};

}  // namespace zp
