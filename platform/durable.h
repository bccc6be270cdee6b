// Files a person or a peer relies on (exports, backups, scale and label
// files, identities, downloads), written so that after a power cut the name
// holds the old whole file or the new whole file, never an empty or cut one.
// The bytes go to a temporary name in the target's folder (see TempName),
// are synced, renamed over the target, and the folder is synced; only then
// does a call return, so what the database records about the file may follow.
//
// Failures raise std::system_error with the system's error number, as the
// rest of files.h does; a target that must not be replaced and exists gives
// std::errc::file_exists. Without replacing, a throw means nothing stands
// under the target's name: a failure after the rename (the folder's sync)
// removes the new file again, since the name was free before. A replacing
// write that fails there may leave the new whole file in place.
//
// Without replacing, the rename is rename_noreplace (files.h): exclusive on
// every file system, so a till never replaces another till's file in a
// folder they share.
//
// While a temporary lives, its writer holds an advisory lock on it
// (file_lock.h); the start's clean-up removes only temporaries it can lock,
// so it never takes one that a running program, this one or another, is
// writing, and in a folder other tills share only one that no PC wrote for a
// day, unless it bears this PC's mark. The lock belongs to the object that
// owns the temporary (DurableTemp, DurableFile) and goes with it.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock.h"

namespace zp::platform {

// The temporary names' ending, by which the program finds its leftovers.
inline constexpr std::string_view DURABLE_SUFFIX = ".part";
// The ending of a name's reservation made beside it (DurableOptions).
inline constexpr std::string_view RESERVED_SUFFIX = ".reserved";

// How a temporary is named: "<target>.<tag>.part", the tag six letters or
// digits. `hidden` puts a dot before it, for a folder that people keep their
// own files in. `marked` makes the tag "<mark>-<six>", the mark this
// computer's (machine_mark()), for a folder that other tills share (the
// extra backup folder, the 1C exchange folder): whoever looks there sees
// which till a temporary is of.
enum class TempName { plain, hidden, marked };

struct DurableOptions {
  bool replace = true;      // false: an existing target is left alone (file_exists)
  bool owner_only = false;  // 0600 (on Windows a DACL naming only the user)
  TempName temp = TempName::plain;
  // Without replacing, on a disk with no exclusive rename: the name is
  // reserved as "<target>.reserved" instead of under the target itself
  // (files.h rename_noreplace), so another program reading the folder (1C)
  // never finds an empty file under a name it takes.
  bool reserve_aside = false;
};

// A temporary for `target` as the durable writes make them, for code that
// fills it itself: a library writing its own file at path(), a copy through
// copy_into, a stream of received bytes. Made here as a new empty file
// (never an existing one) and held, open and locked, while this lives, so no
// clean-up of this till or another takes it. commit() puts it in place. One
// never put in place is removed when this ends or at discard(), on every
// path out; either way this process lets go of it at once, so no open of a
// file it removed outlives the name and keeps its room on the disk.
class DurableTemp {
 public:
  explicit DurableTemp(const std::string& target, TempName form = TempName::plain, bool owner_only = true);
  DurableTemp() = default;  // none: empty path(), nothing to commit or remove
  ~DurableTemp() { discard(); }
  DurableTemp(DurableTemp&& o) noexcept { *this = std::move(o); }
  DurableTemp& operator=(DurableTemp&& o) noexcept;
  DurableTemp(const DurableTemp&) = delete;
  DurableTemp& operator=(const DurableTemp&) = delete;

  const std::string& path() const { return path_; }
  // Appends through the open this holds, unbuffered.
  void write(std::string_view bytes);
  // Writes at `at` and sets the size to `size`, for a temporary filled out
  // of order (a copy mended where its source changed); not to be mixed with
  // write(), whose position they leave undefined.
  void write_at(uint64_t at, std::string_view bytes);
  void resize(uint64_t size);
  // Syncs the data, renames it to `target` and syncs the folder. A failure
  // before the rename (a target that must not be replaced is there:
  // std::errc::file_exists) leaves it here, to commit under another name or
  // to be removed; once renamed it is let go, a failure after that too.
  void commit(const std::string& target, DurableOptions opt = {});
  // Removes it unless it was put in place, and lets go; again is nothing.
  void discard() noexcept;
  // The open it is written through (a descriptor on POSIX, a HANDLE on
  // Windows); -1 once let go.
  intptr_t handle() const { return h_; }
  uint64_t written() const { return written_; }  // its size, as written here

 private:
  friend class DurableFile;
  friend void copy_into(const std::string& from, DurableTemp& to, const std::function<void()>& between);
  struct Hooked {};
  // DurableFile's: the hook sees the create here and each write as it is
  // made, so commit() need not show it what the file holds.
  DurableTemp(const std::string& target, TempName form, bool owner_only, Hooked);
  void _make(const std::string& target, TempName form, bool owner_only);
  void _let_go() noexcept;
  std::string path_;
  intptr_t h_ = -1;
  std::optional<FileLock> lock_;
  bool hooked_ = false;
  bool placed_ = false;
  uint64_t written_ = 0;
};

// Copies the bytes of `from` into `to` through the open `to` holds, calling
// `between` after each piece of a few MB: it may throw to stop the copy (a
// disk whose room falls short), which then passes on with `to` as far as it
// came. Raises std::system_error on a failure to read or write.
void copy_into(const std::string& from, DurableTemp& to, const std::function<void()>& between = {});
// Gives `to` the last-modified and last-access times of `from`, through the
// open `to` holds (a time set by another open could be lost when it closes).
void copy_times(const std::string& from, DurableTemp& to);

// A new file written in pieces. Nothing is visible under the target's name
// before commit(); an object destroyed uncommitted removes its temporary.
class DurableFile {
 public:
  explicit DurableFile(std::string target, DurableOptions opt = {});
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  void write(std::string_view bytes);
  // Syncs the data, renames it to the target and syncs the folder.
  void commit();
  const std::string& temp_path() const { return temp_.path(); }
  const std::string& target() const { return target_; }

