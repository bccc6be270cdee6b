/*
 * Connects the sale engine to receipt printing: settings are read from the store, the lines are
 * laid out or composed, and the result goes to the printer as an ESC/POS job. Sales and test
 * receipts share one path that adds the logo, checks the height and replaces bonus lines, while
 * shift reports compose their own lines and skip those steps.
 */
#include "print/labels.h"

#include <algorithm>
#include <ctime>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "print/a4_page.h"
#include "print/receipt_pictures.h"
#include "print/receipt_preview.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

ReceiptLayout Labels::receipt_lines(const Rec& s, const MetaView& meta) {
  return zp::receipt_lines(s, meta, fm_, receipt_info);
}

Rec Labels::sample_sale() { return zp::sample_sale(); }

std::string Labels::receipt_preview(const Rec& over) {
  return zp::receipt_preview(MetaView(store_, over), fm_, receipt_info);
}

int Labels::feed(const MetaView& meta) const {
  // An unsaved value in the view settles the matter, even if its text is unreadable and yields the
  // default. The stored setting is read only without one, and a reader that throws counts as no
  // setting.
  if (auto v = meta.overlaid("receipt_feed")) return feed_mm(*v);
  std::optional<std::string> stored;
  try {
    if (feed_source_) stored = feed_source_();
  } catch (...) {
    stored.reset();
  }
  return feed_mm(stored);
}

std::vector<ReceiptLine> Labels::_bonus_raw(const std::vector<ReceiptLine>& lines, int cols) {
  std::vector<ReceiptLine> out;
  for (const auto& l : lines) {
    if (l.style != "BONUS") {
      out.push_back(l);
      continue;
    }
    // Any failure while reading the record or drawing it leaves `raw` empty, which leads to the
    // text form below.
    std::string raw;
    try {
      const Rec b = parse_json(l.text);
      raw = bonus_block_escpos(receipt_dots(cols), b.at("name").get<std::string>(), to_float(b.at("earned")),
                               to_float(b.at("balance")), py_str(b.at("code")), b.at("url").get<std::string>());
    } catch (...) {
      raw.clear();
    }
    if (!raw.empty()) {
      out.push_back({raw, "RAW"});
      continue;
    }
    // A text that is no bonus record fails the receipt here.
    const Rec b = parse_json(l.text);
    const Rec& bal = b.at("balance");
    // The text form insists on a JSON number for the balance; anything else throws and the receipt
    // is not printed.
    if (!bal.is_number()) throw ValueError("Bonus balansı ədəd deyil");
    out.push_back({"* BONUS KARTINIZ *", "CB"});
    out.push_back({"Müştəri: " + b.at("name").get<std::string>(), ""});
    out.push_back({"Balans: " + fixed2(bal.get<double>()) + " AZN", "CB"});
    out.push_back({py_str(b.at("url")), "QR"});
    out.push_back({bonus_page_text() + " · kod " + py_str(b.at("code")), "C"});
  }
  return out;
}

void Labels::print_layout(const std::string& printer, const ReceiptLayout& r, const MetaView& meta, bool drawer) {
  const int W = receipt_dots(r.cols);
  // The logo is made before the height check because it is part of the measured receipt. A receipt
  // that is too tall throws here, before anything reaches the printer or the drawer.
  const std::optional<pic::Picture> logo = receipt_logo(W, meta);
  check_receipt_height(r, W, logo);
  EscposJob job;
  job.cols = r.cols;
  job.charset = meta.get("receipt_charset", "image");
  job.drawer = drawer;
  job.logo = logo ? image_escpos(*logo) : std::string();
  job.feed_mm = feed(meta);
  print_escpos_lines(printer, _bonus_raw(r.lines, r.cols), job);
}

