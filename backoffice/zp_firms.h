// Supplier-side handlers of the back-office object Admin: the supplier list
// and card, supplier records, payments, the reorder list (zp_suppliers.cpp),
// and taking a posted stock document back (zp_firms.cpp).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "backoffice/admin_core.h"

namespace zp {

// A supplier's debt as one SQL expression over the alias `s` (suppliers):
// opening debt plus posted receipts, minus posted returns and paid payments.
// Not rounded; no placeholders.
extern const char* const _DEBT_SQL;
// Payment method key -> title, in the screen's order.
extern const std::vector<std::pair<std::string, std::string>> PAY_METHODS;

class FirmsMixin : public virtual AdminCore {
 public:
  // Undoes a posted document's stock effect and marks it "cancelled"; a goods
  // receipt whose goods are partly gone is refused. Gives the card.
  Rec h_doc_cancel(const Rec& d, const Rec& user);
  // The same undoing without the sold-goods check; the document becomes a
  // draft again. Gives the card.
  Rec h_doc_reopen(const Rec& d, const Rec& user);

  Rec h_suppliers(const Rec& d, const Rec& user);
  Rec h_supplier(const Rec& d, const Rec& user);
  Rec h_supplier_save(const Rec& d, const Rec& user);
  Rec h_supplier_markup(const Rec& d, const Rec& user);
  Rec h_supplier_products(const Rec& d, const Rec& user);
  Rec h_supplier_delete(const Rec& d, const Rec& user);
  // Pays a supplier; a cash payment from the drawer ("vuvov") or the safe
  // ("seyf") writes its ledger row in the same transaction. Gives the card.
  Rec h_supplier_pay(const Rec& d, const Rec& user);
  Rec h_supplier_pay_cancel(const Rec& d, const Rec& user);
  Rec h_order_list(const Rec& d, const Rec& user);

 private:
  // This module's number reader: anything unreadable, NaN and infinity
  // included, gives `dflt`; it never fails.
  static double _f(const Rec& v, double dflt = 0.0);
  Rec _doc_undo(const Rec& d, const Rec& user, bool reopen);
};

}  // namespace zp
