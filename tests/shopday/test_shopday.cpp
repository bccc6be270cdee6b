// Seeded shop days against the till's API, every reply's figures compared
// with the shop model. A longer day by hand:
//   tests/shopday/test_shopday --gtest_filter='ShopDay/ShopDays.AgreeWithTheModel/0' --seed 7 --ops 1000
// (or ZP_SHOPDAY_SEED / ZP_SHOPDAY_OPS). A difference prints one line: seed,
// operation index, the operation, the reply's figure and the model's.
// ZP_SHOPDAY_TRACE=1 prints every operation with its reply as it goes. Sales
// of one second are equally new to a refund without receipt, so a day whose
// such refund met a tie may take another path when run again.
#include <chrono>

#include "tests/shopday/shop_ledger.h"

namespace zp::testing {
namespace {

// The first seed also serves as the single run when a seed is given from outside.
constexpr uint64_t SUITE_SEEDS[] = {11, 22, 33};

// Operations draw their input from rng, work out the expected refusal or figures with the model,
// send the request and compare. Model and till must change in step, so a day stops at the first
// difference.
class ShopDay : public ShopLedger {
 protected:
  // The order matters: replies to "held" are compared with this list by position.
  std::vector<Rec> held_carts;  // parked, oldest first

  // ---- the shop ---------------------------------------------------------

  void make_shop() {
    // The two settings are written to the store and to the model, and must stay equal in both.
    store.set_meta("bonus_pct", "3");
    store.set_meta("bonus_min", "1");
    shop.bonus_pct_setting = 3;
    shop.bonus_min = 1;
    // Many of these prices sit on a rounding edge: 0.005, 2.675 and 1.005 must become 0.01, 2.68
    // and 1.01.
    const std::vector<double> prices = {0.005, 2.675, 1.005, 0.125, 19.999, 3.333, 0.01, 99.99, 1234.5,
                                        0.35,  7.77,  12.0,  0.99,  4.445,  15.5,  2.5,  0.1,   59.95};
    for (int i = 0; i < 36; ++i) {
      Product p;
      p.unit_code = "U" + std::to_string(i);
      p.code = std::to_string(100 + i);
      p.name = "Mal " + std::to_string(i);
      p.barcode = "47" + std::to_string(1000000 + i);
      // The first 18 products take the fixed prices; the others get a random one in thousandths,
      // up to 500.
      p.price = i < static_cast<int>(prices.size()) ? prices[static_cast<size_t>(i)] : rng.in(1, 500000) / 1000.0;
      p.weighted = i % 6 == 1;
      // The floor of 0.01 keeps the wholesale price above 0, which the model would read as having
      // none.
      if (i % 5 == 2) p.wholesale = money(p.price * 0.85) > 0 ? money(p.price * 0.85) : 0.01;
      // A box costs a tenth less than its pieces. Weighed goods get no box, so their quantities
      // stay fractional.
      if (i % 7 == 3 && !p.weighted)
        p.box_qty = static_cast<double>(rng.in(6, 12)), p.box_price = money(p.price * p.box_qty * 0.9);
      p.no_discount = i % 9 == 4;
      // Stock may start at 0; the model expects such a product to sell all the same.
      p.stock = static_cast<double>(rng.in(0, 400));
      // The store gets the same values as the model's product, so a new field that affects prices
      // has to be set on both sides.
      product({{"unit_code", p.unit_code},
               {"code", p.code},
               {"name", p.name},
               {"barcode", p.barcode},
               {"price", p.price},
               {"wholesale_price", p.wholesale},
               {"box_qty", p.box_qty},
               {"box_price", p.box_price},
               {"no_discount", p.no_discount ? 1 : 0},
               {"weighted", p.weighted ? 1 : 0},
               {"stock", p.stock}});
      shop.products.push_back(p);
    }
    // The customer with 25 is above the kassir's limit of 20 and so exercises the exemption in
    // discount_refusal.
    const std::vector<double> discounts = {0, 0, 5, 10, 25, 0, 3.5, 0};
    for (int i = 0; i < 8; ++i) {
      Customer k;
      k.code = "M" + std::to_string(i);
      k.card = "99" + std::to_string(5000 + i);
      k.discount = discounts[static_cast<size_t>(i)];
      k.wholesale = i == 5;
      // About a quarter of the customers start without bonus, the others with up to 50.00.
      k.bonus = rng.in(0, 3) == 0 ? 0 : rng.in(0, 5000) / 100.0;
      // Two customers get a personal percentage: 0 must override the shop's 3, and 60 must be cut
      // to 50.
      if (i % 4 == 1) k.pct = std::vector<double>{0, 5, 60}[static_cast<size_t>(rng.in(0, 2))];
      insert("customers", {{"code", k.code},
                           {"name", "Müştəri " + std::to_string(i)},
                           {"fold", "musteri"},
                           {"card", k.card},
                           {"discount", k.discount},
                           {"wholesale", k.wholesale ? 1 : 0}});
      Rec b = {{"code", k.code}, {"balance", k.bonus}};
      // The field is left out when unset, so that the shop's percentage applies.
      if (k.pct) b["pct"] = *k.pct;
      insert("bonus", b);
      shop.customers.push_back(k);
    }
  }

