#include "app/vuvov.h"

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stop_token>
#include <thread>
#include <typeinfo>
#include <utility>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

#include "core/text.h"
#include "core/timeutil.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "store/disk_room.h"

namespace zp {
namespace fs = std::filesystem;

namespace {

std::string _type_name(const std::exception& e) {
  const char* raw = typeid(e).name();
#if defined(__GNUG__)
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> nice(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
  if (status == 0 && nice) return nice.get();
#endif
  return raw;
}

void _chain(const std::exception& e, std::string& out) {
  out += _type_name(e) + ": " + e.what() + "\n";
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    out += "caused by ";
    _chain(inner, out);
  } catch (...) {
    out += "caused by an unknown error\n";
  }
}

size_t _collect(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  // The probe wants a short answer; a long stream is no copy of ours.
  if (body->size() > (1u << 20)) return 0;
  body->append(data, size * n);
  return size * n;
}

long _ms(double seconds) { return static_cast<long>(seconds * 1000 + 0.5); }

// A line for the program log and the terminal the program was started from.
void _tell(const std::string& line) {
  std::cout << line << std::endl;
  platform::tell_terminal(line);
}

// The running launcher, for end_requested; set for the life of one.
std::mutex launcher_mu;
Launcher* running = nullptr;

// A file failure in the user's words; its number where none fit.
std::string _errno_text(const std::error_code& c) {
  if (c == std::errc::no_space_on_device) return "diskdə yer qalmayıb";
  if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted) return "yazmağa icazə yoxdur";
  if (c == std::errc::read_only_file_system) return "disk yalnız oxunur";
  return "xəta kodu " + std::to_string(c.value());
}

}  // namespace

std::string base_dir(const std::string& argv0) {
  fs::path p = platform::u8_path(argv0);
  if (argv0.empty() || !p.has_parent_path()) p = platform::u8_path(platform::program_path());
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  return platform::path_utf8(abs.lexically_normal().parent_path());
}

std::string start_header(std::time_t when, const std::string& version) {
  return "\n=== " + local_time_text(when, "%Y-%m-%d %H:%M:%S") + " " + APP_NAME + " " + version + " ===\n";
}

void _log_errors(const std::string& data_dir, const std::string& version) {
  try {
    if (!platform::redirect_std_streams(platform::path_utf8(platform::u8_path(data_dir) / "zelmoplus.log"))) return;
    std::cout << start_header(std::time(nullptr), version) << std::flush;
  } catch (...) {
    // no log: the program runs all the same
  }
}

bool already_running(int port, double connect_timeout, double timeout) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  CURL* c = curl_easy_init();
  if (!c) return false;
  curl_easy_setopt(c, CURLOPT_URL, (base + "/").c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, _ms(connect_timeout));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) return false;

  c = curl_easy_init();
  if (!c) return false;
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, (base + "/api/boot").c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, _ms(timeout));
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, _collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  curl_slist_free_all(headers);
  return rc == CURLE_OK && body.find("version") != std::string::npos;
}

bool open_window(const std::string& url, const std::string& data_dir, const std::string& version,
                 const platform::BrowserSetup& browser) {
  platform::AppWindow w;
  w.url = url;
  w.title = std::string(APP_NAME) + " " + version;
  w.profile_dir = platform::path_utf8(platform::u8_path(data_dir) / "edge_vuvov");
  w.webview_dir = platform::path_utf8(platform::u8_path(data_dir) / "webview");
  return platform::open_app_window(w, browser) != platform::WindowKind::default_browser;
}

std::string edge_path(const platform::BrowserSetup& browser) { return platform::app_browser_path(browser); }

void _prepare_edge_profile(const std::string& prof) { platform::prepare_app_profile(prof); }

void keep_alive_wait(const std::function<double()>& last_seen, double keepalive, double poll,
                     const std::function<double()>& now) {
  if (!last_seen) return;
  while (now() - last_seen() < keepalive) {
    std::this_thread::sleep_for(std::chrono::duration<double>(poll));
  }
}

