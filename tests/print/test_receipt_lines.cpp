// Receipt lines of sales, refunds and the sample sale.
#include <algorithm>

#include "core/pyvalue.h"
#include "print/receipt_lines.h"
#include "tests/print/print_fixture.h"

namespace zp::testing {
namespace {

using Lines = std::vector<ReceiptLine>;

Rec example_sale() {
  return parse_json(R"({"kind": "sale", "no": 20000015, "created_at": "2024-05-01T14:03:27", "cashier": "Admin",
    "items": [{"name": "Çörək", "qty": 2, "price": 0.6, "net": 1.2, "disc_pct": 0},
              {"name": "Pendir ağ, çəki ilə satılan", "qty": 0.35, "price": 12.9, "net": 4.29, "disc_pct": 5}],
    "subtotal": 5.72, "discount": 0.23, "total": 5.49, "cash": 5.49, "paid": 10, "card": 0, "change": 4.51,
    "bonus_used": 0, "bonus_earned": 0, "customer_code": "", "fiscal_id": ""})");
}

// The texts of the lines with `style`.
std::vector<std::string> with_style(const Lines& l, const std::string& style) {
  std::vector<std::string> out;
  for (const auto& x : l)
    if (x.style == style) out.push_back(x.text);
  return out;
}

bool has_text_starting(const Lines& l, const std::string& start) {
  // rfind with position 0 matches only at the very start of a text. A caller that puts the padding
  // and amount into `start` also checks the column at which the amount begins.
  return std::any_of(l.begin(), l.end(), [&](const ReceiptLine& x) { return x.text.rfind(start, 0) == 0; });
}

TEST_F(PrintTest, ThirtyTwoColumnExampleLaysOutExactly) {
  store.set_meta("receipt_cols", "32");
  store.set_meta("shop_name", "Market 7");
  store.set_meta("shop_phone", "012 000 00 00");
  // At 32 columns the rows are 31 characters wide: "   2 x 0.60" is 11, then 16 blanks and "1.20".
  // The double-width total gets half of that, 15 characters. Sale number 20000015 is titled K2-15,
  // while the barcode keeps all its digits. The note's 4.52 is 0.35 x 12.90 before the 5%
  // discount.
  const ReceiptLayout r = lines(example_sale());
  EXPECT_EQ(r.cols, 32);
  const Lines want = {
      {"Market 7", "CBH"},
      {"Tel: 012 000 00 00", "C"},
      {"SATIŞ ÇEKİ №K2-15", "CB"},
      {"01.05.2024 14:03   Kassir: Admin", "C"},
      {"-------------------------------", ""},
      {"1. Çörək", ""},
      {"   2 x 0.60                1.20", ""},
      {"2. Pendir ağ, çəki ilə satılan", ""},
      {"   0.35 x 12.90            4.29", ""},
      {"   endirimsiz 4.52 · endirim 5%", "S"},
      {"-------------------------------", ""},
      {"Endirimsiz cəmi:           5.72", ""},
      {"Endirim:                  -0.23", ""},
      {"CƏMİ:  5.49 AZN", "BW"},
      {"Nağd:                     10.00", ""},
      {"Qalıq:                     4.51", ""},
      {"ZP20000015", "BAR"},
      {"Alış-verişə görə təşəkkür edirik!", "C"},
      {"Bonuslarınız telefonda:", "CS"},
      {"Dorvane Mobil (Play, App Store)", "CS"},
  };
  EXPECT_EQ(r.lines, want);
}

TEST_F(PrintTest, SampleSaleWithDefaultSettingsGivesTwentyLines) {
  // The record is kept because its own `_sample_url` goes into the expected block text below.
  const Rec s = labels.sample_sale();
  const ReceiptLayout r = lines(s);
  ASSERT_EQ(r.lines.size(), 20u);
  // One character less than the 48 columns. Every padded row below adds up to the same 47, such as
  // 11 + 32 + 4 for the first item.
  const std::string sep(47, '-');
  EXPECT_EQ(r.lines[0], (ReceiptLine{"SATIŞ ÇEKİ №1024", "CB"}));
  // Only the cashier part is compared; the date and time before it are left open.
  EXPECT_NE(r.lines[1].text.find("   Kassir: Aysel"), std::string::npos);
  EXPECT_EQ(r.lines[2].text, sep);
  EXPECT_EQ(r.lines[3].text, "1. Badamlı su 0.5L");
  EXPECT_EQ(r.lines[4].text, "   2 x 0.90" + std::string(32, ' ') + "1.80");
  EXPECT_EQ(r.lines[5].text, "2. Badamlı su 1L");
  EXPECT_EQ(r.lines[6].text, "   1 x 1.40" + std::string(32, ' ') + "1.33");
  EXPECT_EQ(r.lines[7], (ReceiptLine{"   endirimsiz 1.40 · endirim 5%", "S"}));
  EXPECT_EQ(r.lines[8].text, sep);
  // Padding counts characters, not bytes: "ə" takes two bytes in UTF-8 but one column, so 16 + 27
  // + 4 = 47.
  EXPECT_EQ(r.lines[9].text, "Endirimsiz cəmi:" + std::string(27, ' ') + "3.20");
  EXPECT_EQ(r.lines[10].text, "Endirim:" + std::string(34, ' ') + "-0.07");
  // Half of 47 rounded down is 23 characters: 5 for the label, 10 blanks and 8 for "3.13 AZN".
  EXPECT_EQ(r.lines[11], (ReceiptLine{"CƏMİ:" + std::string(10, ' ') + "3.13 AZN", "BW"}));
  EXPECT_EQ(r.lines[12].text, "Nağd:" + std::string(38, ' ') + "5.00");
  EXPECT_EQ(r.lines[13].text, "Qalıq:" + std::string(37, ' ') + "1.87");
  EXPECT_EQ(r.lines[14].text, sep);
  EXPECT_EQ(r.lines[15].style, "BONUS");
  // Compared as text, so the order of the keys, the blanks after colons and commas, and the
  // unescaped "ü" and "ş" all count.
  EXPECT_EQ(r.lines[15].text, "{\"name\": \"Müştəri\", \"earned\": 0.02, \"balance\": 0.34, \"code\": \"8719\", \"url\": \"" +
                                  s["_sample_url"].get<std::string>() + "\"}");
  // The searched piece is 35 characters long, so finding it at size - 35 means the link ends with
  // it. The address in front may be anything.
  EXPECT_EQ(s["_sample_url"].get<std::string>().find("/bonus/#q=0000000000000000000008719"),
            s["_sample_url"].get<std::string>().size() - 35);
  EXPECT_EQ(r.lines[16], (ReceiptLine{"ZP1024", "BAR"}));
  EXPECT_EQ(r.lines[17], (ReceiptLine{"Alış-verişə görə təşəkkür edirik!", "C"}));
  EXPECT_EQ(r.lines[19], (ReceiptLine{"Dorvane Mobil (Play, App Store)", "CS"}));
}

// Totals rows by the sale's discount and bonus (bonus_used negated on refunds).
TEST_F(PrintTest, TotalsRowsFollowDiscountAndBonus) {
  struct Case {
    double discount, bonus_used;
    std::vector<std::string> rows;
  } cases[] = {
      {0, 0, {}},
      {0.23, 0, {"Endirimsiz cəmi:", "Endirim:"}},
      {0, 1.5, {"Endirimsiz cəmi:", "Bonusla ödənib:"}},
      {0, -1.5, {"Endirimsiz cəmi:", "Bonusla ödənib:"}},
      {0.23, 1.5, {"Endirimsiz cəmi:", "Endirim:", "Bonusla ödənib:"}},
  };
  for (const Case& c : cases) {
    Rec s = example_sale();
    // Subtotal and total stay at 5.72 and 5.49 in every case. The first case therefore shows that
    // the rows follow these two fields and not the difference between the sums.
    s["discount"] = c.discount;
    s["bonus_used"] = c.bonus_used;
    const Lines l = lines(s).lines;
    std::vector<std::string> rows;
    // Labels are tried in a fixed order, so `rows` tells which ones are present, not their order
    // on the receipt.
    for (const char* label : {"Endirimsiz cəmi:", "Endirim:", "Bonusla ödənib:"})
      if (has_text_starting(l, label)) rows.push_back(label);
    EXPECT_EQ(rows, c.rows) << c.discount << " " << c.bonus_used;
    EXPECT_TRUE(has_text_starting(l, "CƏMİ:"));
    if (c.bonus_used != 0) {
      // Both 1.5 and -1.5 print as -1.50: the row shows the size of the bonus with a minus sign of
      // its own.
      EXPECT_TRUE(has_text_starting(l, "Bonusla ödənib:" + std::string(27, ' ') + "-1.50"));
    }
  }
}

TEST_F(PrintTest, ItemNotesNamesAndNarrowFields) {
  store.set_meta("receipt_cols", "20");
  Rec s = example_sale();
  // Each item takes another path to the note: net below gross without a percentage, net equal to
  // gross, net above gross, and a percentage alone with net equal to gross. The last item has a
  // quantity in exponent form and a price too long for its row.
  s["items"] = parse_json(R"([{"name": "Uzun adlı məhsul, çox uzun", "qty": 1, "price": 1, "net": 0.99, "disc_pct": 0},
    {"name": "A", "qty": 1, "price": 2, "net": 2, "disc_pct": 0},
    {"name": "B", "qty": 1, "price": 2, "net": 2.5},
    {"name": "C", "qty": 1, "price": 2, "net": 2, "disc_pct": 10},
    {"name": "D", "qty": 0.00001, "price": 123456.78, "net": 1.23}])");
  s["total"] = 1234567.5;
  const Lines l = lines(s).lines;
  // Indexes start at 3 because the title, the date line and the separator come first.
  EXPECT_EQ(l[3].text, "1. Uzun adlı məhsul");  // cut at 19 characters, no second line
  EXPECT_EQ(l[4].text, "   1 x 1.00    0.99");
  EXPECT_EQ(l[5], (ReceiptLine{"   endirimsiz 1.00", "S"}));
  EXPECT_EQ(l[6].text, "2. A");
  EXPECT_EQ(l[8].text, "3. B");  // net above gross: no note
  EXPECT_EQ(l[10].text, "4. C");
  EXPECT_EQ(l[12], (ReceiptLine{"   endirimsiz 2.00 · endirim 10%", "S"}));
  // The left part alone has 20 characters against a row of 19, so the amount follows it directly
  // and the line grows to 24.
  EXPECT_EQ(l[14].text, "   1e-05 x 123456.781.23");  // field too narrow: no blank, nothing cut
  EXPECT_TRUE(has_text_starting(l, "CƏMİ:1234567.50 AZN"));
}

