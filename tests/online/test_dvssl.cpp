/*
 * Checks which certificates dvssl trusts. The PEM text in dvssl::ROOTS is parsed and compared with
 * a table of names and SHA-256 fingerprints and, where the machine has them, with the Debian
 * copies. Contexts from context, add_trust and install are then judged by the fingerprints found
 * in their stores. The tests share process-wide state: the bundle path, the SSL_CERT_* variables,
 * the installed context and OpenSSL's error queue, so what a test changes there can reach the next
 * one.
 */
#include "online/dvssl.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/online/helpers.h"

namespace zp {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Reading stops at the first null, be it the end of the text or a block that does not parse, so a
// damaged block shows up as a short result. The tests of ROOTS therefore assert the count before
// they index.
std::vector<X509Ptr> parse_pem(std::string_view pem) {
  std::vector<X509Ptr> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(x);
  BIO_free(bio);
  // The read that ends the loop leaves an error in the queue. Cleared here, it cannot be mistaken
  // for one left by dvssl in the later ERR_peek_error checks.
  ERR_clear_error();
  return out;
}

std::string fingerprint(X509* x) {
  unsigned char md[32];
  unsigned int n = 0;
  X509_digest(x, EVP_sha256(), md, &n);
  std::string out;
  // Room for a colon, two digits and the terminator. The first byte has no colon, so 0x96 0xBC
  // gives "96:BC", the form used in ROOT_TABLE.
  char buf[4];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, i ? ":%02X" : "%02X", md[i]);
    out += buf;
  }
  return out;
}

std::string common_name(X509_NAME* name, int nid) {
  // Zero-filled, so a name without the requested entry gives an empty string.
  char buf[256] = {};
  X509_NAME_get_text_by_NID(name, nid, buf, sizeof buf);
  return buf;
}

std::string der(X509* x) {
  unsigned char* p = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself; it is copied and then released
  // with OPENSSL_free.
  int n = i2d_X509(x, &p);
  std::string out(reinterpret_cast<char*>(p), static_cast<size_t>(n));
  OPENSSL_free(p);
  return out;
}

struct Root {
  const char* name;  // common name (organisational unit for GlobalSign R3)
  const char* debian_file;
  const char* fingerprint;
};

// The rows stand in the order of the certificates in dvssl::ROOTS, because the tests pair the two
// by index.
const Root ROOT_TABLE[] = {
    {"ISRG Root X1", "ISRG_Root_X1.crt",
     "96:BC:EC:06:26:49:76:F3:74:60:77:9A:CF:28:C5:A7:CF:E8:A3:C0:AA:E1:1A:8F:FC:EE:05:C0:BD:DF:08:C6"},
    {"ISRG Root X2", "ISRG_Root_X2.crt",
     "69:72:9B:8E:15:A8:6E:FC:17:7A:57:AF:B7:17:1D:FC:64:AD:D2:8C:2F:CA:8C:F1:50:7E:34:45:3C:CB:14:70"},
    {"USERTrust RSA Certification Authority", "USERTrust_RSA_Certification_Authority.crt",
     "E7:93:C9:B0:2F:D8:AA:13:E2:1C:31:22:8A:CC:B0:81:19:64:3B:74:9C:89:89:64:B1:74:6D:46:C3:D4:CB:D2"},
    {"USERTrust ECC Certification Authority", "USERTrust_ECC_Certification_Authority.crt",
     "4F:F4:60:D5:4B:9C:86:DA:BF:BC:FC:57:12:E0:40:0D:2B:ED:3F:BC:4D:4F:BD:AA:86:E0:6A:DC:D2:A9:AD:7A"},
    {"DigiCert Global Root G2", "DigiCert_Global_Root_G2.crt",
     "CB:3C:CB:B7:60:31:E5:E0:13:8F:8D:D3:9A:23:F9:DE:47:FF:C3:5E:43:C1:14:4C:EA:27:D4:6A:5A:B1:CB:5F"},
    {"GlobalSign Root CA - R3", "GlobalSign_Root_CA_-_R3.crt",
     "CB:B5:22:D7:B7:F1:27:AD:6A:01:13:86:5B:DF:1C:D4:10:2E:7D:07:59:AF:63:5A:7C:F4:72:0D:C9:63:C5:3B"},
    {"Go Daddy Root Certificate Authority - G2", "Go_Daddy_Root_Certificate_Authority_-_G2.crt",
     "45:14:0B:32:47:EB:9C:C8:C5:B4:F0:D7:B5:30:91:F7:32:92:08:9E:6E:5A:63:E2:74:9D:D3:AC:A9:19:8E:DA"},
    {"Starfield Root Certificate Authority - G2", "Starfield_Root_Certificate_Authority_-_G2.crt",
     "2C:E1:CB:0B:F9:D2:F9:E1:02:99:3F:BE:21:51:52:C3:B2:DD:0C:AB:DE:1C:68:E5:31:9B:83:91:54:DB:B7:F5"},
};

