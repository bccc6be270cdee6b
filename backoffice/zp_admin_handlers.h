// The back office's name table is filled here. A handler file adds its
// handlers from one function declared below and called by
// register_admin_handlers (zp_admin.cpp): t.add("h_name", fn), where fn is a
// member of Admin or of one of its groups (&Admin::h_doc) or any callable
// taking (Admin&, const Rec& d, const Rec& user).
#pragma once
#include "backoffice/zp_admin.h"

namespace zp {

// h_docs, h_doc, h_doc_save, h_doc_post, h_doc_delete (zp_admin_docs.cpp)
void register_doc_handlers(AdminTable& t);
// h_doc_cancel, h_doc_reopen (zp_firms.cpp)
void register_firms_handlers(AdminTable& t);
// h_suppliers, h_supplier, h_supplier_save, h_supplier_markup,
// h_supplier_products, h_supplier_delete, h_supplier_pay,
// h_supplier_pay_cancel, h_order_list (zp_suppliers.cpp)
void register_supplier_handlers(AdminTable& t);
// h_products, h_product, h_product_save (zp_catalogue.cpp)
void register_catalogue_handlers(AdminTable& t);
// h_new_barcode, h_weight_barcode, h_groups, h_group_save, h_group_products,
// h_find, h_search_all, h_price_changed, h_products_bulk (zp_catalogue_codes.cpp)
void register_catalogue_codes_handlers(AdminTable& t);
// h_customers, h_customer, h_customer_save, h_customer_pay, h_customer_bonus (zp_customers.cpp)
void register_customer_handlers(AdminTable& t);
// h_money_op, h_money, h_money_cancel (zp_money_list.cpp)
void register_money_handlers(AdminTable& t);
// h_labels_print (zp_labels_print.cpp)
void register_label_handlers(AdminTable& t);
// h_products_import, h_doc_import_file (zp_products_import.cpp)
void register_import_handlers(AdminTable& t);
// h_dv_transfer (zp_transfer.cpp)
void register_transfer_handlers(AdminTable& t);
// h_label_form, h_label_preview, h_label_save, h_label_test (zp_label_form.cpp)
void register_label_form_handlers(AdminTable& t);
// h_dashboard, h_report, h_sales_find, h_sale, h_audit, h_export_table,
// h_products_export (zp_reports*.cpp)
void register_report_handlers(AdminTable& t);

// Every handler file's handlers, in one place.
void register_admin_handlers(AdminTable& t);

}  // namespace zp
