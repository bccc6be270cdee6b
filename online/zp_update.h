// The till's self-update over the maker's site: the update ping and its stored
// answer, the signed download request, the resumable installer download, and
// the update run that backs up the database, starts the installer and ends
// the program. One Updater per process, made by the application object; the
// database object must outlive it.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/in_flight.h"
#include "core/rec.h"

namespace zp {

class DataStore;
namespace platform {
class PinnedFile;
}

// Every message of the update a user may see; shown unchanged.
ZP_DEFINE_ERROR(UpdateError);

namespace zp_update {

inline constexpr const char* APP = "zelmoplus";
inline constexpr int PING_HOURS = 6;
inline constexpr const char* PENDING = "pending.json";

// The maker's update service: "https://" + the build's site host, or a test
// stand-in, and the CA file its certificate is checked against (the system's
// trust store when empty).
struct Site {
  std::string base;
  std::string ca_file;
  Site();
  std::string ping_url() const { return base + "/admin/ping.php"; }
  std::string update_url() const { return base + "/admin/update.php"; }
  // The host (with its port, when one is given) of `base`.
  std::string host() const;
};

// The update signer's public key built into the program (empty: none, and
// then no signature verifies).
std::string signer_key();

// Integers between the dots of a version text; empty when any piece is not
// an integer. Numbers give their decimal text first; null gives empty.
std::vector<int64_t> ver_tuple(const Rec& v);

// One JSON request to the update service: ASCII body, User-Agent
// "ZelmoPlus/<current>", `timeout` seconds for each wait. Gives the reply's
// JSON value, also for an error status whose body is JSON; UpdateError
// "Sayt xəta qaytardı (HTTP n)" or "Sayta qoşulmaq olmadı: ..." otherwise.
Rec _post(const Site& site, const std::string& url, const Rec& payload, const std::string& current, double timeout);

// The text the update signer signs.
std::string sign_message(const Rec& app, const Rec& version, const Rec& sha256, const Rec& size);
// The signature (hex) of a release over those four; `pub` empty takes the
// built-in signer key. Never throws for a bad signature: false.
bool verify(const Rec& app, const Rec& version, const Rec& sha256, const Rec& size, const Rec& sig_hex,
            const std::string& pub = "");
// Asks the site where the release's installer lies and proves the answer
// with the signer's key (`pub`, the built-in one when empty). UpdateError
// for every refusal.
Rec request_download(const Site& site, const Rec& release_id, const std::string& version, const std::string& machine,
                     const std::string& current, const std::string& pub, double timeout = 20);

// The download folder "zelmoplus_update" under the system's temporary
// folder, made private when missing.
std::string _dl_dir();
// Its path, without making it.
std::string _dl_dir_path();
// SHA-256 of the file, 64 lower-case hex digits; std::system_error when it cannot be read.
std::string file_sha256(const std::string& path, size_t chunk = 1048576);
// The same over an open file, from its current position to its end.
std::string file_sha256(platform::PinnedFile& file, size_t chunk = 1048576);

struct DownloadOptions {
  std::function<void(int64_t got, int64_t size)> progress;
  std::function<bool()> cancel;
  double timeout = 30;
  int attempts = 6;
  std::string dir;      // the download folder; _dl_dir() when empty
  std::string ca_file;  // the system's trust store when empty
  // Waits between attempts (seconds); a plain sleep when unset.
  std::function<void(double)> sleep;
  // The database: on its disk the download leaves the till's reserve for
  // selling free. When empty, the download folder's disk counts as its.
  std::string db_path;
};
// Downloads the installer of `info` (url, sha256, size) with resumption and
// gives the path of the checked file "ZelmoPlus_Setup_<version>.exe".
// It needs the rest of the file's size free, and on the database's disk the
// till's reserve besides, before and while it writes; otherwise it stops
// with UpdateError "Yeniləmə faylı yazılmadı: diskdə yer çatmır — ...",
// as at once on any failure to write the file. The part kept to resume
// from goes whenever the disk falls under the reserve. One download of a
// file at a time: a second meanwhile, of this process or another, is
// refused with UpdateError "Yeniləmə faylı artıq yüklənir — ...".
std::string download(const Rec& info, const std::string& version, const DownloadOptions& opt = {});
// Whether `name` is a download's part file kept to resume from.
bool is_download_part(std::string_view name);
// Whether a part kept in `dir` holds the room the till keeps for selling:
// the disk of the database at `db_path` has less free than the reserve.
bool part_holds_reserve(const std::string& dir, const std::string& db_path);
// When it does, removes the parts kept in `dir` that no download holds (a
// download under way lets go of its own when it meets the reserve); gives
// how many went.
size_t release_kept_parts(const std::string& dir, const std::string& db_path);

// The installer's switches: silent, no message boxes, its log in `dir`.
std::string installer_params(const std::string& dir);
// Starts the installer elevated; UpdateError "Quraşdırıcı işə düşmədi ...".
void launch_installer(const std::string& path);

}  // namespace zp_update

// What the Updater uses of the world; tests replace any of it.
struct UpdaterConfig {
  zp_update::Site site;
  std::string public_key = zp_update::signer_key();
  std::string dl_dir;  // zp_update::_dl_dir() when empty
  std::function<std::string()> machine;                     // the computer identifier
  std::function<bool()> can_install;                        // runs from the installed executable
  std::function<void(const std::string&)> launcher;         // starts the checked installer
  std::function<void(double)> sleep;                        // waits between download attempts
  std::function<void(int)> exit;                            // ends the process at once
  std::chrono::milliseconds exit_delay{2500};
  // Sales, refunds and shift closes: the installer starts once they are done
  // (waiting at most `settle`), and none begins after that.
  InFlight* work = nullptr;
  std::chrono::milliseconds settle{30000};
  std::chrono::milliseconds first_ping{40000};
  std::chrono::milliseconds ping_every{std::chrono::hours(zp_update::PING_HOURS)};
  double download_timeout = 30;
};

class Updater {
 public:
  // `backup` makes a copy of the database of a kind and gives its path (none
  // when empty). Starts nothing.
  Updater(DataStore& store, std::string version, std::function<std::string(const std::string&)> backup = {},
          UpdaterConfig cfg = {});
  // Stops the ping loop and any run, and joins their threads.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  DataStore& store;
  const std::string version;

