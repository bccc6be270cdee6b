// The update run: start, the worker that downloads, copies the database and
// starts the installer, cancel, and the note read at the next start.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "online/zp_update.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/installer.h"
#include "store/zp_store.h"

namespace zp {

using namespace zp_update;
namespace fs = std::filesystem;

namespace {

std::string _text(const Rec& v) { return v.is_string() ? v.get<std::string>() : py_str(v); }

int64_t _size(const Rec& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return to_int(v);  // refuses floats 64 bits do not hold
  if (const auto n = v.is_string() ? parse_int(v.get_ref<const std::string&>()) : std::nullopt) return *n;
  throw ValueError("invalid literal for int() with base 10: " + py_repr(v));
}

double _epoch_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string Updater::_dir() const { return cfg_.dl_dir.empty() ? _dl_dir() : cfg_.dl_dir; }

void Updater::_set_state(Rec st) {
  std::lock_guard lk(st_mu_);
  st_ = std::move(st);
}

void Updater::_merge_state(const Rec& part) {
  std::lock_guard lk(st_mu_);
  for (const auto& [k, v] : part.items()) st_[k] = v;
}

Rec Updater::start() {
  std::lock_guard lk(_lock);
  const Rec stage = run_state().value("stage", Rec());
  if (stage == "dl" || stage == "install") return Rec{{"started", true}};
  const Rec t = target();
  if (t.is_null()) throw UpdateError("Yeni versiya yoxdur");
  if (!truthy(t["release_id"])) {
    const std::string url = truthy(t["url"]) ? _text(t["url"]) : cfg_.site.host();
    throw UpdateError("Bu versiya proqramın içindən gəlmir — saytdan yükləyin: " + url);
  }
  if (!cfg_.can_install()) throw UpdateError("Avtomatik yeniləmə yalnız quraşdırılmış proqramda (Windows) işləyir");
  const std::string to = _text(t["version"]);
  Rec info = request_download(cfg_.site, t["release_id"], to, cfg_.machine(), version, cfg_.public_key, 20);
  _cancel = false;
  const int64_t size = _size(info["size"]);
  if (worker_.joinable()) worker_.join();  // the run before ended in "error"
  _set_state(Rec{{"stage", "dl"}, {"got", 0}, {"size", size}, {"version", t["version"]}});
  worker_ = std::thread([this, info = std::move(info), to] { _work(info, to); });
  return Rec{{"started", true}};
}

Rec Updater::cancel() {
  _cancel = true;
  return Rec{{"ok", true}};
}

void Updater::_work(Rec info, std::string to) {
  try {
    DownloadOptions o;
    o.progress = [this](int64_t got, int64_t) { _merge_state(Rec{{"got", got}}); };
    o.cancel = [this] { return _cancel.load() || stopping_.load(); };
    o.timeout = cfg_.download_timeout;
    o.dir = _dir();
    o.ca_file = cfg_.site.ca_file;
    o.db_path = store.path;
    o.sleep = cfg_.sleep ? cfg_.sleep : [this](double s) { _nap(std::chrono::milliseconds(static_cast<int64_t>(s * 1000))); };
    const std::string path = download(info, to, o);
    _merge_state(Rec{{"stage", "install"}, {"got", run_state().value("size", Rec(0))}});
    if (backup_) {
      // No install without a copy to go back to; the installer stays in the
      // download folder and the next run takes it from there.
      try {
        backup_("yenilemeden_evvel");
      } catch (const std::exception& e) {
        throw UpdateError(std::string("Baza nüsxəsi alınmadı: ") + e.what() +
                          " — yeniləmə quraşdırılmadı, yüklənmiş fayl saxlanılıb");
      }
    }
    store.log("Yeniləmə", "Proqram yenilənir: " + version + " → " + to);
    try {
      JsonStyle style;
      style.ensure_ascii = true;
      platform::write_file_durable(platform::path_utf8(platform::u8_path(o.dir) / PENDING),
                                   to_json(Rec{{"version", to}, {"old", version}, {"at", _epoch_now()}}, style));
    } catch (const std::system_error&) {
      // Without the note the next start reports nothing; the update goes on.
    }
    // The installer closes this program: work under way finishes first.
    if (cfg_.work) cfg_.work->shut(cfg_.settle, [this] { return stopping_.load(); });
    {
      // Checked again on a handle that keeps the file from being written
      // until the installer has been started from it.
      platform::PinnedFile pinned(path);
      if (file_sha256(pinned) != lower_ascii(_text(info["sha256"])))
        throw UpdateError("⛔ Faylın yoxlama kodu (SHA-256) uyğun deyil — yeniləmə dayandırıldı");
      cfg_.launcher(path);
    }
    _merge_state(Rec{{"stage", "done"}});
    exit_timer_ = std::thread([this] {
      _nap(cfg_.exit_delay);
      if (!stopping_) cfg_.exit(0);
      if (cfg_.work) cfg_.work->open();  // the process goes on (shut down, or a test's exit)
    });
  } catch (const std::exception& e) {
    if (cfg_.work) cfg_.work->open();
    _set_state(Rec{{"stage", "error"}, {"message", u8_prefix(e.what(), 400)}});
    try {
      store.log("Yeniləmə alınmadı", to + ": " + u8_prefix(e.what(), 150));
    } catch (const std::exception&) {
      log_caught("update: action log");
    }
  }
}

size_t Updater::release_kept_parts() const {
  return zp_update::release_kept_parts(cfg_.dl_dir.empty() ? _dl_dir_path() : cfg_.dl_dir, store.path);
}

Rec Updater::take_pending() {
  // No folder, no note: the start makes nothing here.
  std::string dir = cfg_.dl_dir;
  try {
    if (dir.empty()) dir = _dl_dir_path();
    std::error_code ec;
    if (!fs::is_directory(platform::u8_path(dir), ec)) return nullptr;
    platform::make_download_dir(dir);  // ours alone, or no note is read
  } catch (const std::exception&) {
    return nullptr;
  }
  const fs::path p = platform::u8_path(dir) / PENDING;
  const auto text = platform::read_file(std::string(dir) + "/" + PENDING);
  if (!text) return nullptr;
  Rec note;
  try {
    note = parse_json(*text);
  } catch (const std::exception&) {
    return nullptr;
  }
  std::error_code ec;
  if (!fs::remove(p, ec) || ec) return nullptr;
  if (!note.is_object()) return nullptr;
  // A note whose version cannot be read tells of no finished update.
  const auto want = ver_tuple(note.value("version", Rec()));
  note["ok"] = !want.empty() && ver_tuple(version) >= want;
  return note;
}

}  // namespace zp
