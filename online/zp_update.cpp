// The update site's client and the update check: the ping report, the stored
// answer and the newer release it names.
#include "online/zp_update.h"

#include <algorithm>
#include <cmath>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "net/http_client.h"
#include "platform/installer.h"
#include "platform/machine_id.h"
#include "platform/processes.h"
#include "store/sqlite.h"
#include "store/states.h"
#include "store/zp_store.h"

namespace zp {

namespace zp_update {

Site::Site() : base(std::string("https://") + ZP_SITE_HOST) {}

std::string Site::host() const {
  // The scheme and everything from the first slash after it are cut off, while a port stays.
  // Without a slash find() gives npos and the whole rest is kept.
  std::string h = base;
  if (const auto p = h.find("://"); p != std::string::npos) h = h.substr(p + 3);
  return h.substr(0, h.find('/'));
}

std::string signer_key() {
  const std::string hex = ZP_UPDATE_PUBKEY;
  std::string key;
  // Two hex digits make one byte of the key; the loop bound leaves out a single digit at the end.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) key.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return key;
}

// Pieces become numbers so that versions compare by value: "1.10.2" gives {1, 10, 2}, which is
// above {1, 9}. One piece that is not a whole number empties the entire result, so "1.2b" gives {}
// and not {1}.
std::vector<int64_t> ver_tuple(const Rec& v) {
  if (v.is_null()) return {};
  std::vector<int64_t> out;
  for (const std::string& piece : split(v.is_string() ? v.get_ref<const std::string&>() : py_str(v), '.')) {
    const auto n = parse_int(piece);
    if (!n) return {};
    out.push_back(*n);
  }
  return out;
}

namespace {

// The site answers small JSON texts; anything far larger is not its answer.
constexpr size_t MAX_REPLY = 8u << 20;

std::string _status_text(long status) { return "Sayt xəta qaytardı (HTTP " + std::to_string(status) + ")"; }

struct _Reply {
  long status;
  Rec value;
};

Rec _read_json(std::string body) {
  if (starts_with(body, "\xEF\xBB\xBF")) body.erase(0, 3);
  return parse_json(body);
}

_Reply _exchange(const Site& site, const std::string& url, const Rec& payload, const std::string& current,
                 double timeout, std::function<bool()> abort = {}) {
  JsonStyle style;
  style.ensure_ascii = true;
  net::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.body = to_json(payload, style);
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", "ZelmoPlus/" + current}};
  req.connect_timeout = req.wait_timeout = std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000));
  req.ca_file = site.ca_file;
  req.follow_https_redirects = true;
  req.max_body = MAX_REPLY;
  // ping() passes a test of stopping_ here, so that stop() need not sit out the timeout of a
  // request under way.
  req.abort = std::move(abort);
  net::HttpResponse resp;
  try {
    resp = net::http_request(req);
  } catch (const net::HttpError& e) {
    throw UpdateError("Sayta qoşulmaq olmadı: " + e.reason());
  }
  // A 2xx reply that is not JSON is reported like a failed connection. For other statuses readable
  // JSON is returned together with the status, so that the caller can use the site's own error
  // text; unreadable JSON leaves only the status to report.
  if (resp.status >= 200 && resp.status <= 299) {
    try {
      return {resp.status, _read_json(std::move(resp.body))};
    } catch (const std::exception& e) {
      throw UpdateError(std::string("Sayta qoşulmaq olmadı: ") + e.what());
    }
  }
  try {
    return {resp.status, _read_json(std::move(resp.body))};
  } catch (const std::exception&) {
    throw UpdateError(_status_text(resp.status));
  }
}

}  // namespace

// The status is dropped: an error reply that holds JSON is returned just like a good one, so a
// caller has to judge by the value itself. Only a failed connection or unreadable JSON raises
// UpdateError.
Rec _post(const Site& site, const std::string& url, const Rec& payload, const std::string& current, double timeout) {
  return _exchange(site, url, payload, current, timeout).value;
}

}  // namespace zp_update

using namespace zp_update;

