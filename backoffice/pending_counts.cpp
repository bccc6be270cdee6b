/*
 * Finds the waiting phone counts by binding COUNT_NOTE plus "%" to LIKE, so whatever text follows
 * the prefix in the note still matches.
 */
#include "backoffice/pending_counts.h"

#include <string>

#include "store/zp_store.h"

namespace zp {

Rec pending_counts(const DataStore& s) {
  Rec out = Rec::array();
  Conn c = s.db();
  c.each(
      "SELECT d.id, d.no, d.note, d.created_at, (SELECT COUNT(*) FROM doc_items i WHERE i.doc_id = d.id) n "
      "FROM docs d WHERE d.kind = 'count' AND d.status = 'draft' AND d.note LIKE ? ORDER BY d.id",
      {std::string(COUNT_NOTE) + "%"}, [&](const Rec& r) { out.push_back(r); });
  return out;
}

}  // namespace zp
