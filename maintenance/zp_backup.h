// Backups: whole-file copies of the encrypted database in the folder
// "backups" beside it, mirrored to an extra folder the user may choose,
// pruned by day; listing, inspection and restore. One Backup per process,
// made by the application object; the database object must outlive it.
//
// Several tills may share the extra folder. Each copy carries a random id of
// its own in its meta (backup_copy_id), and the database keeps the ids of the
// copies it made (backup_copies); a copy there is this till's when its id is
// among them. A PC cloned with its database shares the copies made before
// the clone and tells apart those made after; a restore keeps the ids of the
// till it runs on, whoever's copy it put back.
#pragma once
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/in_flight.h"
#include "core/mutex.h"
#include "core/rec.h"
#include "maintenance/zp_backup_copy.h"
#include "platform/durable.h"
#include "store/old_copies.h"
#include "store/zp_store.h"

namespace zp {

ZP_DEFINE_ERROR(BackupError);

namespace zp_backup {
// Beginning of the name of every copy `make` writes.
inline constexpr std::string_view PREFIX = COPY_PREFIX;
// A whole copy of the database file at `dst` (written under a temporary
// name, synced and moved into place for good), read while sales go on and
// brought to its point in time in a short last step under the database
// lock; a write-ahead log is folded in first. A file already at `dst` stays
// (std::errc::file_exists); file-system failures pass on.
void copy_database(DataStore& store, const std::string& dst);
}  // namespace zp_backup

class Backup {
 public:
  // Ends the process after a restore (status 0); tests pass their own.
  using ExitFn = std::function<void(int)>;
  // The current time; tests pass a fixed one.
  using Clock = std::function<std::time_t()>;

  explicit Backup(DataStore& store, ExitFn exit = {}, Clock clock = {});
  // Waits for the end of a restore that is still holding the database.
  ~Backup();
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  DataStore& store;
  // The till's calls that write (sales, refunds, shift closes), when set: a
  // restore shuts their gate before it holds the database for good, so one
  // asked for after that is refused at once instead of waiting for the
  // hold, that is for the end; opened again when the restore fails. Must
  // outlive this object.
  InFlight* calls = nullptr;
  // Absolute path of the folder "backups" beside the database file.
  const std::string dir;

  // A copy of kind `kind`: its full path, under a name no other copy had (a
  // second copy of one second is numbered); pruning never deletes it, and it
  // is on the disk before backup_last is stamped. A copy found damaged is not
  // kept: BackupError "Nüsxə zədəlidir: ...", nothing pruned. A folder that
  // cannot be written gives BackupError naming it; database failures pass on.
  // A copy the disk has no room for beside the till's reserve for selling
  // takes the room of this till's older copies in "backups", whatever their
  // day (in room_order's order, as many as it needs, only when it then fits
  // and the database's pages read sound; never the newest copy, nor
  // another till's);
  // else it is not begun, and one under way, its checks included, stops when
  // the room falls under the reserve:
  // BackupError "Nüsxə alınmadı: diskdə yer çatmır — ...". A failure after
  // an old copy went names it. The reason of a failed copy stays in
  // backup_err until a copy is made.
  // Then, under the same hold, the mirror as copy_extra makes it; its path
  // goes to `mirrored`, the user's text of its failure to `mirror_failed`,
  // when given.
  std::string make(const std::string& kind = "manual", std::optional<std::string>* mirrored = nullptr,
                   std::string* mirror_failed = nullptr);
  // Today's automatic copy, unless any copy was made today; failures go to
  // the action log. Gives the new copy's path.
  std::optional<std::string> auto_(const std::string& reason = "auto");
  // Mirrors `src` (this till's newest copy when empty) into the extra
  // folder under the backup lock: under its own name, or the first free one
  // numbered before its kind when another file has it (never replacing one);
  // a file there that is this same copy is its mirror already. A mirror
  // the folder has no room for takes that of this till's older mirrors
  // there as a copy does in "backups" (never another till's). Gives the
  // mirror's path; file-system failures are recorded in backup_extra_err.
  std::optional<std::string> copy_extra(const std::string& src = "");
  // Mirrors this till's newest copy when the extra folder's is older than
  // it (an end cut the last mirror off), as copy_extra does.
  std::optional<std::string> mirror_due();
  // For an end of the program (the keep-alive's, an update's): waits up to
  // `limit` for a copy or mirror under way; false when one still is. A
  // mirror cut off so is made at the next start (mirror_due).
  bool settle(std::chrono::milliseconds limit);
  // The chosen extra folder cleaned of blanks and quotes, created and tested
  // for writing; "" for none. BackupError when it cannot be written.
  std::string check_dir(const Rec& path);
  // The setting backup_extra_dir without blanks at its ends.
  std::string extra_dir() const;
  // Path of this till's newest copy, by the order the copies were made:
  // in "backups", else in the extra folder.
  std::optional<std::string> latest() const;
  // Why today's automatic copy, when it is still due, cannot be made: the
  // disk lacks the room for it beside the till's reserve, even with the
  // copies it would prune gone. Nothing when it is not due or fits.
  std::optional<std::string> due_copy_short() const;

