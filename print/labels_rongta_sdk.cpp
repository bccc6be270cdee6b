// Finding the Rongta vendor's library and its companions, loose or zipped.
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "core/text.h"
#include "import/zp_import_zip.h"
#include "platform/folders.h"
#include "print/labels_rongta.h"

namespace fs = std::filesystem;

namespace zp {

namespace {

const char SEP = static_cast<char>(fs::path::preferred_separator);
// KEYS, NAMES and Found share one index: 0 the library, 1 LFZK.DAT, 2 SYSTEM.CFG. KEYS are in
// lower case because file names are lowered before the comparison; NAMES are the names the
// unpacked files are written under.
const char* KEYS[] = {"pbusdrv.dll", "lfzk.dat", "system.cfg"};
const char* NAMES[] = {"PBUSDRV.dll", "LFZK.DAT", "SYSTEM.CFG"};

using Found = std::vector<std::string>[3];

// `low` must already be in lower case, as the parts searched for are.
bool _has(const std::string& low, const std::string& part) { return low.find(part) != std::string::npos; }

// Top-down: a folder's files, then each subfolder; folders at `max_depth` are
// looked into but not entered.
void _walk(const fs::path& dir, int depth, int max_depth, const std::function<void(const fs::path&, const std::string&)>& file) {
  std::error_code ec;
  // Subfolders wait here until the folder's own files are reported. This order matters: it decides
  // which archive is tried first and which candidate wins a tie in _best.
  std::vector<fs::path> subs;
  // A folder that cannot be read sets `ec` and ends its own loop, and the walk goes on elsewhere.
  // The separate `e2` keeps one entry with an unknown type from stopping the listing; such an
  // entry is passed on as a file.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2)) subs.push_back(it->path());
    else file(dir, it->path().filename().string());
  }
  if (depth >= max_depth) return;
  for (const auto& s : subs) _walk(s, depth + 1, max_depth, file);
}

using Rank = std::tuple<int, int, size_t>;
// Lower ranks win: a path through a "bin" folder first, then one with a folder or file starting
// with "other", then the shortest. C:\sdk\bin\SYSTEM.CFG ranks (0, 1, 21) and beats
// C:\sdk\SYSTEM.CFG at (1, 1, 17), although it is longer.
Rank _rank(const std::string& path) {
  const std::string low = lower(path);
  return {_has(low, std::string(1, SEP) + "bin" + SEP) ? 0 : 1, _has(low, std::string(1, SEP) + "other") ? 0 : 1,
          u8_len(low)};
}

std::string _parent(const std::string& p) { return fs::path(p).parent_path().string(); }

// The first candidate with the lowest key.
template <class Key>
std::string _best(const std::vector<std::string>& c, Key key) {
  std::string best;
  // Needed because the zero-filled `bk` would otherwise beat real keys. The strict comparison
  // keeps the earlier of two equal candidates, and an empty list gives an empty path.
  bool have = false;
  decltype(key(std::string())) bk{};
  for (const auto& p : c) {
    auto k = key(p);
    if (!have || k < bk) {
      best = p;
      bk = k;
      have = true;
    }
  }
  return best;
}

std::string _unpack_dir(const std::string& local_base) {
  std::string base = local_base.empty() ? platform::env_text("LOCALAPPDATA") : local_base;
  if (base.empty()) base = fs::temp_directory_path().string();
  return (fs::path(base) / "Dorvane" / "terezi_sdk").string();
}

// One unpack at a time: every upload shares the per-user folder.
std::mutex g_unpack;

// Collects candidates from both roots, falls back to an archive when no library turned up, then
// picks one file of each kind. The result holds either three paths or a message.
SdkFiles _search(const std::string& sdk_dir, const std::string& local_base, bool may_unpack) {
  SdkFiles r;
  std::error_code ec;
  if (sdk_dir.empty() || !fs::is_directory(sdk_dir, ec)) {
    r.message = "Tərəzi SDK qovluğu tapılmadı: " + (sdk_dir.empty() ? std::string("(seçilməyib)") : sdk_dir);
    return r;
  }
  Found found;
  // When `sdk_dir` is itself that "bin" folder, its files are listed twice; _best copes, as equal
  // ranks keep the first.
  const std::string roots[] = {sdk_dir, (fs::path(sdk_dir).parent_path() / "bin").string()};
  for (const auto& root : roots) {
    if (!fs::is_directory(root, ec)) continue;
    _walk(root, 0, 4, [&](const fs::path& dir, const std::string& name) {
      const std::string low = lower(name);
      for (int k = 0; k < 3; ++k)
        if (low == KEYS[k]) found[k].push_back((dir / name).string());
    });
  }
  // The library alone decides whether archives are opened. A loose library without a companion
  // ends in the message about missing files further down.
  if (found[0].empty()) {
    std::string unpacked;
    if (may_unpack) unpacked = _extract_sdk_from_zip(sdk_dir, local_base);
    if (unpacked.empty()) {
      r.message = "SDK qovluğunda PBUSDRV.dll tapılmadı:\n" + sdk_dir +
                  "\nDorvane ilə gələn terezi_sdk qovluğunu seçin (içində PBUSDRV.dll, LFZK.DAT, SYSTEM.CFG).";
      return r;
    }
    // Companions kept in a "bin" folder win over the archive's.
    for (int k : {2, 1}) {
      for (const auto& p : found[k]) {
        // The first "bin" copy found is the one tried. If copying it fails, the archive's file
        // stays in place, as the loop stops either way.
        if (!_has(lower(p), std::string(1, SEP) + "bin" + SEP)) continue;
        std::error_code e;
        const fs::path to = fs::path(unpacked) / NAMES[k];
        if (fs::copy_file(p, to, fs::copy_options::overwrite_existing, e)) fs::last_write_time(to, fs::last_write_time(p, e), e);
        break;
      }
    }
    // Searching the unpacked folder reuses the ranking below. Passing false stops the recursion
    // after this one step.
    return _search(unpacked, local_base, false);
  }
  // SYSTEM.CFG is chosen first because its folder steers the other two choices: a library or
  // LFZK.DAT beside it beats a better ranked one elsewhere, so the three files come from one set
  // where possible. Without a SYSTEM.CFG, `ref` is empty and _rank decides.
  r.cfg = _best(found[2], _rank);
  const std::string ref = r.cfg.empty() ? "" : _parent(r.cfg);
  auto folder_first = [&](const std::string& p) { return std::make_pair(_parent(p) == ref ? 0 : 1, _rank(p)); };
  r.dll = _best(found[0], folder_first);
  r.lfzk = _best(found[1], folder_first);
  std::vector<std::string> missing;
  if (r.lfzk.empty()) missing.push_back("LFZK.DAT");
  if (r.cfg.empty()) missing.push_back("SYSTEM.CFG");
  if (!missing.empty()) {
    r.message = "SDK qovluğunda tapılmadı: " + missing[0] + (missing.size() > 1 ? ", " + missing[1] : "") + "\n" + sdk_dir;
    // Clears the paths that were found, so a caller cannot take an incomplete set for a usable
    // one.
    r.dll = r.lfzk = r.cfg = "";
  }
  return r;
}

}  // namespace

