#include "mobile/handler.h"

#include <openssl/evp.h>

#include <cmath>
#include <ctime>
#include <iostream>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "mobile/phone_users.h"
#include "store/zp_store.h"

namespace zp::mobile {

namespace {

const char* const NO_USER = "Bu telefonun istifadəçisi yoxdur — proqramda yenidən qoşun";

struct KindRule {
  const char* kind;
  const char* right;  // "" when every phone user may
  const char* refusal;
  const char* whose;  // "<whose> nömrəsi yoxdur": refused without a client id
};
// Tested in this order, by exact comparison.
const KindRule RULES[] = {
    {"sale", "", "", "Satışın"},
    {"recv", "recv", "Mal qəbulu hüququnuz yoxdur", "Mal qəbulunun"},
    {"newp", "newp", "Yeni mal yaratmaq hüququnuz yoxdur", "Yeni malın"},
    {"inv", "inv", "Sayım hüququnuz yoxdur", "Sayımın"},
    {"exp", "exp", "Xərc yazmaq hüququnuz yoxdur", "Xərcin"},
    {"cancel", "", "", "Ləğvin"},
};

Rec err_reply(const std::string& cid, const Rec& kind, const std::string& message) {
  return Rec{{"t", "err"}, {"cid", cid}, {"what", kind}, {"error", message.empty() ? "Proqramda xəta" : message}};
}

// Optional sign, digits with an optional fraction, optional exponent.
bool decimal_text(const std::string& s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t ed = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++ed;
    if (ed == 0) return false;
  }
  return i == n;
}

}  // namespace

std::string _alnum(const Rec& v, size_t max) {
  if (is_empty(v) && !v.is_number()) return "";
  std::u32string out;
  for (char32_t c : u8_decode(py_str(v))) {
    if (out.size() == max) break;
    if (is_alnum(c)) out.push_back(c);
  }
  return u8_encode(out);
}

std::string _clean_cid(const Rec& v) { return _alnum(v, 24); }

void _write(DataStore& store, const std::string& sql, const std::vector<Rec>& params) {
  store.write([&](Conn& conn) { conn.execute(sql, params); });
}

std::string _done_key(const std::string& dev, const std::string& cid) { return dev + "|" + cid; }

namespace {

std::string sale_digest(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  return to_hex(md, n).substr(0, 24);
}

// A reply kept under the bare client id is this phone's when the record it
// stands for was made by the phone's user after the phone was paired. A new
// product and a cancel keep no such record: they are acted on again, which
// finds the product there or the thing cancelled already.
bool old_reply_is_mine(DataStore& store, const Rec& reply, const std::string& cid, const Rec& au, const Rec& paired) {
  const Rec what = reply.value("what", Rec());
  std::optional<Rec> row;
  Conn c = store.db();
  if (what == "sale")
    row = c.one("SELECT cashier AS who, created_at AS at FROM sales WHERE id = ?", {_old_sale_id(cid)});
  else if (what == "recv" || what == "inv")
    row = c.one("SELECT user AS who, created_at AS at FROM docs WHERE id = ?", {reply.value("doc", Rec())});
  else if (what == "exp")
    row = c.one("SELECT who, at FROM money WHERE ref = ? ORDER BY id", {py_str(reply.value("id", Rec("")))});
  if (!row || (*row)["who"] != au["name"] || !(*row)["at"].is_string()) return false;
  const auto made = iso_epoch((*row)["at"].get<std::string>());
  return made && *made >= (paired.is_number() ? paired.get<double>() : 0.0);
}

}  // namespace

std::string _sale_id(const std::string& dev, const std::string& cid) { return sale_digest("zpm:" + dev + ":" + cid); }

std::string _old_sale_id(const std::string& cid) { return sale_digest("zpm:" + cid); }

std::optional<Done> _done_reply(DataStore& store, const std::string& dev, const std::string& cid, const Rec& au) {
  const Rec done = _mj(store, "mb_done", Rec::object());
  if (const std::string key = _done_key(dev, cid); done.contains(key)) return Done{done[key], false};
  if (!done.contains(cid) || !done[cid].is_object()) return std::nullopt;
  const Rec devs = devices(store);
  const Rec entry = devs.contains(dev) && devs[dev].is_object() ? devs[dev] : Rec::object();
  if (!old_reply_is_mine(store, done[cid], cid, au, entry.value("at", Rec()))) return std::nullopt;
  return Done{done[cid], true};
}

Rec _adm_user(const Rec& user, const std::string& term) {
  const Rec name = user.value("name", Rec());
  return Rec{{"name", "📱 " + (name.is_null() ? std::string("None") : py_str(name))},
             {"role", user.value("role", Rec())},
             {"term", term}};
}

double _num(const Rec& v, const std::string& what) {
  const std::string bad = what + " düzgün deyil";
  if (v.is_number()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw ValueError(bad);
    return d;
  }
  if (!v.is_string()) throw ValueError(bad);
  std::string s = replace_all(replace_all(v.get<std::string>(), ",", "."), " ", "");
  if (!decimal_text(s)) throw ValueError(bad);
  const auto d = parse_float(s);
  if (!d || !std::isfinite(*d)) throw ValueError(bad);
  return *d;
}

std::optional<std::string> _late_at(const Rec& v, double now) {
  if (v.is_null()) return std::nullopt;
  const auto t = iso_epoch(py_str(v));
  if (!t || now - *t <= 120) return std::nullopt;
  return local_time_text(static_cast<std::time_t>(std::floor(*t)), "%Y-%m-%dT%H:%M:%S");
}

