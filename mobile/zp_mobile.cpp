/*
 * Keeps the shop linked to its phones through the bridge service: it registers the shop, sends
 * operations under its credentials and runs a thread that pulls and pushes when due. _pc takes the
 * credentials from creds and starts over with new ones when the service has dropped the shop. The
 * loop and the screen's threads share the fields under state_mu_ and the wake flag, by which
 * push_now and stop cut the loop's wait short.
 */
#include "mobile/zp_mobile.h"

#include <openssl/rand.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "mobile/mobile_config.h"
#include "mobile/phone_users.h"
#include "mobile/snapshots.h"
#include "platform/threads.h"
#include "store/states.h"
#include "store/zp_store.h"

namespace zp::mobile {

const std::string BRIDGE_URL = std::string("https://") + mobile_config::BRIDGE_HOST + "/mobil/api.php";

namespace {

std::string pick_url(const std::string& given) {
  // An address given by the caller wins over the environment, and an empty ZP_BRIDGE_URL counts as
  // unset.
  if (!given.empty()) return given;
  const char* env = std::getenv("ZP_BRIDGE_URL");
  return env && *env ? std::string(env) : BRIDGE_URL;
}

// Spaces are dropped before the digits are paired, so "0a ff" and "0aff" both give the bytes 10
// and 255. An odd count of digits or a foreign character raises ValueError.
std::string unhex(const std::string& hex) {
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  std::string h;
  for (char c : hex)
    if (c != ' ') h.push_back(c);
  if (h.size() % 2) throw ValueError("non-hexadecimal number found in fromhex() arg");
  for (size_t i = 0; i < h.size(); i += 2) {
    const int a = nib(h[i]), b = nib(h[i + 1]);
    if (a < 0 || b < 0) throw ValueError("non-hexadecimal number found in fromhex() arg");
    out.push_back(static_cast<char>(a * 16 + b));
  }
  return out;
}

std::string text_of(const Rec& v) { return v.is_null() ? std::string() : py_str(v); }

}  // namespace

MobileBridge::MobileBridge(DataStore& store_, Vuvov& vuvov, Admin& adm, BridgeOptions opt)
    : store(store_),
      url(pick_url(opt.url)),
      h(store_, vuvov, adm),
      clock_(opt.clock ? std::move(opt.clock) : wall_seconds),
      steady_(opt.steady ? std::move(opt.steady) : steady_seconds),
      post_(std::move(opt.post)),
      reply_pause_(opt.reply_pause) {
  // Lets stop() break off a request in flight instead of waiting for its timeouts. It replaces any
  // abort hook given in the options.
  post_.abort = [this] { return stopping_.load(); };
  h.clock = clock_;
}

MobileBridge::~MobileBridge() { stop(); }

bool MobileBridge::enabled() { return role(store) != NodeRole::vuvov; }

Creds MobileBridge::creds() {
  // Held through the network call, so a second thread that finds no credentials waits and then
  // reads the stored ones instead of registering another shop.
  std::lock_guard lk(creds_mu_);
  const std::string shop = store.meta("mb_shop", ""), key = store.meta("mb_key", ""), k = store.meta("mb_k", "");
  if (!shop.empty() && !key.empty() && !k.empty()) return {shop, key, unhex(k)};
  const Rec r = _post(url, Rec{{"op", "register"}, {"app", APP}}, post_);
  if (!truthy(r.value("ok", Rec()))) {
    const std::string e = text_of(r.value("error", Rec()));
    throw BridgeError(truthy(r.value("error", Rec())) ? e : "Qeydiyyat alınmadı");
  }
  std::string fresh(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), 32) != 1) throw std::runtime_error("no random bytes");
  // Nothing is stored until the service has said ok and the random key exists, so a failure before
  // this leaves the settings as they were.
  store.set_meta("mb_shop", r.at("shop"));
  store.set_meta("mb_key", r.at("key"));
  // The key is raw bytes, so the setting holds it as 64 hex digits, which unhex turns back into 32
  // bytes.
  store.set_meta("mb_k", to_hex(fresh));
  return {text_of(r["shop"]), text_of(r["key"]), fresh};
}

Rec MobileBridge::_pc(const std::string& op, const Rec& fields) {
  // Asks creds anew on each call, so the repeat after a wipe goes out under the new registration.
  auto post = [&] {
    const auto [shop, key, k] = creds();
    Rec body = Rec{{"op", op}, {"shop", shop}, {"key", key}};
    for (const auto& [name, v] : fields.items()) body[name] = v;
    return _post(url, body, post_);
  };
  Rec r = post();
  if (!truthy(r.value("ok", Rec())) && truthy(r.value("gone", Rec()))) {
    {
      // scoped_lock takes both mutexes without risk of deadlock between them. Phones and pending
      // codes belong to the lost registration and go with it, so phones must be paired again. The
      // lock has to end before post() runs, because creds locks creds_mu_ itself.
      std::scoped_lock lk(creds_mu_, devs_mu_);
      for (const char* k : {"mb_shop", "mb_key", "mb_k", "mb_devs", "mb_pairs"}) store.set_meta(k, "");
    }
    {
      std::lock_guard lk(state_mu_);
      // Otherwise what was pushed under the old registration would still count as pushed under the
      // new one.
      sig_.clear();
      pushed_.clear();
    }
    // Repeated once only: a second "gone" ends in the error below.
    r = post();
  }
  if (truthy(r.value("ok", Rec()))) return r;
  throw BridgeError(truthy(r.value("error", Rec())) ? text_of(r["error"]) : "Sayt xətası");
}

