// The printing module as the sale engine sees it: receipts laid out, drawn
// and sent raw to the thermal receipt printer, and the cash drawer.
// The store and the tax-register link must outlive it.
#pragma once
#include <string>
#include <vector>

#include "print/escpos.h"
#include "print/receipt_lines.h"
#include "sale/collaborators.h"

namespace zp {

class Labels : public ReceiptPrinter {
 public:
  Labels(DataStore& store, FiscalLink& fm) : store_(store), fm_(fm) {}

  bool loaded() const override { return true; }
  // The stored feed setting's reader; a view's unsaved feed wins over it.
  void set_feed_source(std::function<std::string()> src) override { feed_source_ = std::move(src); }
  // The receipt of a stored sale or refund, or only the drawer kick when the
  // register prints its own receipt. Nothing without a receipt printer.
  void print_sale(const Rec& sale, bool drawer) override;
  // The X or Z report of a shift; nothing without a receipt printer.
  void print_report(const Rec& shift, const Rec& rep, bool z) override;
  void open_drawer(const std::string& printer) override { zp::open_drawer(printer); }
  void print_test(const MetaView& meta) override;
  void print_a4(const Rec& s, const std::string& printer) override;

  ReceiptLayout receipt_lines(const Rec& s, const MetaView& meta) override;
  Rec sample_sale() override;
  std::string receipt_preview(const Rec& over) override;

  // The report's lines at `cols` columns, stamped with the local time `printed` ("%Y-%m-%d %H:%M").
  static std::vector<ReceiptLine> report_lines(const Rec& shift, const Rec& rep, bool z, int cols,
                                               const std::string& printed);

  // The web bonus of a customer on receipts; ("", "") until the bonus service sets it.
  BonusInfo receipt_info = [](const Rec&) { return std::pair<std::string, std::string>(); };

 private:
  friend struct LabelsProbe;
  // The lines with every bonus line replaced by its picture, or by its text form when none can be drawn.
  static std::vector<ReceiptLine> _bonus_raw(const std::vector<ReceiptLine>& lines, int cols);
  int feed(const MetaView& meta) const;
  // A laid-out receipt as one raw job on `printer`, with the preview's logo
  // and refused as the preview refuses it.
  void print_layout(const std::string& printer, const ReceiptLayout& r, const MetaView& meta, bool drawer);

  DataStore& store_;
  FiscalLink& fm_;
  std::function<std::string()> feed_source_;
};

}  // namespace zp
