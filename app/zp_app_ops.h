// Registration of the API's operations. Each subsystem adds its operations
// from a file of its own (app/ops_<subsystem>.cpp) through one function
// declared here and called from register_all_ops.
#pragma once
#include "app/zp_app.h"

namespace zp {

// login, logout, boot, ping, open_url
void register_session_ops(ApiTable& t);

// Every subsystem's operations, in one place.
void register_all_ops(ApiTable& t);

}  // namespace zp
