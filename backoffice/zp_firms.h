// Supplier-side handlers of the back-office object Admin. Here: taking a
// posted stock document back, for good (cancel) or as a draft (reopen).
#pragma once
#include "backoffice/admin_core.h"

namespace zp {

class FirmsMixin : public virtual AdminCore {
 public:
  // Undoes a posted document's stock effect and marks it "cancelled"; a goods
  // receipt whose goods are partly gone is refused. Gives the card.
  Rec h_doc_cancel(const Rec& d, const Rec& user);
  // The same undoing without the sold-goods check; the document becomes a
  // draft again. Gives the card.
  Rec h_doc_reopen(const Rec& d, const Rec& user);

 private:
  Rec _doc_undo(const Rec& d, const Rec& user, bool reopen);
};

}  // namespace zp
