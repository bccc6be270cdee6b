// Files only the current user may open, for the files of the Windows layer.
#pragma once
#include "platform/win32/wide.h"

#include <string>

namespace zp::platform {

// A protected DACL granting the current user's account full access and
// nobody else anything, and the attributes that create a file with it. It
// must stay where it is while attributes() is in use (they point into it).
struct OwnerOnlyAcl {
  std::string token_user;
  std::string acl;
  SECURITY_DESCRIPTOR sd{};
  SECURITY_ATTRIBUTES sa{};
  bool ok = false;
  OwnerOnlyAcl() {
    HANDLE tok = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &tok)) return;
    DWORD len = 0;
    GetTokenInformation(tok, TokenUser, nullptr, 0, &len);
    token_user.resize(len);
    const bool got = len && GetTokenInformation(tok, TokenUser, token_user.data(), len, &len);
    CloseHandle(tok);
    if (!got) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
    acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    PACL p = get();
    // Protected, so the folder's inheritable entries are not added on creation.
    ok = InitializeAcl(p, static_cast<DWORD>(acl.size()), ACL_REVISION) &&
         AddAccessAllowedAce(p, ACL_REVISION, GENERIC_ALL, sid) &&
         InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&sd, TRUE, p, FALSE) &&
         SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    sa = {sizeof sa, &sd, FALSE};
  }
  OwnerOnlyAcl(const OwnerOnlyAcl&) = delete;
  OwnerOnlyAcl& operator=(const OwnerOnlyAcl&) = delete;
  PACL get() { return reinterpret_cast<PACL>(acl.data()); }
  SECURITY_ATTRIBUTES* attributes() { return &sa; }
};

}  // namespace zp::platform
