/*
 * Turns a sale record and the shop's settings into an ordered list of lines, each a text with a
 * style code. receipt_lines works from the top down: shop heading, title and date, items, totals
 * and payments, customer or bonus, then fiscal ID, barcode, footer and QR codes. Required fields
 * are read through need(), which throws, and optional ones through opt(), which yields an empty
 * record, so one missing required field stops the whole receipt. Widths are counted in characters,
 * not bytes, because the texts hold letters outside ASCII.
 */
#include "print/receipt_lines.h"

#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "online/addresses.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

// Far above any paper; keeps a mistyped width from laying out gigabytes.
constexpr int64_t MAX_COLS = 1000;
constexpr int RECEIPT_COLS_DEFAULT = 48;


const Rec& opt(const Rec& m, const char* key) {
  static const Rec none;
  return m.is_object() && m.contains(key) ? m.at(key) : none;
}

std::string blanks(int64_t n) { return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string(); }

// The first n characters, n below zero counting from the end.
std::string head(const std::string& s, int64_t n) {
  // Lengths are in characters, so no letter is cut in half. A negative n drops from the end:
  // "abcde" with -2 gives "abc", and with -9 an empty text.
  const int64_t len = static_cast<int64_t>(u8_len(s));
  if (n < 0) n = std::max<int64_t>(0, len + n);
  return u8_prefix(s, static_cast<size_t>(std::min(n, len)));
}

// `a` filled on the left with blanks to `field` characters.
std::string rjust(const std::string& a, int64_t field) {
  return blanks(field - static_cast<int64_t>(u8_len(a))) + a;
}

// Returns -1 for a non-digit or when the text ends too early, so callers can read past the end and
// test the result afterwards.
int two(std::string_view s, size_t at) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// "2024-05-01T14:03:09" (date alone, seconds and fractions optional) as "01.05.2024 14:03".
}  // namespace

const Rec& need(const Rec& m, const char* key) {
  if (!m.is_object() || !m.contains(key)) throw ZpError(std::string("'") + key + "'");
  return m.at(key);
}

std::string receipt_date(const Rec& v) {
  const std::string s = v.is_string() ? v.get<std::string>() : py_str(v);
  const auto bad = [&] { return ValueError("Invalid isoformat string: '" + s + "'"); };
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') throw bad();
  const int y = two(s, 0) * 100 + two(s, 2), mo = two(s, 5), d = two(s, 8);
  // Both halves of the year are tested on their own, because a -1 can hide in the sum: "20x4"
  // gives 20 * 100 - 1 = 1999, which looks like a valid year.
  if (two(s, 0) < 0 || two(s, 2) < 0 || y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31) throw bad();
  int h = 0, mi = 0;
  if (s.size() > 10) {
    if (s[10] != 'T' && s[10] != ' ') throw bad();
    h = two(s, 11);
    // Minutes may follow with or without a colon: "T14:03" and "T1403" both give 3, and "T14"
    // gives 0. Whatever comes after the minutes is not looked at.
    mi = s.size() > 13 ? (s[13] == ':' ? two(s, 14) : two(s, 13)) : 0;
    if (h < 0 || h > 23 || mi < 0 || mi > 59) throw bad();
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d", d, mo, y, h, mi);
  return buf;
}

std::string plain_number(const Rec& no) {
  if (no.is_number_integer()) return py_str(no);
  // The limit keeps the cast inside the range of long long. The fraction is cut, not rounded:
  // 1024.0 and 1024.7 both give "1024". Infinities, NaN and larger values fall through to py_str.
  if (no.is_number_float() && std::isfinite(no.get<double>()) && std::fabs(no.get<double>()) < 1e18) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(no.get<double>()));
    return buf;
  }
  return py_str(no);
}


std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  const std::u32string u = u8_decode(text);
  std::u32string cur;
  for (size_t i = 0; i < u.size(); ++i) {
    const char32_t c = u[i];
    const bool brk = c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
                     c == 0x2028 || c == 0x2029;
    if (!brk) {
      cur += c;
      continue;
    }
    // Steps over the LF of a CR LF pair, which would otherwise add an empty line.
    if (c == U'\r' && i + 1 < u.size() && u[i + 1] == U'\n') ++i;
    out.push_back(u8_encode(cur));
    cur.clear();
  }
  // A break at the very end opens no further line: "a\n" gives one line, while "a\n\nb" gives
  // three with an empty one in the middle.
  if (!cur.empty()) out.push_back(u8_encode(cur));
  return out;
}

int receipt_cols(const MetaView& meta) {
  const std::string text = meta.get("receipt_cols", "48");
  // Read as the other receipt numbers are: a number cut toward zero, the
  // default for an empty or unreadable one.
  double cols = num(Rec(text), RECEIPT_COLS_DEFAULT);
  // Has to come before the limit test, since a NaN compares false with everything and would pass
  // it.
  if (!std::isfinite(cols)) cols = RECEIPT_COLS_DEFAULT;
  cols = std::trunc(cols);
  if (cols > MAX_COLS) throw ValueError("Çek sütunlarının sayı çox böyükdür: " + text);
  // A width that is too low is clamped, not refused, so that the cast to int stays in range: -5000
  // becomes -1000. Callers must therefore cope with zero and negative widths.
  return static_cast<int>(std::max<double>(cols, -MAX_COLS));
}