  // Copies in both folders, each name once: {name, path, where, size, kind,
  // at, own}. This till's come first, newest first (those in "backups" are
  // its own by place), then other tills' copies in the extra folder, newest
  // first, their `where` saying so.
  std::vector<Rec> list() const;
  // Path of the listed copy of that name; BackupError "Nüsxə tapılmadı".
  std::string find(const std::string& name) const;
  // What a database file holds: {shop, products, sales, last_sale, customers}.
  // The file is opened read-only and its schema is not trusted; a file whose
  // pages or structure are damaged is refused like any unreadable one.
  static Rec info(const std::string& path);
  // Puts the copy at `path` in place of the database after a safety copy,
  // then ends the process 1.5 s later: {ok, before}. Both stand beside the
  // database at once; their room may come from this till's older copies
  // (never the chosen one), sound or damaged as the database is, and a
  // refusal names the whole room they need. One at a time: another
  // call meanwhile gets BackupError "Bərpa artıq gedir". A copy that is not
  // this till's is put back only when `confirmed`; else nothing is done and
  // the answer is {ok: false, confirm: the question naming whose it is}.
  Rec restore(const std::string& path, const std::string& user = "Admin", bool confirmed = false);

 private:
  // One copy with _lock held: its path, and whether it is sound. A restore's
  // safety copy keeps what is found damaged, and the room of older copies
  // goes for it all the same; `spare` (the copy being put back) never goes.
  std::pair<std::string, bool> _make_locked(const std::string& kind, bool keep_damaged,
                                            const std::string& spare = "");
  // The database copied to a temporary file beside `dst`.
  platform::DurableTemp _copy_db(const std::string& dst);
  // Where the restore's safety copy leaves the writer lock of its last
  // step held, so that no sale lands between it and the swap.
  std::optional<DataStore::WriterOutsideTx>* hold_after_copy_ = nullptr;
  // The room a copy of the database in "backups" needs.
  zp_backup::CopyRoom _room_for_copy() const;
  // A copy's failure: the program log gets `what` and the system's words,
  // backup_err the user's `text`, which the error carries.
  BackupError _failed(const std::string& what, const std::exception& e, const std::string& text);
  // backup_err: why the last copy failed; empty once one is made.
  void _note_failure(const std::string& text);
  // The user's text of a file-system failure goes to `why` too.
  std::optional<std::string> _copy_extra_locked(const std::string& src, std::string* why = nullptr) REQUIRES(_lock);
  // Whether the copy at `path` is this till's: in "backups", or one it made.
  bool _own(const std::string& path) const;
  // Deletes the copies of all but the newest `keep` days, never `spare`;
  // which copies count and go, as rotated_out says of `by_place`.
  void _prune(const std::string& folder, int64_t keep, const std::string& spare, bool by_place) const;
  std::string _now(const char* fmt) const;
  // The restore's room, its copy of `chosen` beside the database, the safety
  // copy and the swap, on the thread that then holds the database until the
  // process ends: the safety copy's path.
  std::string _swap_in(const std::string& chosen, const std::string& user, bool foreign);
  // Room for the restore's copy of `chosen` beside the database and its
  // safety copy at once, from this till's older copies (never `chosen`);
  // else BackupError naming the whole room it needs.
  void _room_for_restore(const std::string& chosen);

  // One copy or restore at a time; taken before the database's lock.
  Mutex _lock ACQUIRED_BEFORE(store.writer_lock());
  ExitFn exit_;
  Clock clock_;
  std::thread keeper_;
  std::mutex keeper_mu_;
  std::condition_variable keeper_cv_;
  bool closing_ = false;
  bool restoring_ = false;  // from a restore's start to its failure or the end
  // Copies and mirrors asked for and not yet done, for settle().
  struct Busy;
  std::mutex busy_mu_;
  std::condition_variable busy_cv_;
  int busy_ = 0;
};

// The start-up copy and the shift copies, on one owned thread: `delay` after
// start() it asks for the automatic copy of kind "auto"; each shift() asks
// for the copy of kind "shift" and, when that makes none, mirrors this till's
// newest copy; the start's, when it makes none, mirrors one that is due.
// stop() wakes and joins it (a copy under way is finished first). The Backup
// must outlive it.
class BackupLoop {
 public:
  explicit BackupLoop(Backup& bk, std::chrono::milliseconds delay = std::chrono::seconds(20));
  ~BackupLoop();
  void start();
  void stop();
  void shift();

 private:
  void _run();
  Backup& bk_;
  std::chrono::milliseconds delay_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  int shifts_ = 0;
  std::thread th_;
};

}  // namespace zp
