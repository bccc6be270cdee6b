// What the self-update needs of the system: a private download folder, an
// installer file pinned against writing while it is checked and started, the
// elevated start through the shell, and whether this is the installed build.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zp::platform {

// Creates `dir` and its missing parents for downloads. On POSIX the folder
// must be a real folder (no symbolic link), owned by us, and is narrowed to
// mode 0700; anything else raises std::system_error, so no other user can
// place or swap a file in it.
void make_download_dir(const std::string& dir);

// A file opened for reading while nobody may write it: on Windows others may
// only read it while this object lives; on POSIX it is opened without
// following a symbolic link (the folder is ours alone). Raises
// std::system_error when it cannot be opened.
class PinnedFile {
 public:
  explicit PinnedFile(const std::string& path);
  ~PinnedFile();
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;
  // Up to n bytes from the current position; 0 at the end. std::system_error on failure.
  size_t read(char* buf, size_t n);

 private:
  intptr_t h_;
};

// Starts `file` through the shell with the verb "runas" (the system asks the
// user to let it run as administrator), with `params`, in the folder `dir`,
// without waiting. Gives the shell's result: above 32 when started, 5 when
// the user refused; elsewhere than Windows always 2 (no such shell).
int shell_run_as_admin(const std::string& file, const std::string& params, const std::string& dir);

// True when this program runs from its installed executable: on Windows
// under Program Files with the installer's uninstaller beside it; never
// elsewhere.
bool installed_build();

}  // namespace zp::platform
