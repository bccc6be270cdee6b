// Ed25519 signatures (plain Ed25519: no context string, no prehash) on our own
// curve arithmetic; SHA-512 comes from OpenSSL. Byte strings travel as
// std::string and may hold any bytes. Every function is pure and thread-safe.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zp::dv_crypto {

// The 32-byte public key of a 32-byte secret key (the seed, not the expanded
// 64-byte form). Raises ValueError "Gizli açar 32 bayt olmalıdır" for any
// other length.
std::string public_key(std::string_view secret);

// The 64-byte signature R || S of msg; the same failure as public_key.
std::string sign(std::string_view secret, std::string_view msg);

// True only for a valid signature of msg under pub. Canonical encodings only
// (y < p, no negative zero, S < L); never throws: any defect answers false.
bool verify(std::string_view pub, std::string_view msg, std::string_view signature) noexcept;

namespace detail {
// For tests: the encoding of [s]P, with s a little-endian integer of any
// length and P given by its 32-byte encoding; nothing when P does not decode.
std::optional<std::string> mul_encoded(std::string_view s_le, std::string_view point);
}  // namespace detail

}  // namespace zp::dv_crypto
