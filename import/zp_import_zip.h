// ZIP archives for the workbook reader and its repair and for migration
// packages: reading members with inflated-size caps, writing a deflated copy.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "import/zp_import_errors.h"
#include "import/zp_import_limits.h"

namespace zp {

// A member over the member or archive cap, by its directory entry or by the
// bytes it inflated to; the message is the workbook's "damaged" one.
struct ZipTooLarge : ImportFileError {
  ZipTooLarge() : ImportFileError(XLSX_DAMAGED_MSG) {}
};

// An archive held in memory; the bytes must outlive the ZipIn.
struct ZipBytes {
  std::string_view bytes;
};

// A ZIP archive open for reading. Counts every byte it inflates against the
// limits; a member or archive over them raises ZipTooLarge.
class ZipIn {
 public:
  ZipIn(const std::string& path, const ImportLimits& limits);
  // Raises ImportReadError with libzip's text when the bytes are no archive.
  ZipIn(ZipBytes src, const ImportLimits& limits);
  ~ZipIn();
  ZipIn(const ZipIn&) = delete;
  ZipIn& operator=(const ZipIn&) = delete;

  // Member names in stored order.
  const std::vector<std::string>& names() const { return names_; }
  bool has(const std::string& name) const { return index_.count(name) != 0; }
  // Whole content of a member by exact name; raises XlsxMissingEntry when absent.
  std::string read(const std::string& name);
  // Whole content of the i-th member in stored order.
  std::string read_at(size_t i);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, size_t> index_;  // the later of two equal names wins
  ImportLimits limits_;
  uint64_t inflated_ = 0;
  void _index();
};

// Writes a new archive at path (replacing any file there), every member deflated.
void zip_write(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& members);

// Removes a file; failures are ignored.
void remove_file_quietly(const std::string& path);

}  // namespace zp