SdkFiles scale_sdk_files(const std::string& sdk_dir, const std::string& local_base) {
  return _search(sdk_dir, local_base, true);
}

std::string _extract_sdk_from_zip(const std::string& sdk_dir, const std::string& local_base) {
  std::vector<std::string> zips;
  _walk(fs::path(sdk_dir), 0, 3, [&](const fs::path& dir, const std::string& name) {
    if (ends_with(lower(name), ".zip")) zips.push_back((dir / name).string());
  });
  std::lock_guard lk(g_unpack);
  for (const auto& zip : zips) {
    try {
      ZipIn z(zip, ImportLimits{});
      const auto& names = z.names();
      std::optional<size_t> lib;
      std::pair<int, size_t> lib_key{};
      for (size_t i = 0; i < names.size(); ++i) {
        const std::string low = lower(names[i]);
        if (!ends_with(low, "pbusdrv.dll")) continue;
        // Archive names are matched with forward slashes here, not with SEP. Members under
        // "/other/" come first, then the shortest name.
        std::pair<int, size_t> k{_has(low, "/other/") ? 0 : 1, names[i].size()};
        if (!lib || k < lib_key) {
          lib = i;
          lib_key = k;
        }
      }
      if (!lib) continue;
      const std::string& ln = names[*lib];
      // Accepts both slashes, as some archives store backslashes. "sdk/other/PBUSDRV.dll" gives
      // the folder "sdk/other"; a library at the top level gives an empty folder, which every name
      // starts with, so length alone decides in `pick`.
      const size_t cut = ln.find_last_of("/\\");
      const std::string folder = cut == std::string::npos ? "" : ln.substr(0, cut);
      auto pick = [&](const std::string& key) -> std::optional<size_t> {
        std::optional<size_t> best;
        std::pair<int, size_t> bk{};
        for (size_t i = 0; i < names.size(); ++i) {
          if (!ends_with(lower(names[i]), key)) continue;
          std::pair<int, size_t> k{starts_with(names[i], folder) ? 0 : 1, names[i].size()};
          if (!best || k < bk) {
            best = i;
            bk = k;
          }
        }
        return best;
      };
      const auto lfzk = pick("lfzk.dat"), cfg = pick("system.cfg");
      // Checked before anything is written, so an archive without a companion leaves an earlier
      // unpack untouched.
      if (!lfzk || !cfg) continue;
      const std::string out = _unpack_dir(local_base);
      fs::create_directories(out);
      const size_t members[] = {*lib, *lfzk, *cfg};
      // Copies of the archive's members, unpacked again before every use: no sync needed.
      for (int k = 0; k < 3; ++k) {
        const std::string bytes = z.read_at(members[k]);
        std::ofstream f(fs::path(out) / NAMES[k], std::ios::binary | std::ios::trunc);
        f << bytes;
        f.close();
        // Closing flushes the stream, so a full disk shows up here too. The exception moves on to
        // the next archive, which overwrites what was written.
        if (!f) throw std::runtime_error("write");
      }
      return out;
    } catch (const std::exception&) {
      continue;  // a damaged or unreadable archive: the next one
    }
  }
  return "";
}

}  // namespace zp
