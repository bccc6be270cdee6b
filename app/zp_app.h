// The application object: one per process, built after the database and the
// sale engine and before the local server. It holds the login sessions, the
// time of the latest API call, the services the API needs, and the API
// dispatcher `api` with its gates. The database and the sale engine must
// outlive it.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/pin_throttle.h"
#include "core/errors.h"
#include "core/in_flight.h"
#include "core/rec.h"
#include "core/timeutil.h"
#include "core/version.h"

namespace zp {

class Backup;
class BonusWeb;
class BackupLoop;
class DataStore;
class Admin;
class Main;
class OneCSync;
class Remote;
class ReserveWatch;
class Scale;
class Service;
class Updater;
class Vuvov;
namespace zp_node {
class Vuvov;
}
namespace mobile {
class MobileBridge;
}

// Setting keys the screen may read and save.
extern const std::vector<std::string> PUBLIC_META;
// The service mode's two feature switches.
extern const std::vector<std::string> FEATURES;
// Operations only an admin may call.
extern const std::vector<std::string> ADMIN_ONLY;
// Operations refused on an extra till (besides every "adm_" name).
extern const std::vector<std::string> VUVOV_REFUSED;
// Operations of the admin-only group ("Yalnız admin").
extern const std::vector<std::string> ADMIN_GROUP;
// Outside links the screen may have opened: the site, the chat prefix, the phone.
extern const std::vector<std::string> OPEN_URLS;

// A missing session: answered with status 401 and never logged.
ZP_DEFINE_ERROR(PermissionError);

// The logged-in user record of a session. Sessions hold the record object
// itself, so that logout can tell one login from another of the same user.
using User = std::shared_ptr<const Rec>;

// A new session token: 16 random bytes as 32 lower-case hex digits.
std::string new_token();

// Stored form of the approval PIN: salted SHA-256, 64 lower-case hex digits.
std::string _pin_hash(const std::string& pin);

// True when `url` may be opened: it starts with one of OPEN_URLS at a
// boundary, with the very same scheme and host, and holds no blank,
// control character or backslash.
bool url_allowed(const std::string& url);

// Token -> user record. Every single operation is atomic; no lock is held
// across a request.
class Sessions {
 public:
  void put(const std::string& token, User user);
  // The user of the token, or null.
  User find(const std::string& token) const;
  // Drops every token whose value is this very record (not an equal one).
  void drop(const User& user);
  // Drops every token whose user record has this `id`.
  void drop_id(const Rec& id);
  void erase(const std::string& token);
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, User> map_;
};

class App;

// One API call as a handler sees it.
struct ApiCall {
  const std::string& name;
  const Rec& data;
  const User& user;
  // Path of the file the server decoded from the request field `data` as the
  // body arrived (see Upload); null when none came that way.
  const std::string* upload = nullptr;
};
using OpFn = std::function<Rec(App&, const ApiCall&)>;

// Where an operation sits in the dispatcher's fixed order.
enum class OpGroup {
  Public,      // answered without a session
  Service,     // "svc_" names, service session only
  Node,        // the multi-till hand-off, entered by the prefix "node_"
  Backoffice,  // "adm_" names, after the back-office gate
  Till,        // named operations from logout to sales
  Late,        // after the admin-only group: mobile_state .. user_save and the prefix blocks
};

struct OpDef {
  std::string name;  // exact name, or the prefix when `prefix`
  OpGroup group;
  OpFn fn;
  bool prefix = false;
};

// The dispatcher's table: each subsystem adds its operations from a file of
// its own (see zp_app_ops.h). Filled while the application object is built,
// read-only once requests are served.
class ApiTable {
 public:
  // Raises std::logic_error for a name (or prefix) already taken in the group.
  void add(OpDef op);
  // Exact name first, else the longest prefix of the group; null when none.
  const OpDef* find(OpGroup group, const std::string& name) const;

