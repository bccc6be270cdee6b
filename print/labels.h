// The printing module as the sale engine sees it. This build lays receipts out
// and draws them; it sends nothing to printers, so it reports itself as not
// loaded for printing and the engine prints and kicks nothing.
// The store and the tax-register link must outlive it.
#pragma once
#include "print/receipt_lines.h"
#include "sale/collaborators.h"

namespace zp {

class Labels : public ReceiptPrinter {
 public:
  Labels(DataStore& store, FiscalLink& fm) : store_(store), fm_(fm) {}

  bool loaded() const override { return false; }
  void set_feed_source(std::function<std::string()>) override {}
  void print_sale(const Rec&, bool) override {}
  void print_report(const Rec&, const Rec&, bool) override {}
  void open_drawer(const std::string&) override {}

  ReceiptLayout receipt_lines(const Rec& s, const MetaView& meta) override;
  Rec sample_sale() override;
  std::string receipt_preview(const Rec& over) override;

  // The web bonus of a customer on receipts; ("", "") until the bonus service sets it.
  BonusInfo receipt_info = [](const Rec&) { return std::pair<std::string, std::string>(); };

 private:
  DataStore& store_;
  FiscalLink& fm_;
};

}  // namespace zp