TEST_F(PrintTest, PaymentRows) {
  Rec card = example_sale();
  card["cash"] = 0;
  card["paid"] = 0;
  card["card"] = 5.49;
  card["change"] = 0;
  Lines l = lines(card).lines;
  EXPECT_TRUE(has_text_starting(l, "Kart:"));
  EXPECT_FALSE(has_text_starting(l, "Nağd:"));
  EXPECT_FALSE(has_text_starting(l, "Qalıq:"));

  Rec cash = example_sale();
  // With nothing in `paid`, the cash row falls back to the `cash` amount, 5.49; in the 32-column
  // example it shows the 10.00 handed over.
  cash["paid"] = 0;
  cash["change"] = 0;
  l = lines(cash).lines;
  EXPECT_TRUE(has_text_starting(l, "Nağd:" + std::string(38, ' ') + "5.49"));
  EXPECT_FALSE(has_text_starting(l, "Kart:"));
}

TEST_F(PrintTest, RefundCustomerAndFiscalLines) {
  insert_row(store, "customers", Rec{{"code", "M00007"}, {"name", "Ələkbərov Səməd Nizami oğlu, Bakı şəhəri"}, {"card", "2700"}});
  insert_row(store, "bonus", Rec{{"code", "M00007"}, {"balance", 7.5}});
  Rec s = example_sale();
  s["kind"] = "refund";
  // The sale carries the card number, not the customer's code. The customer must be found by card,
  // and the balance of 7.50 then comes from the bonus row under M00007.
  s["customer_code"] = "2700";
  s["bonus_used"] = -1;
  s["bonus_earned"] = -0.25;
  s["fiscal_id"] = "7Xk2Pq";
  const Lines l = lines(s).lines;
  EXPECT_EQ(l[0].text, "QAYTARMA ÇEKİ №K2-15");
  // Label and name together are cut at 47 characters, which drops the final "ri". The bonus block
  // further down keeps the whole name.
  EXPECT_TRUE(std::count(l.begin(), l.end(), ReceiptLine{"Müştəri: Ələkbərov Səməd Nizami oğlu, Bakı şəhə", ""}));
  EXPECT_FALSE(has_text_starting(l, "Qazanılan bonus:"));
  EXPECT_TRUE(has_text_starting(l, "Bonus balansı:" + std::string(29, ' ') + "7.50"));
  EXPECT_TRUE(has_text_starting(l, "Bonusla ödənib:"));
  EXPECT_EQ(with_style(l, "QRS"), std::vector<std::string>{"https://monitoring.e-kassa.gov.az/#/index?doc=7Xk2Pq"});
  EXPECT_TRUE(has_text_starting(l, "Fiskal ID: 7Xk2Pq"));

  // A web bonus code and link turn the customer rows into the block.
  labels.receipt_info = [](const Rec& cu) {
    // The link is built from the customer record's own code, so it ends in M00007 although the
    // sale says 2700.
    return std::pair<std::string, std::string>("0042", "https://x.test/bonus/#q=" + cu["code"].get<std::string>());
  };
  s["kind"] = "sale";
  s["bonus_used"] = 0;
  s["bonus_earned"] = 0.5;
  const Lines b = lines(s).lines;
  EXPECT_FALSE(has_text_starting(b, "Müştəri:"));
  EXPECT_EQ(with_style(b, "BONUS"),
            std::vector<std::string>{"{\"name\": \"Ələkbərov Səməd Nizami oğlu, Bakı şəhəri\", \"earned\": 0.5, \"balance\": 7.5, "
                                     "\"code\": \"0042\", \"url\": \"https://x.test/bonus/#q=M00007\"}"});

  // A customer code that finds nobody gives no customer lines; earned bonus shows in the text form.
  labels.receipt_info = [](const Rec&) { return std::pair<std::string, std::string>(); };
  // An empty code and link bring back the text rows. The change is seen at once because `lines`
  // asks `receipt_info` on each call.
  EXPECT_TRUE(has_text_starting(lines(s).lines, "Qazanılan bonus:" + std::string(26, ' ') + "+0.50"));
  s["customer_code"] = "nobody";
  EXPECT_FALSE(has_text_starting(lines(s).lines, "Müştəri:"));
}