 private:
  std::vector<OpDef> ops_;
};

// Opens an outside link without waiting.
using LinkOpener = std::function<void(const std::string&)>;
// The platform's link opener.
LinkOpener default_link_opener();

class App {
 public:
  // `sync` is the process's 1C exchange, shared with the sale engine; without
  // one the application makes its own (its thread is not started).
  App(DataStore& store, Vuvov& vuvov, std::string web_dir, LinkOpener open_link = default_link_opener(),
      OneCSync* sync = nullptr, PinThrottle::Clock pin_clock = {}, Clocks clocks = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  DataStore& store;
  Vuvov& vuvov;

 private:
  std::unique_ptr<OneCSync> own_sync_;

 public:
  // The 1C exchange.
  OneCSync& sync;
  // The back office, its money ledger included.
  std::unique_ptr<Admin> adm;
  // The centre role; made at start on every computer, running only on a centre.
  std::unique_ptr<Main> node_main;
  // The extra-till role; made at start on every computer, syncing only on an extra till.
  std::unique_ptr<zp_node::Vuvov> node;
  // The phone bridge.
  std::unique_ptr<mobile::MobileBridge> mobile;
  // Makes a backup of the database of that kind, giving its path; raises on
  // failure. The backup service's make unless a test puts its own.
  std::function<std::string(const std::string&)> backup_make;
  // Wakes the extra till's sync after a sale or refund.
  std::function<void()> sync_kick;
  // Starts the shift backup after a completed shift close, on the backup
  // loop's own thread.
  std::function<void()> shift_backup;
  // The service mode.
  std::unique_ptr<Service> svc;
  // The backup service and its loop of automatic copies.
  std::unique_ptr<Backup> bk;
  std::unique_ptr<BackupLoop> bk_loop;
  // Sales, refunds and shift closes under way (each API call holds it); the
  // update waits for them before its installer closes the program.
  InFlight in_flight;
  // The hold of one such call; once an end has shut the gate, VuvovError
  // ENDING_TEXT at once, nothing begun.
  InFlight::Hold hold_call();
  // The self-update; its run ends the process through exit_process.
  std::unique_ptr<Updater> upd;
  // The web bonus sender.
  std::unique_ptr<BonusWeb> bonus;
  // The scale link.
  std::unique_ptr<Scale> scale;
  // Ends the process at once (after a restore or an update); tests replace it.
  std::function<void(int)> exit_process;
  // Makes the remote-help service on the first "remote_" operation (a real
  // Remote when unset; tests set their own before that call).
  std::function<std::unique_ptr<Remote>(DataStore&, const std::string& data_dir)> make_remote;
  // The one remote-help service, made on first use; the first call's failure
  // leaves none, so the next call tries again.
  Remote& remote();
  const std::string web_dir;
  Sessions sessions;
  // Every PIN check (login, approvals) goes through it.
  PinThrottle pins;
  // The clocks the application reads; the launcher's keep-alive shares
  // `steady` with last_seen.
  const Clocks clocks;
  // Steady-clock seconds of the latest POST (construction time until then).
  std::atomic<double> last_seen;
  // Note of an update finished before this start; handed once to an admin.
  void set_upd_pending(std::optional<Rec> note);

  // The dispatcher: gates in their fixed order, then the one operation.
  // Raises PermissionError without a session, VuvovError for refusals, and
  // lets any other failure of an operation through.
  Rec api(const std::string& name, const Rec& data, const User& user, const std::string* upload = nullptr);
  // `api` for callers that name their user by its record (the centre's tills).
  std::function<Rec(const std::string&, const Rec&, const Rec&)> api_entry() {
    return [this](const std::string& name, const Rec& data, const Rec& user) {
      return api(name, data, std::make_shared<const Rec>(user));
    };
  }
  ApiTable& ops() { return ops_; }

  // Marks the screen alive (every POST).
  void touch();
  // This computer is an extra till (read at every call).
  bool is_vuvov() const;
  // The multi-till status for the screen.
  Rec node_state() const;
  // The pending update note for an admin, once; null otherwise.
  Rec _take_updated(const User& user);

  // PIN approval. `_elevate` gives the approver, or `user` itself (the same
  // object) when no PIN came and none was required.
  User _elevate(const User& user, const Rec& pin, const std::string& perm = "", bool required = false);
  // One cash-desk right: `user` itself when allowed outright, a copy with
  // `approved_by` after an approval by PIN; VuvovError otherwise.
  User _need(const User& user, const std::string& key, const Rec& pin, const std::string& what);

  void open_link(const std::string& url) { open_link_(url); }

  // A variable counts as set when present with a non-empty value.
  static bool env_set(const char* name);

  // Asks the start's clean-up to stop and waits for it a little (it stops
  // between two files); one still held up by a slow folder (a share that
  // does not answer) is left to the process's end: before the process ends
  // with the object still standing (a restore, an update). The object's
  // own end waits for it whole.
  void end_clean_up();
  // Before an end that is not a restore's (the keep-alive's, an update's, a
  // signal's): a copy or mirror under way gets a few seconds to finish; one
  // cut off is mirrored at the next start. Then end_sends.
  void before_end();
  // Before every orderly end, a restore's too: no sale, refund or shift
  // close begins any more, those under way get the register's time-out,
  // and the sender of refunds queued behind their sale stops after the one
  // in hand, waited for as long (app/zp_app_end.cpp). Without
  // `calls_can_finish` (a restore's end: the restore holds the database
  // they wait for) none of them is waited for.
  void end_sends(bool calls_can_finish = true);

 private:
  // The approver a sent PIN names for `perm`, or null.
  User _approver(const Rec& pin, const std::string& perm);
  void _make_services();
  // Starts removing the program's own temporary files that a power cut or
  // a crash left in its folders, on a thread of its own; once, at start
  // (app/leftovers.cpp).
  void _clear_leftovers();
  void _install_lookups();
  void _start_roles();

  LinkOpener open_link_;
  // Asks the clean-up to stop and waits for its end, `whole` or a little.
  void _stop_clean_up(bool whole);
  // The start's clean-up, shared with its thread: that uses nothing of this
  // object, only what it holds itself, so an end may leave it running.
  struct CleanUp;
  std::shared_ptr<CleanUp> clean_up_;
  ApiTable ops_;
  std::mutex remote_mu_;
  std::unique_ptr<Remote> remote_;
  std::mutex upd_mu_;
  std::optional<Rec> upd_pending_;
  std::mutex end_mu_;
  bool sends_ended_ = false;  // under end_mu_
  // A kept download part goes whenever a room check finds the database's
  // disk under the reserve (a copy's, a sale refused for room, the screen's
  // state poll); gone before the services it calls.
  std::unique_ptr<ReserveWatch> reserve_watch_;
};

// Reads one request field: `dflt` when missing. A body that is not a JSON
// object fails as an unexpected error.
Rec field(const Rec& data, const char* key, const Rec& dflt = nullptr);
// The field as the program's text: missing, null, false and "" give "".
std::string field_text(const Rec& data, const char* key);

}  // namespace zp
