// Migration packages whose archive is sound: the first byte picks a member of
// a small well-formed package, the rest takes its place, so the fuzzer works
// on the JSON lists and their values rather than on the archive.
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "backoffice/zp_transfer.h"
#include "import/zp_import_zip.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<std::pair<std::string, std::string>> members = {
      {"manifest.json", R"({"format": "dorvane-transfer", "version": 1, "app": "Dorvane", "shop": {"name": "Market"}})"},
      {"groups.json", R"([{"code": "g1", "name": "Süd", "parent": ""}])"},
      {"products.json", R"([{"name": "Çay", "barcodes": ["4760001000011"], "group_code": "g1", "price": 3.5,
                           "cost": "2,25", "stock": 12, "unit": "ədəd", "supplier_code": "s1"}])"},
      {"suppliers.json", R"([{"code": "s1", "name": "Azərçay", "phone": "050", "debt": "10,5"}])"},
      {"customers.json", R"([{"code": "c1", "name": "Əli", "card": "777", "discount": 5, "bonus": 1.5}])"},
  };
  members[data[0] % members.size()].second.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const std::string path = (zp::fuzz::work_dir() / "package.zpk").string();
  zp::zip_write(path, members);
  std::ifstream in(path, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    zp::zp_transfer::read_package(raw);
  } catch (const zp::AdminError&) {
  }
  return 0;
}
