// Reading a migration package: the archive, its member index, the manifest
// checks, and the module's text and number readers.
#include <cmath>
#include <memory>
#include <unordered_map>

#include "backoffice/admin_readers.h"
#include "backoffice/zp_transfer.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "import/zp_import_tables.h"
#include "import/zp_import_zip.h"

namespace zp::zp_transfer {

std::string _s(const Rec& v, size_t n) {
  if (!truthy(v)) return "";
  return u8_prefix(squeeze_spaces(py_str(v)), n);
}

std::optional<double> _f(const Rec& v, std::optional<double> dflt) {
  const auto x = read_number(v, {.refuse = false, .drop_blanks = false});
  return x ? x : dflt;
}

namespace {

// The manifest's version as a whole number; what cannot be one raises
// ValueError, an unexpected failure.
int64_t version_of(const Rec& v) {
  if (!truthy(v)) return 0;
  if (v.is_boolean()) return 1;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double x = v.get<double>();
    if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) throw ValueError("cannot convert float " + py_float(x) + " to integer");
    return static_cast<int64_t>(x);
  }
  if (v.is_string())
    if (auto n = parse_int(v.get<std::string>())) return *n;
  throw ValueError("invalid version: " + py_repr(v));
}

class Package {
 public:
  Package(std::string_view raw, uint64_t limit) {
    ImportLimits lim;
    lim.member_bytes = limit;
    lim.archive_bytes = std::min<uint64_t>(5 * limit, PACKAGE_LIMIT);  // the five members at most are read
    try {
      zip_ = std::make_unique<ZipIn>(ZipBytes{raw}, lim);
    } catch (const ZipTooLarge&) {
      throw _err("Paket çox böyükdür");
    } catch (const std::exception&) {
      throw _err("Bu fayl Dorvane köçürmə paketi deyil (ZIP açılmadı)");
    }
    const auto& names = zip_->names();
    for (size_t i = 0; i < names.size(); ++i) {
      const size_t slash = names[i].rfind('/');
      index_[lower(slash == std::string::npos ? names[i] : names[i].substr(slash + 1))] = i;
    }
  }

  // The member's JSON value, or `dflt` when the package has no such member.
  Rec load(const std::string& name, const Rec& dflt) {
    auto it = index_.find(name);
    if (it == index_.end()) return dflt;
    std::string text;
    try {
      text = zip_->read_at(it->second);
    } catch (const ZipTooLarge&) {
      throw _err(name + " çox böyükdür");
    } catch (const std::exception& e) {
      throw _err(name + " oxunmadı: " + e.what());
    }
    std::string_view body = text;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    if (!valid_utf8(body)) throw _err(name + " oxunmadı: mətn UTF-8 deyil");
    try {
      return parse_json(body, MEMBER_JSON_BUDGET);
    } catch (const JsonTooLarge&) {
      throw _err(name + " çox böyükdür");
    } catch (const std::exception& e) {
      throw _err(name + " oxunmadı: " + e.what());
    }
  }

 private:
  std::unique_ptr<ZipIn> zip_;
  std::unordered_map<std::string, size_t> index_;  // last part of the name, lower case
};

}  // namespace

Rec read_package(std::string_view raw, uint64_t member_limit) {
  Package pkg(raw, member_limit);
  Rec manifest = pkg.load("manifest.json", Rec());
  if (!manifest.is_object() || manifest.value("format", Rec()) != Rec(std::string(FORMAT)))
    throw _err("Paketdə manifest.json yoxdur və ya format «dorvane-transfer» deyil");
  const Rec version = manifest.value("version", Rec());
  if (version_of(version) > 1)
    throw _err("Paketin versiyası (" + py_str(version) + ") bu Zelmo + üçün yenidir — proqramı yeniləyin");
  Rec out = Rec::object();
  out["manifest"] = std::move(manifest);
  for (const char* key : {"groups", "products", "suppliers", "customers"}) {
    Rec v = pkg.load(std::string(key) + ".json", Rec::array());
    out[key] = v.is_array() ? std::move(v) : Rec::array();
  }
  return out;
}

}  // namespace zp::zp_transfer
