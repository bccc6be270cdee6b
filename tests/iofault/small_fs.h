// A tmpfs of a few pages mounted for one test, and a filler file that takes
// its last free block: a full disk as a shop's PC meets it. Mounting needs
// root; where it is refused, why() says so and the test skips.
#pragma once
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/testutil.h"

namespace zp::testing {

class SmallFs {
 public:
  explicit SmallFs(size_t bytes = 256 * 1024) {
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", root_.path().c_str(), "tmpfs", 0, opts.c_str()) == 0) mounted_ = true;
    else why_ = std::string("a small file system cannot be mounted here: ") + std::strerror(errno);
  }
  ~SmallFs() {
    if (mounted_) ::umount2(root_.path().c_str(), MNT_DETACH);
  }
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return root_.path(); }
  std::string file(const std::string& name) const { return root_.file(name); }

  // Takes every free block, in whole pages and then byte by byte.
  void fill() {
    const int fd = ::open(file(".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    const std::string page(4096, 'f');
    for (size_t step : {page.size(), size_t{1}})
      while (::write(fd, page.data(), step) == static_cast<ssize_t>(step)) {
      }
    ::close(fd);
  }
  // Fills the file system but for `bytes`.
  void leave(uint64_t bytes) {
    fill();
    const auto size = std::filesystem::file_size(file(".filler"));
    std::filesystem::resize_file(file(".filler"), size > bytes ? size - bytes : 0);
  }
  void free_space() { std::filesystem::remove(file(".filler")); }

 private:
  TempDir root_{"zp-smallfs"};
  bool mounted_ = false;
  std::string why_;
};

// Removed files this process still holds open: each keeps its room on its disk.
inline size_t deleted_open() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string to = std::filesystem::read_symlink(e.path(), ec).string();
    n += !ec && to.ends_with(" (deleted)");
  }
  return n;
}

}  // namespace zp::testing

#define ZP_NEED_SMALL_FS(fs) \
  if (!(fs).mounted()) GTEST_SKIP() << (fs).why()
