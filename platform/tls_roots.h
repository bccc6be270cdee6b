// The operating system's certificate trust store, as TLS clients see it.
// Free of TLS-library headers so every platform's layer compiles on its own.
#pragma once
#include <vector>

namespace zp {

struct SystemTlsRoots {
  // True where the TLS library finds the system store itself (its compiled-in
  // default file and folder, which SSL_CERT_FILE / SSL_CERT_DIR override).
  bool use_library_defaults = false;
  // DER certificates read from the system's own stores (on Windows the root
  // and intermediate stores, those trusted for server authentication).
  std::vector<std::vector<unsigned char>> der;
};

// Reads the trust store afresh on every call; a store that cannot be opened
// contributes nothing.
SystemTlsRoots system_tls_roots();

}  // namespace zp