void Labels::print_sale(const Rec& sale, bool drawer) {
  const MetaView meta(store_);
  const std::string printer = meta.get("printer", "");
  // Without a configured printer nothing happens, not even the drawer kick. The system's default
  // printer is not used here, although the lower layer would fall back to it for an empty name.
  if (printer.empty()) return;
  // The drawer opens only if the caller asks for it and the setting is "1", which is also its
  // value when unset.
  const bool kick = drawer && meta.get("drawer", "1") == "1";
  if (fm_.own_receipt(fm_.cfg())) {
    if (kick) zp::open_drawer(printer);
    return;
  }
  print_layout(printer, receipt_lines(sale, meta), meta, kick);
}

void Labels::print_a4(const Rec& s, const std::string& printer) {
  const Rec code = s.value("customer_code", Rec());
  std::optional<Rec> customer;
  // The store is searched only when the sale carries a card code; otherwise the pages are printed
  // without a customer.
  if (truthy(code)) customer = store_.customer_by_card(py_str(code));
  print_a4_pages(printer, s, MetaView(store_), customer);
}

void Labels::print_test(const MetaView& meta) {
  const Rec sample = sample_sale();
  // An empty printer name is passed on, so a test receipt goes to the system's default printer,
  // unlike a sale.
  print_layout(meta.get("printer", ""), receipt_lines(sample, meta), meta, false);
}

std::vector<ReceiptLine> Labels::report_lines(const Rec& sh, const Rec& rep, bool z, int cols,
                                              const std::string& printed) {
  // Rows are one column narrower than the paper, matching the cols - 1 limit that the ESC/POS text
  // lines are cut to.
  const int w = cols - 1;
  auto row = [w](const std::string& label, const Rec& amount) {
    return ReceiptLine{amount_row(label, fixed2(to_float(amount)), w), ""};
  };
  // Counts pass through a double and lose any fraction, so 3.0 prints as 3.
  auto count = [](const Rec& n) { return std::to_string(static_cast<int64_t>(to_float(n))); };
  // The first 16 characters of an ISO timestamp reach to the minute; the 'T' between date and time
  // then becomes a blank.
  std::string opened = u8_prefix(py_str(sh.at("opened_at")), 16);
  std::replace(opened.begin(), opened.end(), 'T', ' ');
  const std::string dashes(static_cast<size_t>(std::max(0, w)), '-');
  // The totals are read with at(), so a report lacking one of them throws instead of printing an
  // incomplete sheet.
  std::vector<ReceiptLine> lines = {
      {std::string(z ? "Z-HESABAT" : "X-HESABAT") + " · Növbə №" + sale_label(sh.at("id")), "CB"},
      {opened + " — " + printed, "C"},
      {dashes, ""},
      {"Satış: " + count(rep.at("sales_n")) + " çek", ""},
      row("  Cəmi:", rep.at("sales")),
      row("  Nağd:", rep.at("cash")),
      row("  Kart:", rep.at("card")),
      row("  Endirim:", rep.at("discount")),
      {"Qaytarma: " + count(rep.at("refunds_n")) + " çek", ""},
      row("  Cəmi:", rep.at("refunds")),
      {dashes, ""},
      row("Xalis satış:", rep.at("net")),
  };
  for (const auto& [key, label] : {std::pair<const char*, const char*>{"cash_ops_in", "Kassaya qoyulub:"},
                                   {"cash_ops_out", "Kassadan götürülüb:"},
                                   {"cash_exp", "Kassadan xərc:"}}) {
    // These cash movements are optional: a missing, null or zero amount leaves its row out.
    const Rec v = rep.value(key, Rec());
    if (!v.is_null() && to_float(v) != 0) lines.push_back(row(label, v));
  }
  lines.push_back(row("Kassada nağd:", rep.at("cash_in_box")));
  return lines;
}

void Labels::print_report(const Rec& sh, const Rec& rep, bool z) {
  const MetaView meta(store_);
  const std::string printer = meta.get("printer", "");
  if (printer.empty()) return;
  const int cols = receipt_cols(meta);
  EscposJob job;
  job.cols = cols;
  job.charset = meta.get("receipt_charset", "image");
  job.feed_mm = feed(meta);
  print_escpos_lines(printer, report_lines(sh, rep, z, cols, local_time_text(std::time(nullptr), "%Y-%m-%d %H:%M")),
                     job);
}

}  // namespace zp
