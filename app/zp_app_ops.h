// Registration of the API's operations. Each subsystem adds its operations
// from a file of its own (app/ops_<subsystem>.cpp) through one function
// declared here and called from register_all_ops.
#pragma once
#include "app/zp_app.h"

namespace zp {

// login, logout, boot, ping, open_url
void register_session_ops(ApiTable& t);

// state, find, search, calc, catalog_groups, catalog_products, quick_toggle
void register_till_ops(ApiTable& t);
// sell, refund_info, refund, refund_free, hold, held, unhold
void register_sale_ops(ApiTable& t);
// shift_open, shift_report, x_report, cash_op, cash_state, shift_close, sales
void register_shift_ops(ApiTable& t);
// customer, customer_add, customer_bonus_pct
void register_customer_ops(ApiTable& t);
// verify_admin, rights_get, refund_pin_set, rights_save
void register_rights_ops(ApiTable& t);

// Every subsystem's operations, in one place.
void register_all_ops(ApiTable& t);

}  // namespace zp
