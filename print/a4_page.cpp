#include "print/a4_page.h"

#include "core/numtext.h"
#include "core/text.h"
#include "print/fonts.h"
#include "print/page_print.h"
#include "print/receipt_lines.h"
#include "store/zp_store_values.h"

namespace zp {

using namespace a4;

namespace {

pic::Font F(double size, bool bold = false) { return _tag_font(size * MM / 3.2, bold); }

void text(pic::Picture& p, int x, int y, const std::string& t, double size, bool bold = false) {
  F(size, bold).draw(p, x, y, t, pic::BLACK);
}

void right(pic::Picture& p, int x, int y, const std::string& t, double size, bool bold = false) {
  const pic::Font f = F(size, bold);
  f.draw(p, x - f.advance(t), y, t, pic::BLACK);
}

struct Column {
  const char* heading;
  int x;
  bool right;
};

const Column COLUMNS[] = {{"№", X0, false},
                          {"Malın adı", X0 + px(10), false},
                          {"Say", X0 + px(110), true},
                          {"Qiymət", X0 + px(135), true},
                          {"Məbləğ", X1, true}};

void cells(pic::Picture& p, int y, const std::string (&c)[5], bool bold) {
  for (int i = 0; i < 5; ++i) {
    if (COLUMNS[i].right)
      right(p, COLUMNS[i].x, y, c[i], 3.8, bold);
    else
      text(p, COLUMNS[i].x, y, c[i], 3.8, bold);
  }
}

// The grey band and the column headings; gives the pen below them.
int heading(pic::Picture& p, int y) {
  pic::fill_rect(p, X0, y - 2, X1, y + px(7), pic::Colour(225));
  std::string h[5];
  for (int i = 0; i < 5; ++i) h[i] = COLUMNS[i].heading;
  cells(p, y, h, true);
  return y + px(9);
}

pic::Picture blank() { return pic::Picture(PW, PH, pic::Mode::Grey); }

struct Total {
  std::string label;
  double amount;
  bool big;
};

}  // namespace

std::vector<pic::Picture> a4_pages(const Rec& s, const MetaView& meta, const std::optional<Rec>& customer) {
  std::vector<pic::Picture> pages;
  pages.push_back(blank());
  int y = TOP;

  const std::string shop = meta.get("shop_name", "");
  text(pages.back(), X0, y, shop.empty() ? "Mağaza" : shop, 7, true);
  y += px(9);
  for (auto [key, prefix] : {std::pair{"shop_address", ""}, {"shop_phone", "Tel: "}, {"shop_voen", "VÖEN: "}}) {
    const std::string v = meta.get(key, "");
    if (v.empty()) continue;
    text(pages.back(), X0, y, prefix + v, 3.6);
    y += px(5);
  }

  const std::string title =
      std::string(py_str(need(s, "kind")) == "refund" ? "QAYTARMA" : "SATIŞ ÇEKİ / QAİMƏ") + " №" + sale_label(need(s, "no"));
  right(pages.back(), X1, TOP, title, 5.5, true);
  right(pages.back(), X1, px(23), receipt_date(need(s, "created_at")) + " · Kassir: " + py_str(need(s, "cashier")),
        3.6);

  if (customer) {
    y += px(3);
    std::string line = "Alıcı: " + py_str(need(*customer, "name"));
    const Rec phone = customer->value("phone", Rec());
    if (truthy(phone)) line += " · " + py_str(phone);
    text(pages.back(), X0, y, line, 4, true);
    y += px(6);
  }
  y += px(6);
  y = heading(pages.back(), y);

  int n = 0;
  for (const Rec& it : need(s, "items")) {
    if (y > LAST_ROW) {
      pages.push_back(blank());
      y = heading(pages.back(), TOP);
    }
    const std::string c[5] = {std::to_string(++n), u8_prefix(py_str(need(it, "name")), 60),
                              general(to_float(need(it, "qty"))), fixed2(to_float(need(it, "price"))),
                              fixed2(to_float(need(it, "net")))};
    cells(pages.back(), y, c, false);
    y += px(6.5);
    pic::fill_rect(pages.back(), X0, y - px(1.5), X1, y - px(1.5), pic::Colour(210));
  }
  y += px(4);

  const double discount = to_float(need(s, "discount"));
  std::vector<Total> totals;
  if (discount != 0) {
    totals.push_back({"Endirimsiz cəmi:", to_float(need(s, "subtotal")), false});
    totals.push_back({"Endirim:", -discount, false});
  }
  totals.push_back({"CƏMİ:", to_float(need(s, "total")), true});

  // Totals and signatures stay together; they take a sheet of their own when they would pass its bottom.
  int block = px(12) + F(4).size();
  for (const auto& t : totals) block += t.big ? px(9) : px(6);
  if (y + block > PH) {
    pages.push_back(blank());
    y = TOP;
  }
  for (const auto& t : totals) {
    const double size = t.big ? 6 : 4;
    text(pages.back(), X1 - px(70), y, t.label, size, t.big);
    right(pages.back(), X1, y, fixed2(t.amount) + " AZN", size, t.big);
    y += t.big ? px(9) : px(6);
  }
  y += px(12);
  text(pages.back(), X0, y, "Təhvil verdi: ____________________", 4);
  text(pages.back(), X0 + px(100), y, "Təhvil aldı: ____________________", 4);

  const std::string footer = meta.get("receipt_footer", "");
  if (!footer.empty()) {
    const auto lines = split_lines(footer);
    if (!lines.empty() && !lines[0].empty()) text(pages.back(), X0, FOOTER, lines[0], 3.6);
  }
  return pages;
}

void print_a4_pages(const std::string& printer, const Rec& s, const MetaView& meta,
                    const std::optional<Rec>& customer) {
  const auto pages = a4_pages(s, meta, customer);
  size_t i = 0;
  print_images(
      printer,
      [&](pic::Picture& p) {
        if (i >= pages.size()) return false;
        p = pic::convert(pages[i++], pic::Mode::Rgb);
        return true;
      },
      "Zelmo + çek " + plain_number(need(s, "no")));
}

}  // namespace zp
