// Rongta and Aclas scales through the vendor's 32-bit library PBUSDRV.dll:
// finding the library and its two companion files (loose or in a ZIP), and
// loading PLUs through a generated script run in the 32-bit PowerShell.
#pragma once
#include <chrono>
#include <string>
#include <utility>

#include "core/rec.h"

namespace zp {

// The vendor's three files, or the message that says what is missing.
struct SdkFiles {
  std::string dll, lfzk, cfg;
  std::string message;  // empty when the three paths are set
};

// Looks in `sdk_dir`'s tree (four levels), in the "bin" folder beside it,
// and else in a ZIP archive of the tree, which is unpacked into the
// per-user folder Dorvane/terezi_sdk under `local_base` (LOCALAPPDATA, else
// the temporary folder, when empty).
SdkFiles scale_sdk_files(const std::string& sdk_dir, const std::string& local_base = "");
// Unpacks the three files of the first usable archive (three levels deep);
// the unpack folder, or empty when none qualifies.
std::string _extract_sdk_from_zip(const std::string& sdk_dir, const std::string& local_base = "");

// The script run in the 32-bit PowerShell: loads the library, sends the PLUs
// of plu.txt four at a time and ends itself by force (the library's detach
// code would show an error window).
extern const char* const _PS_SCRIPT;

// What the script printed, turned into (ok, message) for `count` items.
std::pair<bool, std::string> _upload_result(const std::string& out, const std::string& err, size_t count,
                                            const std::string& dll, const std::string& cfg);

// The lines of plu.txt for Rongta items {plu, code, name, price_qepik}.
std::string _plu_lines(const Rec& items);

struct RongtaRun {
  std::string powershell;  // the 32-bit PowerShell when empty
  std::string local_base;  // see scale_sdk_files
  std::chrono::milliseconds limit{180000};
  // The till's database: on its disk the run's files leave the reserve for
  // selling free (and where the disks cannot be told apart).
  std::string db_path;
};

// Loads `items` into the scale at `ip`. Writes upload.ps1 and plu.txt into a
// new folder "dorvane_scale_..." of the temporary folder, removed when the
// run ends.
std::pair<bool, std::string> scale_direct_upload(const Rec& items, const std::string& ip, const std::string& sdk_dir,
                                                 const RongtaRun& run = {});

}  // namespace zp
