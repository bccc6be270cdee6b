// Files a person or a peer relies on (exports, backups, scale and label
// files, identities, downloads), written so that after a power cut the name
// holds the old whole file or the new whole file, never an empty or cut one.
// The bytes go to "<target>.<unique>.part" in the target's folder, are
// synced, renamed over the target, and the folder is synced; only then does
// a call return, so what the database records about the file may follow.
//
// Failures raise std::system_error with the system's error number, as the
// rest of files.h does; a target that must not be replaced and exists gives
// std::errc::file_exists. Without replacing, a throw means nothing stands
// under the target's name: a failure after the rename (the folder's sync)
// removes the new file again, since the name was free before. A replacing
// write that fails there may leave the new whole file in place.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zp::platform {

struct DurableOptions {
  bool replace = true;      // false: an existing target is left alone (file_exists)
  bool owner_only = false;  // 0600 (on Windows a DACL naming only the user)
};

// The temporary names' ending, by which the program finds its leftovers.
inline constexpr std::string_view DURABLE_SUFFIX = ".part";

// A new file written in pieces. Nothing is visible under the target's name
// before commit(); an object destroyed uncommitted removes its temporary.
class DurableFile {
 public:
  explicit DurableFile(std::string target, DurableOptions opt = {});
  ~DurableFile();
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  void write(std::string_view bytes);
  // Syncs the data, renames it to the target and syncs the folder.
  void commit();
  const std::string& temp_path() const { return temp_; }
  const std::string& target() const { return target_; }

 private:
  void _flush();
  std::string target_, temp_;
  DurableOptions opt_;
  std::string buf_;
  uint64_t offset_ = 0;
  intptr_t handle_ = -1;
  bool done_ = false;
};

// The whole of `bytes` as the target's content.
void write_file_durable(const std::string& target, std::string_view bytes, DurableOptions opt = {});
// A file that other code finished writing at `temp` (a library that writes
// its own file, a download) becomes `target`: synced, renamed, folder synced.
// `temp` must lie in the target's folder; on a failure before the rename it
// stays, the caller's to remove.
void commit_durable(const std::string& temp, const std::string& target, DurableOptions opt = {});
// Makes the names of `dir` (new, renamed, removed) survive a power cut.
void sync_dir(const std::string& dir);
// A temporary name for `target` as the durable writes make them, for code
// that must hand a path to a library writing its own file; `hidden` puts a
// dot before it, for a folder that people keep their own files in.
std::string durable_temp_path(const std::string& target, bool hidden = false);

// Removes a file (a copy pruned by rotation) with the calls of the durable
// writes, so the tests see it; false when it was not there or could not go.
// Until its folder is synced, a power cut may bring the name back.
bool remove_file(const std::string& path);

// Removes the program's leftover temporaries in `dir` (not its subfolders):
// files whose name ends with DURABLE_SUFFIX, or with one of `endings`, and
// begins with one of `prefixes`. Gives how many went; a folder that is
// missing or unreadable counts none.
size_t remove_leftover_temps(const std::string& dir, const std::vector<std::string>& prefixes,
                             const std::vector<std::string>& endings = {});

// The file calls of the durable writes as the power-cut tests see them. A
// hook set here is called before each call is made; a non-zero result is an
// error number the call fails with instead (a full disk, an I/O error). The
// program itself never sets one.
struct FsCall {
  enum Kind { create, write, sync, rename, remove, sync_dir } kind;
  std::string path;        // the file, or the folder of sync_dir
  std::string to;          // rename's new name
  uint64_t offset = 0;     // write's place in the file
  std::string_view bytes;  // write's data, valid during the call only
  FsCall(Kind k, std::string p, std::string t = {}, uint64_t off = 0, std::string_view b = {})
      : kind(k), path(std::move(p)), to(std::move(t)), offset(off), bytes(b) {}
};
using FsCallHook = std::function<int(const FsCall&)>;
void set_fs_call_hook(FsCallHook hook);

}  // namespace zp::platform