  // ---- operations -------------------------------------------------------

  Rec cart_rec(const Cart& c) {
    // Zero, false and empty values are left out of the request. Out-of-range ones are sent as they
    // are, so the till has to limit them itself.
    Rec lines = Rec::array();
    for (const CartLine& l : c.lines) {
      Rec x = {{"unit_code", l.unit_code}, {"qty", l.qty}};
      if (l.disc) x["disc_pct"] = *l.disc;
      lines.push_back(x);
    }
    Rec r = {{"lines", lines}};
    if (c.disc) r["disc_pct"] = c.disc;
    if (!c.customer.empty()) r["customer_code"] = c.customer;
    if (c.wholesale) r["wholesale"] = true;
    if (c.bonus_use) r["bonus_use"] = c.bonus_use;
    return r;
  }

  double some_qty(const Product& p) {
    // Weighed goods get 0.001 to 3.000.
    if (p.weighted) return rng.in(1, 3000) / 1000.0;
    // One to three boxes plus up to three loose pieces makes calc mix both prices in one line.
    if (p.box_qty > 0 && rng.chance(40))
      return p.box_qty * static_cast<double>(rng.in(1, 3)) + static_cast<double>(rng.in(0, 3));
    return static_cast<double>(rng.in(1, 5));
  }

  Cart some_cart() {
    Cart c;
    // A few carts are long, but repeated picks are skipped, so a cart holds at most the 36
    // products once each.
    const int64_t n = rng.chance(8) ? rng.in(20, 60) : rng.in(1, 6);
    std::vector<std::string> seen;
    for (int64_t i = 0; i < n; ++i) {
      const Product& p = rng.pick(shop.products);
      if (std::find(seen.begin(), seen.end(), p.unit_code) != seen.end()) continue;  // the screen adds to its line
      seen.push_back(p.unit_code);
      CartLine l{p.unit_code, some_qty(p), std::nullopt};
      // 20.001 and 20.002 lie around the tolerance of the discount limit, while -20 and 150 lie
      // outside the valid range.
      if (rng.chance(12))
        l.disc = std::vector<double>{5, 10, 12.5, 20, 20.001, 20.002, 30, -20, 150}[static_cast<size_t>(rng.in(0, 8))];
      c.lines.push_back(l);
    }
    if (rng.chance(2)) c.lines.push_back({"NONE", 1, std::nullopt});  // not in the catalogue: dropped
    if (rng.chance(10)) c.disc = std::vector<double>{5, 10, 15, 100, 150, -5}[static_cast<size_t>(rng.in(0, 5))];
    if (rng.chance(45)) {
      const Customer& k = rng.pick(shop.customers);
      // The till has to find the customer by card or by code, as customer_by_card does.
      c.customer = rng.chance(80) ? k.card : k.code;
      // 1000 is cut to the balance or the goods total, and -3 counts as no bonus.
      if (rng.chance(35)) c.bonus_use = std::vector<double>{1, 5, 0.5, 1000, -3}[static_cast<size_t>(rng.in(0, 4))];
    } else if (rng.chance(3)) {
      // An unknown card must be treated as a sale without a customer.
      c.customer = "NOBODY";
    }
    if (rng.chance(5)) c.wholesale = true;
    return c;
  }

  // A weighed-goods label read by `find`: prefix, five code digits, grams, check digit.
  void scan_scale(Cart& c) {
    std::vector<const Product*> weighed;
    for (const Product& p : shop.products)
      if (p.weighted) weighed.push_back(&p);
    // make_shop marks six products as weighed, so the list is not empty here.
    const Product& p = *weighed[static_cast<size_t>(rng.in(0, static_cast<int64_t>(weighed.size()) - 1))];
    // A product already in the cart is not scanned, which keeps its unit code unique among the
    // lines.
    for (const CartLine& l : c.lines)
      if (l.unit_code == p.unit_code) return;
    const int64_t grams = rng.in(1, 25000);
    char code[32];
    // The label has 13 digits: code 101 at 1234 grams gives "2", a random digit, "00101", "01234"
    // and a last random digit.
    std::snprintf(code, sizeof code, "2%" PRId64 "%05d%05" PRId64 "%" PRId64, rng.in(0, 9), std::atoi(p.code.c_str()),
                  grams, rng.in(0, 9));
    Rec r = send(kassir, "find", {{"q", code}});
    // A label that is not read counts as a difference, not as an expected refusal.
    if (!r.value("ok", false)) return differ("find", r.dump(), p.unit_code);
    const Rec& d = r["data"];
    const Rec prod = d.value("product", Rec());
    if (!prod.is_object()) return differ("find product", d.dump(), p.unit_code);
    same_text("find unit_code", prod["unit_code"], p.unit_code);
    same("find qty", d["qty"], qty3(grams / 1000.0));
    // The till's own quantity goes into the cart, after it was compared with the grams.
    c.lines.push_back({p.unit_code, d.value("qty", 0.0), std::nullopt});
  }

