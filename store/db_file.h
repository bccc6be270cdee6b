// The database file itself: its key, opening connections on it, copying and
// encrypting it. DataStore opens its connections through these.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/durable.h"
#include "store/sqlite.h"
#include "store/upgrade.h"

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
// Opens a file from outside for reading only, keyed like db_connect: its
// schema is not trusted (no views, no triggers, no functions with side
// effects) and nothing can be written through it. `immutable`: a file nobody
// writes in place (a finished copy), read without locks (Conn::open).
Conn db_inspect(const std::string& path, bool immutable = false);
// Encrypts a plain file in place, saying how far when it takes long; false
// when there was nothing to do. A copy cut short is removed, the file as it was.
bool db_encrypt_file(const std::string& path, const Say& say = {});
// The start's encryption of a plain file: made when the disk has room for the
// copy besides the till's reserve; what was left undone, else nothing. The
// program runs on the plain file meanwhile.
std::optional<Upgrade::Undone> db_encrypt_on_start(const std::string& path, const Say& say);

}  // namespace zp
