// The loop's two ticks: pull (pairings, messages and their replies) and the
// push check (snapshots that changed or grew old).
#include <cmath>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "mobile/dash.h"
#include "mobile/phone_users.h"
#include "mobile/sealed.h"
#include "mobile/snapshots.h"
#include "mobile/zp_mobile.h"
#include "store/zp_store.h"

namespace zp::mobile {

namespace {

// A number of the service's answer: missing, empty or 0 give `dflt`.
double number_or(const Rec& v, double dflt) {
  if (is_empty(v)) return dflt;
  if (v.is_number()) return v.get<double>();
  return to_float(v);
}

// Whole seconds of a time the service sent; one that 64 bits cannot hold is taken as now.
int64_t _whole_seconds(double t, double now) { return static_cast<int64_t>(std::trunc(std::fabs(t) < 9.2e18 ? t : now)); }

// A phone record or envelope field the loop cannot go on without.
const Rec& required(const Rec& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) throw std::runtime_error(std::string("'") + key + "'");
  return obj[key];
}

}  // namespace

void MobileBridge::tick_pull() {
  const Rec r = _pc("pull");
  const auto [shop, key, k] = creds();
  Rec devs = r.value("devs", Rec());
  if (!devs.is_array()) devs = Rec::array();
  const double now = _now();
  const double offset = std::trunc(number_or(r.value("now", Rec()), now)) - now;
  double seen = 0;
  for (const Rec& d : devs) seen = std::max(seen, number_or(d.is_object() ? d.value("seen", Rec()) : Rec(), 0));
  {
    std::lock_guard lk(state_mu_);
    devs_online_ = devs;
    phone_seen_ = std::max(phone_seen_, seen - offset);
  }

  // Pairings the service reports complete the pending codes they used, but
  // only a code still valid when the phone paired (a photographed QR code
  // must not pair days later); expired codes are dropped.
  bool paired = false;
  {
    std::lock_guard lk(devs_mu_);
    Rec mine = devices(store);
    Rec pairs = _mj(store, "mb_pairs", Rec::object());
    bool dropped = false;
    for (const Rec& d : devs) {
      const std::string dev = py_str(required(d, "dev"));
      if (mine.contains(dev)) continue;
      const Rec pair = d.value("pair", Rec());
      if (!pair.is_string() || !pairs.contains(pair.get<std::string>())) continue;
      const Rec at = d.value("at", Rec());
      const double at_local = is_empty(at) ? now : number_or(at, now) - offset;
      const Rec& entry = pairs[pair.get<std::string>()];
      const double exp = entry.is_object() ? number_or(entry.value("exp", Rec()), 0) : 0;
      if (at_local > exp) continue;
      const Rec name = d.value("name", Rec());
      mine[dev] = Rec{{"user", entry.value("user", Rec())},
                      {"name", is_empty(name) ? Rec("Telefon") : name},
                      {"at", _whole_seconds(number_or(at, now), now)}};
      pairs.erase(pair.get<std::string>());
      paired = true;
    }
    for (auto it = pairs.begin(); it != pairs.end();) {
      const double exp = it->is_object() ? number_or(it->value("exp", Rec()), 0) : 0;
      if (exp < now) {
        it = pairs.erase(it);
        dropped = true;
      } else {
        ++it;
      }
    }
    if (paired) _mset(store, "mb_devs", mine);
    if (paired || dropped) _mset(store, "mb_pairs", pairs);
    if (paired)
      for (const auto& [dev, e] : mine.items())
        if (e.is_object() && number_or(e.value("at", Rec()), 0) > now - 120)
          store.log("Dorvane Mobil", "Telefon qoşuldu: " + py_str(e.value("name", Rec(""))));
  }
  if (paired) {
    {
      std::lock_guard lk(state_mu_);
      sig_.erase("info");
    }
    tick_push();
  }

  Rec ids = Rec::array();
  const Rec msgs = r.value("msgs", Rec());
  if (msgs.is_array())
    for (const Rec& env : msgs) {
      const Rec id = required(env, "id");
      const Rec dv = env.value("dev", Rec());
      const std::string dev = is_empty(dv) ? std::string() : py_str(dv);
      const Rec blob = env.value("blob", Rec());
      Rec msg;
      try {
        if (!blob.is_string()) throw ValueError("Səhv paket");
        msg = unseal(k, blob.get<std::string>(), shop + ":in:" + dev);
      } catch (const ValueError&) {
        ids.push_back(id);
        continue;
      } catch (const DecompressError&) {
        ids.push_back(id);
        continue;
      }
      const Rec reply = h.handle(dev, msg);
      bool sent = false;
      for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        try {
          _pc("reply", Rec{{"to", dev}, {"blob", seal(k, reply, shop + ":out:" + dev)}});
          sent = true;
        } catch (const BridgeError& e) {
          _set_error(std::string("Telefona cavab getmədi: ") + e.what());
          if (attempt == 0) _pause(reply_pause_);
        }
      }
      if (!sent) continue;
      ids.push_back(id);
      if (reply.value("t", Rec()) == "ok") {
        static const char* const GOODS[] = {"recv", "newp", "sale", "cancel", "inv"};
        const Rec what = reply.value("what", Rec());
        std::lock_guard lk(state_mu_);
        for (const char* g : GOODS)
          if (what == g) sig_.erase("prod");
        sig_.erase("dash");
      }
    }
  if (!ids.empty()) {
    _pc("ack", Rec{{"ids", ids}});
    tick_push();
  }
}

void MobileBridge::tick_push() {
  if (devices(store).empty()) return;
  const Rec info = build_info(store);
  Rec bare = info;
  bare.erase("ts");
  const std::string info_sig = to_json(bare, JsonStyle{.sort_keys = true});
  const std::string dsig = dash_sig(store);
  const std::string psig = products_sig(store);
  const double t = _steady();
  auto due = [&](const std::string& key, const std::string& sig, const std::string& kind, double period) {
    std::lock_guard lk(state_mu_);
    auto s = sig_.find(key);
    auto p = pushed_.find(kind);
    return s == sig_.end() || s->second != sig || p == pushed_.end() || t - p->second > period;
  };
  auto remember = [&](const std::string& key, const std::string& sig) {
    std::lock_guard lk(state_mu_);
    sig_[key] = sig;
  };
  if (due("info", info_sig, "info", 600)) {
    _push("info", info);
    remember("info", info_sig);
    _pc("limit", Rec{{"n", PHONES}});
  }
  if (due("dash", dsig, "dash", DASH_EVERY)) {
    _push("dash", build_dash(store));
    remember("dash", dsig);
  }
  if (due("prod", psig, "products", 1800)) {
    _push("products", build_products(store));
    _push("suppliers", build_suppliers(store));
    remember("prod", psig);
  }
}

void MobileBridge::_push(const std::string& kind, const Rec& obj) {
  const auto [shop, key, k] = creds();
  _pc("push", Rec{{"kind", kind}, {"blob", seal(k, obj, shop + ":" + kind)}});
  std::lock_guard lk(state_mu_);
  pushed_[kind] = _steady();
}

}  // namespace zp::mobile
