// Pairing, till authentication, contact records and the change log.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "node/zp_node.h"
#include "store/zp_store.h"
#include "store/zp_store_schema.h"

namespace zp {

namespace {

const char* const NO_CODE = "Qoşma kodu yoxdur və ya vaxtı bitib — mərkəzdə «Vuvov əlavə et» basın";

std::string random_bytes(size_t n) {
  std::string b(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no random bytes");
  return b;
}

// Six digits, uniform over 000000..999999.
std::string draw_code() {
  uint32_t v;
  do {
    std::string b = random_bytes(4);
    v = static_cast<uint32_t>(static_cast<unsigned char>(b[0])) << 24 | static_cast<unsigned char>(b[1]) << 16 |
        static_cast<unsigned char>(b[2]) << 8 | static_cast<unsigned char>(b[3]);
  } while (v >= 4294000000u);  // a multiple of 1,000,000
  char out[8];
  std::snprintf(out, sizeof out, "%06u", v % 1000000u);
  return out;
}

bool same(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string text_or_empty(const Rec& req, const char* key) {
  if (!req.is_object() || !req.contains(key)) return "";
  const Rec& v = req[key];
  return is_empty(v) && !v.is_boolean() ? std::string() : py_str(v);
}

}  // namespace

// ---- change log

void Main::install_triggers() {
  store.write([&](Conn& c) {
    create_change_triggers(c, SYNC_META);
    // A log that never had a row leaves every till's full load at version 0,
    // which the till reads as "start again": give it a first version.
    if (c.scalar("SELECT COUNT(*) FROM chg").get<int64_t>() == 0 &&
        c.scalar("SELECT COUNT(*) FROM sqlite_sequence WHERE name = 'chg'").get<int64_t>() == 0)
      c.execute("INSERT INTO chg (t, k) VALUES ('m', 'shop_name')");
  });
}

void Main::_prune(int64_t top) {
  // Checked whenever the top has crossed a multiple of 500 since the last
  // check, not only when a reply lands exactly on one.
  const int64_t prev = prune_seen_.exchange(top);
  if (prev >= 0 && top / 500 == prev / 500) return;
  store.write([&](Conn& c) {
    if (c.scalar("SELECT COUNT(*) FROM chg").get<int64_t>() > 400000) {
      const int64_t cut = top - 250000;
      c.execute("DELETE FROM chg WHERE ver <= ?", {cut});
      DataStore::put_meta(c, "chg_floor", std::to_string(cut));
    }
  });
}

// ---- pairing

// A code lives 600 s on the steady clock, so setting the computer's clock
// neither shortens nor stretches it. Its end is also stored as Unix time: a
// code drawn before the program restarted keeps what that end leaves of it.
void Main::_code_life(const std::string& stored, int64_t until) const {
  code_of_ = stored;
  code_end_ = cfg_.clocks.steady() + std::min(static_cast<double>(until) - cfg_.clocks.wall(), 600.0);
}

bool Main::_code_live(const std::string& stored) const {
  if (stored.empty()) return false;
  if (code_of_ != stored) {
    const std::string until = store.meta("node_pair_until", "0");
    _code_life(stored, until.empty() ? 0 : parse_int(until).value_or(0));
  }
  return cfg_.clocks.steady() <= code_end_;
}

Rec Main::pair_code() {
  std::lock_guard pl(pair_mu_);
  const std::string code = draw_code();
  const std::string hash = _h(code);
  const int64_t until = static_cast<int64_t>(std::floor(cfg_.clocks.wall())) + 600;
  store.set_meta("node_pair", hash);
  store.set_meta("node_pair_until", std::to_string(until));
  _code_life(hash, until);
  _pair_fail = 0;
  return Rec{{"code", code}, {"minutes", 10}, {"ips", local_ips()}, {"port", cfg_.ports.sync}};
}

Rec Main::pair(const Rec& req, const std::string& ip) {
  std::lock_guard pl(pair_mu_);
  const std::string stored = store.meta("node_pair", "");
  if (!_code_live(stored)) throw NodeError(NO_CODE);
  // A till of this program proves the code over this centre's key and is
  // answered with the centre's proof; an older till still sends the code.
  const Rec proof = req.is_object() && req.contains("proof") ? req["proof"] : Rec();
  const bool proving = proof.is_string() && !proof.get_ref<const std::string&>().empty();
  std::string pin;
  bool right;
  if (proving) {
    if (pair_key_of_ != stored) {
      pair_key_ = pair_key(stored);
      pair_key_of_ = stored;
    }
    pin = _key_pin();
    right = same(proof.get<std::string>(), pair_proof(pair_key_, "till", pin));
  } else {
    const Rec code = req.is_object() && req.contains("code") ? req["code"] : Rec();
    const std::string typed = is_empty(code) && !code.is_boolean() ? std::string() : strip(py_str(code));
    right = same(_h(typed), stored);
  }
  if (!right) {
    if (++_pair_fail >= 8) store.set_meta("node_pair", "");
    throw NodeError("Kod səhvdir");
  }
  const std::string machine = text_or_empty(req, "machine");
  const std::string token = to_hex(random_bytes(24));
  int64_t no = 0;
  store.write([&](Conn& c) {
    std::optional<Rec> row;
    if (!machine.empty()) row = c.one("SELECT no FROM nodes WHERE machine = ? ORDER BY no LIMIT 1", {machine});
    if (row) no = col(*row, 0).get<int64_t>();
    else no = std::max<int64_t>(c.scalar("SELECT COALESCE(MAX(no), 1) FROM nodes").get<int64_t>(), 1) + 1;
    std::string name = text_or_empty(req, "name");
    if (name.empty()) name = "Vuvov " + std::to_string(no);
    name = u8_prefix(name, 40);
    const std::string t = now();
    c.execute(
        "INSERT INTO nodes (no, name, machine, token, ip, last_seen, version, active, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?) ON CONFLICT(no) DO UPDATE SET token = excluded.token, "
        "ip = excluded.ip, active = 1, version = excluded.version, name = excluded.name",
        {no, name, machine, _h(token), ip, t, u8_prefix(text_or_empty(req, "version"), 20), t});
  });
  store.set_meta("node_pair", "");
  store.log("kassalar", "Vuvov " + std::to_string(no) + " qoşuldu (" + ip + ")");
  Rec out = {{"no", no}, {"token", token}, {"shop", store.meta("shop_name", "")}, {"machine", _machine()}};
  if (proving) out["proof"] = pair_proof(pair_key_, "centre", pin);
  return out;
}

int64_t Main::auth(const std::optional<std::string>& header) const {
  const std::string h = header.value_or("");
  const size_t colon = h.find(':');
  if (colon == std::string::npos) throw NodeError("AUTH");
  const auto no = parse_int(h.substr(0, colon));
  if (!no) throw NodeError("AUTH");
  Conn c = store.db();
  auto row = c.one("SELECT token, active FROM nodes WHERE no = ?", {*no});
  if (!row) throw NodeError("AUTH");
  const Rec& tok = (*row)["token"];
  const Rec& active = (*row)["active"];
  const bool on = !(active.is_number() && active.get<double>() == 0);
  if (!on || !same(_h(h.substr(colon + 1)), tok.is_string() ? tok.get<std::string>() : std::string()))
    throw NodeError("AUTH");
  return *no;
}

void Main::seen(int64_t no, const std::string& ip, const Rec& status) {
  auto get = [&](const char* k) { return status.is_object() && status.contains(k) ? status[k] : Rec(); };
  Rec version = get("version");
  const Rec pending = get("pending"), st = get("state");
  // The overview shows the reported version: a short text.
  if (version.is_string()) version = u8_prefix(version.get_ref<const std::string&>(), 20);
  store.write([&](Conn& c) {
    c.execute(
        "UPDATE nodes SET last_seen = ?, ip = ?, version = COALESCE(?, version), pending = COALESCE(?, pending), "
        "info = COALESCE(?, info) WHERE no = ?",
        {now(), ip, version, pending, truthy(st) ? Rec(to_json(st)) : Rec(), no});
  });
}

}  // namespace zp
