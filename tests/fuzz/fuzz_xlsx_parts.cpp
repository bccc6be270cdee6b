// XLSX workbooks whose archive is sound: the first byte picks a part of a
// small well-formed workbook, the rest takes its place, so the fuzzer works
// on the XML the sheet reader parses rather than on the archive around it.
#include <string>
#include <utility>
#include <vector>

#include "import/zp_import_sheets.h"
#include "import/zp_import_zip.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

Members& book() {
  static Members members = [] {
    Members out;
    zp::ZipIn zip(std::string(ZP_FIXTURES) + "/import/handmade.xlsx", zp::ImportLimits{});
    for (size_t i = 0; i < zip.names().size(); ++i) out.emplace_back(zip.names()[i], zip.read_at(i));
    return out;
  }();
  return members;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Members members = book();
  members[data[0] % members.size()].second.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const std::string path = (zp::fuzz::work_dir() / "book.xlsx").string();
  zp::zip_write(path, members);
  try {
    zp::read_sheets(path);
  } catch (const zp::ZpError&) {
  }
  return 0;
}