std::string amount_row(const std::string& label, const std::string& amount, int64_t w) {
  // "Kart:" and "5.00" at w 20 get 11 blanks between them. If the two do not fit, they stand side
  // by side without a blank.
  return label + rjust(amount, w - static_cast<int64_t>(u8_len(label)));
}

// In styles for text, C centres, B is bold, H doubles the height, W doubles the width and S is
// small. BONUS, QRS, QR and BAR are whole words that mark special lines; text_lines_image would
// read their letters as text styles, so they must be told apart before it is called.
ReceiptLayout receipt_lines(const Rec& s, const MetaView& meta, FiscalLink& fm, const BonusInfo& receipt_info) {
  ReceiptLayout out;
  auto& L = out.lines;
  auto add = [&L](std::string text, const char* style) { L.push_back({std::move(text), style}); };

  out.cols = receipt_cols(meta);
  // Lines are laid out one column short of the paper, 47 for the default 48. A tiny setting makes
  // w negative, which sep, blanks and head allow for.
  const int64_t w = out.cols - 1;
  auto sep = [&] { add(std::string(static_cast<size_t>(std::max<int64_t>(w, 0)), '-'), ""); };
  auto row = [&](const std::string& label, const std::string& amount) { add(amount_row(label, amount, w), ""); };
  auto text_lines = [&](const char* key) {
    for (const std::string& line : split_lines(meta.get(key, ""))) {
      std::string t = strip(line);
      if (!t.empty()) add(std::move(t), "C");
    }
  };

  if (std::string v = meta.get("shop_name", ""); !v.empty()) add(v, "CBH");
  if (std::string v = meta.get("shop_address", ""); !v.empty()) add(v, "C");
  if (std::string v = meta.get("shop_phone", ""); !v.empty()) add("Tel: " + v, "C");
  if (std::string v = meta.get("shop_voen", ""); !v.empty()) add("VÖEN: " + v, "C");
  text_lines("receipt_header");

  // Only "refund" gets the refund title; any other kind is headed as a sale.
  const std::string title = need(s, "kind") == "refund" ? "QAYTARMA ÇEKİ" : "SATIŞ ÇEKİ";
  const Rec& no = need(s, "no");
  add(title + " №" + sale_label(no), "CB");
  std::string date = receipt_date(need(s, "created_at"));
  if (meta.get("receipt_show_cashier", "1") != "0") date += "   Kassir: " + py_str(need(s, "cashier"));
  add(date, "C");
  sep();

  const Rec& items = need(s, "items");
  int64_t n = 0;
  for (const Rec& it : items) {
    const std::string p = std::to_string(++n) + ". ";
    add(head(p + py_str(need(it, "name")), w), "");
    const double qty = to_float(need(it, "qty")), price = to_float(need(it, "price"));
    const double net = to_float(need(it, "net"));
    const double gross = r2(qty * price);
    // The indent puts the quantity under the name. p holds only ASCII, so its byte length is also
    // its width; `left` as a whole is measured in characters.
    const std::string left = blanks(static_cast<int64_t>(p.size())) + general(qty) + " x " + fixed2(price);
    add(left + rjust(fixed2(net), w - static_cast<int64_t>(u8_len(left))), "");
    const Rec& pct = opt(it, "disc_pct");
    // The 0.004 margin keeps rounding noise from passing as a discount. In sample_sale 2 x 0.90
    // equals its net 1.80 and gets no note, while 1.40 against 1.33 does. A stored percentage
    // brings the note even if the amounts agree.
    if (truthy(pct) || gross - net > 0.004) {
      std::string note = blanks(static_cast<int64_t>(p.size())) + "endirimsiz " + fixed2(gross);
      if (truthy(pct)) note += " · endirim " + general(to_float(pct)) + "%";
      add(note, "S");
    }
  }
  sep();

  // The sign is removed because the row below prints its own minus; a stored -2 and 2 both show as
  // "-2.00".
  const double bused = truthy(opt(s, "bonus_used")) ? std::fabs(to_float(opt(s, "bonus_used"))) : 0.0;
  const bool discount = truthy(need(s, "discount"));
  if (discount || bused != 0) row("Endirimsiz cəmi:", fixed2(to_float(need(s, "subtotal"))));
  if (discount) row("Endirim:", "-" + fixed2(to_float(need(s, "discount"))));
  if (bused != 0) row("Bonusla ödənib:", "-" + fixed2(bused));
  // The total is printed in double width, so only half the columns are available, less the 5
  // characters of its label. With w 47 that is 23 - 5 = 18, and 23 wide characters fill 46
  // columns. Plain division would round a negative w toward zero.
  const int64_t half = (w >= 0 ? w / 2 : -((-w + 1) / 2)) - 5;  // floor division
  add("CƏMİ:" + rjust(fixed2(to_float(need(s, "total"))) + " AZN", half), "BW");
  if (truthy(need(s, "cash"))) {
    // Shows the money handed over and falls back to the cash part if that is empty. The sample
    // sale prints 5.00 here and 1.87 as change, not its cash amount of 3.13.
    const Rec& paid = need(s, "paid");
    row("Nağd:", fixed2(to_float(truthy(paid) ? paid : need(s, "cash"))));
  }
  if (truthy(need(s, "card"))) row("Kart:", fixed2(to_float(need(s, "card"))));
  if (truthy(need(s, "change"))) row("Qalıq:", fixed2(to_float(need(s, "change"))));

  // A sample customer takes precedence and keeps the store from being asked. When no customer
  // results, the whole section is skipped.
  std::optional<Rec> cust;
  const bool sample = truthy(opt(s, "_sample_cust"));
  if (sample) cust = opt(s, "_sample_cust");
  else if (truthy(opt(s, "customer_code"))) cust = meta.store().customer_by_card(py_str(opt(s, "customer_code")));
  if (cust) {
    const Rec& earned_v = opt(s, "bonus_earned");
    const double earned = truthy(earned_v) ? to_float(earned_v) : 0.0;
    std::pair<std::string, std::string> bonus;
    if (sample) bonus = {py_str(opt(s, "_sample_code")), py_str(opt(s, "_sample_url"))};
    else if (receipt_info) bonus = receipt_info(*cust);
    // The block needs both the code and the link; with either one missing, the customer is printed
    // as ordinary text rows.
    if (!bonus.first.empty() && !bonus.second.empty()) {
      sep();
      Rec block = Rec::object();
      block["name"] = need(*cust, "name");
      block["earned"] = truthy(earned_v) ? earned_v : Rec(0);
      block["balance"] = truthy(opt(*cust, "bonus")) ? opt(*cust, "bonus") : Rec(0);
      block["code"] = bonus.first;
      block["url"] = bonus.second;
      // The line's text is JSON, carrying the values that bonus_block_image takes as arguments, so
      // the keys must stay in step with whoever reads them.
      add(to_json(block), "BONUS");
    } else {
      // 9 is the length of the label with its blank, so label and name together stay within w.
      add("Müştəri: " + head(py_str(need(*cust, "name")), w - 9), "");
      if (earned > 0) row("Qazanılan bonus:", "+" + fixed2(earned));
      if (earned != 0 || bused != 0 || truthy(opt(*cust, "bonus")))
        row("Bonus balansı:", fixed2(to_float(need(*cust, "bonus"))));
    }
  }

  if (const Rec& fid = opt(s, "fiscal_id"); truthy(fid)) {
    add("Fiskal ID: " + py_str(fid), "C");
    add(fm.monitoring_url(fid), "QRS");
  }
  if (meta.get("receipt_show_barcode", "1") != "0") add("ZP" + plain_number(no), "BAR");
  text_lines("receipt_footer");
  // The caption belongs to the code and is printed only when there is one.
  if (const std::string qr = strip(meta.get("receipt_qr", "")); !qr.empty()) {
    if (std::string cap = meta.get("receipt_qr_text", ""); !cap.empty()) add(cap, "CS");
    add(qr, "QR");
  }
  if (meta.get("receipt_app_ad", "1") != "0") {
    add("Bonuslarınız telefonda:", "CS");
    add("Dorvane Mobil (Play, App Store)", "CS");
  }
  return out;
}

