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
// every "adm_" name, through the back office's own name table
void register_backoffice_ops(ApiTable& t);
// sale_view, reprint, receipt_preview, print_test, receipt_logo, drawer_open, printers
void register_print_ops(ApiTable& t);
void register_fiscal_ops(ApiTable& t);
// vat_groups, vat_find, vat_set
void register_vat_ops(ApiTable& t);

// node_state, node_main_on, node_pair_code, node_remove, node_rename,
// node_find, node_join, node_leave, node_resync, node_sync, and the refusal
// of any other "node_" name
void register_node_ops(ApiTable& t);
// Wraps a multi-till operation: admins only, and a NodeError reaches the
// screen as a VuvovError with the same text.
OpFn node_op(OpFn fn);
// onec_import, onec_export
void register_onec_ops(ApiTable& t);
// The "backup_" block: backup_list, backup_now, backup_settings, backup_info,
// backup_restore
void register_backup_ops(ApiTable& t);

// service_machine, service_login and the "svc_" operations
void register_service_ops(ApiTable& t);
// settings_save, appearance_save, users, user_save
void register_settings_ops(ApiTable& t);
// mobile_state, mobile_pair, mobile_revoke
void register_mobile_ops(ApiTable& t);

// The "update_" block: update_info, update_check, update_start, update_cancel
void register_update_ops(ApiTable& t);

// bonus_web_state, bonus_web_send
void register_bonus_ops(ApiTable& t);

// The "scale_" block: scale_info, scale_send, scale_check, scale_hosts_fix, scale_file
void register_scale_ops(ApiTable& t);

// The "remote_" block, answered without a session: remote_start,
// remote_stop, remote_end, remote_answer, and the state for any other word
void register_remote_ops(ApiTable& t);

// Every subsystem's operations, in one place.
void register_all_ops(ApiTable& t);

}  // namespace zp
