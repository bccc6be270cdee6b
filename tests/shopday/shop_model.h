// The shop's money as the till should keep it, worked out on its own terms:
// catalogue, customers, sales and refunds, shifts, drawer and safe. The
// driver asks it what each reply must say and feeds it what was accepted.
#pragma once
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zp::shopday {

// Money to hundredths: first to 6 places, then that decimal half-up (ties
// away from zero) to 0.01. A zero has no sign. Exact for |v| < 1e9, as
// everything of a shop's day is.
inline double money(double v, int places = 2) {
  // The buffer is ample for the documented range: a sign, nine whole digits, the point and six
  // decimals come to 17 characters.
  char b[64];
  // Six places first wipe out binary noise. 1.005 is stored a little below itself, yet prints as
  // "1.005000", so the next step sees a real 5 and gives 1.01.
  std::snprintf(b, sizeof b, "%.6f", v);
  const char* p = b;
  const bool neg = *p == '-';
  if (neg) ++p;
  // The digits are read up to the '.', so the value must be finite and the numeric locale must
  // write a point.
  int64_t whole = 0;
  while (*p != '.') whole = whole * 10 + (*p++ - '0');
  ++p;
  int64_t unit = 1;
  for (int i = 0; i < places; ++i) unit *= 10;
  int64_t frac = 0;
  for (int i = 0; i < places; ++i) frac = frac * 10 + (p[i] - '0');
  // The digit after the last kept one decides the rounding. The sign is already off, so halves go
  // away from zero: -0.125 gives n = 13 and returns -0.13.
  int64_t n = whole * unit + frac + (p[places] >= '5' ? 1 : 0);
  // Returning here keeps -0.004 from coming out as -0.0.
  if (n == 0) return 0.0;
  return (neg ? -1.0 : 1.0) * static_cast<double>(n) / static_cast<double>(unit);
}
// Quantities follow the same half-up rule, but to thousandths.
inline double qty3(double v) { return money(v, 3); }
// The binary value rounded to 4 places, ties to even: a box line's unit price.
inline double round4(double v) {
  // Unlike money(), there is no six-place step first, so the stored binary value alone decides
  // which way a half goes.
  char b[64];
  std::snprintf(b, sizeof b, "%.4f", v);
  return std::strtod(b, nullptr);
}

inline std::string two(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", money(v));
  return b;
}
inline std::string short_num(double v) {
  char b[64];
  // Adding 0.0 turns -0.0 into 0.0, and %g drops trailing zeros: 20 prints as "20" and 12.5 as
  // "12.5".
  std::snprintf(b, sizeof b, "%g", v + 0.0);
  return b;
}

// A wholesale price of 0 means the product has none, and box pricing needs both box_qty and
// box_price above 0. See Shop::calc for how the prices compete.
struct Product {
  std::string unit_code, code, name, barcode;
  double price = 0, wholesale = 0, box_qty = 0, box_price = 0;
  bool no_discount = false, weighted = false;
  double stock = 0;
};

// An unset pct falls back to the shop's setting, while a pct of 0 is a real value and means no
// bonus.
struct Customer {
  std::string code, card;
  double discount = 0;
  bool wholesale = false;
  double bonus = 0;
  std::optional<double> pct;  // personal bonus percentage
  double debt = 0;            // sum of the debt moves, unrounded
};

// An unset disc is priced as 0. The quantity is raw here and is rounded to thousandths in calc.
struct CartLine {
  std::string unit_code;
  double qty = 0;
  std::optional<double> disc;
};
// This is the request as entered: discounts and bonus_use may be out of range, and calc brings
// them within bounds.
struct Cart {
  std::vector<CartLine> lines;
  double disc = 0;
  std::string customer;  // card
  bool wholesale = false;
  double bonus_use = 0;
};

// After calc, net is gross less the discount. Shop::spread then lowers net by the line's share of
// the used bonus and keeps that share in bonus, so refunds must work on lines that went through
// spread.
struct Line {
  std::string unit_code, name;
  double qty = 0, price = 0, gross = 0, disc = 0, net = 0, bonus = 0, stock = 0;
  bool wholesale = false;
  int64_t boxes = 0;
};
// cust points into Shop::customers and holds only while that vector is not resized. goods_total is
// before the used bonus, total is after it.
struct Priced {
  std::vector<Line> lines;
  double subtotal = 0, discount = 0, goods_total = 0, total = 0, disc = 0;
  bool wholesale = false;
  const Customer* cust = nullptr;
  double pct = 0, balance = 0, used = 0, earn = 0;
};

// A stored sale or refund as the ledger holds it.
struct Record {
  // A refund keeps its money amounts positive but its bonus_used and bonus_earned negative, which
  // lets apply() use one bonus formula for both kinds.
  std::string id;
  int64_t no = 0;
  bool refund = false;
  std::string parent;  // a refund's sale id
  int64_t shift = 0;
  std::string customer;  // code
  double subtotal = 0, total = 0, cash = 0, card = 0, debt = 0, discount = 0, bonus_used = 0, bonus_earned = 0,
         change = 0, paid = 0;
  std::vector<Line> lines;
  std::string created_at;
};

// Code points of a UTF-8 text.
inline size_t chars(const std::string& s) {
  // Continuation bytes have the form 10xxxxxx and are not counted, so "Nağd:" is 5 although it
  // takes 6 bytes.
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
// A label with its amount filled on the left to end at column `w`.
inline std::string amount_row(const std::string& label, const std::string& amount, size_t w) {
  // Both subtractions are unsigned and are guarded against wrapping. A label wider than `w` leaves
  // a field of 0, and the amount then follows it with no gap. The amount is measured in bytes, so
  // it must be ASCII.
  const size_t field = w > chars(label) ? w - chars(label) : 0;
  return label + std::string(field > amount.size() ? field - amount.size() : 0, ' ') + amount;
}

// Sums are kept as added and rounded only when read. Closed shifts keep their entry in
// Shop::shifts.
struct ShiftSums {
  int64_t sales_n = 0, refunds_n = 0;
  double s_t = 0, s_cash = 0, s_card = 0, s_d = 0, r_t = 0, r_cash = 0, r_card = 0, debt = 0, p_cash = 0, p_card = 0,
         m_i = 0, m_o = 0, m_e = 0;
  // "debt" counts sales on debt only; a refund's debt part shows in "refunds" but in neither
  // refund_cash nor refund_card.
  std::map<std::string, double> report() const {
    return {{"cash_ops_in", money(m_i)},  {"cash_ops_out", money(m_o)},    {"cash_exp", money(m_e)},
            {"debt", money(debt)},        {"debt_in_cash", money(p_cash)}, {"debt_in_card", money(p_card)},
            {"sales_n", double(sales_n)}, {"sales", money(s_t)},           {"cash", money(s_cash)},
            {"card", money(s_card)},      {"discount", money(s_d)},        {"refunds_n", double(refunds_n)},
            {"refunds", money(r_t)},      {"refund_cash", money(r_cash)},  {"refund_card", money(r_card)},
            {"net", money(s_t - r_t)},    {"cash_in_box", box()}};
  }
  // Only cash moves count: card sales, card refunds and debts paid by card leave the drawer as it
  // was.
  double box() const { return money(s_cash - r_cash + p_cash + m_i - m_o - m_e); }
};

// The amount rows of a record's receipt, in order, for the usable width `w`.
inline std::vector<std::pair<std::string, std::string>> receipt_rows(const Record& r, size_t w) {
  std::vector<std::pair<std::string, std::string>> out;  // (text, style)
  // A refund stores its used bonus as a negative number, and the row puts its own minus in front.
  const double bused = std::fabs(r.bonus_used);
  if (r.discount != 0 || bused != 0) out.push_back({amount_row("Endirimsiz cəmi:", two(r.subtotal), w), ""});
  if (r.discount != 0) out.push_back({amount_row("Endirim:", "-" + two(r.discount), w), ""});
  if (bused != 0) out.push_back({amount_row("Bonusla ödənib:", "-" + two(bused), w), ""});
  // The label has five code points, so the width comes to w / 2: for w = 48 the row ends at column
  // 24.
  out.push_back({amount_row("CƏMİ:", two(r.total) + " AZN", chars("CƏMİ:") + w / 2 - 5), "BW"});
  // The row shows the cash handed over, so that it agrees with the change row: 50.00 given for
  // 12.00 leaves 38.00. With no paid amount it falls back to the cash part.
  if (r.cash != 0) out.push_back({amount_row("Nağd:", two(r.paid != 0 ? r.paid : r.cash), w), ""});
  if (r.card != 0) out.push_back({amount_row("Kart:", two(r.card), w), ""});
  if (r.change != 0) out.push_back({amount_row("Qalıq:", two(r.change), w), ""});
  return out;
}

// The X or Z report's lines but the time line, for the usable width `w`.
inline std::vector<std::pair<std::string, std::string>> report_rows(const ShiftSums& sums, int64_t shift, bool z,
                                                                    size_t w) {
  // The lookup in `row` uses operator[], so a key that report() does not fill would print as 0.00
  // without an error.
  auto rep = sums.report();
  auto row = [&](const std::string& label, const char* key) {
    return std::pair<std::string, std::string>{amount_row(label, two(rep[key]), w), ""};
  };
  const std::string dashes(w, '-');
  std::vector<std::pair<std::string, std::string>> out = {
      {std::string(z ? "Z" : "X") + "-HESABAT · Növbə №" + std::to_string(shift), "CB"},
      {dashes, ""},
      {"Satış: " + std::to_string(sums.sales_n) + " çek", ""},
      row("  Cəmi:", "sales"),
      row("  Nağd:", "cash"),
      row("  Kart:", "card"),
      row("  Endirim:", "discount"),
      {"Qaytarma: " + std::to_string(sums.refunds_n) + " çek", ""},
      row("  Cəmi:", "refunds"),
      {dashes, ""},
      row("Xalis satış:", "net"),
  };
  // These three rows appear only when their sum is not zero, while the cash row after them is
  // printed even at 0.00.
  if (rep["cash_ops_in"] != 0) out.push_back(row("Kassaya qoyulub:", "cash_ops_in"));
  if (rep["cash_ops_out"] != 0) out.push_back(row("Kassadan götürülüb:", "cash_ops_out"));
  if (rep["cash_exp"] != 0) out.push_back(row("Kassadan xərc:", "cash_exp"));
  out.push_back(row("Kassada nağd:", "cash_in_box"));
  return out;
}

// A sale goes through calc, discount_refusal, spread and then apply. A refund goes through refund
// and then apply. Only apply stores a record and moves stock, balances and sales or refund sums.
struct Shop {
  std::vector<Product> products;
  std::vector<Customer> customers;
  double bonus_pct_setting = 0, bonus_min = 0;
  double kassir_limit = 20;
  bool debt_on = true;
  std::vector<Record> records;
  std::map<int64_t, ShiftSums> shifts;
  // Shift numbers start at 1, so an open_shift of 0 means that no shift is open.
  int64_t open_shift = 0, last_shift = 0;
  double safe = 0;

  // The lookups return pointers into the vectors, valid until the vector grows, and nullptr when
  // nothing matches.
  Product* product(const std::string& uc) {
    for (auto& p : products)
      if (p.unit_code == uc) return &p;
    return nullptr;
  }
  Customer* customer_by_card(const std::string& c) {
    // Without this test a customer with a blank card would match a cart that names no customer.
    if (c.empty()) return nullptr;
    for (auto& k : customers)
      if (k.card == c || k.code == c) return &k;
    return nullptr;
  }
  Customer* customer(const std::string& code) {
    // Records hold the customer's code, not the card, so only the code is compared here.
    for (auto& k : customers)
      if (k.code == code) return &k;
    return nullptr;
  }
  Record* record(const std::string& id) {
    for (auto& r : records)
      if (r.id == id) return &r;
    return nullptr;
  }
  ShiftSums& ensure_shift() {
    // The first operation that needs a shift opens one. last_shift only grows, so no number is
    // used twice.
    if (!open_shift) open_shift = ++last_shift;
    return shifts[open_shift];
  }
  double drawer() const {
    // With no open shift the drawer counts as empty; what a closed shift still held is not carried
    // over.
    auto it = shifts.find(open_shift);
    return open_shift && it != shifts.end() ? it->second.box() : 0.0;
  }

  double bonus_pct(const Customer* k) const {
    if (!k) return 0;
    // A personal percentage replaces the shop's, even at 0, and the result is held to 0..50: a
    // personal 60 earns 50.
    const double p = k->pct ? *k->pct : bonus_pct_setting;
    return std::clamp(p, 0.0, 50.0);
  }

  Priced calc(const Cart& cart) {
    Priced c;
    // A cart discount of 150 counts as 100 and one of -5 as 0.
    c.disc = std::clamp(cart.disc, 0.0, 100.0);
    c.cust = customer_by_card(cart.customer);
    const double cust_disc = c.cust ? c.cust->discount : 0;
    c.wholesale = cart.wholesale || (c.cust && c.cust->wholesale);
    double before = 0, after = 0;
    for (const CartLine& cl : cart.lines) {
      const Product* p = product(cl.unit_code);
      if (!p) continue;
      Line l;
      l.unit_code = p->unit_code;
      l.name = p->name;
      // Rounding comes before the test, so a quantity of 0.0004 becomes 0 and the line is dropped,
      // as an unknown code is.
      l.qty = qty3(cl.qty);
      if (l.qty <= 0) continue;
      const double retail = money(p->price);
      // A product without a wholesale price is sold at retail, boxes included, even in a wholesale
      // cart.
      if (c.wholesale && p->wholesale > 0) {
        l.price = money(p->wholesale);
        l.gross = money(l.price * l.qty);
        l.wholesale = true;
      } else {
        l.boxes = p->box_qty > 0 && p->box_price > 0 ? static_cast<int64_t>(std::floor(l.qty / p->box_qty)) : 0;
        if (l.boxes > 0) {
          // Whole boxes go at the box price and the rest at retail. With boxes of 6 at 10.80 and
          // singles at 2.00, a quantity of 7 gives 10.80 + 2.00 = 12.80.
          l.gross = money(l.boxes * p->box_price + (l.qty - l.boxes * p->box_qty) * retail);
          // This price is for show and gross is the figure that counts: 12.80 / 7 gives 1.8286,
          // and seven times that is 12.8002.
          l.price = round4(l.gross / l.qty);
        } else {
          l.price = retail;
          l.gross = money(retail * l.qty);
        }
      }
      // A line's own discount above 100 would price it below nothing: the
      // till takes it as 100.
      l.disc = p->no_discount ? 0 : std::max({std::min(cl.disc.value_or(0.0), 100.0), c.disc, cust_disc});
      // By now l.disc is the largest of the three discounts, not their sum: 5 on the line, 10 on
      // the cart and 25 for the customer give 25. The cart's is at least 0, so a negative line
      // discount has no effect.
      l.net = money(l.gross * (1 - l.disc / 100));
      l.stock = p->stock;
      // The totals add lines already rounded, so they match the sum of the line amounts.
      before += l.gross;
      after += l.net;
      c.lines.push_back(l);
    }
    c.subtotal = money(before);
    c.goods_total = money(after);
    c.pct = bonus_pct(c.cust);
    c.balance = c.cust ? money(c.cust->bonus) : 0;
    // The used bonus is limited by the request, the balance and the goods total. A negative
    // balance or request gives 0.
    if (c.cust) c.used = money(std::max(0.0, std::min({cart.bonus_use, c.balance, c.goods_total})));
    c.total = money(c.goods_total - c.used);
    // Bonus is earned on what is left to pay: goods of 110.00 less 10.00 of bonus earn 3.00 at 3
    // percent. A total below bonus_min earns nothing.
    c.earn = c.cust && c.pct > 0 && c.total >= bonus_min ? money(c.total * c.pct / 100) : 0;
    c.discount = money(c.subtotal - c.goods_total);
    return c;
  }

  // With an amount above 0, `lines` must not be empty, because the last line takes the remainder.
  static void spread(std::vector<Line>& lines, double amount) {
    if (amount <= 0) return;
    double base = 0;
    for (const Line& l : lines) base += l.net;
    // When all lines are free this avoids a division by zero.
    if (base == 0) base = 1;
    double left = amount;
    std::vector<double> share(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // Lines share in proportion to net and the last takes what is left, so the shares add up to
      // the amount: 10.00 over 27.50 and 82.50 gives 2.50 and 7.50.
      share[i] = i + 1 < lines.size() ? money(amount * lines[i].net / base) : left;
      left = money(left - share[i]);
    }
    // The remainder that the last line takes stays within 0 and its own
    // amount: a line is never charged above its price or below nothing. The
    // cents it cannot take go to the lines before it, nearest first.
    const size_t last = lines.size() - 1;
    const double cap = std::max(lines[last].net, 0.0);
    // Nets of 1.00, 1.00, 1.00 and 0.00 with an amount of 1.00 get 0.33 three times and leave 0.01
    // for a free line; this loop moves that cent to the third line.
    for (size_t j = last; j-- > 0 && share[last] > cap;) {
      const double move = std::min(std::max(money(lines[j].net - share[j]), 0.0), money(share[last] - cap));
      share[j] = money(share[j] + move), share[last] = money(share[last] - move);
    }
    // Rounding up can overdraw the last line: 0.02 over four lines of 0.01 gives 0.01 three times
    // and then -0.01, which is taken back from the third line.
    for (size_t j = last; j-- > 0 && share[last] < 0;) {
      const double move = std::min(std::max(share[j], 0.0), -share[last]);
      share[j] = money(share[j] - move), share[last] = money(share[last] + move);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      lines[i].net = money(lines[i].net - share[i]);
      lines[i].bonus = share[i];
    }
  }

  // The refusal of a priced cart for a seller with `limit` (none for an admin).
  static std::string discount_refusal(const Priced& c, std::optional<double> limit) {
    if (!limit) return "";
    // A customer whose own discount is above the limit lifts it for the whole cart, other
    // discounts included.
    if (c.cust && c.cust->discount > *limit) return "";
    for (const Line& l : c.lines)
      if (l.disc > *limit + 0.001)
        return "Endirim " + short_num(*limit) + "%-dən çox ola bilməz (admin təsdiqi lazımdır)";
    return "";
  }

  // Stock and balances after a stored sale or refund.
  void apply(const Record& r) {
    // Stock is not checked and may go below zero. Lines whose product is not found are passed
    // over.
    for (const Line& l : r.lines)
      if (Product* p = product(l.unit_code)) p->stock = qty3(p->stock + (r.refund ? l.qty : -l.qty));
    if (Customer* k = customer(r.customer)) {
      // A sale with 10.00 used and 3.00 earned changes the balance by -7.00. Its full refund
      // carries -10.00 and -3.00, and the same formula gives +7.00.
      const double change = money(r.bonus_earned - r.bonus_used);
      if (change != 0) k->bonus = money(k->bonus + change);
      const double d = money(r.debt);
      if (d != 0) k->debt += r.refund ? -d : d;
    }
    // The sums go to the record's own shift, so the caller must set r.shift beforehand.
    ShiftSums& s = shifts[r.shift];
    if (r.refund) {
      ++s.refunds_n, s.r_t += r.total, s.r_cash += r.cash, s.r_card += r.card;
    } else {
      ++s.sales_n, s.s_t += r.total, s.s_cash += r.cash, s.s_card += r.card, s.s_d += r.discount, s.debt += r.debt;
    }
    // This may move the stored records, so pointers and references into `records` must not be used
    // after apply().
    records.push_back(r);
  }

  // Quantity of `uc` refunded so far from sale `id`.
  double refunded(const std::string& id, const std::string& uc) const {
    // Refunds are matched by unit code, not by line, so two lines of one sale with the same code
    // would share one count.
    double q = 0;
    for (const Record& r : records)
      if (r.refund && r.parent == id)
        for (const Line& l : r.lines)
          if (l.unit_code == uc) q += l.qty;
    return q;
  }
  // Rounding removes the noise of repeated subtraction, so a line fully returned compares equal to
  // 0.
  double left(const Record& sale, const Line& l) const { return qty3(l.qty - refunded(sale.id, l.unit_code)); }
  bool exhausted(const Record& sale) const {
    for (const Line& l : sale.lines)
      if (left(sale, l) > 0) return false;
    return true;
  }

  // A refund of `want` (unit code, quantity) against `sale`: the record to
  // store, or the refusal.
  std::pair<std::optional<Record>, std::string> refund(const Record& sale,
                                                       const std::vector<std::pair<std::string, double>>& want) {
    auto wanted = [&](const std::string& uc) {
      double q = 0;
      for (const auto& [u, v] : want)
        if (u == uc) q = qty3(v);  // the later entry counts
      return q;
    };
    // The id, number, shift, paid, subtotal and time are left for the caller to fill in once the
    // refund is accepted.
    Record r;
    r.refund = true;
    r.parent = sale.id;
    r.customer = sale.customer;
    double sum = 0;
    // The walk is over the sale's lines, so a wanted code that the sale lacks is ignored.
    for (const Line& l : sale.lines) {
      const double q = wanted(l.unit_code);
      if (q <= 0) continue;
      const double lf = left(sale, l);
      // The tolerance is half a thousandth: quantities in thousandths that are equal pass, and
      // 0.001 too much is refused.
      if (q > lf + 0.0005) return {std::nullopt, l.name + ": ən çox " + short_num(lf) + " qaytarmaq olar"};
      Line out = l;
      out.qty = q;
      // l.net is already without the line's bonus share, so only money paid comes back: one of two
      // pieces with a net of 25.00 returns 12.50. The other copied figures stay those of the whole
      // sale line.
      out.net = money(l.net * q / l.qty);
      sum += out.net;
      r.lines.push_back(out);
    }
    if (r.lines.empty()) return {std::nullopt, "Qaytarılacaq mal seçilməyib"};
    r.total = money(sum);
    // A sale paid wholly by bonus has a total of 0; its share is taken as 1 to avoid dividing by
    // zero.
    const double share = sale.total ? r.total / sale.total : 1.0;
    // Card and debt come back by share and cash takes the remainder, so the three add up to the
    // total. A refund of 25.00 from a sale of 100.00 with 60.00 by card and 20.00 on debt gives
    // 15.00, 5.00 and 5.00.
    r.card = money(std::min(r.total, sale.card * share));
    r.debt = money(std::min(r.total - r.card, sale.debt * share));
    r.cash = money(r.total - r.card - r.debt);
    // `last` stays true when this refund leaves nothing of the sale.
    bool last = true;
    for (const Line& l : sale.lines)
      if (qty3(l.qty - refunded(sale.id, l.unit_code) - wanted(l.unit_code)) > 0) last = false;
    // Earlier refunds hold negative bonus figures, so subtracting them builds positive sums.
    double prev_used = 0, prev_earned = 0;
    for (const Record& x : records)
      if (x.refund && x.parent == sale.id) prev_used -= x.bonus_used, prev_earned -= x.bonus_earned;
    // The closing refund takes what earlier ones left instead of its share, so rounding cannot
    // leave a cent of bonus behind.
    const double used_back = last ? money(sale.bonus_used - money(prev_used)) : money(sale.bonus_used * share);
    const double earn_back = last ? money(sale.bonus_earned - money(prev_earned)) : money(sale.bonus_earned * share);
    r.bonus_used = -used_back;
    r.bonus_earned = -earn_back;
    return {r, ""};
  }
};

}  // namespace zp::shopday