std::optional<std::string> _late_at(const Rec& v) { return _late_at(v, static_cast<double>(std::time(nullptr))); }

Handler::Handler(DataStore& store_, Vuvov& vuvov_, Admin& adm_)
    : store(store_), vuvov(vuvov_), adm(adm_), clock([] { return static_cast<double>(std::time(nullptr)); }) {
  _register_kinds();
}

Rec Handler::handle(const std::string& dev, const Rec& msg) {
  // A message that cannot be read at all would fail at every delivery and
  // hold back the queue: it is answered instead.
  if (!msg.is_object()) return err_reply("", nullptr, "Mesaj oxunmadı");
  const std::string cid = _clean_cid(msg.value("cid", Rec()));
  // Phones number their messages each on its own: a repeat is the same
  // phone's client id, never another phone's.
  const std::string key = _done_key(dev, cid);
  if (!cid.empty()) {
    if (std::optional<Rec> kept = _unwritten(key)) return *kept;
    const Rec done = _mj(store, "mb_done", Rec::object());
    if (done.contains(key)) return done[key];
  }
  const Rec kind = msg.value("t", Rec());
  // Its reply fell out of mb_done: acting again would do it twice.
  if (!cid.empty() && _done_before(key)) return err_reply(cid, kind, "Bu əməliyyat artıq icra olunub");
  Rec reply;
  bool fresh = true;
  try {
    reply = _dispatch(dev, msg, cid, kind, fresh);
  } catch (const DbError&) {
    throw;  // left for the next pull
  } catch (const std::exception& e) {
    return err_reply(cid, kind, e.what());
  }
  if (fresh && !cid.empty() && reply.value("t", Rec()) == "ok") _remember(key, reply);
  return reply;
}

Rec Handler::_dispatch(const std::string& dev, const Rec& msg, const std::string& cid, const Rec& kind, bool& fresh) {
  const Rec devs = devices(store);
  Rec entry = devs.contains(dev) ? devs[dev] : Rec();
  if (!entry.is_object()) entry = Rec::object();
  std::optional<Rec> user;
  if (devs.contains(dev)) user = _user(store, entry.value("user", Rec()));
  if (!user) throw PhoneDenied(NO_USER);
  const Rec pname = entry.value("name", Rec());
  const std::string term = "📱 " + (is_empty(pname) ? std::string("Telefon") : py_str(pname));
  const Rec au = _adm_user(*user, term);
  // A message answered before replies were kept per phone.
  if (!cid.empty())
    if (auto d = _done_reply(store, dev, cid, au); d && d->old) {
      fresh = false;
      return d->reply;
    }

  const KindRule* rule = nullptr;
  for (const KindRule& r : RULES)
    if (kind == r.kind) rule = &r;
  auto fn = rule ? kinds_.find(rule->kind) : kinds_.end();
  if (!rule || fn == kinds_.end()) throw ValueError("Naməlum əməliyyat");
  const std::string k = rule->kind;
  if (*rule->right && !_can(store, *user, rule->right) && !(k == "newp" && _can(store, *user, "recv")))
    throw PhoneDenied(rule->refusal);
  // Without a client id a repeated delivery could not be told from a new
  // message, and would act again.
  if (cid.empty()) throw ValueError(std::string(rule->whose) + " nömrəsi yoxdur — telefonda yenidən göndərin");

  const PhoneCall call{dev, *user, au, cid, msg};
  Rec out = fn->second(*this, call);
  if (k == "newp") {
    const Rec lid = msg.value("lid", Rec());
    // The code, or the code with what failed after the product was stored.
    const bool warned = out.is_object();
    Rec reply{{"t", "ok"}, {"cid", cid}, {"what", "newp"}, {"id", warned ? out["id"] : out},
              {"lid", is_empty(lid) ? Rec("") : lid}};
    if (warned) reply["warn"] = out["warn"];
    return reply;
  }
  if (k == "cancel" && out.is_object()) out["cid"] = cid;
  return out;
}

bool Handler::_done_before(const std::string& key) {
  Conn c = store.db();
  return c.scalar("SELECT 1 FROM mb_seen WHERE cid = ?", {key}).is_number();
}

std::optional<Rec> Handler::_unwritten(const std::string& key) {
  std::lock_guard<std::mutex> g(unwritten_mu_);
  auto it = unwritten_.find(key);
  if (it == unwritten_.end()) return std::nullopt;
  return it->second;
}

void Handler::_remember(const std::string& key, const Rec& reply) {
  std::map<std::string, Rec> all;
  {
    std::lock_guard<std::mutex> g(unwritten_mu_);
    unwritten_[key] = reply;
    all = unwritten_;
  }
  try {
    store.write([&](Conn& c) {
      Rec done = _mj(store, "mb_done", Rec::object());
      for (const auto& [k, r] : all) {
        done.erase(k);
        done[k] = r;
        c.execute("INSERT OR IGNORE INTO mb_seen (cid) VALUES (?)", {k});
      }
      while (done.size() > DONE_KEEP) done.erase(done.begin());
      DataStore::put_meta(c, "mb_done", to_json(done));
      c.execute("DELETE FROM mb_seen WHERE id <= (SELECT MAX(id) FROM mb_seen) - ?", {DONE_IDS_KEEP});
    });
  } catch (const std::exception& e) {
    // Done all the same: the phone's next delivery of it is answered from
    // memory, never acted on again.
    std::cerr << "mobile: reply of " << key << " kept in memory: " << e.what() << std::endl;
    return;
  }
  std::lock_guard<std::mutex> g(unwritten_mu_);
  for (const auto& kv : all) unwritten_.erase(kv.first);
}

}  // namespace zp::mobile