  // Starts the ping loop: first ping after a while, then every PING_HOURS.
  void loop();
  void stop();
  // One check now; gives the error text it ended with, none on success.
  std::optional<std::string> ping();
  Rec payload() const;
  void apply(const Rec& res);
  // The newer release {version, notes, size, date, release_id, url}, or null.
  Rec target() const;
  Rec info() const;
  std::optional<std::string> last_err() const;

  // Begins an update run of the newer release: {started: true}, or UpdateError.
  Rec start();
  // Asks a running download to stop: {ok: true}.
  Rec cancel();
  // The note of the update run before this start, read once and deleted:
  // {version, old, at, ok}; null when there is none.
  Rec take_pending();
  // A copy of the run state.
  Rec run_state() const;
  // A part kept in the download folder to resume from goes when the
  // database's disk is under the till's reserve (release_kept_parts).
  size_t release_kept_parts() const;

 private:
  void _run();
  void _work(Rec info, std::string version);
  void _set_state(Rec st);
  void _merge_state(const Rec& part);
  std::string _dir() const;
  // Sleeps, or returns early when the object is being stopped.
  void _nap(std::chrono::milliseconds d);

  std::function<std::string(const std::string&)> backup_;
  UpdaterConfig cfg_;
  std::mutex _lock;  // held by start only
  std::atomic<bool> _cancel{false};
  mutable std::mutex st_mu_;
  Rec st_;
  std::optional<std::string> last_err_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  std::atomic<bool> stopping_{false};
  std::thread ping_thread_;
  std::thread worker_;
  std::thread exit_timer_;
};

}  // namespace zp