namespace {

// A member as text: missing, null, false, 0 and "" give "".
std::string _text(const Rec& obj, const char* key, size_t cut) {
  const Rec v = obj.is_object() ? obj.value(key, Rec()) : Rec();
  if (!truthy(v)) return "";
  return u8_prefix(v.is_string() ? v.get_ref<const std::string&>() : py_str(v), cut);
}

// A member as a whole number: missing, null, false, 0 and "" give 0; a
// number is cut toward zero; a text must hold a whole number.
int64_t _whole(const Rec& obj, const char* key) {
  const Rec v = obj.value(key, Rec());
  return truthy(v) ? to_int(v) : 0;
}

// An unset, damaged or non-object text gives an empty object, so target() can ask for members
// without testing first and simply finds no release.
Rec _stored_object(const DataStore& store, const char* key) {
  try {
    Rec v = parse_json(store.meta(key, ""));
    return v.is_object() ? v : Rec::object();
  } catch (const std::exception&) {
    return Rec::object();
  }
}

// Vectors compare element by element and a longer one wins on a tie, so {1, 2, 0} counts as newer
// than {1, 2}. A version that cannot be read is never newer.
bool _newer(const Rec& v, const std::vector<int64_t>& running) {
  const auto t = ver_tuple(v);
  return !t.empty() && t > running;
}

Rec _or(const Rec& obj, const char* key, Rec dflt) {
  const Rec v = obj.value(key, Rec());
  return truthy(v) ? v : dflt;
}

}  // namespace

Updater::Updater(DataStore& store_, std::string version_, std::function<std::string(const std::string&)> backup,
                 UpdaterConfig cfg)
    : store(store_), version(std::move(version_)), backup_(std::move(backup)), cfg_(std::move(cfg)),
      st_(Rec{{"stage", "idle"}}) {
  // Only hooks left unset get the real platform function; one given in the config stays in place.
  // From here on the four can be called without a test.
  if (!cfg_.machine) cfg_.machine = [] { return platform::machine_id(); };
  if (!cfg_.can_install) cfg_.can_install = [] { return platform::installed_build(); };
  if (!cfg_.launcher) cfg_.launcher = launch_installer;
  if (!cfg_.exit) cfg_.exit = [](int status) { platform::end_process(status); };
}

Updater::~Updater() { stop(); }

void Updater::loop() {
  if (ping_thread_.joinable()) return;
  ping_thread_ = std::thread([this] { _run(); });
}

void Updater::_run() {
  _nap(cfg_.first_ping);
  while (!stopping_) {
    // ping() turns exceptions into its result and keeps the text in last_err_, so the result can
    // be ignored here and a failed check does not end the loop.
    ping();
    _nap(cfg_.ping_every);
  }
}

void Updater::_nap(std::chrono::milliseconds d) {
  std::unique_lock lk(stop_mu_);
  stop_cv_.wait_for(lk, d, [this] { return stopping_.load(); });
}

