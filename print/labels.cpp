#include "print/labels.h"

#include "print/receipt_preview.h"

namespace zp {

ReceiptLayout Labels::receipt_lines(const Rec& s, const MetaView& meta) {
  return zp::receipt_lines(s, meta, fm_, receipt_info);
}

Rec Labels::sample_sale() { return zp::sample_sale(); }

std::string Labels::receipt_preview(const Rec& over) {
  return zp::receipt_preview(MetaView(store_, over), fm_, receipt_info);
}

}  // namespace zp