 private:
  void _flush();
  std::string target_;
  DurableOptions opt_;
  DurableTemp temp_;
  std::string buf_;
};

// The whole of `bytes` as the target's content.
void write_file_durable(const std::string& target, std::string_view bytes, DurableOptions opt = {});
// A file that other code made and finished writing at `temp` (a download,
// a file whose owner and mode it sets itself) becomes `target`: synced,
// renamed, folder synced. `temp` must lie in the target's folder; on a
// failure before the rename it stays, the caller's to remove.
void commit_durable(const std::string& temp, const std::string& target, DurableOptions opt = {});
// Makes the names of `dir` (new, renamed, removed) survive a power cut.
// A folder that cannot be opened for it (a drop box this user may write to
// but not read, EACCES or EPERM), or one a share cannot open or flush at all
// (Windows), cannot be synced: its names are as durable as that disk keeps
// them, the log says so, naming `step`, and this gives false. Any other
// failure raises.
bool sync_dir(const std::string& dir, std::string_view step = "sync");
// Creates `dir` and its missing parents (owner-only: 0700 on POSIX; on
// Windows the parent's permissions apply) for files that are to be durable
// in it: each level made is synced into its parent before this returns, so
// a power cut cannot take the folder away with a file reported written
// (where the parent cannot be synced, see sync_dir). A file in the way
// gives ENOTDIR.
void make_dirs_durable(const std::string& dir, bool owner_only = false);
// The target's name (no folder) that the file name `name` is a temporary
// of in `form` (for `marked`, of any till's mark); nothing for any other
// name.
std::optional<std::string> durable_temp_target(std::string_view name, TempName form = TempName::plain);

// Removes a file (a copy pruned by rotation) with the calls of the durable
// writes, so the tests see it; false when it was not there or could not go.
// Until its folder is synced, a power cut may bring the name back.
bool remove_file(const std::string& path);

// What the start's clean-up takes in one folder: files that are temporaries
// in `form` of a name that `ours` accepts; files whose whole name `older`
// accepts (another build's form); with `reservations`, the reservations of
// rename_noreplace that a crash left before the rename: an empty file whose
// whole name `ours` accepts, or such a name and RESERVED_SUFFIX holding the
// mark of the PC that made it. In the `marked` form (a folder other tills
// share) a temporary or reservation with this PC's mark goes once unlocked,
// or, where locks fail, once this process does not have it open (the data
// folder's lock keeps every other program of this PC off); every other file
// there goes once unlocked and not written for a day by the folder's own
// clock (the time its file system gives a file made there now: this PC's
// may run days ahead).
using NameTest = std::function<bool(const std::string& name)>;
struct Leftovers {
  TempName form = TempName::plain;
  NameTest ours;
  NameTest older = {};
  bool reservations = false;
  // The scratch folders (scratch_dir.h) of names `ours` accepts, too.
  bool scratch = false;
};
// Removes those of `dir` (not its subfolders) that no open holds locked, so
// never one being written by a running program, and only the very file
// judged: one put under the name meanwhile stays. A file whose lock cannot
// be tried (locks fail there) stays, but for the `marked` form's cases
// above. Stops early when `stop` is requested. Gives how many went; a folder that is missing or unreadable
// counts none.
size_t remove_leftover_temps(const std::string& dir, const Leftovers& what, std::stop_token stop = {});

// The file calls of the durable writes as the power-cut tests see them. A
// hook set here is called before each call is made; a non-zero result is an
// error number the call fails with instead (a full disk, an I/O error). The
// program itself never sets one.
struct FsCall {
  // `lock`: the start's clean-up about to open and lock a file it judged a
  // leftover (an error leaves the file).
  enum Kind { create, write, sync, rename, remove, sync_dir, make_dir, lock } kind;
  // The ways a rename that must not replace is tried, each seen on its own:
  // the system's flag, a hard link, and a plain rename over the name's
  // reservation (a create of the target seen before it).
  enum Way { replacing, flag, link, reserved };
  std::string path;        // the file, or the folder of sync_dir and make_dir
  std::string to;          // rename's new name
  uint64_t offset = 0;     // write's place in the file
  std::string_view bytes;  // write's data, valid during the call only
  Way way = replacing;     // a rename's
  FsCall(Kind k, std::string p, std::string t = {}, uint64_t off = 0, std::string_view b = {})
      : kind(k), path(std::move(p)), to(std::move(t)), offset(off), bytes(b) {}
};
using FsCallHook = std::function<int(const FsCall&)>;
void set_fs_call_hook(FsCallHook hook);

}  // namespace zp::platform
