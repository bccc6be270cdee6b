// AdminExt's internals, for the tests that pin them down.
#pragma once
#include <string>
#include <vector>

#include "backoffice/zp_admin2.h"

namespace zp {

struct AdminExtProbe {
  static std::string _upload_tmp(const Rec& d, const std::vector<std::string>& allow = AdminExt::UPLOAD_KINDS) {
    return AdminExt::_upload_tmp(d, "", allow);
  }
};

}  // namespace zp
