// The database file, its key and connections; construction of DataStore.
#include "store/zp_store.h"

#include <openssl/hmac.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "core/text.h"
#include "platform/files.h"
#include "store/build_config.h"
#include "store/db_copy.h"
#include "store/db_file.h"
#include "store/old_copies.h"
#include "store/upgrade.h"

namespace fs = std::filesystem;

namespace zp {

#ifdef ZP_PLAIN_DB
const bool DB_ENCRYPTED = false;
#else
const bool DB_ENCRYPTED = true;
#endif

const std::string _SQLITE_MAGIC = std::string("SQLite format 3\0", 16);

const std::string& _DB_KEY() {
  static const std::string key = [] {
    std::string secret_hex = ZP_DB_SECRET;
    std::string secret;
    for (size_t i = 0; i + 1 < secret_hex.size(); i += 2)
      secret.push_back(static_cast<char>(std::stoi(secret_hex.substr(i, 2), nullptr, 16)));
    const std::string label = ZP_DB_KEY_LABEL;
    unsigned char out[32];
    unsigned int n = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(label.data()), label.size(), out, &n);
    return to_hex(out, n);
  }();
  return key;
}

static std::string _key_literal() { return "\"x'" + _DB_KEY() + "'\""; }

bool db_is_plain(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  char buf[16];
  f.read(buf, 16);
  if (f.gcount() != 16) return false;
  return std::string(buf, 16) == _SQLITE_MAGIC;
}

sqlite3_file* _main_file(const Conn& c) {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(c.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods)
    return nullptr;
  return f;
}

static bool _conn_is_plain(const Conn& c) {
  sqlite3_file* f = _main_file(c);
  if (!f) return false;
  char head[16];
  if (f->pMethods->xRead(f, head, sizeof head, 0) != SQLITE_OK) return false;  // new or short: not plain
  return std::string(head, sizeof head) == _SQLITE_MAGIC;
}

Conn db_connect(const std::string& path, double timeout) {
  db_track_writes();
  Conn c = Conn::open(path, static_cast<int>(timeout * 1000));
  if (DB_ENCRYPTED && !_conn_is_plain(c)) c.exec_script("PRAGMA key = " + _key_literal());
  // EXTRA also syncs the folder once the journal is deleted: at FULL a power
  // cut right after a commit can bring the journal back and roll it back.
  c.before_use("PRAGMA synchronous = EXTRA");
  return c;
}

Conn db_inspect(const std::string& path, bool immutable) {
  db_track_writes();
  Conn c = Conn::open(path, 2000, true, immutable);
  sqlite3* h = c.raw();
  sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  if (DB_ENCRYPTED && !_conn_is_plain(c)) c.exec_script("PRAGMA key = " + _key_literal());
  c.exec_script("PRAGMA query_only = 1; PRAGMA cell_size_check = 1");
  return c;
}

static void _remove_if_exists(const std::string& p) {
  std::error_code ec;
  if (fs::exists(p, ec)) fs::remove(p);
}

bool db_encrypt_file(const std::string& path, const Say& say) {
  if (!DB_ENCRYPTED) return false;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || !db_is_plain(path)) return false;
  {
    // Fold a write-ahead log of an earlier version into the file.
    Conn p = Conn::open(path, 15000);
    p.query("PRAGMA wal_checkpoint(TRUNCATE)");
    p.query("PRAGMA journal_mode = DELETE");
  }
  const std::string tmp = path + ".enc_tmp";
  _remove_if_exists(tmp);
  _remove_if_exists(tmp + "-journal");
  platform::make_private_file(tmp);  // made by ATTACH below, it becomes the database: owner-only from the start
  Rec plain_count;
  try {
    Conn p = Conn::open(path, 15000);
    std::error_code size_ec;
    const auto whole = fs::file_size(path, size_ec);
    // How far: the encrypted copy's size against the plain file's.
    StepWatch w(p, folder_of(path), "baza şifrələnir", say, [&] {
      std::error_code ec;
      const auto now = fs::file_size(tmp, ec);
      return std::to_string(ec || size_ec || whole == 0 ? 0 : std::min<uintmax_t>(99, now * 100 / whole)) + "%";
    });
    p.exec_script("ATTACH DATABASE '" + replace_all(tmp, "'", "''") + "' AS enc KEY " + _key_literal());
    p.query("SELECT sqlcipher_export('enc')");
    p.exec_script("DETACH DATABASE enc");
    plain_count = p.scalar("SELECT COUNT(*) FROM sqlite_master");
    w.done();
  } catch (...) {
    // Cut short (no room, a failing disk): the plain file stays as it was.
    std::error_code ec;
    fs::remove(tmp, ec);
    fs::remove(tmp + "-journal", ec);
    throw;
  }
  Rec enc_count;
  {
    Conn e = db_connect(tmp);
    enc_count = e.scalar("SELECT COUNT(*) FROM sqlite_master");
  }
  if (plain_count != enc_count) {
    _remove_if_exists(tmp);
    throw ZpError("Şifrələmə yoxlaması alınmadı — baza dəyişdirilmədi");
  }
  fs::rename(tmp, path);
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    std::error_code ignore;
    fs::remove(path + side, ignore);
  }
  return true;
}

