// The exchange service: settings, status, catalogue import and sales export.
#include "onec/zp_1c.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>

#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/machine_id.h"
#include "store/disk_room.h"
#include "store/sqlite.h"
#include "store/zp_store.h"

namespace zp {

namespace fs = std::filesystem;

const std::map<std::string, ExchangeNames> FILES = {
    {"vexa", {"Upload.sql", "Run.key", "invexp{ts}.xml", "invexp*.xml"}},
    {"zelmoplus", {"zp_upload.sql", "zp_run.key", "zp_sales_{ts}.xml", "zp_sales_*.xml"}},
};

namespace {

constexpr const char* NO_FOLDER = "Mübadilə qovluğu seçilməyib və ya tapılmır";
constexpr const char* NO_UPLOAD = "1C-dən yeni mal faylı yoxdur";
constexpr const char* NO_ARCHIVE = "arxiv qovluğu yaradılmadı";
constexpr const char* WHO = "1C";
constexpr const char* GIVEN_UP = "proqram bağlanır, satışlar növbəti açılışda göndəriləcək";

bool _exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}
bool _is_dir(const std::string& folder) {
  std::error_code ec;
  return !folder.empty() && fs::is_directory(platform::u8_path(folder), ec);
}

// The name pattern with "{ts}" replaced; n > 1 adds "_n" before the extension,
// so the name still matches the mode's glob.
std::string _sales_name(const std::string& pattern, const std::string& ts, int n) {
  std::string name = replace_all(pattern, "{ts}", ts);
  if (n > 1) name.insert(name.rfind('.'), "_" + std::to_string(n));
  return name;
}


double _mtime(const fs::path& p, std::error_code& ec) {
  const auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  using namespace std::chrono;
  return duration<double>(file_clock::to_sys(t).time_since_epoch()).count();
}

// Attempts at a free name within one second before giving up.
constexpr int MAX_SAME_SECOND = 1000;

}  // namespace

OneCSync::OneCSync(DataStore& s, std::function<void()> on_change, OneCClock clock)
    : store(s), on_change_(std::move(on_change)), clock_(std::move(clock)) {
  if (!on_change_) on_change_ = [] {};
  if (!clock_.wall) clock_.wall = wall_seconds;
  if (!clock_.steady) clock_.steady = steady_seconds;
}

OneCSync::~OneCSync() {
  stop();
  _join_end_export();
}

std::string OneCSync::mode() {
  const std::string m = store.meta("onec_mode", "vexa");
  return FILES.count(m) ? m : "vexa";
}

const ExchangeNames& OneCSync::names() { return FILES.at(mode()); }

std::string OneCSync::folder() {
  if (store.meta("onec_enabled", "0") != "1") return "";
  return strip(store.meta("onec_dir", ""));
}

std::string OneCSync::last_error() const {
  std::lock_guard lk(err_mu_);
  return last_error_;
}

void OneCSync::set_last_error(const std::string& text) {
  std::lock_guard lk(err_mu_);
  last_error_ = text;
}

std::string OneCSync::_local(const char* fmt) {
  return local_time_text(static_cast<std::time_t>(std::floor(clock_.wall())), fmt);
}