TEST(DvSsl, BuiltInRootsAreTheListedCertificates) {
  const std::vector<X509Ptr> certs = parse_pem(dvssl::ROOTS);
  ASSERT_EQ(certs.size(), 8u);
  for (size_t i = 0; i < certs.size(); ++i) {
    X509* x = certs[i].get();
    const Root& r = ROOT_TABLE[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(fingerprint(x), r.fingerprint);
    // Index 5 is the GlobalSign R3 row. A row inserted before it would shift this number.
    const int nid = i == 5 ? NID_organizationalUnitName : NID_commonName;
    EXPECT_EQ(common_name(X509_get_subject_name(x), nid), r.name);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0) << "not self-signed";
  }
}

TEST(DvSsl, BuiltInRootsPemLayout) {
  // Blocks follow one another, each END line ends with one line feed, lines
  // are at most 64 characters and none is blank.
  const std::string_view pem = dvssl::ROOTS;
  ASSERT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
  ASSERT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n"));
  size_t start = 0;
  while (start < pem.size()) {
    size_t end = pem.find('\n', start);
    // Must stop the test, not just record a failure: npos + 1 wraps to 0, and the loop would start
    // over without end.
    ASSERT_NE(end, std::string_view::npos);
    EXPECT_GT(end, start) << "blank line at " << start;
    EXPECT_LE(end - start, 64u);
    start = end + 1;
  }
  EXPECT_EQ(pem.find("-----\n\n"), std::string_view::npos);
}

TEST(DvSsl, BuiltInRootsMatchDebianCopies) {
  const std::filesystem::path dir = "/usr/share/ca-certificates/mozilla";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no ca-certificates on this machine";
  const std::vector<X509Ptr> certs = parse_pem(dvssl::ROOTS);
  ASSERT_EQ(certs.size(), 8u);
  for (size_t i = 0; i < certs.size(); ++i) {
    const std::filesystem::path file = dir / ROOT_TABLE[i].debian_file;
    // A machine without the folder skips the test, but a single missing file is a failure; the
    // remaining roots are still compared.
    if (!std::filesystem::exists(file)) {
      ADD_FAILURE() << "missing in ca-certificates: " << file;
      continue;
    }
    std::vector<X509Ptr> theirs = parse_pem(testing::read_file(file));
    ASSERT_EQ(theirs.size(), 1u) << file;
    EXPECT_EQ(fingerprint(theirs[0].get()), ROOT_TABLE[i].fingerprint) << file;
    EXPECT_EQ(der(theirs[0].get()), der(certs[i].get())) << file;
  }
}

// Points OpenSSL's default store at the given file (and an empty folder) for
// the life of the object.
class SystemStoreOverride {
 public:
  explicit SystemStoreOverride(const std::string& file) {
    // OpenSSL consults these variables when the default locations are loaded, so the object has to
    // exist before the context is built.
    setenv("SSL_CERT_FILE", file.c_str(), 1);
    setenv("SSL_CERT_DIR", "/nonexistent-zp-cert-dir", 1);
  }
  // Removes the variables instead of restoring earlier values, so two such objects must not
  // overlap.
  ~SystemStoreOverride() {
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }
};