TEST_F(PrintTest, SettingsSwitchesHeaderFooterAndShopQr) {
  const Rec over{{"receipt_show_cashier", "0"},
                 {"receipt_show_barcode", "0"},
                 {"receipt_app_ad", "0"},
                 {"receipt_header", "  Filial 2 \r\n\n\tBakı\x1c" "Xətai\u2028 "},
                 {"receipt_footer", ""},
                 {"receipt_qr", "  https://shop.test/menu  "},
                 {"receipt_qr_text", " Menyu "},
                 {"shop_voen", "1234567891"}};
  const Lines l = lines(example_sale(), over).lines;
  // Header lines follow the tax number and precede the title at index 4. The text is split at
  // \r\n, \n, \x1c and U+2028, each piece is trimmed, and blank pieces are dropped.
  EXPECT_EQ(l[0], (ReceiptLine{"VÖEN: 1234567891", "C"}));
  EXPECT_EQ(l[1], (ReceiptLine{"Filial 2", "C"}));
  EXPECT_EQ(l[2], (ReceiptLine{"Bakı", "C"}));
  EXPECT_EQ(l[3], (ReceiptLine{"Xətai", "C"}));
  EXPECT_EQ(l[5], (ReceiptLine{"01.05.2024 14:03", "C"}));
  EXPECT_TRUE(with_style(l, "BAR").empty());
  // The caption keeps its blanks, while the link below it is trimmed.
  EXPECT_EQ(l[l.size() - 2], (ReceiptLine{" Menyu ", "CS"}));
  EXPECT_EQ(l.back(), (ReceiptLine{"https://shop.test/menu", "QR"}));

  // Anything but exactly "0" leaves a part on; blanks alone are no shop QR code.
  const Lines on = lines(example_sale(), Rec{{"receipt_show_barcode", ""}, {"receipt_app_ad", "no"},
                                             {"receipt_qr", "   "}, {"receipt_qr_text", "Menyu"}})
                       .lines;
  EXPECT_EQ(with_style(on, "BAR").size(), 1u);
  // Without a link the caption "Menyu" is left out too, so the app lines stay last.
  EXPECT_EQ(on.back().text, "Dorvane Mobil (Play, App Store)");
  EXPECT_TRUE(with_style(on, "QR").empty());
}