std::string traceback(const std::exception& e, const std::string& where) {
  std::string out = "Traceback (most recent call last):\n  " + (where.empty() ? std::string("vuvov main") : where) + "\n";
  _chain(e, out);
  return out;
}

Launcher::Launcher(LauncherConfig cfg, LauncherPieces pieces) : cfg_(std::move(cfg)), pieces_(std::move(pieces)) {
  std::lock_guard lk(launcher_mu);
  running = this;
}

Launcher::~Launcher() {
  {
    std::lock_guard lk(launcher_mu);
    if (running == this) running = nullptr;
  }
  if (marker_retry_.joinable()) {
    marker_retry_.request_stop();
    marker_retry_.join();
  }
}

void end_requested() {
  std::unique_lock lk(launcher_mu);
  // No launcher yet, or none any more: nothing of the program's needs its end.
  if (!running) platform::end_process(0);
  running->_end_requested();
}

void Launcher::_end_requested(const std::string& refusal) {
  std::unique_lock lk(stage_mu_);
  if (stage_ == Stage::ending) return;
  if (stage_ == Stage::starting) {
    // Nothing serves yet: a start stopped anywhere (an upgrade's step
    // included) goes on from there the next time. The marker goes.
    std::cout << "Ending on a request to end, before serving" << std::endl;
    platform::end_process(0);
  }
  stage_ = Stage::ending;
  lk.unlock();
  std::cout << "Ending on a request to end" << std::endl;
  int status = 0;
  std::string where;  // the main thread's where_ stays its own
  try {
    _finish(where);
  } catch (const std::exception& e) {
    std::cerr << traceback(e, where) << std::flush;
    status = 1;
  }
  // What serves no more says why where its screen is.
  if (!refusal.empty()) _show_refusal(refusal);
  platform::end_process(status);
}

bool Launcher::_begin_end() {
  std::lock_guard lk(stage_mu_);
  if (stage_ == Stage::ending) return false;
  stage_ = Stage::ending;
  return true;
}

void Launcher::_finish(std::string& where) {
  where = "vuvov main, export_sales";
  if (pieces_.export_sales && pieces_.get_meta && !pieces_.get_meta("onec_dir").empty()) pieces_.export_sales();
  where = "vuvov main, end";
  if (pieces_.at_end) pieces_.at_end();
}

void Launcher::_step(const char* name, const std::function<void()>& fn) {
  where_ = std::string("vuvov main, ") + name;
  fn();
}

void Launcher::_default_onec_dir() {
  if (!pieces_.get_meta || !pieces_.set_meta) return;
  if (!pieces_.get_meta("onec_dir").empty()) return;
  fs::path dir = platform::u8_path(cfg_.data_dir) / "mubadile";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  fs::path full = fs::absolute(dir, ec);
  pieces_.set_meta("onec_dir", platform::path_utf8(ec ? dir : full));
  pieces_.set_meta("onec_mode", "zelmoplus");
}

bool Launcher::_hold_folder() {
  where_ = "vuvov main, lock";
  const fs::path data = platform::u8_path(cfg_.data_dir);
  std::string holder;
  try {
    platform::make_private_dirs(cfg_.data_dir);
    lock_ = platform::take_run_lock(platform::path_utf8(data / LOCK_FILE), platform::path_utf8(data / MARK_FILE),
                                    &holder);
  } catch (const std::system_error& e) {
    // No hold on the folder at all (a full disk, a folder this user may not
    // write): a program run so could serve beside another.
    const std::string why = std::string(APP_NAME) + " açılmadı: məlumat qovluğunda fayl yaradılmır (" +
                            _errno_text(e.code()) + "): " + cfg_.data_dir;
    _tell(why);
    _show_refusal(why);
    status_ = 1;
    return false;
  }
  if (!lock_) {
    _tell(std::string(APP_NAME) + " bu qovluqda artıq işə düşür (baza yenilənə bilər): " + cfg_.data_dir +
          ". Hazır olanda onun pəncərəsi açılacaq; bu başlanğıc dayandırıldı." +
          (holder.empty() ? std::string() : " Qovluğu «" + holder + "» istifadəçisinin proqramı tutub."));
    return false;
  }
  if (!lock_->lock)
    std::cout << "Qovluğun kilid faylı işləmir (xəta kodu " << lock_->lock_error << "); ikinci proqramın qarşısını "
              << MARK_FILE << " faylı alır" << std::endl;
  if (lock_->mark_error) _owe_marker();
  return true;
}

