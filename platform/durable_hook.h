// The durable writes' test hook and shared last step, for the systems' own
// implementations.
#pragma once
#include "platform/durable.h"

namespace zp::platform {

// 0 when no hook is set or it lets the call go; else the error number the
// call must fail with.
int _fs_call(const FsCall& call);
bool _fs_hooked();

// The temporaries and name reservations this process holds open, so its
// own clean-up never takes one where no lock tells (a share without locks).
void _live_add(const std::string& path);
void _live_drop(const std::string& path) noexcept;
bool _live_here(const std::string& path);

// Writes this PC's mark into a name's reservation made beside it through
// `h`, so this PC's clean-up knows it for its own.
void _mark_reservation(intptr_t h, const std::string& path);

// The folder `path` lies in ("." for a bare name).
std::string _parent_of(const std::string& path);
// The step after a commit's rename: the target's folder is synced. When it
// fails without `replace`, the name was free before the rename, so the file
// under it is ours and is removed again before the failure goes on.
void _sync_placed(const std::string& target, bool replace);
// Makes one folder whose parent is there (the hook sees it first); false
// when a folder of that name is there already. Raises std::system_error.
bool _make_dir(const std::string& dir, bool owner_only);
// Creates `path` as a new empty file (0600 when `owner_only`) and gives
// its open for writing; -1 when the name is taken. Raises std::system_error
// on any other failure.
intptr_t _create_new(const std::string& path, bool owner_only);
void _close(intptr_t h) noexcept;
// Writes all of `bytes` at the open's position.
void _write_handle(intptr_t h, std::string_view bytes, const std::string& path);
// Writes all of `bytes` at `at`; sets the file's size.
void _write_handle_at(intptr_t h, uint64_t at, std::string_view bytes, const std::string& path);
void _resize_handle(intptr_t h, uint64_t size, const std::string& path);
// The steps of a commit up to the rename: `temp` synced (through `h`, or
// an open of its own when -1), narrowed to its owner when asked, and renamed
// to `target`. With `record` the hook is first shown what `temp` holds, as
// written by someone it did not see. A failure leaves `temp` where it is.
void _place(const std::string& temp, intptr_t h, const std::string& target, const DurableOptions& opt, bool record);
// A fresh temporary name for `target` in `form`.
std::string _temp_name(const std::string& target, TempName form);
// Takes into `lock` the lock of a temporary this process has just made at
// `path` (none on a disk that cannot lock); false, and the file removed,
// when a clean-up took it first.
bool _hold_new(const std::string& path, std::optional<FileLock>& lock);
// Logs that `dir` could not be opened for its sync in `step`.
void _not_synced(const std::string& dir, std::string_view step, int err);

}  // namespace zp::platform
