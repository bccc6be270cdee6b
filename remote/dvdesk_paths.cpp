#include "remote/dvdesk_paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "platform/folders.h"
#include "platform/files.h"

namespace zp::dvdesk {

namespace fs = std::filesystem;

namespace {

bool _is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

std::string _join(const std::string& a, const std::string& b, PathStyle style) {
  if (a.empty()) return b;
  if (_is_sep(a.back(), style)) return a + b;
  return a + (style == PathStyle::windows ? '\\' : '/') + b;
}

std::string _without(const std::string& s, std::string_view chars) {
  std::string out;
  for (char c : s)
    if (c != '\0' && chars.find(c) == std::string_view::npos) out += c;
  return out;
}

// A name whose stem is a Windows device name gets "_" in front, whatever its
// extension ("con.txt" would open the console there).
std::string _no_device(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  stem = lower_ascii(stem);
  static const char* const DEVICES[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  // Windows also counts the superscript digits one to three as port numbers.
  static const char* const DIGITS[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "¹", "²", "³"};
  bool device = std::find(std::begin(DEVICES), std::end(DEVICES), stem) != std::end(DEVICES);
  if (stem.starts_with("com") || stem.starts_with("lpt"))
    device = device || std::find(std::begin(DIGITS), std::end(DIGITS), stem.substr(3)) != std::end(DIGITS);
  return device ? "_" + name : name;
}

// Windows drops trailing dots and blanks when it makes a file, so "x.exe." is
// x.exe and ". ." is the folder itself: names are taken as Windows will store them.
std::string _trim_end(std::string name, PathStyle style) {
  if (style == PathStyle::windows)
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

// Python's rule: the extension runs from the last dot, unless only dots come before it.
std::pair<std::string, std::string> _split_ext(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

bool _taken(const std::string& path) {
  std::error_code ec;
  // A dangling link counts as taken: writing there would create its target.
  return fs::symlink_status(platform::u8_path(path), ec).type() != fs::file_type::not_found && !ec;
}

void _walk(const fs::path& dir, const fs::path& base, std::vector<TransferItem>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> subdirs;
  for (const fs::directory_entry& e : it) {
    std::error_code dec;
    if (e.is_directory(dec)) {
      if (!e.is_symlink(dec)) subdirs.push_back(e.path());
      continue;
    }
    std::error_code sec;
    const uintmax_t size = fs::file_size(e.path(), sec);
    if (sec) continue;
    out.push_back({platform::path_utf8(e.path()), platform::path_utf8(e.path().lexically_relative(base).make_preferred()), size});
  }
  for (const auto& d : subdirs) _walk(d, base, out);
}

}  // namespace

std::string _desktop() { return platform::desktop_dir(); }

std::string _unique_path(const std::string& folder, const std::string& name, PathStyle style) {
  std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
  if (style == PathStyle::windows && base.size() >= 2 && base[1] == ':' && isalpha(static_cast<unsigned char>(base[0])))
    base.erase(0, 2);
  std::string clean = _trim_end(strip(_without(base, "<>:\"/\\|?*")), style);
  if (clean.empty()) clean = "fayl";
  clean = _no_device(clean);
  const auto [stem, ext] = _split_ext(clean);
  std::string candidate = _join(folder, clean, style);
  for (int i = 1; _taken(candidate); ++i)
    candidate = _join(folder, stem + " (" + std::to_string(i) + ")" + ext, style);
  return candidate;
}

std::string safe_join(const std::string& root, const std::string& rel, PathStyle style) {
  std::vector<std::string> parts;
  for (const std::string& c : split(replace_all(rel, "\\", "/"), '/')) {
    if (c.empty() || c == "." || c == "..") continue;
    // Made only of dots and blanks, a component is the folder itself or its parent on Windows.
    if (style == PathStyle::windows && c.find_first_not_of(". ") == std::string::npos) continue;
    std::string clean = _trim_end(_without(c, "<>:\"|?*"), style);
    parts.push_back(clean.empty() ? "_" : _no_device(clean));
  }
  if (parts.empty()) return _join(root, "fayl", style);
  std::string out = root;
  for (const auto& c : parts) out = _join(out, c, style);
  return out;
}

std::vector<TransferItem> walk_items(const std::vector<std::string>& paths) {
  std::vector<TransferItem> out;
  for (const std::string& given : paths) {
    fs::path p = fs::absolute(platform::u8_path(given)).lexically_normal();
    std::string text = platform::path_utf8(p);
    while (text.size() > 1 && (text.back() == '/' || text.back() == fs::path::preferred_separator)) text.pop_back();
    p = platform::u8_path(text);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      _walk(p, p.parent_path(), out);
    } else if (fs::is_regular_file(p, ec)) {
      out.push_back({text, platform::path_utf8(p.filename()), fs::file_size(p)});
    }
  }
  return out;
}

}  // namespace zp::dvdesk
