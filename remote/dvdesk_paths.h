// Where files received in remote help land, and which files a transfer
// carries. Names from the peer are cleaned so that nothing they hold can
// lead outside the chosen folder or open a Windows device. Paths are UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zp::dvdesk {

// The received-files folder inside the Desktop folder.
inline constexpr const char* FILE_DIR_NAME = "Dorvane Kömək faylları";

// Path rules: Windows splits at both slashes, knows drive prefixes and joins
// with a backslash.
enum class PathStyle { posix, windows };
#ifdef _WIN32
inline constexpr PathStyle HOST_STYLE = PathStyle::windows;
#else
inline constexpr PathStyle HOST_STYLE = PathStyle::posix;
#endif

// The home folder's "Desktop", or the home folder when it has none.
std::string _desktop();

// A free path in `folder` for a received file name: its last component,
// cleaned (on Windows also of trailing dots and blanks), numbered " (1)",
// " (2)", ... before the extension while taken.
std::string _unique_path(const std::string& folder, const std::string& name, PathStyle style = HOST_STYLE);

// `rel` placed under `root`, component by component; ".." and empty parts
// (on Windows any made only of dots and blanks) are dropped, so the result
// always lies inside `root`.
std::string safe_join(const std::string& root, const std::string& rel, PathStyle style = HOST_STYLE);

struct TransferItem {
  std::string full;  // absolute path here
  std::string rel;   // where the receiver stores it, starting at the chosen file or folder
  uintmax_t size = 0;
  bool operator==(const TransferItem&) const = default;
};

// The files under the given files and folders, folders walked top-down
// without following links to folders. Missing paths and unreadable entries
// inside folders are skipped; a given file whose size cannot be read raises
// std::filesystem::filesystem_error.
std::vector<TransferItem> walk_items(const std::vector<std::string>& paths);

}  // namespace zp::dvdesk
