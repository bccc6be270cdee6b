/*
 * Checks Ed25519 key derivation, signing and verification against fixed vectors, hand-built edge
 * encodings and the openssl command-line tool. Small helpers build 32-byte little-endian strings,
 * which the tests pass to public_key, sign, verify and the lower-level detail::mul_encoded, a
 * multiplication of an encoded point by a scalar. Expected values come from literal hex, from
 * identities of the group, or from OpenSSL's own hashing, big numbers and tool, so the code under
 * test does not confirm itself.
 */
#include "online/dv_crypto.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "tests/online/helpers.h"

namespace zp {
namespace {

using testing::hex_decode;
using testing::hex_encode;
namespace ed = dv_crypto;

// The order of the base point. k_is_even passes this text to BN_hex2bn, which reads big-endian;
// scalars for Ed25519 are little-endian and go through be_to_le first.
const std::string L_HEX = "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed";  // big-endian

// Adds two little-endian numbers of 32 bytes; the carry out of byte 31 is dropped.
std::string le_add(std::string_view a, std::string_view b) {
  std::string out(32, '\0');
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    // The casts keep a byte such as 0xED from counting as negative where char is signed. Example:
    // 0xED + 0x20 = 0x10D stores 0x0D and carries 1 into the next byte. Both inputs need 32 bytes.
    unsigned s = static_cast<unsigned char>(a[i]) + static_cast<unsigned char>(b[i]) + carry;
    out[i] = static_cast<char>(s & 0xFF);
    carry = s >> 8;
  }
  return out;
}

// Reverses whole bytes, not hex digits: L_HEX becomes 32 bytes that start with 0xED and end with
// 0x10.
std::string be_to_le(std::string_view hex) {
  std::string b = hex_decode(hex);
  return std::string(b.rbegin(), b.rend());
}

// Byte 0 is the least significant, and the top bit of byte 31 is the sign of x. Thus (0xED, 0xFF,
// 0x7F) is 2^255 - 19 = p, and a last byte of 0xFF instead of 0x7F is the same y with the sign bit
// set.
std::string bytes32(unsigned char first, unsigned char fill, unsigned char last) {
  std::string s(32, static_cast<char>(fill));
  s[0] = static_cast<char>(first);
  s[31] = static_cast<char>(last);
  return s;
}

// The neutral element is (0, 1), hence y = 1 with the sign bit clear.
const std::string NEUTRAL = bytes32(0x01, 0x00, 0x00);
// The base point has y = 4/5 mod p. Check: five times this number is 2^257 - 72, which equals 4p +
// 4.
const std::string BASE = bytes32(0x58, 0x66, 0x66);
const std::string ORDER2 = bytes32(0xEC, 0xFF, 0x7F);  // (0, -1): y = p - 1

// secret, pub and sig are hex text, while msg holds raw bytes; it is a std::string because a
// message may contain zero bytes.
struct Vector {
  const char* name;
  const char* secret;
  const char* pub;
  std::string msg;
  const char* sig;
};

std::vector<Vector> rfc_vectors() {
  // The message of the last vector is the 64-byte SHA-512 digest of "abc", signed like any other
  // message. The string is sized beforehand because EVP_Digest writes straight into it.
  std::string abc(64, '\0');
  unsigned int n = 0;
  EVP_Digest("abc", 3, reinterpret_cast<unsigned char*>(abc.data()), &n, EVP_sha512(), nullptr);
  return {
      {"test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", hex_decode("72"),
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", hex_decode("af82"),
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"sha_abc", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", abc,
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
       "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
  };
}

TEST(DvCrypto, Rfc8032Vectors) {
  for (const Vector& v : rfc_vectors()) {
    SCOPED_TRACE(v.name);
    const std::string secret = hex_decode(v.secret);
    const std::string pub = hex_decode(v.pub);
    const std::string sig = hex_decode(v.sig);
    EXPECT_EQ(hex_encode(ed::public_key(secret)), v.pub);
    EXPECT_EQ(hex_encode(ed::sign(secret, v.msg)), v.sig);
    EXPECT_TRUE(ed::verify(pub, v.msg, sig));
    // Any changed byte of message, signature or key fails.
    EXPECT_FALSE(ed::verify(pub, v.msg + "x", sig));
    // Bytes 0 and 31 are the ends of R, bytes 32 and 63 the ends of S, so both halves of the
    // signature are covered.
    for (size_t i : {0u, 31u, 32u, 63u}) {
      std::string bad = sig;
      bad[i] = static_cast<char>(bad[i] ^ 0x01);
      EXPECT_FALSE(ed::verify(pub, v.msg, bad)) << "signature byte " << i;
    }
    std::string bad_pub = pub;
    // The altered key either no longer decodes or names another point; verify has to return false
    // in both cases.
    bad_pub[5] = static_cast<char>(bad_pub[5] ^ 0x20);
    EXPECT_FALSE(ed::verify(bad_pub, v.msg, sig));
  }
}

TEST(DvCrypto, SecretMustBe32Bytes) {
  for (size_t len : {0u, 31u, 33u, 64u}) {
    const std::string secret(len, 'k');
    for (int op = 0; op < 2; ++op) {
      // ADD_FAILURE is reached only if the call returns. An exception of another type passes this
      // handler and is reported by GoogleTest as a failure.
      try {
        if (op == 0)
          ed::public_key(secret);
        else
          ed::sign(secret, "msg");
        ADD_FAILURE() << "no error for a secret of " << len << " bytes";
      } catch (const ValueError& e) {
        // The message is compared byte for byte, so a change of its wording has to be made here
        // too.
        EXPECT_STREQ(e.what(), "Gizli açar 32 bayt olmalıdır");
      }
    }
  }
}

TEST(DvCrypto, VerifyRefusesMalformedInputWithoutThrowing) {
  const Vector v = rfc_vectors()[1];
  const std::string pub = hex_decode(v.pub);
  const std::string sig = hex_decode(v.sig);
  // A signature is the encoded point R followed by the little-endian scalar S, 32 bytes each.
  const std::string R = sig.substr(0, 32);
  const std::string S = sig.substr(32);
  const std::string P_ENC = bytes32(0xED, 0xFF, 0x7F);  // y = p

  struct Case {
    const char* what;
    std::string pub, sig;
  };
  // Each row spoils one part of a valid triple. S + L satisfies the same equation as S, since [L]B
  // is neutral, so it takes the range check S < L to refuse it. S is below L, which is below
  // 2^253, so le_add loses no carry here.
  const std::vector<Case> cases = {
      {"31-byte key", pub.substr(0, 31), sig},
      {"33-byte key", pub + '\0', sig},
      {"63-byte signature", pub, sig.substr(0, 63)},
      {"65-byte signature", pub, sig + '\0'},
      {"S + L (same value mod L)", pub, R + le_add(S, be_to_le(L_HEX))},
      {"S = L", pub, R + be_to_le(L_HEX)},
      {"key y = p", P_ENC, sig},
      {"R y = p", pub, P_ENC + S},
      {"key y = 2", bytes32(0x02, 0x00, 0x00), sig},
      {"R is x = 0 with the sign bit", pub, bytes32(0x01, 0x00, 0x80) + S},
      {"key with the sign bit flipped", pub.substr(0, 31) + static_cast<char>(pub[31] ^ 0x80), sig},
  };
  // Without this the refusals below would prove nothing: a verify that refused everything would
  // pass them.
  ASSERT_TRUE(ed::verify(pub, v.msg, sig));
  for (const Case& c : cases) EXPECT_FALSE(ed::verify(c.pub, v.msg, c.sig)) << c.what;
}

TEST(DvCrypto, DecodingAcceptsCanonicalEncodingsOnly) {
  // Multiplying by 1 exposes decoding and encoding alone; the scalar is little-endian and may be
  // shorter than 32 bytes.
  const std::string one(1, '\x01');
  struct Case {
    const char* what;
    std::string enc;
    bool decodes;
  };
  // With x = 0 there is no second root, so y = 1 and y = p - 1 must not carry the sign bit. For y
  // = 2 no x exists on the curve, whichever sign is asked for. Values from p upwards are refused,
  // not reduced.
  const std::vector<Case> cases = {
      {"neutral element", NEUTRAL, true},
      {"base point", BASE, true},
      {"point of order 2", ORDER2, true},
      {"y = 1 with the sign bit", bytes32(0x01, 0x00, 0x80), false},
      {"y = p - 1 with the sign bit", bytes32(0xEC, 0xFF, 0xFF), false},
      {"y = p", bytes32(0xED, 0xFF, 0x7F), false},
      {"y = p + 1 (the neutral element, not reduced)", bytes32(0xEE, 0xFF, 0x7F), false},
      {"y = 2", bytes32(0x02, 0x00, 0x00), false},
      {"y = 2 with the sign bit", bytes32(0x02, 0x00, 0x80), false},
      {"31 bytes", NEUTRAL.substr(1), false},
  };
  for (const Case& c : cases) {
    auto got = ed::detail::mul_encoded(one, c.enc);
    if (c.decodes) {
      // ASSERT rather than EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(got.has_value()) << c.what;
      EXPECT_EQ(hex_encode(*got), hex_encode(c.enc)) << c.what;  // [1]P re-encodes to the same bytes
    } else {
      EXPECT_FALSE(got.has_value()) << c.what;
    }
  }
}

TEST(DvCrypto, GroupOrders) {
  // [L]B and [0]B are the neutral element; the point (0, -1) has order 2.
  EXPECT_EQ(ed::detail::mul_encoded(be_to_le(L_HEX), BASE), NEUTRAL);
  // An empty scalar counts as zero. The optional compares equal to a string only if it holds a
  // value, so a failed decoding fails these checks too.
  EXPECT_EQ(ed::detail::mul_encoded("", BASE), NEUTRAL);
  EXPECT_EQ(ed::detail::mul_encoded(std::string(1, '\x02'), ORDER2), NEUTRAL);
  EXPECT_EQ(ed::detail::mul_encoded(std::string(1, '\x03'), ORDER2), ORDER2);
  // [L + 1]B = B, the scalar being taken whole, not reduced first.
  std::string l1 = be_to_le(L_HEX);
  // The lowest byte goes from 0xED to 0xEE, so no carry is needed.
  l1[0] = static_cast<char>(l1[0] + 1);
  EXPECT_EQ(ed::detail::mul_encoded(l1, BASE), BASE);
}

// k = SHA-512(R || A || msg) mod L, computed here with OpenSSL alone.
bool k_is_even(const std::string& R, const std::string& A, const std::string& msg) {
  std::string data = R + A + msg;
  unsigned char h[64];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), h, &n, EVP_sha512(), nullptr);
  // The digest is read as a 512-bit little-endian number, as Ed25519 prescribes.
  BIGNUM* k = BN_lebin2bn(h, 64, nullptr);
  BIGNUM* L = nullptr;
  BN_hex2bn(&L, L_HEX.c_str());
  BN_CTX* ctx = BN_CTX_new();
  // Parity must be taken after the reduction: L is odd, so L + 2 is odd while its remainder 2 is
  // even.
  BN_nnmod(k, k, L, ctx);
  const bool even = !BN_is_odd(k);
  BN_CTX_free(ctx);
  BN_free(L);
  BN_free(k);
  return even;
}