  void sale() {
    Cart cart = some_cart();
    if (rng.chance(15)) scan_scale(cart);
    // scan_scale may just have recorded a difference, and the model's further answers would then
    // mean nothing.
    if (differences) return;
    // The cart is priced before anything is sent; the same result serves the "calc" comparison,
    // the payment and the stored record.
    const Priced priced = shop.calc(cart);
    if (auto d = expect(send(kassir, "calc", {{"cart", cart_rec(cart)}}), "")) compare_priced(*d, priced);
    if (differences) return;

    const bool by_kassir = rng.chance(50);
    // An admin's PIN lifts the kassir's discount limit for this sale.
    const bool approved = by_kassir && rng.chance(30);
    // The refusals are tried in a fixed order and the first that applies is the one expected:
    // empty cart, discount, debt without a customer, debt switched off, too little cash.
    std::string refusal = priced.lines.empty() ? "Səbət boşdur" : "";
    if (refusal.empty())
      refusal = shopday::Shop::discount_refusal(
          priced, by_kassir && !approved ? std::optional<double>(shop.kassir_limit) : std::nullopt);
    const double total = priced.total;
    Rec pay = Rec::object();
    double card = 0, debt = 0;
    std::optional<double> given;
    // Two of the eight draws fall to the default, where nothing is named and the whole total is
    // cash.
    switch (rng.in(0, 7)) {
      case 0:
        card = total;
        break;
      case 1:
        card = money(total * rng.in(10, 90) / 100.0);
        break;
      case 2:
        // Five more than the total by card must be cut to the total.
        card = total + 5;
        break;
      case 3:
        debt = total;
        break;
      case 4:
        // Thirds leave the odd cent to cash: 10.00 splits into 3.33, 3.33 and 3.34.
        card = money(total / 3), debt = money(total / 3);
        break;
      case 5:
        debt = money(total / 2), given = money(total);
        break;
      default:
        break;
    }
    // The customer hands over a round sum, sometimes with 10 more: 12.30 becomes 15 or 25. This
    // replaces what the payment case chose.
    if (rng.chance(30)) given = std::ceil(total / 5) * 5 + (rng.chance(50) ? 10 : 0);
    // One cent less than the cash due provokes the refusal for too little cash, as long as there
    // is cash to pay.
    if (rng.chance(6)) given = money(std::max(0.0, total - card - debt - 0.01));
    if (card) pay["card"] = card;
    if (debt) pay["debt"] = debt;
    if (given) pay["cash_given"] = *given;
    // Card is limited to the total and debt to what card leaves. With a total of 10.00 and 15.00
    // by card, card is 10.00 and both debt and cash are 0.
    const double card_part = money(std::min(std::max(card, 0.0), total));
    const double debt_part = money(std::min(std::max(debt, 0.0), money(total - card_part)));
    if (refusal.empty() && debt_part > 0 && !priced.cust) refusal = "Nisyə üçün müştəri seçin";
    if (refusal.empty() && debt_part > 0 && !shop.debt_on) refusal = "Nisyə satış söndürülüb (Parametrlər → Satış)";
    const double cash_part = money(total - card_part - debt_part);
    // Without cash_given the exact cash part counts as paid, so the change is 0.
    const double cash_given = given ? money(*given) : cash_part;
    if (refusal.empty() && cash_given + 0.001 < cash_part)
      refusal = "Nağd pul azdır: " + shopday::two(cash_part) + " ₼ lazımdır";

    Rec body = {{"cart", cart_rec(cart)}, {"pay", pay}};
    if (approved) body["admin_pin"] = "1111";
    const Rec r = send(by_kassir ? kassir : admin, "sell", body);
    auto d = expect(r, refusal);
    // A refused sale ends here and leaves the model untouched, with no shift opened.
    if (!d) return;
    Record rec;
    rec.id = (*d)["id"].get<std::string>();
    rec.no = (*d).value("no", int64_t{0});
    // The shift has to be open before its number is copied into the record.
    shop.ensure_shift();
    rec.shift = shop.open_shift;
    rec.customer = priced.cust ? priced.cust->code : "";
    rec.total = total, rec.card = card_part, rec.debt = debt_part, rec.cash = cash_part;
    rec.subtotal = priced.subtotal, rec.discount = priced.discount, rec.paid = cash_given,
    rec.change = money(cash_given - cash_part);
    rec.bonus_used = priced.used, rec.bonus_earned = priced.earn;
    // The lines are copied as priced and then lowered by the bonus shares, since later refunds are
    // worked out from net after bonus.
    rec.lines = priced.lines;
    shopday::Shop::spread(rec.lines, priced.used);
    rec.created_at = created_at(rec.id);
    same("sell total", (*d)["total"], rec.total);
    same("sell change", (*d)["change"], rec.change);
    same("sell bonus_used", (*d)["bonus_used"], rec.bonus_used);
    same("sell bonus_earned", (*d)["bonus_earned"], rec.bonus_earned);
    same_text("sell label", (*d)["label"], std::to_string(rec.no));
    if ((*d)["warnings"] != Rec::array() || !(*d)["fiscal"].is_null())
      differ("sell warnings, fiscal", (*d)["warnings"].dump() + " " + (*d)["fiscal"].dump(), "[] null");
    // The record is applied last, once its figures have been compared.
    shop.apply(rec);
  }

