// Settings, users and the action log.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <iostream>

#include "core/pyvalue.h"
#include "core/text.h"
#include "store/meta_snapshot.h"
#include "store/meta_view.h"
#include "store/zp_store.h"

namespace zp {

// ---- settings

namespace {
// Innermost live snapshot of this thread; outer_ links each one to the snapshot it covers, so they
// form a stack. Other threads see none of it.
thread_local DataStore::MetaSnapshot* t_snapshot = nullptr;

// Keys with no row or a null value are left out of the result, so callers must treat absence as
// "not set". A connection is opened here only when the caller passes none.
Rec _query_metas(const DataStore& store, const std::vector<std::string>& keys, Conn* on = nullptr) {
  Rec out = Rec::object();
  if (keys.empty()) return out;
  std::string sql = "SELECT key, value FROM meta WHERE key IN (";
  Params params;
  for (const std::string& k : keys) {
    // Tested before the key is added, so the first placeholder gets no comma: three keys give
    // "(?,?,?".
    sql += params.empty() ? "?" : ",?";
    params.push_back(k);
  }
  Conn own;
  if (!on) own = store.db();
  for (Rec& row : (on ? *on : own).query(sql + ")", params))
    if (!row["value"].is_null()) out[row["key"].get<std::string>()] = std::move(row["value"]);
  return out;
}
}  // namespace

DataStore::MetaSnapshot::MetaSnapshot(const DataStore& store, const std::vector<std::string>& keys)
    : MetaSnapshot(store, keys, nullptr) {}

DataStore::MetaSnapshot::MetaSnapshot(const DataStore& store, const std::vector<std::string>& keys, Conn& c)
    : MetaSnapshot(store, keys, &c) {}

// Every requested key gets an entry, null when the table has no value. That lets readers tell
// "known to be unset" from "not in this snapshot", which must go to the database.
DataStore::MetaSnapshot::MetaSnapshot(const DataStore& store, const std::vector<std::string>& keys, Conn* c)
    : store_(store), values_(Rec::object()), outer_(t_snapshot) {
  const Rec found = _query_metas(store, keys, c);
  for (const std::string& k : keys) values_[k] = found.contains(k) ? found[k] : Rec();
  // Set last: if the query throws, the destructor does not run and nothing would take a dead
  // pointer off the stack.
  t_snapshot = this;
}

// Restores the covered snapshot, so snapshots must end in reverse order of creation, on the thread
// that made them.
DataStore::MetaSnapshot::~MetaSnapshot() { t_snapshot = outer_; }

// All or nothing: with a and b held, asking for a and c reads both from the database in one query.
// Only the innermost snapshot is consulted, and only if it belongs to this store.
Rec DataStore::metas(const std::vector<std::string>& keys) const {
  const MetaSnapshot* s = t_snapshot;
  bool held = s && &s->store_ == this;
  for (const std::string& k : keys) held = held && s->values_.contains(k);
  if (!held) return _query_metas(*this, keys);
  Rec out = Rec::object();
  for (const std::string& k : keys)
    if (!s->values_[k].is_null()) out[k] = s->values_[k];
  return out;
}

// Passing a connection bypasses the snapshot, so a caller inside a transaction reads what it wrote
// there. The default stands in for a missing or null value; a stored empty text is returned as it
// is.
Rec DataStore::get_meta(const std::string& key, const Rec& dflt, Conn* c) const {
  if (const MetaSnapshot* s = t_snapshot; !c && s && &s->store_ == this)
    if (auto it = s->values_.find(key); it != s->values_.end()) return it->is_null() ? dflt : *it;
  Rec v = _read(c, [&](Conn& on) { return on.scalar("SELECT value FROM meta WHERE key = ?", {key}); });
  return v.is_null() ? dflt : v;
}

std::string DataStore::meta(const std::string& key, const std::string& dflt, Conn* c) const {
  Rec v = get_meta(key, dflt, c);
  return v.is_string() ? v.get<std::string>() : py_str(v);
}

// Null is stored as empty text, so the row exists and later reads return "" rather than their
// default. Snapshots are not updated here; set_meta does that.
void DataStore::put_meta(Conn& c, const std::string& key, const Rec& value) {
  c.execute("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            {key, value.is_null() ? std::string() : py_str(value)});
}

void DataStore::set_meta(const std::string& key, const Rec& value) {
  write([&](Conn& c) { put_meta(c, key, value); });
  // Reached only after the write has succeeded. The whole chain is updated, since an outer
  // snapshot answers again once the inner one ends; keys a snapshot does not hold need no change.
  for (MetaSnapshot* s = t_snapshot; s; s = s->outer_)
    if (&s->store_ == this && s->values_.contains(key)) s->values_[key] = value.is_null() ? std::string() : py_str(value);
}

Rec DataStore::all_meta() const {
  Conn c = db();
  Rec out = Rec::object();
  for (const Rec& row : c.query("SELECT key, value FROM meta")) out[py_str(col(row, 0))] = col(row, 1);
  return out;
}

// ---- action log

void DataStore::put_log(Conn& c, const std::string& who, const std::string& what) {
  // Goes through the caller's connection, so the entry belongs to the transaction open there.
  c.execute("INSERT INTO log (at, who, what) VALUES (?, ?, ?)", {zp::now(), who, what});
}

void DataStore::log(const std::string& who, const std::string& what) {
  write([&](Conn& c) { put_log(c, who, what); });
}

// For work that is already stored: a failed log entry must not look like a failure of the work
// itself. Returns empty text on success, otherwise a warning to show.
std::string DataStore::log_committed(const std::string& who, const std::string& what) noexcept {
  try {
    log(who, what);
    return "";
  } catch (const std::exception& e) {
    std::cerr << "Jurnala yazılmadı (" << e.what() << "): " << who << ": " << what << std::endl;
    return "Yadda saxlanıldı, amma əməliyyat jurnalına yazılmadı: " + disk_failure_text(e);
  }
}

// ---- PIN hashes
// Stored form: "pbkdf2_sha256$<iterations>$<salt hex>$<hash hex>". The
// iteration count stays modest: login checks every user's hash in turn.

namespace {

// Used for new hashes only; pin_matches takes the count from the stored text, so changing this
// leaves existing hashes usable.
constexpr int PIN_ITERATIONS = 20000;
constexpr const char* PIN_SCHEME = "pbkdf2_sha256";

// Takes lower-case digits only; an odd length or another character gives nullopt. "4f" becomes the
// byte 4 * 16 + 15 = 79.
std::optional<std::string> unhex(std::string_view h) {
  if (h.size() % 2) return std::nullopt;
  auto v = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < h.size(); i += 2) {
    int a = v(h[i]), b = v(h[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out.push_back(static_cast<char>(a * 16 + b));
  }
  return out;
}

std::string derive(const std::string& pin, const std::string& salt, int iterations) {
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out, out) != 1)
    throw ZpError("PBKDF2 failed");
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Text form of a PIN as the lookup binds it: text as it is, numbers as digits.
std::string pin_text(const Rec& pin) { return pin.is_string() ? pin.get<std::string>() : py_str(pin); }

}  // namespace

// Looks at the prefix alone. A damaged hash still counts as one, so it is not hashed again, and
// pin_matches turns it down.
bool DataStore::is_pin_hash(const Rec& stored) {
  return stored.is_string() && starts_with(stored.get_ref<const std::string&>(), std::string(PIN_SCHEME) + "$");
}

// The salt is new on each call, so one PIN gives different texts. Equal PINs therefore cannot be
// found by comparing stored values, in SQL or otherwise.
std::string DataStore::hash_pin(const std::string& pin) {
  unsigned char salt[16];
  if (RAND_bytes(salt, sizeof salt) != 1) throw ZpError("RAND_bytes failed");
  std::string s(reinterpret_cast<char*>(salt), sizeof salt);
  return std::string(PIN_SCHEME) + "$" + std::to_string(PIN_ITERATIONS) + "$" + to_hex(salt, sizeof salt) + "$" +
         to_hex(reinterpret_cast<const unsigned char*>(derive(pin, s, PIN_ITERATIONS).data()), 32);
}

bool DataStore::pin_matches(const std::string& pin, const Rec& stored) {
  if (!is_pin_hash(stored)) return false;
  auto parts = split(stored.get_ref<const std::string&>(), '$');
  if (parts.size() != 4) return false;
  auto iters = parse_int(parts[1]);
  auto salt = unhex(parts[2]);
  auto want = unhex(parts[3]);
  // The range keeps the cast to int valid and limits the time one row can take; the comparison
  // below reads exactly 32 bytes.
  if (!iters || *iters < 1 || *iters > 10000000 || !salt || !want || want->size() != 32) return false;
  std::string got = derive(pin, *salt, static_cast<int>(*iters));
  return CRYPTO_memcmp(got.data(), want->data(), 32) == 0;
}

// Runs at each start. Rows already hashed are skipped, so repeating it changes nothing, and users
// without a PIN stay without one.
void DataStore::_hash_clear_pins(Conn& c) {
  for (const Rec& row : c.query("SELECT id, pin FROM users WHERE pin IS NOT NULL")) {
    if (is_pin_hash(row["pin"])) continue;
    c.execute("UPDATE users SET pin = ? WHERE id = ?", {hash_pin(pin_text(row["pin"])), row["id"]});
  }
}

// ---- users

namespace {

// A user row without its PIN hash, for callers and the screen.
Rec public_user(Rec row) {
  row.erase("pin");
  return row;
}

}  // namespace

// Costs one key derivation per well-formed hash until a match; the lowest id wins. A numeric 1234
// is looked up as "1234".
std::optional<Rec> DataStore::user_by_pin(const Rec& pin) const {
  const std::string p = pin_text(pin);
  Conn c = db();
  for (Rec& row : c.query("SELECT * FROM users ORDER BY id"))
    if (pin_matches(p, row["pin"])) return public_user(std::move(row));
  return std::nullopt;
}

std::vector<Rec> DataStore::users() const {
  Conn c = db();
  return c.query("SELECT id, name, role FROM users ORDER BY id");
}

void DataStore::save_user(const Rec& uid, const std::string& name, const std::string& pin, const std::string& role) {
  const bool is_new = is_empty(uid);
  write([&](Conn& c) {
    // The check shares one write with the change below. A user's own row is excluded so that the
    // PIN can be kept; for a new user 0 excludes nobody, as AUTOINCREMENT ids start at 1.
    for (const Rec& row : c.query("SELECT pin FROM users WHERE id <> ?", {is_new ? Rec(0) : uid}))
      if (pin_matches(pin, row["pin"])) throw ValueError("Bu PIN başqa istifadəçidədir");
    if (!is_new) {
      if (c.execute("UPDATE users SET name=?, pin=?, role=? WHERE id=?", {name, hash_pin(pin), role, uid}) == 0)
        throw ValueError("İstifadəçi tapılmadı");
    } else {
      c.execute("INSERT INTO users (name, pin, role) VALUES (?, ?, ?)", {name, hash_pin(pin), role});
    }
  });
}

// An override wins even when its text is empty; other keys go through the store, and so through a
// live snapshot.
std::string MetaView::get(const std::string& key, const std::string& dflt) const {
  auto it = over_.find(key);
  return it != over_.end() ? it->second : store_.meta(key, dflt);
}

}  // namespace zp
