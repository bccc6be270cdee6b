// Sealed packets: what the shop and its phones leave at the bridge service.
// A packet is Base64 of "DV1", a 16-byte nonce, the zlib-compressed compact
// JSON XORed with an HMAC-SHA256 keystream, and an HMAC-SHA256 tag over the
// magic, an associated text (never sent), the nonce and the ciphertext.
// All functions are stateless and thread-safe.
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/rec.h"

namespace zp::mobile {

inline constexpr char MAGIC[] = "DV1";

// The content of a packet with a valid tag did not inflate (or inflated past
// MAX_CONTENT); not a ValueError.
ZP_DEFINE_ERROR(DecompressError);

// Largest content a packet may inflate to.
inline constexpr size_t MAX_CONTENT = size_t{64} << 20;

// (encryption key, tag key) of the 32-byte message key.
std::pair<std::string, std::string> _keys(std::string_view k);
// data XOR the keystream of ek and the nonce; encrypts and decrypts.
std::string _xor_stream(std::string_view ek, std::string_view nonce, std::string_view data);

// The packet text of `obj` under the message key `k` and associated text `aad`.
std::string seal(std::string_view k, const Rec& obj, std::string_view aad);
// The value a packet carries. ValueError "Səhv paket" (short, wrong magic),
// "Paketin imzası uyğun deyil" (tag), or the decoder's message; DecompressError.
Rec unseal(std::string_view k, std::string_view blob, std::string_view aad);

}  // namespace zp::mobile