// Idle connections kept per database: enough for the server's concurrent
// requests at a till; more are opened when needed and closed afterwards.
constexpr size_t POOL_IDLE = 12;
// Page cache of each pooled connection, in KiB (SQLite's own is 2 MiB).
// Measured on a shop of 200,000 products: 16 MiB takes a barcode look-up
// from 0.029 to 0.023 ms; 32 and 64 MiB gave 0.021 and 0.020 ms for twice
// and four times the memory a warm connection may hold (12 are kept idle).
constexpr int POOL_CACHE_KIB = 16384;

static Conn _pooled(const std::string& path) {
  Conn c = db_connect(path, 15);
  c.exec_script("PRAGMA cache_size = -" + std::to_string(POOL_CACHE_KIB));
  return c;
}

DataStore::DataStore(std::string p)
    : path(std::move(p)),
      _pool(std::make_shared<ConnPool>([this] { return _pooled(path); }, POOL_IDLE)) {
  // The database and the side files SQLite gives its mode are the owner's alone.
  platform::make_private_dirs(fs::absolute(fs::path(path)).parent_path().string());
  platform::make_private_file(path);
  for (const char* side : {"-wal", "-shm", "-journal"}) platform::restrict_to_owner(path + side);
  _create_schema();
  _file_id = platform::file_id(path);
}

std::optional<Upgrade::Undone> db_encrypt_on_start(const std::string& path, const Say& say) {
  if (!DB_ENCRYPTED || !db_is_plain(path)) return std::nullopt;
  // A copy cut short at an earlier start (a kill, a power cut) is of no use
  // and holds the room a whole one needs.
  const std::string tmp = path + ".enc_tmp";
  std::error_code ec;
  for (const std::string& side : {tmp, tmp + "-journal"}) fs::remove(side, ec);
  const uint64_t size = fs::file_size(path, ec);
  // The copy is as large as the file, and stands beside it until it is
  // whole; the cipher's bytes per page make it a few percent larger.
  const Upgrade::Room room{size / 32, size};
  // An earlier version's copies name no till: those in "backups" are this one's.
  start_room_from_copies(path, room.keep + room.peak + UPGRADE_RESERVE, "", say);
  const auto free = platform::free_bytes(folder_of(path));
  if (free && *free < room.keep + room.peak + UPGRADE_RESERVE) {
    say("Baza şifrələnmədi: diskdə yer çatmır — " + mb_text(room.keep + room.peak + UPGRADE_RESERVE) +
        " lazımdır, " + mb_text(*free, false) + " boşdur");
    return Upgrade::Undone{"", room};
  }
  try {
    db_encrypt_file(path, say);
    return std::nullopt;
  } catch (const std::exception& e) {
    say(std::string("Baza şifrələnmədi: ") + e.what());
    const auto* db = dynamic_cast<const DbError*>(&e);
    const bool for_room = db && ((db->code & 0xff) == SQLITE_FULL || (db->code & 0xff) == SQLITE_INTERRUPT);
    return Upgrade::Undone{for_room ? "" : disk_failure_text(e), room};
  }
}

std::string DataStore::indexed_by(const std::string& name) const {
  return _missing_indexes.count(name) ? "" : " INDEXED BY " + name;
}

std::string DataStore::period_lines() const {
  if (_lines_timed)
    return " FROM sales s" + indexed_by("sales_created") +
           " CROSS JOIN sale_items i INDEXED BY sale_items_at ON i.created_at = s.created_at AND i.sale_id = s.id";
  // Some lines lack their time yet: each record's lines by its id.
  return " FROM sales s" + indexed_by("sales_created") + " CROSS JOIN sale_items i ON i.sale_id = s.id";
}

Conn DataStore::db() const {
  // A file put in place of ours (a restore from outside): the kept
  // connections still read the old one, and the search's view is stale.
  const std::optional<platform::FileId> now = platform::file_id(path);
  {
    std::lock_guard<std::mutex> g(_file_mu);
    if (now && now != _file_id) {
      _file_id = now;
      close_idle();
    }
  }
  return _pool->take();
}

thread_local DataStore::_Writing* DataStore::_innermost = nullptr;

DataStore::_Writing::_Writing(const DataStore& s, Conn& conn) : store(s), c(conn), outer(_innermost) {
  _innermost = this;
}

DataStore::_Writing::~_Writing() { _innermost = outer; }

Conn* DataStore::_writing() const {
  for (_Writing* w = _innermost; w; w = w->outer)
    if (&w->store == this) return &w->c;
  return nullptr;
}

void DataStore::close_idle() const {
  _pool->clear();
  _search_index.invalidate();
}

}  // namespace zp