void Launcher::_owe_marker() {
  std::cout << MARK_FILE << " yazılmadı (" << _errno_text(lock_->mark_error)
            << "); qovluğu kilid faylı tutur, " << MARK_FILE << " yazıla bilən kimi yazılacaq" << std::endl;
  marker_retry_ = std::jthread([this](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any nap;
    bool room = false;  // under mu: a room check found room meanwhile
    {
      // Any room check of the program's, and room growing on the folder's
      // disk, is a chance to write it; the timer is one besides.
      RoomWatch watch([&] {
        std::lock_guard l(mu);
        room = true;
        nap.notify_all();
      });
      const auto every = std::chrono::duration<double>(cfg_.poll);
      auto last = std::chrono::steady_clock::now();
      std::optional<uint64_t> free = platform::free_bytes(cfg_.data_dir);
      for (;;) {
        bool told;
        {
          std::unique_lock lk(mu);
          nap.wait_for(lk, stop, std::chrono::milliseconds(250), [&] { return room; });
          if (stop.stop_requested()) return;
          told = std::exchange(room, false);
        }
        const std::optional<uint64_t> now = platform::free_bytes(cfg_.data_dir);
        const bool grew = now && (!free || *now > *free);
        if (!told && !grew && std::chrono::steady_clock::now() - last < every) continue;
        std::string holder;
        const platform::RunLock::Owed done = lock_->place_owed_marker(&holder);
        if (done == platform::RunLock::Owed::placed) {
          std::cout << MARK_FILE << " yazıldı" << std::endl;
          break;
        }
        if (done == platform::RunLock::Owed::another) {
          _stop_beside(holder);
          break;
        }
        free = now;
        last = std::chrono::steady_clock::now();
      }
    }
    // Waits to be joined: the process mostly ends without joining it, and
    // a thread that ended unjoined is a leak to the checkers.
    std::unique_lock lk(mu);
    nap.wait(lk, stop, [] { return false; });
  });
}

void Launcher::_stop_beside(const std::string& holder) {
  // That program cannot learn of this one (it holds no lock this one could
  // see, only the marker), so this one stops.
  const std::string whose = holder.empty() ? "" : " (qovluğu «" + holder + "» istifadəçisinin proqramı tutub)";
  const std::string why = std::string(APP_NAME) + " dayandırıldı: bu qovluqda başqa proqram da işləyir" + whose +
                          ": " + cfg_.data_dir +
                          ". Bir qovluqda iki proqram satış apara bilməz; satışı o proqramda davam etdirin.";
  _tell(why);
  _end_requested(why);
}

void Launcher::_show_refusal(const std::string& text) {
  // The screen is the program's own and cannot be served: a page carried
  // in its own address says why, in the window the screen would have.
  const std::string page = "<!doctype html><meta charset=\"utf-8\"><title>" + std::string(APP_NAME) +
                           "</title><body style=\"font:20px sans-serif;margin:3em\"><p>" + xml_escaped(text) +
                           "</p>";
  const std::string url = "data:text/html;charset=utf-8," + percent_escaped(page);
  try {
    if (pieces_.open_window) pieces_.open_window(url, cfg_.data_dir);
    else open_window(url, cfg_.data_dir, cfg_.version, cfg_.browser);
  } catch (const std::exception& e) {
    std::cout << "The refusal's window did not open: " << e.what() << std::endl;
  }
}

