#include "platform/tls_roots.h"

namespace zp {

// OpenSSL on Linux already knows the distribution's store.
SystemTlsRoots system_tls_roots() {
  SystemTlsRoots roots;
  roots.use_library_defaults = true;
  return roots;
}

}  // namespace zp
