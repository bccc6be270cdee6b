/*
 * Packs a JSON value into an authenticated text packet and opens it again. seal derives two keys
 * from one message key, compresses, encrypts under a fresh nonce, then tags the ciphertext; unseal
 * goes the other way, but checks the tag before it decrypts or inflates anything. Both ends must
 * pass the same key and associated text, as the latter enters the tag but not the packet.
 */
#include "mobile/sealed.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <stdexcept>

#include "core/base64.h"
#include "core/pyvalue.h"
#include "mobile/mobile_config.h"

namespace zp::mobile {

namespace {

// The fixed parts take 3 + 16 + 32 = 51 bytes, so a 100-byte packet holds 49 bytes of ciphertext,
// at offsets 19 to 67.
constexpr size_t NONCE = 16, TAG = 32, HEAD = 3 + NONCE;

std::string hmac(std::string_view key, std::string_view msg) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
            msg.size(), out, &n))
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string tag_of(std::string_view mk, std::string_view aad, std::string_view nonce, std::string_view ct) {
  std::string msg;
  msg.reserve(3 + aad.size() + nonce.size() + ct.size());
  // The order of the parts belongs to the format: with another order, packets already sealed would
  // no longer open.
  msg.append(MAGIC, 3).append(aad).append(nonce).append(ct);
  return hmac(mk, msg);
}

std::string deflate6(const std::string& in) {
  // compressBound gives the worst case, so compress2 has room enough; it then sets n to the real
  // length for the resize.
  uLongf n = compressBound(in.size());
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), in.size(), 6) !=
      Z_OK)
    throw std::runtime_error("zlib compression failed");
  out.resize(n);
  return out;
}

// One zlib stream, whole, inflated to at most MAX_CONTENT bytes.
std::string inflate_capped(std::string_view in) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw DecompressError("zlib init failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    // Tested after each 16 KB piece, so a small packet that expands hugely stops at most one piece
    // past the cap. This overrides even Z_STREAM_END, the only code that counts as success below.
    if (out.size() > MAX_CONTENT) rc = Z_MEM_ERROR;
    else if (rc == Z_BUF_ERROR && z.avail_in == 0) rc = Z_DATA_ERROR;  // stream ends early
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END)
    throw DecompressError(out.size() > MAX_CONTENT ? "content too large" : "Error -3 while decompressing data");
  return out;
}

}  // namespace

std::pair<std::string, std::string> _keys(std::string_view k) {
  return {hmac(k, mobile_config::ENC_LABEL), hmac(k, mobile_config::TAG_LABEL)};
}

std::string _xor_stream(std::string_view ek, std::string_view nonce, std::string_view data) {
  std::string out(data);
  std::string block_in(nonce);
  block_in.resize(nonce.size() + 8);
  // Each HMAC input is the nonce followed by the block number in 8 bytes, highest first. Block 1
  // covers data bytes 32 to 63; the last block may use only part of its 32 bytes.
  for (size_t off = 0, i = 0; off < out.size(); off += 32, ++i) {
    for (int b = 0; b < 8; ++b) block_in[nonce.size() + b] = static_cast<char>((i >> (8 * (7 - b))) & 0xff);
    const std::string ks = hmac(ek, block_in);
    for (size_t j = 0; j < 32 && off + j < out.size(); ++j) out[off + j] ^= ks[j];
  }
  return out;
}

std::string seal(std::string_view k, const Rec& obj, std::string_view aad) {
  const auto [ek, mk] = _keys(k);
  const std::string content = deflate6(to_json(obj, JsonStyle{.compact = true}));
  // The keystream depends only on the key and the nonce, so two packets sharing both would be
  // XORed with the same bytes. Hence a new random nonce each time, and an error when none can be
  // had.
  std::string nonce(NONCE, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), NONCE) != 1)
    throw std::runtime_error("no random bytes");
  const std::string ct = _xor_stream(ek, nonce, content);
  std::string packet;
  packet.append(MAGIC, 3).append(nonce).append(ct).append(tag_of(mk, aad, nonce, ct));
  return base64_encode(packet);
}

Rec unseal(std::string_view k, std::string_view blob, std::string_view aad) {
  const std::string raw = b64decode(blob);
  // The size test keeps the unsigned subtraction for ct from wrapping around. Exactly 51 bytes, an
  // empty ciphertext, passes here.
  if (raw.size() < HEAD + TAG || raw.compare(0, 3, MAGIC, 3) != 0) throw ValueError("Səhv paket");
  // The views below point into raw, so it has to live until their last use.
  const std::string_view all(raw);
  const std::string_view nonce = all.substr(3, NONCE);
  const std::string_view ct = all.substr(HEAD, raw.size() - HEAD - TAG);
  const std::string_view tag = all.substr(raw.size() - TAG);
  const auto [ek, mk] = _keys(k);
  const std::string want = tag_of(mk, aad, nonce, ct);
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so the time of a refusal
  // doesn't tell how many bytes matched.
  if (CRYPTO_memcmp(want.data(), tag.data(), TAG) != 0) throw ValueError("Paketin imzası uyğun deyil");
  return parse_json(inflate_capped(_xor_stream(ek, nonce, ct)));
}

}  // namespace zp::mobile
