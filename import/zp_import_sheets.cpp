/*
 * Reads a workbook into a list of titled sheets and, for XLSX, mends an archive that lacks a part.
 * read_sheets picks the reader by the file's ending. _read_xlsx opens the book in a loop: a
 * missing part makes _xlsx_repair write a temporary copy that holds it, and the next turn opens
 * that copy instead of the source. The path of the current copy links the turns, and the copy is
 * removed on success and on failure alike.
 */
#include "import/zp_import_sheets.h"

#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "core/text.h"
#include "import/zp_import_errors.h"
#include "import/zp_import_xls.h"
#include "import/zp_import_xlsx.h"
#include "import/zp_import_zip.h"
#include "platform/files.h"
#include "store/disk_room.h"
#include "store/sqlite.h"

namespace zp {

const char* const EMPTY_SHARED_STRINGS_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"0\" "
    "uniqueCount=\"0\"/>";
const char* const EMPTY_STYLES_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>";

namespace {

// Six openings allow five repairs to be tried; a copy made after the sixth failure is removed
// unopened.
const int MAX_OPENINGS = 6;

SheetList _read_xlsx(const std::string& path, const ImportOptions& opt) {
  std::string copy;  // the current repaired copy, if any
  SheetList result;
  try {
    // Declared inside the outer try so that the book is destroyed before either removal of the
    // copy below; some platforms refuse to delete a file that is still open.
    std::unique_ptr<XlsxBook> book;
    for (int attempt = 0; attempt < MAX_OPENINGS; ++attempt) {
      try {
        book = std::make_unique<XlsxBook>(copy.empty() ? path : copy, opt.limits);
        break;
      } catch (const XlsxMissingEntry& e) {
        // From the second repair on, the old copy is both the source and the file to drop, so
        // repairs add up. If the repair throws, copy still names the old file and the outer
        // handler removes it.
        copy = _xlsx_repair(copy.empty() ? path : copy, e.name, copy, opt);
      }
    }
    if (!book) throw ImportFileError(XLSX_DAMAGED_MSG);
    auto titles = book->titles();
    for (size_t i = 0; i < titles.size(); ++i) result.push_back({titles[i], book->read_rows(i)});
  } catch (...) {
    if (!copy.empty()) remove_file_quietly(copy);
    throw;
  }
  if (!copy.empty()) remove_file_quietly(copy);
  return result;
}

}  // namespace

std::string _xlsx_repair(const std::string& src, const std::string& missing,
                         const std::string& reuse, const ImportOptions& opt) {
  std::vector<std::pair<std::string, std::string>> members;
  std::map<std::string, size_t> by_lower;  // the later of two case variants wins
  {
    ZipIn zip(src, opt.limits);
    for (size_t i = 0; i < zip.names().size(); ++i) {
      // Read by index, not by name, so two members with the same name both reach the copy.
      members.emplace_back(zip.names()[i], zip.read_at(i));
      by_lower[lower(zip.names()[i])] = i;
    }
  }
  // "/xl/styles.xml" becomes "xl/styles.xml"; for a name of slashes alone, min turns npos into the
  // length and wanted is empty.
  std::string wanted = missing.substr(std::min(missing.find_first_not_of('/'), missing.size()));
  std::string wanted_lower = lower(wanted);
  std::string content;
  if (auto it = by_lower.find(wanted_lower); it != by_lower.end()) {
    content = members[it->second].second;
  } else if (ends_with(wanted_lower, "sharedstrings.xml")) {
    content = EMPTY_SHARED_STRINGS_XML;
  } else if (ends_with(wanted_lower, "styles.xml")) {
    content = EMPTY_STYLES_XML;
  } else {
    throw ImportFileError("Excel faylında \"" + wanted +
                          "\" hissəsi yoxdur — faylı Excel-də açıb \"Farklı saxla → .xlsx\" edin");
  }
  members.emplace_back(wanted, std::move(content));
  // A scratch copy for this read alone: nothing opens it after a restart.
  // It needs its room (its members, before they are compressed), and the
  // till's reserve on its disk.
  uint64_t size = 0;
  for (const auto& m : members) size += m.first.size() + m.second.size();
  std::string out = platform::make_temp_file("dv_xlsx_", ".xlsx", opt.temp_dir);
  const std::string folder = platform::path_utf8(platform::u8_path(out).parent_path());
  try {
    DiskRoom(folder, size, opt.db_path).check();
    zip_write(out, members);
  } catch (const std::system_error& e) {
    remove_file_quietly(out);
    throw ImportReadError("düzəldilmiş surəti yazılmadı: " + why_not_written(e, folder));
  } catch (const NoRoomError& e) {
    remove_file_quietly(out);
    throw ImportReadError("düzəldilmiş surəti yazılmadı: " + why_not_written(e, folder));
  } catch (...) {
    remove_file_quietly(out);
    throw;
  }
  // The earlier copy goes last, because it may be src itself; after a failure above it is left for
  // the caller to remove.
  if (!reuse.empty() && reuse != out) remove_file_quietly(reuse);
  return out;
}

SheetList read_sheets(const std::string& path, const ImportOptions& opt) {
  if (ends_with(lower(path), ".xls")) return read_xls_isolated(path, opt);
  return _read_xlsx(path, opt);
}

}  // namespace zp
