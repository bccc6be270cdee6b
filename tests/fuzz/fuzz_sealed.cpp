// Sealed packets as the bridge loop opens them. The first byte picks what the
// rest is: 0 the packet text itself; 1 the compressed content and 2 the plain
// content, each sealed here with a valid tag so that inflating and the JSON
// reader are reached.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include "core/base64.h"
#include "mobile/sealed.h"

namespace {

const std::string KEY(32, 'm');
const std::string AAD = "S0:in:D1";

std::string hmac256(const std::string& key, const std::string& msg) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string packet_of(const std::string& content) {
  const auto [ek, mk] = zp::mobile::_keys(KEY);
  const std::string nonce(16, 'n');
  const std::string ct = zp::mobile::_xor_stream(ek, nonce, content);
  const std::string head = std::string(zp::mobile::MAGIC) + nonce + ct;
  return zp::base64_encode(head + hmac256(mk, std::string(zp::mobile::MAGIC) + AAD + nonce + ct));
}

std::string deflated(const std::string& in) {
  uLongf n = compressBound(in.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), in.size(), 6);
  out.resize(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string blob;
  switch (data[0] % 3) {
    case 0: blob = rest; break;
    case 1: blob = packet_of(rest); break;
    default: blob = packet_of(deflated(rest)); break;
  }
  try {
    zp::mobile::unseal(KEY, blob, AAD);
  } catch (const zp::ValueError&) {
  } catch (const zp::mobile::DecompressError&) {
  }
  return 0;
}