Rec OneCSync::status() {
  auto answer = [](const char* level, const std::string& text) { return Rec{{"level", level}, {"text", text}}; };
  const std::string dir = folder();
  if (dir.empty())
    return answer("off", store.meta("onec_enabled", "0") != "1" ? "1C: söndürülüb" : "1C: qoşulmayıb");
  if (!_is_dir(dir)) return answer("err", "1C: qovluq tapılmır");

  // Sales files 1C has left for over an hour.
  const ExchangeNames& n = names();
  const size_t star = n.sales_glob.find('*');
  const std::string head = n.sales_glob.substr(0, star), tail = n.sales_glob.substr(star + 1);
  const double now = clock_.wall();
  double oldest = -1;
  std::error_code ec;
  for (fs::directory_iterator it(platform::u8_path(dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_utf8(it->path().filename());
    if (name.size() < head.size() + tail.size() || !starts_with(name, head) || !ends_with(name, tail)) continue;
    std::error_code mec;
    const double m = _mtime(it->path(), mec);
    if (mec) continue;  // taken away by 1C meanwhile
    if (now - m > 3600 && (oldest < 0 || m < oldest)) oldest = m;
  }

  const std::string err = last_error();
  if (!err.empty()) return answer("warn", "1C: " + u8_prefix(err, 40));
  if (oldest >= 0) {
    const auto minutes = static_cast<int64_t>((now - oldest) / 60);
    return answer("warn", "1C: " + std::to_string(std::max<int64_t>(minutes, 60)) + " dəq. satışları götürməyib");
  }
  const std::u32string ok = u8_decode(store.meta("onec_last_ok", ""));
  return answer("ok", "1C: sinxron " + (ok.size() >= 16 ? u8_encode(ok.substr(11, 5)) : std::string()));
}

Outcome OneCSync::import_goods(bool force) {
  const std::string dir = folder();
  if (!_is_dir(dir)) return {false, NO_FOLDER};
  const ExchangeNames& n = names();
  const fs::path upload = platform::u8_path(dir) / platform::u8_path(n.upload), run = platform::u8_path(dir) / platform::u8_path(n.run);
  auto waiting = [&] { return _exists(upload) && (force || _exists(run)); };
  if (!waiting()) return {false, NO_UPLOAD};

  std::string msg;
  bool archived = true;
  {
    MutexLock lk(_lock);
    // An import that waited here may find the upload archived by the other.
    if (!waiting()) return {false, NO_UPLOAD};
    CatalogUpload up;
    int64_t active = 0;
    try {
      up = parse_upload(read_text(platform::path_utf8(upload)));
      std::optional<std::vector<Rec>> customers;
      if (!up.customers.empty()) customers = std::move(up.customers);
      active = store.replace_catalog(up.groups, up.products, customers, false);
    } catch (const std::exception& e) {
      set_last_error("mal faylı oxunmadı");
      return {false, std::string("Mal faylı oxunmadı: ") + e.what()};
    }

    std::set<std::string> units;
    for (const Rec& p : up.products) units.insert(p["unit_code"].get<std::string>());
    msg = "1C-dən " + std::to_string(units.size()) + " mal yeniləndi (kassada cəmi " + std::to_string(active) + ")";
    if (up.bad) msg += ", " + std::to_string(up.bad) + " sətir oxunmadı";

    const fs::path archive = platform::u8_path(dir) / "Arxiv";
    std::error_code ec;
    try {
      platform::make_dirs_durable(platform::path_utf8(archive));
    } catch (const std::system_error& e) {
      ec = e.code();
    }
    if (ec) {
      // The catalogue is loaded: without the trigger the next pass does not
      // load the same upload again (and rewrite every product) every 5 s.
      // The exchange is not in order, so nothing says synced.
      std::error_code rec;
      fs::remove(run, rec);
      set_last_error(NO_ARCHIVE);
      msg += ", lakin " + std::string(NO_ARCHIVE) + " (mal faylı mübadilə qovluğunda qaldı)";
      archived = false;
    } else {
      const std::string stamp = _local("%Y%m%d%H%M%S");
      for (int k = 1; k <= MAX_SAME_SECOND; ++k) {
        const std::string name = stamp + (k > 1 ? "_" + std::to_string(k) : std::string()) + "_" + n.upload;
        const std::error_code mv = platform::rename_noreplace(platform::path_utf8(upload), platform::path_utf8(archive / platform::u8_path(name)));
        if (mv == std::errc::file_exists) continue;
        // Moved, or left in place for a file-system reason. Both folders'
        // names are synced, so a cut cannot lose 1C's file between them.
        if (!mv) {
          try {
            platform::sync_dir(platform::path_utf8(archive));
            platform::sync_dir(dir);
          } catch (const std::system_error&) {
            log_caught("1C: folder sync after archiving " + platform::path_utf8(upload));
          }
        }
        break;
      }
      fs::remove(run, ec);

      const std::string at = _local("%Y-%m-%dT%H:%M:%S");
      store.set_meta("onec_last_import", at);
      store.set_meta("onec_last_ok", at);
      set_last_error("");
    }
  }
  store.log(WHO, msg);
  on_change_();
  return {archived, msg};
}

// Writes the document under a free name of the folder; "" when done, else
// why not, in the till's words. 1C reads this folder: the file
// appears whole under its name, and only once it and its name are on the
// disk does the caller mark the sales as handed over. Other tills may share
// the folder: the name bears this PC's mark after its time, so theirs
// differ; a PC cloned with its disk has the same mark, so the name is still
// taken without replacing, which is exclusive on every disk, and where that
// needs a reservation it is made beside the name, never as an empty file
// that 1C would take. A name taken meanwhile sends this one on to the next.
std::string OneCSync::_write_sales(const std::string& dir, const std::string& doc, std::string& name,
                                   EndExport* end) {
  const std::string ts = _local("%Y%m%d%H%M%S") + "_" + platform::machine_mark();
  const std::string body = replace_all(doc, "\n", "\r\n");
  // The file needs its room, and the till's reserve when it is on its disk;
  // the sales stay for the next try.
  if (auto no = DiskRoom(dir, body.size(), store.path).short_now()) return why_not_written(*no, dir);
  for (int k = 1; k <= MAX_SAME_SECOND; ++k) {
    name = _sales_name(names().sales, ts, k);
    const fs::path path = platform::u8_path(dir) / platform::u8_path(name);
    if (_exists(path)) continue;
    try {
      platform::DurableFile file(platform::path_utf8(path),
                                 {.replace = false, .temp = platform::TempName::marked, .reserve_aside = true});
      file.write(body);
      if (end && !end->go_on(true)) return GIVEN_UP;
      file.commit();
      return "";
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::file_exists) return why_not_written(e, platform::path_utf8(path));
    }
  }
  return "bu saniyə üçün boş fayl adı qalmayıb: " + dir;
}

Outcome OneCSync::export_sales() { return _export(nullptr); }

Outcome OneCSync::_export(EndExport* end) {
  const std::string dir = folder();
  if (!_is_dir(dir)) return {false, NO_FOLDER};
  std::string msg;
  {
    MutexLock lk(_lock);
    if (end && !end->go_on(false)) return {false, "Satış faylı yazılmadı: " + std::string(GIVEN_UP)};
    // A sale deleted between the two reads of unexported() comes as an empty
    // entry: it is neither written nor marked.
    std::vector<Rec> sales;
    for (Rec& s : store.unexported())
      if (s.is_object() && !s.empty()) sales.push_back(std::move(s));
    if (sales.empty()) return {true, "Göndəriləcək satış yoxdur"};

    const std::string doc =
        mode() == "vexa" ? vexa_xml(sales) : zelmoplus_xml(sales, store.meta("shop_name", ""));
    std::string name;
    const std::string err = _write_sales(dir, doc, name, end);
    if (!err.empty()) {
      set_last_error("fayl yazılmadı");
      return {false, "Satış faylı yazılmadı: " + err};
    }

    std::vector<std::string> ids;
    ids.reserve(sales.size());
    for (const Rec& s : sales) ids.push_back(s["id"].is_string() ? s["id"].get<std::string>() : py_str(s["id"]));
    try {
      store.mark_exported(ids);
    } catch (...) {
      // Unmarked sales go into the next file: this one must not stay beside
      // it, nor come back after a power cut.
      const std::string path = platform::path_utf8(platform::u8_path(dir) / platform::u8_path(name));
      if (platform::remove_file(path)) {
        try {
          platform::sync_dir(dir);
        } catch (const std::system_error&) {
          log_caught("1C: folder sync after removing " + path);
        }
      }
      throw;
    }
    const std::string at = _local("%Y-%m-%dT%H:%M:%S");
    store.set_meta("onec_last_export", at);
    store.set_meta("onec_last_ok", at);
    set_last_error("");
    msg = std::to_string(sales.size()) + " çek 1C-yə ötürüldü (" + name + ")";
  }
  store.log(WHO, msg);
  on_change_();
  return {true, msg};
}

}  // namespace zp
