// Sealed packets against an independent implementation in Debian's python3,
// and every way a packet may be damaged.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <fstream>

#include "core/base64.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "mobile/sealed.h"
#include "tests/testutil.h"

namespace zp::mobile {
namespace {

using testing::run;
using testing::sh_quote;

// Checks seal and unseal from both sides: judge lets a Python script open or seal the same
// packets, and craft builds packets by hand. A packet is the base64 of "DV1", a 16-byte nonce, the
// ciphertext and a 32-byte HMAC-SHA256 tag. The tag also covers a context string that is not sent,
// so both ends have to know it. craft puts a valid tag around any content, which is how the tests
// reach the errors that come after the tag check.
const std::string K = std::string("0123456789abcdef0123456789ABCDEF");

// The input travels through a file, so it needs no shell quoting. The temporary stream closes at
// the end of its statement, which puts the data on disk before Python starts, and d keeps the
// directory until the output is read.
std::string judge(const std::string& mode, const std::string& aad, const std::string& input) {
  testing::TempDir d("seal");
  std::ofstream(d.file("in")) << input;
  return run("/usr/bin/python3 " + std::string(ZP_SOURCE_DIR) + "/tests/mobile/seal_judge.py " + mode + " " +
             sh_quote(ZP_ENC_LABEL) + " " + sh_quote(ZP_TAG_LABEL) + " " + to_hex(K) + " " + sh_quote(aad) + " < " +
             sh_quote(d.file("in")));
}

std::string hmac256(const std::string& key, const std::string& msg) {
  unsigned char out[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

// A packet with a valid tag around any content bytes.
std::string craft(const std::string& content, const std::string& aad) {
  const auto [ek, mk] = _keys(K);
  const std::string nonce(16, '\x07');
  const std::string ct = _xor_stream(ek, nonce, content);
  return base64_encode("DV1" + nonce + ct + hmac256(mk, "DV1" + aad + nonce + ct));
}

std::string zlib_of(const std::string& s) {
  uLongf n = compressBound(s.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), s.size(), 6);
  // compress2 has set n to the real length; without the cut, the spare zero bytes from
  // compressBound would stay at the end.
  out.resize(n);
  return out;
}

const Rec MSG = Rec{{"t", "sale"}, {"cid", "a1"}, {"note", "Şəkər çörək ğ"}, {"qty", 2.5}, {"lines", {1, 2}}};

TEST(Sealed, PythonOpensOursAndWeOpenPythons) {
  // A letter outside ASCII in the context shows that both sides hash the same bytes for it.
  const std::string aad = "S1:in:dev-ə";
  const std::string ours = seal(K, MSG, aad);
  EXPECT_EQ(judge("open", aad, ours), to_json(MSG, JsonStyle{.compact = true}));
  // Non-ASCII travels as UTF-8, not as escapes.
  EXPECT_NE(judge("open", aad, ours).find("Şəkər"), std::string::npos);
  const std::string theirs = judge("seal", aad, to_json(MSG));
  EXPECT_EQ(unseal(K, theirs, aad), MSG);
  // Only the direction in the context differs, and Python refuses the packet as well.
  EXPECT_EQ(judge("open", "S1:out:dev-ə", ours), "BAD\n");
}

TEST(Sealed, FreshNonceEveryTime) {
  const std::string a = seal(K, MSG, "x"), b = seal(K, MSG, "x");
  EXPECT_NE(a, b);
  EXPECT_EQ(unseal(K, a, "x"), unseal(K, b, "x"));
}

TEST(Sealed, DamageAndWrongContext) {
  const std::string aad = "S1:in:d1";
  // The url-safe case needs a "+" or "/" to change; the nonce is random.
  std::string sealed;
  // Without either character the url-safe case would equal the untouched packet and open.
  do sealed = seal(K, MSG, aad);
  while (sealed.find_first_of("+/") == std::string::npos);
  const std::string raw = b64decode(sealed);
  // Changes one bit in a copy of the raw packet. Offset 0 lies in "DV1", 3 is the first nonce
  // byte, 20 is in the ciphertext, which starts at 19, and the last byte belongs to the tag.
  auto flip = [&](size_t at) {
    std::string r = raw;
    r[at] ^= 1;
    return base64_encode(r);
  };
  struct Case {
    const char* what;
    std::string blob, aad, key;
    // Null means that any ValueError will do. The shortest possible packet is 3 + 16 + 32 = 51
    // bytes, so that length gets as far as the tag check, while 50 is refused as malformed.
    const char* error;
  } cases[] = {
      {"magic", flip(0), aad, K, "Səhv paket"},
      {"nonce", flip(3), aad, K, "Paketin imzası uyğun deyil"},
      {"ciphertext", flip(20), aad, K, "Paketin imzası uyğun deyil"},
      {"tag", flip(raw.size() - 1), aad, K, "Paketin imzası uyğun deyil"},
      {"other direction", base64_encode(raw), "S1:out:d1", K, "Paketin imzası uyğun deyil"},
      {"other phone", base64_encode(raw), "S1:in:d2", K, "Paketin imzası uyğun deyil"},
      {"other key", base64_encode(raw), aad, std::string(32, 'k'), "Paketin imzası uyğun deyil"},
      {"51 bytes, bad tag", base64_encode("DV1" + std::string(48, 'x')), aad, K, "Paketin imzası uyğun deyil"},
      {"50 bytes", base64_encode("DV1" + std::string(47, 'x')), aad, K, "Səhv paket"},
      {"url-safe alphabet", replace_all(replace_all(base64_encode(raw), "+", "-"), "/", "_"), aad, K, nullptr},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      unseal(c.key, c.blob, c.aad);
      got = "opened";
    } catch (const ValueError& e) {
      got = e.what();
    }
    if (c.error) EXPECT_EQ(got, c.error) << c.what;
    else EXPECT_NE(got, "opened") << c.what;
  }
}

TEST(Sealed, LineBreaksInBase64AreSkipped) {
  std::string blob = seal(K, MSG, "a");
  blob.insert(10, "\r\n  ");
  blob.insert(40, "\n");
  EXPECT_EQ(unseal(K, blob, "a"), MSG);
  EXPECT_THROW(unseal(K, blob + "é", "a"), ValueError);  // outside ASCII
}

TEST(Sealed, ContentThatDoesNotInflateIsADecompressError) {
  // A valid tag over an empty ciphertext: the content is no zlib stream.
  EXPECT_THROW(unseal(K, craft("", "a"), "a"), DecompressError);
  EXPECT_THROW(unseal(K, craft("not zlib", "a"), "a"), DecompressError);
  // A small packet that inflates past the limit is refused, not inflated whole.
  const std::string bomb = zlib_of("[\"" + std::string(MAX_CONTENT + 10, 'a') + "\"]");
  // The packet stays under 1 MiB, so it is the inflated size that gets it refused.
  EXPECT_LT(bomb.size(), size_t{1} << 20);
  EXPECT_THROW(unseal(K, craft(bomb, "a"), "a"), DecompressError);
  // Valid zlib whose text is no JSON is an invalid value.
  EXPECT_THROW(unseal(K, craft(zlib_of("{oops"), "a"), "a"), ValueError);
}

TEST(Sealed, KeystreamBlocks) {
  const auto [ek, mk] = _keys(K);
  const std::string nonce(16, '\x01');
  // Block i is the HMAC of the nonce and an 8-byte big-endian counter. Only the last counter byte
  // is set here, which is enough for small i.
  auto block = [&](int i) {
    std::string msg = nonce + std::string(7, '\0') + static_cast<char>(i);
    return hmac256(ek, msg);
  };
  // XOR with zeros lays the keystream bare, and 33 bytes reach one byte into the second block.
  const std::string zeros33(33, '\0');
  const std::string ks = _xor_stream(ek, nonce, zeros33);
  EXPECT_EQ(ks.substr(0, 32), block(0));
  EXPECT_EQ(ks.substr(32), block(1).substr(0, 1));
  // The same operation encrypts and decrypts, so applying it twice gives the text back.
  EXPECT_EQ(_xor_stream(ek, nonce, _xor_stream(ek, nonce, "hello")), "hello");
  EXPECT_EQ(_xor_stream(ek, nonce, ""), "");
  EXPECT_NE(ek, mk);
}

}  // namespace
}  // namespace zp::mobile
