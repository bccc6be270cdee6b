#include "platform/machine_id.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/durable.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace zp::platform {
namespace {

std::mutex g_mu;
std::string g_override;

std::string _hex(const unsigned char* d, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", d[i]);
    out += b;
  }
  return out;
}

std::string _sha_hex(const std::string& text, size_t bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return _hex(d, bytes);
}

std::string _random_hex() {
  unsigned char r[16];
  if (RAND_bytes(r, sizeof r) != 1) throw std::runtime_error("no random bytes for a machine identifier");
  return _hex(r, sizeof r);
}

bool _hex_text(const std::string& s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return s.size() == 32;
}

std::string _id_file() {
  const std::string dir = machine_dir();
  return dir.empty() ? "" : path_utf8(u8_path(dir) / "machine-id");
}

}  // namespace

std::string machine_dir() {
  std::string base = env_text("XDG_CONFIG_HOME");
  if (base.empty() && !home_dir().empty()) base = path_utf8(u8_path(home_dir()) / ".config");
  return base.empty() ? "" : path_utf8(u8_path(base) / "zelmoplus");
}

std::string _own_machine_id(const std::string& file) {
  auto kept = [&]() -> std::optional<std::string> {
    std::optional<std::string> id = file.empty() ? std::nullopt : read_file(file);
    if (id && !id->empty() && id->back() == '\n') id->pop_back();
    return id && _hex_text(*id) ? id : std::nullopt;
  };
  if (auto id = kept()) return *id;
  const std::string made = _random_hex();
  try {
    if (file.empty()) throw std::system_error(ENOENT, std::generic_category(), "no home folder");
    make_dirs_durable(path_utf8(u8_path(file).parent_path()), true);
    write_file_durable(file, made + "\n", {.replace = false, .owner_only = true});
    return made;
  } catch (const std::system_error& e) {
    if (auto id = kept()) return *id;  // another process made it first
    std::cerr << "machine id: none from the system, and '" << file << "' cannot be kept (" << e.what()
              << "): one for this run alone" << std::endl;
  }
  return made;
}

void set_machine_id(const std::string& id) {
  std::lock_guard lk(g_mu);
  g_override = id;
}

std::string machine_id() {
  {
    std::lock_guard lk(g_mu);
    if (!g_override.empty()) return g_override;
  }
  std::string sys = system_machine_id();
  if (sys.empty()) {
    static const std::string own = _own_machine_id(_id_file());
    sys = own;
  }
  // The label keeps our identifier apart from other programs' hashes of the same id.
  return _sha_hex("zelmoplus-machine:" + sys, 8);
}

std::string machine_mark() {
  const std::string id = machine_id();
  std::string mark;
  for (unsigned char c : id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      mark.push_back(static_cast<char>(c));
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "_%02X", c);
      mark += b;
    }
  }
  // "__" never comes out of the letters above: a hash cannot meet a mark.
  return mark.size() <= 40 ? mark : "__" + _sha_hex(id, 8);
}

}  // namespace zp::platform