void Launcher::main() {
  const std::string url = "http://127.0.0.1:" + std::to_string(cfg_.port) + "/";
  const std::string& data = cfg_.data_dir;
  auto show = [&] {
    if (pieces_.open_window) pieces_.open_window(url, data);
    else open_window(url, data, cfg_.version, cfg_.browser);
  };

  where_ = "vuvov main, probe";
  if (already_running(cfg_.port, cfg_.probe_connect, cfg_.probe_timeout)) {
    std::cout << "A copy already serves " << url << ": opening a window on it" << std::endl;
    _step("open_window", show);
    return;
  }
  // The port opens only once the program serves: before that, a large
  // file's upgrade may run for minutes, and a second program on the same
  // folder would start one of its own on the same file.
  if (!_hold_folder()) return;
  auto call = [](const auto& fn, auto&&... args) {
    if (fn) fn(args...);
  };
  try {
    _step("DataStore", [&] { call(pieces_.open_store, platform::path_utf8(platform::u8_path(data) / "zelmoplus.db")); });
  } catch (const std::exception& e) {
    // Where the folder's own lock failed, the database's locks fail too
    // (a share without its lock service): SQLite's words say nothing of it.
    const std::string what = e.what();
    if (!lock_ || lock_->lock || what.find("locked") == std::string::npos) throw;
    std::cout << "DataStore: " << what << std::endl;
    _tell(std::string(APP_NAME) + " açılmadı: məlumat qovluğunun diskində fayl kilidləri işləmir (xəta kodu " +
          std::to_string(lock_->lock_error) + "), baza orada açılmır: " + data +
          ". Qovluğu kilidləri işləyən diskə (kompüterin öz diskinə) köçürün.");
    status_ = 1;
    return;
  }
  _step("default 1C folder", [&] { _default_onec_dir(); });
  _step("OneCSync", [&] { call(pieces_.make_onec); });
  _step("Vuvov", [&] { call(pieces_.make_engine, data); });
  _step("App", [&] { call(pieces_.make_app, platform::path_utf8(platform::u8_path(data) / "web")); });
  try {
    _step("serve", [&] { call(pieces_.serve, cfg_.port); });
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::address_in_use) throw;
    _tell(std::string(APP_NAME) + " açılmadı: 127.0.0.1:" + std::to_string(cfg_.port) +
          " portunu başqa proqram tutub. O proqramı bağlayıb yenidən başladın.");
    status_ = 1;
    return;
  }
  _step("OneCSync.start", [&] { call(pieces_.start_onec); });
  {
    // From here a request to end takes the keep-alive's way.
    std::lock_guard lk(stage_mu_);
    if (stage_ == Stage::starting) stage_ = Stage::serving;
  }
  std::cout << "Serving " << url << std::endl;
  _step("open_window", show);
  _step("keep-alive", [&] { keep_alive_wait(pieces_.last_seen, cfg_.keepalive, cfg_.poll, cfg_.clocks.steady); });
  if (!_begin_end()) {
    // A request to end is finishing on its own thread, and ends the process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::cout << "Ending: no call for " << cfg_.keepalive << " s" << std::endl;
  _finish(where_);
  where_.clear();
}

int Launcher::run() {
  std::string tb;
  try {
    try {
      main();
      return status_;
    } catch (const std::exception& e) {
      // The guard writes the traceback and lets the error go on ...
      tb = traceback(e, where_);
      std::cerr << tb << std::flush;
      throw;
    }
  } catch (const std::exception&) {
    // ... and the top level writes it once more on the way out.
    std::cerr << tb << std::flush;
    return 1;
  } catch (...) {
    std::cerr << "Traceback (most recent call last):\n  " << where_ << "\nunknown error\n" << std::flush;
    return 1;
  }
}

int launch(const std::string& argv0, LauncherConfig cfg, LauncherPieces pieces) {
  if (cfg.data_dir.empty()) cfg.data_dir = base_dir(argv0);
  // Told on the terminal before the log takes the output, then in the log.
  const std::string obstacle = pieces.open_window ? "" : platform::app_window_obstacle(cfg.browser);
  if (!obstacle.empty()) std::cerr << "No window will open: " << obstacle << std::endl;
  _log_errors(cfg.data_dir, cfg.version);
  if (!obstacle.empty()) std::cerr << "No window will open: " << obstacle << std::endl;
  Launcher l(std::move(cfg), std::move(pieces));
  return l.run();
}

}  // namespace zp
