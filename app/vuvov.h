// The launcher: program log, one copy per computer, the start-up order, the
// window, the keep-alive wait and the last 1C export. The objects it builds
// are handed in as steps (LauncherPieces) by main, which owns them for the
// life of the process: they are never released, the process just ends.
//
// main wires it roughly so:
//   std::unique_ptr<DataStore> store; ...; std::unique_ptr<App> app;
//   LauncherPieces p;
//   p.open_store = [&](auto& path) { store = std::make_unique<DataStore>(path); };
//   p.get_meta = [&](auto& k) { return store->meta(k); };
//   ... p.serve = [&](int port) { serve(*app, port); };
//   p.last_seen = [&] { return app->last_seen.load(); };
//   platform::end_process(launch(argv[0], cfg, p));
#pragma once
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/timeutil.h"
#include "core/version.h"
#include "platform/browser.h"
#include "platform/run_lock.h"

namespace zp {

constexpr int PORT = 18765;
inline constexpr const char* APP_NAME = "Zelmo +";

struct LauncherConfig {
  std::string data_dir;  // the folder of the program file
  int port = PORT;
  std::string version = VERSION;
  double keepalive = 75;       // seconds without a POST before the end
  double poll = 5;             // seconds between the tests of that
  double probe_connect = 0.5;  // the running-copy probe's connect time-out
  double probe_timeout = 2;    // ... and its POST's time-out
  platform::BrowserSetup browser;
  // The silence is measured on clocks.steady, the clock last_seen reads:
  // setting the computer's clock neither ends nor prolongs the program.
  Clocks clocks;
};

// The construction steps, called in this order. An empty step is skipped
// (a subsystem that a build does not have yet).
struct LauncherPieces {
  std::function<void(const std::string& db_path)> open_store;  // DataStore
  std::function<std::string(const std::string& key)> get_meta;  // a setting, "" when unset
  std::function<void(const std::string& key, const std::string& value)> set_meta;
  std::function<void()> make_onec;                              // OneCSync(store)
  std::function<void(const std::string& data_dir)> make_engine;  // Vuvov(store, data_dir, sync)
  std::function<void(const std::string& web_dir)> make_app;     // App(store, vuvov, sync, web_dir)
  std::function<void(int port)> serve;                          // returns once the server runs
  std::function<void()> start_onec;                             // the 1C thread
  std::function<double()> last_seen;                            // steady-clock seconds of the last POST
  std::function<void()> export_sales;                           // last 1C export; result ignored
  std::function<void()> at_end;                                 // the work the end lets finish
  // Shows the screen; open_window below when empty.
  std::function<void(const std::string& url, const std::string& data_dir)> open_window;
};

// The data folder: the program's path as started, made absolute, without
// its last part (the running program's own path when argv0 names no folder).
std::string base_dir(const std::string& argv0);

// "\n=== 2024-05-01 14:03:09 Zelmo + <version> ===\n" for that start.
std::string start_header(std::time_t when, const std::string& version);

// Sends standard output and error to zelmoplus.log in data_dir and writes
// the start header. Failures are silent: the program runs without a log.
void _log_errors(const std::string& data_dir, const std::string& version);

// Whether a copy of the program already answers on 127.0.0.1:port: a connect
// within `connect_timeout` s, then a POST of {} to /api/boot whose answer,
// within `timeout` s, holds "version". Any failure counts as no copy.
bool already_running(int port = PORT, double connect_timeout = 0.5, double timeout = 2);

// The file whose lock a running program holds on its data folder, and the
// marker naming that program and its user, which every start writes too.
inline constexpr const char* LOCK_FILE = "zelmoplus.lock";
inline constexpr const char* MARK_FILE = "zelmoplus.pid";

// The screen's window: a web view, Edge (Chromium elsewhere) in application
// mode with the profile edge_vuvov in data_dir, else the default browser.
// True when it waited for a window of its own until it closed.
bool open_window(const std::string& url, const std::string& data_dir, const std::string& version = VERSION,
                 const platform::BrowserSetup& browser = {});

// The first existing app-mode browser (Edge on Windows); empty when none.
std::string edge_path(const platform::BrowserSetup& browser = {});
// Prepares a new window profile once; an existing one is never touched.
void _prepare_edge_profile(const std::string& prof);

// Returns once last_seen() is at least `keepalive` s old on the clock `now`,
// testing at once and then every `poll` s.
void keep_alive_wait(const std::function<double()>& last_seen, double keepalive, double poll,
                     const std::function<double()>& now = steady_seconds);

// A request to end the program in order (a signal, the console's close): the
// launcher of this process ends as after the keep-alive, the 1C export and
// the end's work included, once it serves; before that, at once. Ends the
// process; nothing when an end is already under way.
void end_requested();

// A traceback for the program log: the steps where it arose, the error's type
// and message, and the errors nested in it.
std::string traceback(const std::exception& e, const std::string& where);

class Launcher {
 public:
  Launcher(LauncherConfig cfg, LauncherPieces pieces);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // The whole start, window, wait and final export. Throws what any step throws.
  void main();
  // main inside the start-up guard: 0 after a normal end, 1 after an error
  // (its traceback written to standard error, that is the program log) or
  // when the port is taken by another program.
  int run();

  const LauncherConfig& config() const { return cfg_; }

 private:
  void _step(const char* name, const std::function<void()>& fn);
  void _default_onec_dir();
  // False, said on the terminal and in the log, when another program has
  // the data folder (naming its user), or when neither its lock nor its
  // marker can be had (status 1; said on the screen too).
  bool _hold_folder();
  // Tries the marker the start could not write until it stands, on a
  // thread of its own: as soon as room is found, and every `poll` s.
  void _owe_marker();
  // Another program's live marker stood where this one owed its own: this
  // one says so in its log, terminal and window, and ends in order.
  void _stop_beside(const std::string& holder);
  // Shows why the program does not open where its screen would be.
  void _show_refusal(const std::string& text);
  // The keep-alive's last work: the 1C export and the end's own; `where`
  // names the step under way.
  void _finish(std::string& where);
  // True for the first end; a later one leaves the process to it.
  bool _begin_end();
  friend void end_requested();
  // The end a request asks for; `refusal`, when given, is shown once the
  // program serves no more.
  void _end_requested(const std::string& refusal = {});

  LauncherConfig cfg_;
  LauncherPieces pieces_;
  std::string where_;  // the step under way, for the traceback
  int status_ = 0;     // run's result after a normal end of main
  // The data folder's, held from before the database opens to the end of
  // the process: one program per data folder, whoever starts it.
  std::optional<platform::RunLock> lock_;
  // Where the program is, for an end request: starting (ended at once),
  // serving (the keep-alive's end), ending (left alone).
  enum class Stage { starting, serving, ending };
  std::mutex stage_mu_;
  Stage stage_ = Stage::starting;  // under stage_mu_
  std::jthread marker_retry_;      // stopped before lock_ goes
};

// The program's entry: the data folder (from argv0 unless cfg names one),
// the log, then the guarded run. Gives the exit status.
int launch(const std::string& argv0, LauncherConfig cfg, LauncherPieces pieces);

}  // namespace zp
