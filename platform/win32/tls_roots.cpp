// Windows keeps its trust store in the system certificate stores, which the
// TLS library cannot read by itself: hand over the DER of every certificate
// of the root and intermediate stores that is trusted for server
// authentication. Link with crypt32.
#include "platform/tls_roots.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincrypt.h>

#include <cstring>

#ifdef _MSC_VER
#pragma comment(lib, "crypt32.lib")
#endif

namespace zp {
namespace {

// A certificate without usage restrictions serves every purpose; one with
// restrictions must name server authentication.
bool _for_server_auth(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(cert, 0, nullptr, &size)) return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  std::vector<BYTE> buf(size);
  auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buf.data());
  SetLastError(0);
  if (!CertGetEnhancedKeyUsage(cert, 0, usage, &size)) return false;
  if (usage->cUsageIdentifier == 0) return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (usage->rgpszUsageIdentifier[i] && std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0)
      return true;
  }
  return false;
}

void _read_store(const wchar_t* name, std::vector<std::vector<unsigned char>>& out) {
  HCERTSTORE store = CertOpenSystemStoreW(0, name);
  if (!store) return;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    if (!(cert->dwCertEncodingType & X509_ASN_ENCODING) || !cert->pbCertEncoded || cert->cbCertEncoded == 0) continue;
    if (!_for_server_auth(cert)) continue;
    out.emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
  }
  CertCloseStore(store, 0);
}

}  // namespace

SystemTlsRoots system_tls_roots() {
  SystemTlsRoots roots;
  _read_store(L"ROOT", roots.der);
  _read_store(L"CA", roots.der);
  return roots;
}

}  // namespace zp
