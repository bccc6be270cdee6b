#include "maintenance/zp_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>

#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "maintenance/service_config.h"
#include "maintenance/zp_backup.h"
#include "platform/files.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace fs = std::filesystem;

namespace zp {

namespace zp_service {

namespace {

std::string secret_bytes() {
  const std::string hex = ZP_SERVICE_SECRET;
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const std::string& secret() {
  static const std::string s = secret_bytes();
  return s;
}

bool ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string service_code(const std::string& machine) {
  std::u32string kept;
  for (char32_t c : u8_decode(upper(machine))) {
    // Letters of other scripts count as letters: they are the ones with a case.
    const bool letter = ascii_alnum(c) || digit_value(c) >= 0 || (c > 0x7f && lower(u8_encode(c)) != u8_encode(c));
    if (letter) kept.push_back(c);
  }
  const std::string msg = std::string(ZP_SERVICE_LABEL) + u8_encode(kept);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret().data(), static_cast<int>(secret().size()),
       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), mac, &len);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | mac[i];
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08llu", static_cast<unsigned long long>(v % 100000000ULL));
  return std::string(buf, 4) + "-" + std::string(buf + 4, 4);
}

const std::vector<DocKind> DOCS = {
    {"sales",
     "Satışlar, qaytarmalar və növbələr",
     "SELECT COUNT(*) FROM sales",
     {"DELETE FROM sale_items", "DELETE FROM sales", "DELETE FROM shifts",
      "DELETE FROM cust_debt WHERE sale_id IS NOT NULL"}},
    {"receipt",
     "Mal qəbulu sənədləri",
     "SELECT COUNT(*) FROM docs WHERE kind=?",
     {"DELETE FROM doc_items WHERE doc_id IN (SELECT id FROM docs WHERE kind=?)", "DELETE FROM docs WHERE kind=?"}},
    {"count",
     "Sayım sənədləri",
     "SELECT COUNT(*) FROM docs WHERE kind=?",
     {"DELETE FROM doc_items WHERE doc_id IN (SELECT id FROM docs WHERE kind=?)", "DELETE FROM docs WHERE kind=?"}},
    {"writeoff",
     "Silinmə sənədləri",
     "SELECT COUNT(*) FROM docs WHERE kind=?",
     {"DELETE FROM doc_items WHERE doc_id IN (SELECT id FROM docs WHERE kind=?)", "DELETE FROM docs WHERE kind=?"}},
    {"stock_log", "Qalıq hərəkətləri (malın tarixçəsi)", "SELECT COUNT(*) FROM stock_log", {"DELETE FROM stock_log"}},
    {"debts", "Müştəri borcları (nisyə)", "SELECT COUNT(*) FROM cust_debt", {"DELETE FROM cust_debt"}},
    {"bonus", "Bonus balansları", "SELECT COUNT(*) FROM bonus WHERE balance<>0", {"DELETE FROM bonus"}},
    {"customers",
     "Müştərilər (bonus və borcları ilə)",
     "SELECT COUNT(*) FROM customers",
     {"DELETE FROM customers", "DELETE FROM bonus", "DELETE FROM cust_debt"}},
    {"suppliers",
     "Təchizatçılar",
     "SELECT COUNT(*) FROM suppliers",
     {"UPDATE docs SET supplier_id=NULL", "DELETE FROM suppliers"}},
    {"held", "Gözləmədəki səbətlər", "SELECT COUNT(*) FROM held", {"DELETE FROM held"}},
    {"log", "Hərəkət jurnalı", "SELECT COUNT(*) FROM log", {"DELETE FROM log"}},
};

}  // namespace zp_service

using namespace zp_service;

namespace {

Params key_params(const std::string& sql, const std::string& key) {
  return sql.find('?') == std::string::npos ? Params{} : Params{key};
}

const DocKind* doc_kind(const Rec& key) {
  if (!key.is_string()) return nullptr;
  for (const DocKind& d : DOCS)
    if (d.key == key.get_ref<const std::string&>()) return &d;
  return nullptr;
}

int64_t count(Conn& c, const std::string& sql, const Params& p = {}) {
  const Rec v = c.scalar(sql, p);
  return v.is_number_integer() ? v.get<int64_t>() : 0;
}

// Goods without a group: none, empty, or a code no group has.
constexpr const char* NO_GROUP =
    "(group_code IS NULL OR group_code='' OR NOT EXISTS (SELECT 1 FROM groups g WHERE g.code=products.group_code))";

constexpr size_t MAX_CODES = 20000;

}  // namespace

Service::Service(DataStore& s, MachineFn m, Clock clock)
    : store(s), machine(std::move(m)), clock_(clock ? std::move(clock) : Clock(steady_seconds)) {}

int Service::fails() const {
  std::lock_guard lk(mu_);
  return fails_;
}

double Service::locked_until() const {
  std::lock_guard lk(mu_);
  return locked_until_;
}

bool Service::check(const Rec& code) {
  std::string typed;
  for (char ch : code.is_null() ? std::string() : code.is_string() ? code.get<std::string>() : py_str(code))
    if (ch >= '0' && ch <= '9') typed.push_back(ch);
  std::string want = service_code(machine());
  want.erase(4, 1);
  bool right = false;
  {
    // The count and the lock change together, whatever the number of callers.
    std::lock_guard lk(mu_);
    const double now = clock_();
    if (now < locked_until_)
      throw ServiceError("Çox səhv cəhd — " + std::to_string(static_cast<int64_t>(std::floor(locked_until_ - now)) + 1) +
                         " saniyə gözləyin");
    right = typed.size() == want.size() && CRYPTO_memcmp(typed.data(), want.data(), want.size()) == 0;
    if (right) {
      fails_ = 0;
    } else if (++fails_ >= 5) {
      fails_ = 0;
      locked_until_ = now + 60;
    }
  }
  if (right) {
    store.log("Servis", "Servis girişi");
    return true;
  }
  store.log("Servis", "Səhv servis kodu");
  throw ServiceError("Servis kodu səhvdir");
}

Rec Service::info() {
  Rec docs = Rec::array(), groups = Rec::array();
  int64_t no_group = 0, products = 0, with_stock = 0;
  {
    Conn c = store.db();
    for (const DocKind& d : DOCS)
      docs.push_back(Rec{{"key", d.key}, {"title", d.title}, {"n", count(c, d.count_sql, key_params(d.count_sql, d.key))}});
    for (const Rec& g : c.query("SELECT g.code AS code, g.name AS name, COUNT(p.unit_code) AS n FROM groups g "
                                "LEFT JOIN products p ON p.group_code=g.code GROUP BY g.code ORDER BY g.name"))
      groups.push_back(g);
    no_group = count(c, std::string("SELECT COUNT(*) FROM products WHERE ") + NO_GROUP);
    products = count(c, "SELECT COUNT(*) FROM products");
    with_stock = count(c, "SELECT COUNT(*) FROM products WHERE stock<>0");
  }
  const bool onec = !strip(store.meta("onec_dir", "")).empty() && store.meta("onec_enabled", "0") == "1";
  return Rec{{"machine", machine()}, {"docs", docs},           {"groups", groups}, {"no_group", no_group},
             {"products", products}, {"with_stock", with_stock}, {"onec", onec}};
}

std::vector<Rec> Service::find(const Rec& q) {
  const std::string t = strip(q.is_null() ? std::string() : q.is_string() ? q.get<std::string>() : py_str(q));
  if (t.empty()) return {};
  Conn c = store.db();
  return c.query(
      "SELECT p.unit_code AS unit_code, p.name AS name, p.barcode AS barcode, p.price AS price, p.stock AS stock, "
      "g.name AS group_name FROM products p LEFT JOIN groups g ON g.code=p.group_code "
      "WHERE p.fold LIKE ? OR p.barcode=? OR p.unit_code IN (SELECT unit_code FROM barcodes WHERE barcode=?) "
      "ORDER BY p.name LIMIT 200",
      {"%" + fold(std::string_view(t)) + "%", t, t});
}

std::string Service::backup() {
  // The database lock is held through the name and the copy, so no writer
  // of this program changes the file under it (the lock is re-entrant), and
  // the free name chosen stays free for the copy.
  const DataStore::WriterOutsideTx lk(store);
  const fs::path db = fs::absolute(fs::path(store.path));
  const fs::path dir = db.parent_path() / "backups";
  platform::make_private_dirs(dir.string());
  const std::string file = db.filename().string();
  auto name = [&](int n) {
    return "servis_" + local_time_text(std::time(nullptr), "%Y%m%d_%H%M%S") + "_" +
           (n ? std::to_string(n) + "_" : std::string()) + file;
  };
  fs::path dst = dir / name(0);
  for (int n = 2; fs::exists(dst); ++n) dst = dir / name(n);
  zp_backup::copy_database(store, dst.string());
  return dst.string();
}

Rec Service::delete_docs(const Rec& keys, const std::string& user) {
  std::vector<const DocKind*> kinds;
  if (keys.is_array())
    for (const Rec& k : keys)
      if (const DocKind* d = doc_kind(k)) kinds.push_back(d);
  if (kinds.empty()) throw ServiceError("Nə silinəcəyi seçilməyib");
  Rec deleted = Rec::array();
  std::string path;
  {
    const DataStore::WriterOutsideTx lk(store);
    path = backup();
    store.write([&](Conn& c) {
      for (const DocKind* d : kinds) {
        for (const std::string& sql : d->delete_sql) c.execute(sql, key_params(sql, d->key));
        deleted.push_back(d->title);
      }
    });
  }
  std::string joined;
  for (const Rec& t : deleted) joined += (joined.empty() ? "" : ", ") + t.get<std::string>();
  store.log(user, "Servis: silindi — " + joined);
  return Rec{{"deleted", deleted}, {"backup", path}};
}

Rec Service::delete_products(const Rec& scope_in, const std::string& group, const Rec& codes, const std::string& user) {
  const std::string scope = scope_in.is_string() ? scope_in.get<std::string>() : std::string();
  std::string where;
  Params params;
  if (scope == "all") {
    where = "1=1";
  } else if (scope == "group") {
    where = group == "-" ? NO_GROUP : "group_code=?";
    if (group != "-") params.push_back(group);
  } else if (scope == "stock") {
    where = "stock<>0";
  } else if (scope == "list" || scope == "stock_list") {
    if (codes.is_array())
      for (const Rec& v : codes) {
        if (params.size() >= MAX_CODES) break;
        if (truthy(v)) params.push_back(v.is_string() ? v : Rec(py_str(v)));
      }
    if (params.empty()) throw ServiceError("Mal seçilməyib");
    where = "unit_code IN (?";
    for (size_t i = 1; i < params.size(); ++i) where += ",?";
    where += ")";
  } else {
    throw ServiceError("Naməlum əməliyyat");
  }
  std::vector<Params> chosen;
  {
    Conn c = store.db();
    c.each("SELECT unit_code FROM products WHERE " + where, params,
           [&](const Rec& row) { chosen.push_back({col(row, 0)}); });
  }
  if (chosen.empty()) throw ServiceError("Silinəcək mal yoxdur");
  const int64_t n = static_cast<int64_t>(chosen.size());
  const bool stock_only = scope == "stock" || scope == "stock_list";
  std::string path;
  {
    const DataStore::WriterOutsideTx lk(store);
    path = backup();
    store.write([&](Conn& c) {
      c.execute("CREATE TEMP TABLE IF NOT EXISTS _del (u TEXT PRIMARY KEY)");
      c.execute("DELETE FROM _del");
      c.execute_many("INSERT OR IGNORE INTO _del (u) VALUES (?)", chosen);
      if (stock_only) {
        c.execute("UPDATE products SET stock=0 WHERE unit_code IN (SELECT u FROM _del)");
      } else {
        for (const char* t : {"barcodes", "stock_log", "doc_items", "products"})
          c.execute(std::string("DELETE FROM ") + t + " WHERE unit_code IN (SELECT u FROM _del)");
        if (scope == "all") {
          c.execute("DELETE FROM groups");
          c.execute("DELETE FROM meta WHERE key IN ('next_pcode','next_gcode')");
        }
      }
    });
  }
  const std::string msg = std::to_string(n) + (stock_only ? " malın qalığı sıfırlandı" : " mal silindi");
  if (!stock_only) {
    std::string raw = store.meta("quick_list", "");
    if (raw.empty()) raw = "[]";
    Rec list;
    try {
      list = parse_json(raw);
    } catch (const std::exception&) {
      list = nullptr;  // an unreadable list stays as it is
    }
    if (list.is_array()) {
      std::set<std::string> gone;
      for (const Params& p : chosen)
        if (p[0].is_string()) gone.insert(p[0].get<std::string>());
      Rec kept = Rec::array();
      for (const Rec& v : list)
        if (!(v.is_string() && gone.count(v.get<std::string>()))) kept.push_back(v);
      JsonStyle style;
      style.ensure_ascii = true;
      store.set_meta("quick_list", to_json(kept, style));
    }
  }
  store.log(user, "Servis: " + msg);
  return Rec{{"msg", msg}, {"n", n}, {"backup", path}};
}

Rec Service::delete_all(const std::string& user) {
  std::string path;
  {
    const DataStore::WriterOutsideTx lk(store);
    path = backup();
    store.write([&](Conn& c) {
      for (const char* t : {"sale_items", "sales", "shifts", "held", "doc_items", "docs", "stock_log", "cust_debt",
                            "bonus", "customers", "suppliers", "barcodes", "products", "groups", "log"})
        c.execute(std::string("DELETE FROM ") + t);
      c.execute("DELETE FROM meta WHERE key IN ('next_pcode','next_gcode','next_ccode','quick_list','kassir_quick')");
    });
  }
  store.log(user, "Servis: bütün məlumatlar silindi (sıfırdan başla)");
  return Rec{{"msg", "Bütün sənədlər, mallar və müştərilər silindi"}, {"backup", path}};
}

}  // namespace zp