  // A sale with something left, or nothing.
  Record* refundable() {
    // These pointers lead into shop.records and hold only until the next apply().
    std::vector<Record*> open;
    for (Record& r : shop.records)
      if (!r.refund && !shop.exhausted(r)) open.push_back(&r);
    if (open.empty()) return nullptr;
    // Mostly recent sales, sometimes an old one.
    return rng.chance(70)
               ? open[open.size() - 1 -
                      static_cast<size_t>(rng.in(0, std::min<int64_t>(3, static_cast<int64_t>(open.size()) - 1)))]
               : open[static_cast<size_t>(rng.in(0, static_cast<int64_t>(open.size()) - 1))];
  }

  // The record is taken by value, since the id, number, shift and time are known only after the
  // till has accepted it.
  void store_refund(const Rec& d, Record r, const std::string& what) {
    r.id = d["id"].get<std::string>();
    r.no = d.value("no", int64_t{0});
    shop.ensure_shift();
    r.shift = shop.open_shift;
    // A refund has no change and no discount of its own, so paid equals cash and subtotal equals
    // total.
    r.paid = r.cash;
    r.subtotal = r.total;
    r.created_at = created_at(r.id);
    same(what + " total", d["total"], r.total);
    same(what + " cash", d["cash"], r.cash);
    same(what + " card", d["card"], r.card);
    // Without a tax register or a printer nothing follows the stored refund.
    if (d["warnings"] != Rec::array()) differ(what + " warnings", d["warnings"].dump(), "[]");
    shop.apply(r);
  }

  // References that find no sale: a refund's number, a number not given
  // yet, a text that is no reference; and a refund record's id.
  void refund_refused() {
    // Sales and refunds draw on one run of numbers, so the next free one follows the last record,
    // whatever its kind.
    const int64_t next = shop.records.empty() ? 1 : shop.records.back().no + 1;
    const Record* refund = nullptr;
    for (const Record& r : shop.records)
      if (r.refund) refund = &r;
    const int64_t no = refund && rng.chance(50) ? refund->no : next;
    expect(send(kassir, "refund_info", {{"ref", std::to_string(no)}}), "№" + std::to_string(no) + " çek tapılmadı");
    expect(send(kassir, "refund_info", {{"ref", "K-15"}}), "Çekin nömrəsini və ya barkodunu oxudun");
    if (refund)
      expect(send(admin, "refund",
                  {{"sale_id", refund->id}, {"lines", {{{"unit_code", refund->lines[0].unit_code}, {"qty", 1}}}}}),
             "Çek tapılmadı");
  }

  void refund_by_receipt() {
    if (rng.chance(5)) return refund_refused();
    Record* sale = refundable();
    if (!sale) return;
    // Both spellings must find the sale: "ZP12" and the bare number with spaces around it.
    const std::string ref = rng.chance(50) ? "ZP" + std::to_string(sale->no) : " " + std::to_string(sale->no) + " ";
    auto info = expect(send(kassir, "refund_info", {{"ref", ref}}), "");
    if (!info) return;
    same_text("refund_info id", (*info)["id"], sale->id);
    const Rec& items = (*info)["items"];
    // The loop below indexes the reply by the sale's lines, so a different length has to stop
    // here.
    if (!items.is_array() || items.size() != sale->lines.size())
      return differ("refund_info items", std::to_string(items.size()), std::to_string(sale->lines.size()));
    for (size_t i = 0; i < sale->lines.size(); ++i)
      same("refund_info left " + std::to_string(i), items[i]["left"], shop.left(*sale, sale->lines[i]));

    std::vector<std::pair<std::string, double>> want;
    // Draws 0 to 2 return all that is left, 9 asks for too much, and the others take part of some
    // lines.
    const int64_t how = rng.in(0, 9);
    for (const Line& l : sale->lines) {
      const double left = shop.left(*sale, l);
      // Lines already used up go in with quantity 0, which the model skips. A sale picked by
      // refundable() has at least one line above that.
      if (how < 3)
        want.push_back({l.unit_code, left});  // all that is left
      else if (left > 0 && rng.chance(50)) {
        // Goods sold in whole pieces come back in whole pieces, about half of what is left: 5
        // gives 2, and 1 gives 1. Others return a random percentage.
        double q =
            l.qty == std::floor(l.qty) ? std::max(1.0, std::floor(left / 2)) : qty3(left * rng.in(1, 100) / 100.0);
        if (how == 9) q = qty3(left + 0.001);  // more than is left
        want.push_back({l.unit_code, std::max(q, 0.001)});
      }
    }
    // A code the sale does not hold is ignored; standing alone it leads to the refusal that
    // nothing was chosen.
    if (rng.chance(5)) want.push_back({"NONE", 1});
    Rec lines = Rec::array();
    for (const auto& [uc, q] : want) lines.push_back({{"unit_code", uc}, {"qty", q}});
    // The model answers before the till does, because store_refund changes the records that the
    // answer rests on.
    auto [rec, refusal] = shop.refund(*sale, want);
    const Rec r = send(admin, "refund", {{"sale_id", sale->id}, {"lines", lines}});
    if (auto d = expect(r, refusal)) store_refund(*d, *rec, "refund");
  }

