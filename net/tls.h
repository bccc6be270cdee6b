// TLS for our own servers: a key and self-signed certificate made once and
// kept by the owner, and the server side of a connection over a socket.
#pragma once
#include <memory>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace zp::net {

// A certificate and its private key, both PEM.
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

// A new EC P-256 key with a self-signed certificate for `common_name`,
// valid for 100 years.
TlsIdentity make_self_signed(const std::string& common_name);

// The base64 SHA-256 of the certificate's public key, as curl's
// --pinnedpubkey takes it after "sha256//".
std::string public_key_pin(const std::string& cert_pem);

// Server context over one identity (TLS 1.2 and up). Raises
// std::runtime_error when the PEM texts do not hold a matching pair.
class TlsServerContext {
 public:
  explicit TlsServerContext(const TlsIdentity& id);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;
  ssl_ctx_st* get() const { return ctx_; }

 private:
  ssl_ctx_st* ctx_ = nullptr;
};

}  // namespace zp::net