Rec MobileBridge::state() {
  const Rec devs = devices(store);
  Rec online;
  {
    // Copied under the lock, so the database read and the walk below don't hold up the loop.
    std::lock_guard lk(state_mu_);
    online = devs_online_;
  }
  const std::vector<Rec> users = store.users();
  Rec list = Rec::array();
  for (const auto& [dev, entry0] : devs.items()) {
    const Rec entry = entry0.is_object() ? entry0 : Rec::object();
    const int64_t uid = user_id(entry.value("user", Rec()));
    // A phone whose user is no longer found keeps this dash and an empty role, so it still appears
    // in the list.
    std::string uname = "—";
    Rec role = "";
    for (const Rec& u : users)
      if (u["id"] == uid) {
        if (!text_of(u["name"]).empty()) uname = text_of(u["name"]);
        role = u["role"].is_null() ? Rec("") : u["role"];
      }
    // Stays 0 for a phone that is not in the online list.
    Rec seen = 0;
    if (online.is_array())
      for (const Rec& rec : online)
        if (rec.is_object() && rec.value("dev", Rec()) == dev) {
          const Rec s = rec.value("seen", Rec());
          seen = is_empty(s) ? Rec(0) : s;
        }
    const Rec name = entry.value("name", Rec());
    list.push_back(Rec{{"dev", dev},
                       {"name", is_empty(name) ? Rec("Telefon") : name},
                       {"user", uname},
                       {"role", role},
                       {"at", entry.value("at", Rec())},
                       {"seen", seen}});
  }
  std::string error;
  double last_ok;
  {
    std::lock_guard lk(state_mu_);
    error = last_error_;
    last_ok = last_ok_;
  }
  Rec r = Rec::object();
  r["enabled"] = enabled();
  r["limit"] = PHONES;
  r["devices"] = std::move(list);
  r["running"] = running_.load();
  r["error"] = error;
  r["last_ok"] = static_cast<int64_t>(last_ok);
  r["now"] = static_cast<int64_t>(_now());
  r["users"] = users;
  return r;
}

void MobileBridge::start() {
  if (!enabled()) return;
  std::lock_guard lk(th_mu_);
  if (running_) return;
  const bool phones = !store.meta("mb_shop", "").empty() && !devices(store).empty();
  if (!phones && _mj(store, "mb_pairs", Rec::object()).empty()) return;
  // The thread clears running_ as its last act, so a finished one can still be joinable, and
  // assigning over a joinable std::thread would end the program.
  if (th_.joinable()) th_.join();
  // Still true after an earlier stop(); left so, _loop would return at once.
  stopping_ = false;
  running_ = true;
  th_ = std::thread([this] {
    platform::name_this_thread("zp-mobile");
    _loop();
    running_ = false;
  });
}

void MobileBridge::stop() {
  // Set before the wake, so the loop finds it when it wakes. Changing wake_ under wake_mu_ keeps
  // the notice from falling between the loop's test and its wait, where it would be lost.
  stopping_ = true;
  {
    std::lock_guard lk(wake_mu_);
    wake_ = true;
  }
  wake_cv_.notify_all();
  std::lock_guard lk(th_mu_);
  if (th_.joinable()) th_.join();
}

void MobileBridge::push_now() {
  {
    std::lock_guard lk(state_mu_);
    pushed_.clear();
  }
  {
    std::lock_guard lk(wake_mu_);
    wake_ = true;
  }
  wake_cv_.notify_all();
}

void MobileBridge::_forget_pushes() {
  std::lock_guard lk(state_mu_);
  sig_.clear();
  pushed_.clear();
}

void MobileBridge::_set_error(const std::string& e) {
  std::lock_guard lk(state_mu_);
  last_error_ = e;
}

void MobileBridge::_pause(double s) {
  std::unique_lock lk(wake_mu_);
  // push_now wakes this wait as well, but the condition asks only for stopping_, so the pause then
  // goes on.
  wake_cv_.wait_for(lk, std::chrono::duration<double>(s), [this] { return stopping_.load(); });
}

void MobileBridge::cycle() {
  // Due times run on the steady clock, so a change of the system time neither delays nor rushes
  // them.
  const double t = _steady();
  double seen;
  {
    std::lock_guard lk(state_mu_);
    seen = phone_seen_;
  }
  // A phone seen within the last 600 seconds shortens the periods: pulls every 8 s instead of 45,
  // pushes every 20 s instead of 30.
  const bool fast = _now() - seen < 600;
  try {
    {
      std::lock_guard lk(lock_);
      if (t >= next_pull_) {
        tick_pull();
        next_pull_ = t + (fast ? PULL_FAST : PULL_EVERY);
      }
      if (t >= next_push_) {
        tick_push();
        next_push_ = t + (fast ? DASH_FAST : 30);
      }
    }
    std::lock_guard lk(state_mu_);
    last_error_.clear();
    last_ok_ = _now();
  } catch (const BridgeError& e) {
    _set_error(e.what());
    // A BridgeError holds both ticks back for 60 seconds, another exception for 30. The clock is
    // read again because the failed call may have taken long, and counting from t would shorten
    // the wait. Catching here also keeps the thread alive, as an exception leaving it would end
    // the program.
    next_pull_ = next_push_ = _steady() + 60;
  } catch (const std::exception& e) {
    _set_error(e.what());
    next_pull_ = next_push_ = _steady() + 30;
  }
}

void MobileBridge::_loop() {
  while (!stopping_) {
    cycle();
    std::unique_lock lk(wake_mu_);
    // A wake that came during cycle() is still set here, so the wait ends at once.
    wake_cv_.wait_for(lk, std::chrono::seconds(3), [this] { return wake_; });
    if (wake_) {
      wake_ = false;
      // Makes both ticks due in the next cycle, even during the longer wait after an error.
      next_pull_ = next_push_ = 0;
    }
  }
}

}  // namespace zp::mobile
