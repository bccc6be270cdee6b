/*
 * Makes self-signed identities as PEM text, derives the pin of a certificate's public key, and
 * loads an identity into an OpenSSL server context. PEM passes through in-memory BIOs that free
 * themselves, while keys, certificates and contexts are freed by hand, also before a throw. The
 * failures checked for come out of one helper as std::runtime_error.
 */
#include "net/tls.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace zp::net {
namespace {

struct Bio {
  BIO* b;
  Bio() : b(BIO_new(BIO_s_mem())) {}
  // Reads straight from the string's own bytes without copying them, so `s` must outlive this
  // object.
  explicit Bio(const std::string& s) : b(BIO_new_mem_buf(s.data(), static_cast<int>(s.size()))) {}
  ~Bio() { BIO_free(b); }
  std::string text() const {
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    return std::string(p, static_cast<size_t>(n));
  }
};

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("TLS: ") + what); }

}  // namespace

TlsIdentity make_self_signed(const std::string& common_name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) fail("cannot make a key");
  X509* cert = X509_new();
  TlsIdentity id;
  try {
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit (0xff becomes 0x7f) keeps the serial's DER integer free of an extra
    // leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_set_version(cert, 2);
    X509_gmtime_adj(X509_getm_notBefore(cert), -24 * 3600);
    // Days go in separately because 36500 days are 3,153,600,000 seconds, too many for a 32-bit
    // long.
    X509_time_adj_ex(X509_getm_notAfter(cert), 36500, 0, nullptr);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // Issuer equal to subject makes it self-signed. Set before signing, since the signature covers
    // both names.
    X509_set_issuer_name(cert, name);
    if (!X509_sign(cert, key, EVP_sha256())) fail("cannot sign the certificate");
    Bio c, k;
    PEM_write_bio_X509(c.b, cert);
    PEM_write_bio_PrivateKey(k.b, key, nullptr, nullptr, 0, nullptr, nullptr);
    id.cert_pem = c.text();
    id.key_pem = k.text();
  } catch (...) {
    X509_free(cert);
    EVP_PKEY_free(key);
    throw;
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return id;
}

std::string public_key_pin(const std::string& cert_pem) {
  Bio in(cert_pem);
  X509* cert = PEM_read_bio_X509(in.b, nullptr, nullptr, nullptr);
  if (!cert) fail("unreadable certificate");
  unsigned char* der = nullptr;
  // The public key is borrowed from `cert`, so it is encoded before `cert` is freed.
  int n = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
  X509_free(cert);
  if (n <= 0) fail("unreadable public key");
  unsigned char md[32];
  EVP_Digest(der, static_cast<size_t>(n), md, nullptr, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  // 32 hash bytes become 44 characters and a closing zero.
  unsigned char b64[64];
  int len = EVP_EncodeBlock(b64, md, sizeof md);
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(len));
}

TlsServerContext::TlsServerContext(const TlsIdentity& id) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_) fail("no context");
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  Bio c(id.cert_pem), k(id.key_pem);
  X509* cert = PEM_read_bio_X509(c.b, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(k.b, nullptr, nullptr, nullptr);
  bool ok = cert && key && SSL_CTX_use_certificate(ctx_, cert) == 1 && SSL_CTX_use_PrivateKey(ctx_, key) == 1 &&
            SSL_CTX_check_private_key(ctx_) == 1;
  // The context holds its own references by now; both calls accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    // A constructor that throws gets no destructor call, so the context is freed here.
    SSL_CTX_free(ctx_);
    fail("certificate and key do not match");
  }
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }

}  // namespace zp::net
