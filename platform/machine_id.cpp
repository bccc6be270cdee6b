#include "platform/machine_id.h"

#include <openssl/sha.h>

#include <cstdio>
#include <mutex>

namespace zp::platform {
namespace {

std::mutex g_mu;
std::string g_override;

}  // namespace

void set_machine_id(const std::string& id) {
  std::lock_guard lk(g_mu);
  g_override = id;
}

std::string machine_id() {
  {
    std::lock_guard lk(g_mu);
    if (!g_override.empty()) return g_override;
  }
  // The label keeps our identifier apart from other programs' hashes of the same id.
  const std::string text = "zelmoplus-machine:" + system_machine_id();
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  std::string out;
  char b[3];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(b, sizeof b, "%02X", d[i]);
    out += b;
  }
  return out;
}

}  // namespace zp::platform