  // Everything still held by the day's sales goes back, sale by sale.
  void refund_everything() {
    // The loop goes by index and copies the sale, because store_refund appends to the vector and
    // may move its elements. The appended records are refunds and are skipped.
    for (size_t i = 0; i < shop.records.size() && !differences; ++i) {
      const Record sale = shop.records[i];
      if (sale.refund || shop.exhausted(sale)) continue;
      std::vector<std::pair<std::string, double>> want;
      Rec lines = Rec::array();
      for (const Line& l : sale.lines) {
        want.push_back({l.unit_code, shop.left(sale, l)});
        lines.push_back({{"unit_code", l.unit_code}, {"qty", want.back().second}});
      }
      auto [rec, refusal] = shop.refund(sale, want);
      if (auto d = expect(send(admin, "refund", {{"sale_id", sale.id}, {"lines", lines}}), refusal))
        store_refund(*d, *rec, "refund of everything");
    }
  }

  // Linked: the newest sale of the first unit code that still holds every
  // wanted quantity; else at today's prices, as the cashier chose to pay.
  void refund_without_receipt() {
    std::vector<std::pair<std::string, double>> want;
    // This sale only supplies codes and quantities that can be returned. The one the till should
    // link is searched for below and may be another.
    const Record* base = rng.chance(60) ? refundable() : nullptr;
    if (base) {
      for (const Line& l : base->lines)
        if (double left = shop.left(*base, l); left > 0 && (want.empty() || rng.chance(30)))
          want.push_back({l.unit_code, l.qty == std::floor(l.qty) ? std::max(1.0, std::floor(left / 2)) : qty3(left)});
    } else {
      const Product& p = rng.pick(shop.products);
      want.push_back({p.unit_code, some_qty(p)});
    }
    const bool by_card = rng.chance(40);
    Rec lines = Rec::array();
    for (const auto& [uc, q] : want) lines.push_back({{"unit_code", uc}, {"qty", q}});

    // Candidates: sales holding the first code, newest first, 80 at most.
    std::vector<const Record*> cands;
    // Records are appended as they are accepted, so walking backwards gives the newest first.
    for (auto it = shop.records.rbegin(); it != shop.records.rend(); ++it)
      if (!it->refund &&
          std::any_of(it->lines.begin(), it->lines.end(), [&](const Line& l) { return l.unit_code == want[0].first; }))
        cands.push_back(&*it);
    const Record* parent = nullptr;
    // The limit of 80 counts sales that hold the first code, even those with nothing left. A match
    // beyond it is not linked.
    for (size_t i = 0; i < cands.size() && i < 80 && !parent; ++i) {
      bool all = true;
      for (const auto& [uc, q] : want) {
        double sold = 0;
        for (const Line& l : cands[i]->lines)
          if (l.unit_code == uc) sold += l.qty;
        // The tiny allowance absorbs noise in the unrounded sums; a thousandth too much still
        // fails.
        if (sold - shop.refunded(cands[i]->id, uc) + 0.000001 < q) all = false;
      }
      if (all) parent = cands[i];
    }
    const Rec r = send(admin, "refund_free", {{"lines", lines}, {"pay", by_card ? "card" : "cash"}});
    auto d = expect(r, "");
    if (!d) return;
    if (parent && (*d)["linked_no"] != parent->no) {
      // Sales of one second are equally new: any of them may be linked.
      const Record* other = nullptr;
      for (const Record* c : cands)
        if ((*d)["linked_no"] == c->no && c->created_at == parent->created_at) other = c;
      if (!other) return differ("refund_free linked_no", (*d)["linked_no"].dump(), std::to_string(parent->no));
      parent = other;
    }
    if (parent) {
      // A linked refund pays back the way the sale was paid, so the cashier's choice in by_card
      // has no effect here.
      auto [rec, refusal] = shop.refund(*parent, want);
      if (!rec) return differ("refund_free", "accepted", refusal);
      return store_refund(*d, *rec, "refund_free");
    }
    if (!(*d)["linked_no"].is_null()) return differ("refund_free linked_no", (*d)["linked_no"].dump(), "null");
    Record rec;
    rec.refund = true;
    double sum = 0;
    for (const auto& [uc, q] : want) {
      const Product& p = *shop.product(uc);
      Line l;
      // Unlinked goods go at the retail price, without discount, box or wholesale. The amount uses
      // the unrounded price: three at 0.005 give 0.02, not three times 0.01.
      l.unit_code = uc, l.name = p.name, l.qty = qty3(q), l.price = money(p.price), l.net = money(p.price * l.qty);
      sum += l.net;
      rec.lines.push_back(l);
    }
    rec.total = money(sum);
    // All of it goes back one way, by card or in cash. The record names no customer, so no debt or
    // bonus moves.
    rec.card = by_card ? rec.total : 0;
    rec.cash = money(rec.total - rec.card);
    store_refund(*d, rec, "refund_free");
  }

