// The till's database: the encrypted file, its schema, and DataStore, through
// which every subsystem reaches it. DataStore keeps no connection: every
// operation opens its own through db(); writers take _lock first.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/numtext.h"
#include "core/rec.h"
#include "core/timeutil.h"
#include "store/sqlite.h"

namespace zp {

// True in the cipher build: keys are sent and plain files get encrypted.
extern const bool DB_ENCRYPTED;
// 16 bytes: "SQLite format 3" and a zero byte.
extern const std::string _SQLITE_MAGIC;
// Raw key of every database file of this build, 64 lower-case hex digits.
const std::string& _DB_KEY();

bool db_is_plain(const std::string& path);
// Opens a connection; sends the key unless the file exists and is plain.
Conn db_connect(const std::string& path, double timeout = 15);
// Encrypts a plain file in place; false when there was nothing to do.
bool db_encrypt_file(const std::string& path);

constexpr int64_t NODE_BASE = 10000000;

// Search form of a text: Turkic I folded, lower-cased, Azerbaijani letters
// taken to their Latin partners.
std::string fold(std::string_view s);
std::string fold(const Rec& s);
std::string sale_label(const Rec& no);
std::optional<int64_t> parse_label(const Rec& ref);

extern const char* const SCHEMA;

// The default settings, in the order they are written.
const std::vector<std::pair<std::string, std::string>>& DEFAULT_META();

class DataStore {
 public:
  explicit DataStore(std::string path);
  DataStore(const DataStore&) = delete;
  DataStore& operator=(const DataStore&) = delete;

  // A new connection for one operation: busy timeout 15 s.
  Conn db() const;

  const std::string path;
  std::atomic<int64_t> node_base{0};
  // The writer lock; order: sale engine, backup and 1C locks before this one.
  mutable std::recursive_mutex _lock;

  // ---- settings, users, action log
  // (declared below by their owners)
  // @@STORE-META-USERS@@

  // ---- catalogue and 1C load
  // @@STORE-CATALOG@@

  // ---- customers, bonus and debt
  // @@STORE-CUSTOMERS@@
  // Debt of a customer: sum of cust_debt deltas to 0.01; on `c` when given.
  double debt_of(const std::string& code, Conn* c = nullptr) const;
  // Adds to a customer's bonus balance; on `c` (caller's transaction) when given.
  void bonus_add(const Rec& code, const Rec& amount, Conn* c = nullptr);

  // ---- sales, refunds and export marks
  // @@STORE-SALES@@

  // ---- shifts and held carts
  // @@STORE-SHIFTS@@

 private:
  void _create_schema();
  // Inserts the first users into an empty users table (inside c's transaction).
  void _seed_users(Conn& c);
};

}  // namespace zp