void Updater::stop() {
  {
    // Setting the flag under the mutex that _nap() waits with keeps the wake-up from being lost
    // between its test and its wait.
    std::lock_guard lk(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // Each thread that was started is waited for, so stop() must not be called from one of these
  // three: a thread cannot join itself.
  for (std::thread* t : {&ping_thread_, &worker_, &exit_timer_})
    if (t->joinable()) t->join();
}

Rec Updater::payload() const {
  int64_t users = 0;
  {
    Conn c = store.db();
    users = c.scalar("SELECT COUNT(*) FROM users").get<int64_t>();
  }
  const std::string machine = cfg_.machine();
  const bool vuvov = role(store) == NodeRole::vuvov;
  int64_t node = 0;
  // Only a vuvov node reports its number and its main machine; others send 0 and an empty text. An
  // empty node_no also counts as 0, while one that is not a number raises ValueError, which ping()
  // records without sending anything.
  if (vuvov) {
    const std::string no = store.meta("node_no", "0");
    if (!no.empty()) {
      const auto n = parse_int(no);
      if (!n) throw ValueError("invalid literal for int() with base 10: " + py_repr(Rec(no)));
      node = *n;
    }
  }
  return Rec{{"machine", machine},
             {"app", APP},
             {"version", version},
             {"shop", u8_prefix(store.meta("shop_name", ""), 150)},
             {"users", users},
             {"node", node},
             {"main_machine", vuvov ? store.meta("main_machine", "") : std::string()}};
}

void Updater::apply(const Rec& res) {
  // A reply that is not an object changes nothing, not even the time of the last check.
  if (!res.is_object()) return;
  const Rec latest = res.contains("latest") && res["latest"].is_object() ? res["latest"] : Rec::object();
  const Rec by_app =
      res.contains("latest_by_app") && res["latest_by_app"].is_object() ? res["latest_by_app"] : Rec::object();
  Rec entry = Rec::object();
  // The entry listed for this app comes first, and the general "latest" is used only when it names
  // this app. If neither fits, the entry stays empty and the write below replaces an older
  // announcement with empty texts.
  if (by_app.contains(APP) && by_app[APP].is_object()) entry = by_app[APP];
  else if (latest.value("app", Rec()) == APP) entry = latest;
  store.set_meta("update_info", to_json(Rec{{"version", _text(entry, "version", 20)},
                                            {"message", _text(entry, "message", 1500)},
                                            {"url", _text(entry, "url", 300)}}));
  // A reply without "release" keeps the stored one, whereas a null, empty or foreign release
  // clears it to "{}".
  if (res.contains("release")) {
    const Rec& rel = res["release"];
    // A release that names no app is accepted as ours. The object test has to come first, because
    // the members are read only after it.
    const bool accepted = rel.is_object() && !rel.empty() && (!truthy(rel.value("app", Rec())) || rel["app"] == APP);
    if (accepted) {
      Rec out = Rec::object();
      out["id"] = _whole(rel, "id");
      out["version"] = _text(rel, "version", 20);
      out["notes"] = _text(rel, "notes", 4000);
      out["size"] = _whole(rel, "size");
      out["date"] = _text(rel, "date", 10);
      store.set_meta("update_release", to_json(out));
    } else {
      store.set_meta("update_release", "{}");
    }
  }
  // Written last, so the time moves on only after the answer has been stored.
  store.set_meta("update_checked", now());
}

std::optional<std::string> Updater::ping() {
  std::optional<std::string> err;
  try {
    // payload() runs inside the try, so a failure while collecting the report becomes the check's
    // error too.
    const _Reply r = _exchange(cfg_.site, cfg_.site.ping_url(), payload(), version, 15,
                                [this] { return stopping_.load(); });
    // An error status is a failed check, whatever its body holds: the stored
    // answer stays as it was.
    if (r.status < 200 || r.status > 299) {
      const Rec e = r.value.is_object() ? r.value.value("error", Rec()) : Rec();
      throw UpdateError(truthy(e) ? (e.is_string() ? e.get<std::string>() : py_str(e)) : _status_text(r.status));
    }
    const Rec& res = r.value;
    apply(res);
  } catch (const std::exception& e) {
    err = u8_prefix(e.what(), 300);
  }
  // The lock is taken only after the exchange, so readers of last_err() and run_state() do not
  // wait for the network. A good check stores an empty value and so clears the earlier error.
  std::lock_guard lk(st_mu_);
  last_err_ = err;
  return err;
}

Rec Updater::target() const {
  const auto running = ver_tuple(version);
  const Rec rel = _stored_object(store, "update_release");
  const Rec ann = _stored_object(store, "update_info");
  // A release needs a non-zero id and a version above the running one, and it is preferred even
  // when the announcement names a higher version. Since the comparison is made on each call, a
  // stored release stops being offered once the program runs that version.
  if (truthy(rel.value("id", Rec())) && _newer(rel.value("version", Rec()), running))
    return Rec{{"version", rel["version"]},
               {"notes", _or(rel, "notes", "")},
               {"size", _or(rel, "size", 0)},
               {"date", _or(rel, "date", "")},
               {"release_id", rel["id"]},
               {"url", ""}};
  // An announcement has no package to name, so its release_id and size are 0 and its url is passed
  // on instead.
  if (truthy(ann.value("version", Rec())) && _newer(ann["version"], running))
    return Rec{{"version", ann["version"]},
               {"notes", _or(ann, "message", "")},
               {"size", 0},
               {"date", ""},
               {"release_id", 0},
               {"url", _or(ann, "url", "")}};
  // Null means that nothing newer is known.
  return nullptr;
}

std::optional<std::string> Updater::last_err() const {
  std::lock_guard lk(st_mu_);
  return last_err_;
}

Rec Updater::run_state() const {
  std::lock_guard lk(st_mu_);
  // The copy is made while the lock is held, so the caller gets a whole state that later changes
  // do not touch.
  return st_;
}

Rec Updater::info() const {
  // The error and the run state are read under separate locks, so a ping ending in between can
  // make them belong to different moments.
  const auto err = last_err();
  return Rec{{"version", version},
             {"target", target()},
             {"checked", store.meta("update_checked", "")},
             {"error", err ? Rec(*err) : Rec()},
             {"state", run_state()},
             {"can_install", cfg_.can_install()}};
}

}  // namespace zp