TEST_F(PrintTest, ColumnsAndBrokenRecordsFailTheCall) {
  EXPECT_EQ(lines(example_sale(), Rec{{"receipt_cols", ""}}).lines[2].text, std::string(47, '-'));
  // The number cut toward zero; 48 for a text that is no number.
  const std::pair<Rec, int> cols[] = {{" +40 ", 40}, {32, 32}, {"32.9", 32}, {"abc", 48}, {"inf", 48}, {"nan", 48}};
  for (const auto& [value, want] : cols) EXPECT_EQ(lines(example_sale(), Rec{{"receipt_cols", value}}).cols, want) << value;
  // A number that is too large fails the call; it does not fall back to 48 as a text does.
  EXPECT_EQ(error_text<ValueError>([&] { lines(example_sale(), Rec{{"receipt_cols", "5000000"}}); }),
            "Çek sütunlarının sayı çox böyükdür: 5000000");
  Rec s = example_sale();
  s["created_at"] = "01.05.2024";
  EXPECT_THROW(lines(s), ValueError);
  s = example_sale();
  s.erase("total");
  // A missing field is reported by its quoted name alone, the way Python words a KeyError.
  EXPECT_EQ(error_text<ZpError>([&] { lines(s); }), "'total'");
  EXPECT_THROW(lines(example_sale(), Rec::array()), ValueError);
  // The length is checked when the view is built, before any line is laid out.
  EXPECT_EQ(error_text<ValueError>([&] { MetaView(store, Rec{{"receipt_logo", std::string(3000001, 'A')}}); }),
            "Parametr çox uzundur: receipt_logo");
}

// Two decimals and the general format against python3's own "%.2f" and "%g".
TEST(NumberText, AgreesWithPython) {
  // Rounding works on the stored binary value: 2.675 lies just below the tie and gives 2.67, while
  // 0.125 is an exact tie and goes to the even 0.12. Others, such as 0.00001 and 1e16, make the
  // general format switch to an exponent.
  const double values[] = {1.8, 0, 2.675, 0.125, 0.35, 1.5, 1.23456789, 0.00001, 123456789.0, -0.005, 1e16, 2.5e-7};
  std::string expr, mine;
  for (double v : values) {
    expr += (expr.empty() ? "" : ",") + py_float(v);
    mine += fixed2(v) + " " + general(v) + "\n";
  }
  // One Python process prints all the values, a line for each, so both texts end in a newline and
  // can be compared whole.
  const std::string py = run("/usr/bin/python3 -c " +
                             sh_quote("for v in [" + expr + "]: print('%.2f %g' % (v, v))"));
  EXPECT_EQ(mine, py);
}

}  // namespace
}  // namespace zp::testing