  void drawer_op() {
    const double cash = shop.drawer();
    // 50.005 must be taken as 50.01, and 0.1 and 0.2 add up with binary noise.
    double amount = std::vector<double>{0.01, 0.1, 0.2, 5, 20, 50.005, 100}[static_cast<size_t>(rng.in(0, 6))];
    // Taking out exactly what is there must succeed, unless it is 0, which is refused as an empty
    // amount.
    if (rng.chance(25)) amount = cash;  // exactly what is there
    if (rng.chance(10)) amount = money(cash + 0.01);
    Rec body = {{"amount", amount}};
    std::string refusal;
    const double a = money(amount);
    const int64_t kind = rng.in(0, 6);
    // The amount is checked before anything else, whatever the kind, and a refusal here opens no
    // shift.
    if (a <= 0) refusal = "Məbləği yazın";
    if (kind <= 1) {  // into the drawer, from outside or from the safe
      body["op"] = "vuvov_in";
      const bool from_safe = kind == 1;
      if (from_safe) body["via"] = "seyf";
      if (refusal.empty()) {
        // The shift opens before the funds are checked, so a move refused for lack of money still
        // leaves one open. A refused sale does not.
        shop.ensure_shift();
        // The allowance is below a cent: the exact balance passes, and one cent more is refused.
        if (from_safe && a > shop.safe + 0.004)
          refusal = "Seyfdə " + shopday::two(shop.safe) + " ₼ var";
        else {
          // Money from the safe is both a cash-in on the shift and a withdrawal from the safe, so
          // both figures have to move together.
          shop.shifts[shop.open_shift].m_i += a;
          if (from_safe) shop.safe = money(shop.safe - a);
        }
      }
    } else if (kind <= 3) {  // out of the drawer, out of the shop or into the safe
      body["op"] = "vuvov_out";
      const bool to_safe = kind == 3;
      if (to_safe) body["via"] = "seyf";
      if (refusal.empty()) {
        shop.ensure_shift();
        if (a > cash + 0.004)
          refusal = "Kassada " + shopday::two(cash) + " ₼ nağd var";
        else {
          // This mirrors the way in: the shift's cash-out grows, and the safe gains the amount
          // only when it is the destination.
          shop.shifts[shop.open_shift].m_o += a;
          if (to_safe) shop.safe = money(shop.safe + a);
        }
      }
    } else if (kind == 4) {
      body["op"] = "expense";
      body["category"] = "Su";
      if (refusal.empty()) {
        // An expense follows the same order as a cash-out, but is summed apart because the report
        // has its own row for it.
        shop.ensure_shift();
        if (a > cash + 0.004)
          refusal = "Kassada " + shopday::two(cash) + " ₼ nağd var";
        else
          shop.shifts[shop.open_shift].m_e += a;
      }
    } else if (kind == 5) {
      body["op"] = "seyf_in";
      // Moves of the safe alone touch neither the drawer nor a shift.
      if (refusal.empty()) shop.safe = money(shop.safe + a);
    } else {
      body["op"] = "seyf_out";
      if (refusal.empty()) {
        if (a > shop.safe + 0.004)
          refusal = "Seyfdə " + shopday::two(shop.safe) + " ₼ var";
        else
          shop.safe = money(shop.safe - a);
      }
    }
    expect(send(admin, "cash_op", body), refusal);
    // The state is compared after refused moves too, which shows whether the till changed anything
    // on the way.
    if (auto d = expect(send(admin, "cash_state", Rec::object()), "")) {
      same("cash_state vuvov", (*d)["vuvov"], shop.drawer());
      if (shop.open_shift)
        same("cash_state shift", (*d)["shift"], static_cast<double>(shop.open_shift));
      else if (!(*d)["shift"].is_null())
        differ("cash_state shift", (*d)["shift"].dump(), "null");
    }
  }

