// TLS client trust: the system's store plus eight public roots carried in the
// program (for computers whose store is out of date) and an optional CA
// bundle. Verification is never switched off; this only adds trust anchors.
#pragma once
#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/errors.h"

namespace zp::dvssl {

// The basic client context could not be made.
ZP_DEFINE_ERROR(TlsError);

// The built-in roots: eight self-signed certificates as PEM blocks, one after
// another with no blank lines.
extern const std::string_view ROOTS;

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const;
};
using SslCtx = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A new client context, owned by the caller; nothing is cached between calls.
// The server's chain must verify, and its certificate must match the host
// name given to set_host: a connection that names no host is refused.
// Trusts the system store, ROOTS and the CA bundle when one is set; only a
// failure of the basic context (or the system store) raises TlsError.
SslCtx context();

// Adds the same trust anchors (system store, ROOTS, CA bundle) to a context
// made elsewhere, e.g. libcurl's in its CURLOPT_SSL_CTX_FUNCTION; best effort.
void add_trust(SSL_CTX* ctx) noexcept;

// Names the server of one connection: SNI and the name (or IP address) that
// its certificate must carry. False when the name cannot be set.
bool set_host(SSL* ssl, std::string_view host);

// The optional CA bundle, a PEM file the installation may ship; an empty path
// (the default) means none. A missing or unreadable file is skipped.
void set_ca_bundle(const std::filesystem::path& pem);
std::filesystem::path ca_bundle();

// Makes a context from context() the process-wide default that HTTPS clients
// take when they are given none; once per process, a failure leaves it unset
// so that a later call tries again. Never throws.
void install() noexcept;

// The context that install() set, or null.
std::shared_ptr<SSL_CTX> installed();

}  // namespace zp::dvssl