TEST(DvCrypto, SmallOrderPointsAreLeftToTheEquation) {
  const std::string zero(32, '\0');
  std::string s_one = zero;
  s_one[0] = 1;
  // A = neutral: [S]B = R holds for R = [S]B whatever the message.
  EXPECT_TRUE(ed::verify(NEUTRAL, "any", NEUTRAL + zero));
  EXPECT_TRUE(ed::verify(NEUTRAL, "other", BASE + s_one));
  EXPECT_FALSE(ed::verify(NEUTRAL, "any", BASE + zero));
  // A of order 2, R neutral, S = 0: [k]A is neutral only for even k, so the
  // cofactorless equation accepts exactly the messages whose k is even.
  int accepted = 0, refused = 0;
  for (int i = 0; i < 16; ++i) {
    const std::string msg = "m" + std::to_string(i);
    const bool even = k_is_even(NEUTRAL, ORDER2, msg);
    // With S = 0 the left side [S]B is neutral, so R + [k]A must be neutral as well. For odd k,
    // [k]A is the point (0, -1) and the equation fails.
    EXPECT_EQ(ed::verify(ORDER2, msg, NEUTRAL + zero), even) << msg;
    (even ? accepted : refused)++;
  }
  // The messages are fixed, so the split is the same on every run; both counters must be above
  // zero for the loop to have covered both outcomes.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

TEST(DvCrypto, EmptyMessageRoundTrip) {
  const std::string secret(32, '\x07');
  const std::string sig = ed::sign(secret, "");
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_TRUE(ed::verify(ed::public_key(secret), "", sig));
  // One zero byte is not an empty message. The explicit length matters, as the literal "\0" would
  // convert to an empty string.
  EXPECT_FALSE(ed::verify(ed::public_key(secret), std::string(1, '\0'), sig));
}

// The openssl tool as the independent judge: its keys and signatures against ours.
TEST(DvCrypto, InteroperatesWithOpensslTool) {
  testing::TempDir dir;
  // The message grows from round to round and is never reset: 2, then 704, then 2106 bytes. The
  // embedded zero bytes would expose code that stops at a terminator.
  std::string msg;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("key " + std::to_string(i));
    msg.append(std::string(1 + i * 700, static_cast<char>('a' + i)));
    msg.push_back('\0');
    testing::write_file(dir / "m.bin", msg);
    ASSERT_TRUE(testing::sh(dir.path(),
                            "openssl genpkey -algorithm ed25519 -out k.pem && "
                            "openssl pkey -in k.pem -outform DER -out k.der && "
                            "openssl pkey -in k.pem -pubout -out pub.pem && "
                            "openssl pkey -in k.pem -pubout -outform DER -out pub.der && "
                            "openssl pkeyutl -sign -rawin -inkey k.pem -in m.bin -out theirs.bin"));
    const std::string k_der = testing::read_file(dir / "k.der");
    const std::string pub_der = testing::read_file(dir / "pub.der");
    // A shorter file would make the subtraction below wrap around and substr throw.
    ASSERT_GE(k_der.size(), 32u);
    ASSERT_GE(pub_der.size(), 32u);
    const std::string secret = k_der.substr(k_der.size() - 32);  // PKCS#8 ends with the seed
    // The DER form of the public key likewise ends with the 32 raw key bytes.
    const std::string pub = pub_der.substr(pub_der.size() - 32);
    const std::string theirs = testing::read_file(dir / "theirs.bin");

    EXPECT_EQ(hex_encode(ed::public_key(secret)), hex_encode(pub));
    EXPECT_TRUE(ed::verify(pub, msg, theirs));
    const std::string ours = ed::sign(secret, msg);
    EXPECT_EQ(hex_encode(ours), hex_encode(theirs));  // Ed25519 is deterministic

    testing::write_file(dir / "ours.bin", ours);
    EXPECT_TRUE(testing::sh(dir.path(), "openssl pkeyutl -verify -pubin -inkey pub.pem -rawin -in m.bin -sigfile ours.bin"));
    std::string bad = ours;
    // Byte 40 lies within S. The tool must refuse this signature, which shows that its acceptance
    // above carries weight.
    bad[40] = static_cast<char>(bad[40] ^ 0x04);
    testing::write_file(dir / "bad.bin", bad);
    EXPECT_FALSE(testing::sh(dir.path(), "openssl pkeyutl -verify -pubin -inkey pub.pem -rawin -in m.bin -sigfile bad.bin"));
  }
}

}  // namespace
}  // namespace zp