Rec sample_sale() {
  Rec items = Rec::array();
  items.push_back(Rec{{"name", "Badamlı su 0.5L"}, {"qty", 2}, {"price", 0.9}, {"net", 1.8}, {"disc_pct", 0}});
  items.push_back(Rec{{"name", "Badamlı su 1L"}, {"qty", 1}, {"price", 1.4}, {"net", 1.33}, {"disc_pct", 5}});
  Rec s = Rec::object();
  s["kind"] = "sale";
  s["no"] = 1024;
  s["created_at"] = now();
  s["cashier"] = "Aysel";
  s["items"] = std::move(items);
  s["subtotal"] = 3.2;
  s["discount"] = 0.07;
  s["total"] = 3.13;
  s["cash"] = 3.13;
  s["paid"] = 5;
  s["card"] = 0;
  s["change"] = 1.87;
  s["bonus_used"] = 0;
  s["bonus_earned"] = 0.02;
  s["customer_code"] = "";
  s["fiscal_id"] = "";
  s["_sample_cust"] = Rec{{"code", "M00001"}, {"name", "Müştəri"}, {"bonus", 0.34}, {"phone", "0500000000"}};
  s["_sample_code"] = "8719";
  s["_sample_url"] = std::string(ZP_BONUS_QR_BASE) + "0000000000000000000008719";
  return s;
}

}  // namespace zp