  void debt_payment() {
    std::vector<Customer*> owing;
    // Now and then a customer without debt is let in, so that the amount is 0 and the payment must
    // be refused.
    for (Customer& k : shop.customers)
      if (money(k.debt) > 0 || rng.chance(5)) owing.push_back(&k);
    if (owing.empty()) return;
    Customer& k = *owing[static_cast<size_t>(rng.in(0, static_cast<int64_t>(owing.size()) - 1))];
    const double debt = money(k.debt);
    // The whole debt is paid in about four cases of ten, otherwise 10 to 90 percent of it.
    double amount = rng.chance(40) ? debt : money(debt * rng.in(10, 90) / 100.0);
    if (rng.chance(10)) amount = money(debt + 0.01);
    const bool by_card = rng.chance(30);
    // An empty amount is tested first, then one above the debt: 0.01 too much exceeds the
    // allowance of 0.004.
    std::string refusal = money(amount) <= 0 ? "Məbləği yazın"
                          : amount > debt + 0.004
                              ? "Borc " + shopday::two(debt) + " ₼-dir — ondan çox ödəniş qəbul olunmur"
                              : "";
    Rec body = {{"code", k.code}, {"amount", amount}};
    if (by_card) body["method"] = "card";
    auto d = expect(send(admin, "adm_customer_pay", body), refusal);
    if (!d) return;
    // The stored debt stays unrounded and is rounded where it is compared.
    k.debt -= amount;
    // A shift is opened only for an accepted payment. Cash payments then raise the drawer, card
    // payments show only in the report.
    auto& s = shop.ensure_shift();
    (by_card ? s.p_card : s.p_cash) += amount;
    same("customer_pay debt", (*d)["debt"], money(k.debt));
  }

  void customer_card() {
    Customer& k = shop.customers[static_cast<size_t>(rng.in(0, static_cast<int64_t>(shop.customers.size()) - 1))];
    if (rng.chance(30)) {  // a bonus correction first, of either sign
      // 0.004 rounds to 0 and must be refused, while 0.005 counts as 0.01. -100 may take the
      // balance below zero, which is accepted.
      const double amount = std::vector<double>{5, -2.5, 0.004, 0.005, -100, 12.345}[static_cast<size_t>(rng.in(0, 5))];
      const double a = money(amount);
      auto d = expect(send(admin, "adm_customer_bonus", {{"code", k.code}, {"amount", amount}}),
                      a == 0 ? "Məbləği yazın" : "");
      if (d) {
        k.bonus = money(k.bonus + a);
        same("customer_bonus bonus", (*d)["bonus"], money(k.bonus));
      }
    }
    // The customer is read back whether or not a correction was made, so debts and bonus from
    // earlier sales are checked too.
    auto d = expect(send(kassir, "customer", {{"q", k.card}}), "");
    if (!d) return;
    same("customer debt", (*d)["customer"]["debt"], money(k.debt));
    same("customer bonus", (*d)["customer"]["bonus"], money(k.bonus));
  }

  void x_report() {
    auto d = expect(send(kassir, "shift_report", Rec::object()), "");
    if (!d) return;
    // Without an open shift the reply must carry a null shift, and there are no sums to compare.
    if (!shop.open_shift) {
      if (!(*d)["shift"].is_null()) differ("shift_report shift", (*d)["shift"].dump(), "null");
      return;
    }
    same("shift_report shift.id", (*d)["shift"]["id"], static_cast<double>(shop.open_shift));
    compare_report("shift_report", (*d)["shift"], (*d)["report"], shop.open_shift, false);
  }

  void z_report() {
    // Closing without an open shift must be refused. The comma with void() drops the reply, as
    // this method returns nothing.
    if (!shop.open_shift) return expect(send(admin, "shift_close", Rec::object()), "Açıq növbə yoxdur"), void();
    Rec body = Rec::object();
    const double box = shop.drawer();
    // An empty drawer has nothing to carry to the safe, so the field is sent only for a box above
    // 0.
    const bool carry = rng.chance(40) && box > 0;
    if (carry) body["to_safe"] = box;
    auto d = expect(send(admin, "shift_close", body), "");
    if (!d) return;
    same("shift_close shift.id", (*d)["shift"]["id"], static_cast<double>(shop.open_shift));
    // The comparison comes before the carried cash is booked, so the Z report still shows it in
    // the drawer.
    compare_report("shift_close", (*d)["shift"], (*d)["report"], shop.open_shift, true);
    if (carry) {
      same("shift_close to_safe", (*d)["to_safe"], money(box));
      shop.safe = money(shop.safe + money(box));
      shop.shifts[shop.open_shift].m_o += money(box);  // on the closed shift, after its Z report
    }
    // The sums stay under the old number, and the next operation that needs a shift opens a new
    // one.
    shop.open_shift = 0;
  }

  // Sales on debt switched off or on from the settings screen.
  void debt_switch() {
    // The model flips first and sends its new value. Later sales on debt are expected to be
    // refused until the next switch.
    shop.debt_on = !shop.debt_on;
    expect(send(admin, "settings_save", {{"meta", {{"debt_on", shop.debt_on ? "1" : "0"}}}}), "");
  }