std::set<std::string> store_fingerprints(SSL_CTX* ctx) {
  std::set<std::string> out;
  // The get0 calls lend out the store's own objects; nothing here may be freed.
  STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx));
  for (int i = 0; i < sk_X509_OBJECT_num(objs); ++i) {
    // Null for an entry that is not a certificate, such as a revocation list.
    X509* x = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objs, i));
    if (x) out.insert(fingerprint(x));
  }
  return out;
}

TEST(DvSsl, ContextTrustsBuiltInRootsAndBundle) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::sh(dir.path(),
                          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                          "-keyout ca.key -out ca.pem -subj '/CN=ZP Bundle CA' -days 2"));
  std::set<std::string> builtin;
  for (const Root& r : ROOT_TABLE) builtin.insert(r.fingerprint);

  // With no system certificates, the store can be compared for exact equality: one certificate too
  // many fails as surely as one missing.
  SystemStoreOverride empty_system("/nonexistent-zp-cert-file");
  dvssl::set_ca_bundle({});
  {
    dvssl::SslCtx ctx = dvssl::context();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(store_fingerprints(ctx.get()), builtin);
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx.get()), SSL_VERIFY_PEER);
    // The default file does not exist here. An error left over from trying it could later mislead
    // SSL_get_error, which also looks at this queue.
    EXPECT_EQ(ERR_peek_error(), 0u) << "error left in the queue";
  }
  // A bundle adds its certificates; a missing bundle file is skipped.
  dvssl::set_ca_bundle(dir / "ca.pem");
  {
    dvssl::SslCtx ctx = dvssl::context();
    std::set<std::string> want = builtin;
    want.insert(fingerprint(parse_pem(testing::read_file(dir / "ca.pem"))[0].get()));
    EXPECT_EQ(store_fingerprints(ctx.get()), want);
  }
  // Back to the eight roots: a new path replaces the previous bundle, it does not add to it.
  dvssl::set_ca_bundle(dir / "missing.pem");
  EXPECT_EQ(store_fingerprints(dvssl::context().get()), builtin);
  // The path outlives this test, so it is cleared for the next one.
  dvssl::set_ca_bundle({});
}

TEST(DvSsl, RootAlsoInSystemStoreIsNoError) {
  const std::filesystem::path isrg = "/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt";
  if (!std::filesystem::exists(isrg)) GTEST_SKIP() << "no ca-certificates on this machine";
  SystemStoreOverride sys(isrg.string());
  dvssl::SslCtx ctx = dvssl::context();
  ASSERT_TRUE(ctx);
  // The set merges equal fingerprints, so eight is right whether or not the shared root is stored
  // twice; the queue check below covers the error a duplicate might leave.
  EXPECT_EQ(store_fingerprints(ctx.get()).size(), 8u);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(DvSsl, AddTrustFillsAForeignContext) {
  SystemStoreOverride empty_system("/nonexistent-zp-cert-file");
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  dvssl::add_trust(ctx);
  EXPECT_EQ(store_fingerprints(ctx).size(), 8u);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // add_trust does not take over the context; the caller still frees it.
  SSL_CTX_free(ctx);
  dvssl::add_trust(nullptr);  // no crash
}

TEST(DvSsl, InstallOncePerProcess) {
  // Holds only while nothing earlier in the process has called install, so no other test in the
  // same program may do so before this one.
  EXPECT_EQ(dvssl::installed(), nullptr);
  dvssl::install();
  std::shared_ptr<SSL_CTX> first = dvssl::installed();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SSL_CTX_get_verify_mode(first.get()), SSL_VERIFY_PEER);
  dvssl::install();
  // Compares pointers: the second call must keep the first context, not build an equal one.
  EXPECT_EQ(dvssl::installed(), first);
}

}  // namespace
}  // namespace zp