  // A cart parked with the total the screen showed; some days later one of
  // the parked carts comes back whole and leaves the list.
  void held_cart() {
    const Cart cart = some_cart();
    Rec held = cart_rec(cart);
    // The total is put in after cart_rec built the request, because the cart has to come back with
    // it.
    held["total"] = shop.calc(cart).total;
    auto d = expect(send(kassir, "hold", {{"cart", held}}), "");
    if (!d) return;
    held_carts.push_back(held);
    same("hold held", (*d)["held"], static_cast<double>(held_carts.size()));
    auto list = expect(send(kassir, "held", Rec::object()), "");
    if (!list) return;
    const Rec& rows = (*list)["list"];
    // Positions are compared below, so a list of another length has to stop here.
    if (!rows.is_array() || rows.size() != held_carts.size())
      return differ("held list", rows.dump().substr(0, 200), std::to_string(held_carts.size()) + " carts");
    for (size_t i = 0; i < rows.size(); ++i) {
      same("held lines " + std::to_string(i), rows[i]["lines"], static_cast<double>(held_carts[i]["lines"].size()));
      same("held total " + std::to_string(i), rows[i]["total"], held_carts[i]["total"].get<double>());
    }
    if (rng.chance(40)) return;  // stays parked
    // The cart is chosen by position, and the id comes from the till's own list.
    const size_t k = static_cast<size_t>(rng.in(0, static_cast<int64_t>(rows.size()) - 1));
    auto back = expect(send(kassir, "unhold", {{"id", rows[k]["id"]}}), "");
    if (!back) return;
    // The carts are compared directly as a whole, so the count of figures is raised by hand.
    ++figures;
    if ((*back)["cart"] != held_carts[k]) differ("unhold cart", (*back)["cart"].dump(), held_carts[k].dump());
    // Erasing in place keeps the rest oldest first, as the next list is expected to be.
    held_carts.erase(held_carts.begin() + static_cast<std::ptrdiff_t>(k));
  }

 public:
  // One day of `ops` operations; the number of operations run.
  int64_t day(uint64_t day_seed, int64_t ops) {
    seed = day_seed;
    // The generator is seeded before the shop is made, because prices, stock and balances are
    // drawn from it too.
    rng = Rng{day_seed};
    make_shop();
    for (op_no = 0; op_no < ops && !differences; ++op_no) {
      // The bounds are cumulative percentages: 38 for sales, 14 for refunds by receipt, 6 for
      // those without, and so on. Moving one changes the day that a seed produces.
      const int64_t r = rng.in(1, 100);
      if (r <= 38)
        sale();
      else if (r <= 52)
        refund_by_receipt();
      else if (r <= 58)
        refund_without_receipt();
      else if (r <= 68)
        drawer_op();
      else if (r <= 75)
        debt_payment();
      else if (r <= 80)
        customer_card();
      else if (r <= 88)
        x_report();
      else if (r <= 91)
        z_report();
      else if (r <= 93)
        debt_switch();
      else
        held_cart();
    }
    // Some days end with all goods returned, which drives every open sale through the closing
    // refund and its bonus remainder.
    if (!differences && rng.chance(40)) {
      refund_everything();
      if (!differences) x_report();
    }
    // The stored books are checked only when the day ran without a difference, so that the first
    // one stays the one reported.
    if (!differences) ledger();
    return op_no;
  }
};

// Seed and length: the flags, else the environment, else the suite's own.
std::optional<int64_t> option(const char* flag, const char* env) {
  const auto& args = ::testing::internal::GetArgvs();
  // A flag and its value are two separate arguments. A flag in last place has no value and is
  // ignored.
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return std::atoll(args[i + 1].c_str());
  // The environment is read only when the flag is absent, and text that is not a number counts as
  // 0.
  if (const char* v = std::getenv(env)) return std::atoll(v);
  return std::nullopt;
}

class ShopDays : public ShopDay, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(ShopDays, AgreeWithTheModel) {
  const auto given = option("--seed", "ZP_SHOPDAY_SEED");
  // With a given seed all the parameters would run the same day, so only the first does and the
  // others are skipped.
  if (given && GetParam() != SUITE_SEEDS[0]) GTEST_SKIP() << "one day for a given seed";
  const uint64_t s = given ? static_cast<uint64_t>(*given) : GetParam();
  // A day has 400 operations unless told otherwise; a difference ends it sooner.
  const int64_t ops = option("--ops", "ZP_SHOPDAY_OPS").value_or(400);
  const auto t0 = std::chrono::steady_clock::now();
  const int64_t done = day(s, ops);
  // The line is printed for good runs too, and its seed is what repeats the day.
  std::printf("ShopDay seed=%" PRIu64 ": %" PRId64 " operations, %" PRId64 " figures, %.1f s\n", s, done, figures,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

INSTANTIATE_TEST_SUITE_P(ShopDay, ShopDays, ::testing::ValuesIn(SUITE_SEEDS));

}  // namespace
}  // namespace zp::testing
