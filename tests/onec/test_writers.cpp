// The sales documents and their number forms.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "onec/zp_1c_writers.h"

namespace zp {
namespace {

TEST(OneCWriters, NumberText) {
  struct {
    Rec v;
    int nd;
    const char* text;
  } cases[] = {
      {3, 2, "3"},           {2.5, 2, "2.5"},      {100, 2, "100"},        {nullptr, 2, "0"},
      {"", 2, "0"},          {-0.0, 2, "0"},       {-4.2, 2, "-4.2"},      {12.3456, 3, "12.346"},
      {2.675, 2, "2.67"},    {0.125, 2, "0.12"},   {0.375, 2, "0.38"},     {1e-7, 6, "0"},
      {"1.5", 2, "1.5"},     {-0.001, 2, "0"},     {1e20, 2, "100000000000000000000"},
      {9.999999999999998, 6, "10"},
  };
  for (const auto& c : cases) EXPECT_EQ(_f(c.v, c.nd), c.text) << c.v.dump() << " " << c.nd;
  // Only empty text stands for zero; other text that is no number throws.
  EXPECT_THROW(_f("abc"), ValueError);
}

// The percent is the part of price times qty that net leaves out: 10 * 2 = 20 with net 18 gives
// 10. A net above the gross gives 0 instead of a negative discount, and a zero qty gives 0 instead
// of a division by zero.
TEST(OneCWriters, LinePercent) {
  struct {
    double price, qty, net;
    const char* pct;
  } cases[] = {{10, 2, 18, "10"}, {10, 2, 20, "0"}, {10, 2, 25, "0"}, {10, 2, 0, "100"},
               {10, 0, 0, "0"},   {3, 1, 2, "33.333333"}};
  for (const auto& c : cases)
    EXPECT_EQ(_f(line_pct(Rec{{"price", c.price}, {"qty", c.qty}, {"net", c.net}}), 6), c.pct) << c.net;
  // A missing net must throw: read as 0 it would pass for a discount of 100 percent.
  EXPECT_THROW(line_pct(Rec{{"price", 1}, {"qty", 1}}), ValueError);
}

// The base record that the tests below copy and change. Its amounts agree: paid 5 less change 2 is
// the cash part 3, which is the whole total.
Rec sale15() {
  return Rec{{"id", "abcdefabcdefabcdefabcdefabcdefab"},
             {"no", 15},
             {"kind", "sale"},
             {"parent_id", nullptr},
             {"created_at", "2024-05-01 14:03:09"},
             {"shift_id", 7},
             {"cashier", "Kassir 2"},
             {"customer_code", nullptr},
             {"fiscal_id", nullptr},
             {"total", 3.0},
             {"cash", 3.0},  // the cash part of the total
             {"card", 0.0},
             {"paid", 5.0},  // the cash given
             {"change", 2.0},
             {"discount", 0.0},
             {"bonus_used", 0.0},
             {"items", Rec::array({Rec{{"unit_code", "1001"}, {"qty", 2.0}, {"price", 1.5}, {"net", 3.0}}})}};
}

// Total 3, paid 5 in cash with change 2.
TEST(OneCWriters, WorkedExamples) {
  // The null customer becomes C="0" here and the date loses its time.
  EXPECT_EQ(vexa_xml({sale15()}),
            R"(<?xml version="1.0" encoding="UTF-8"?><TurnClosingData><CHEKS><CHEK N="15" D="2024-05-01" C="0" )"
            R"(Dp="0" A="False" K="1"><ROWS><ROW P="1001" Q="2" Pr="1.5" Dp="0"/></ROWS><PAYMENTS><PAYMENT A="3" )"
            R"(P="5" R="2" PM="0"/></PAYMENTS></CHEK></CHEKS></TurnClosingData>)");
  // In this format the same null customer is an empty attribute, the time is kept after a T, and
  // the row carries its net as S.
  EXPECT_EQ(zelmoplus_xml({sale15()}, "Market 1"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ZelmoPlus v=\"1\" vuvov=\"Market 1\">\n"
            "<Check id=\"abcdefabcdefabcdefabcdefabcdefab\" no=\"15\" D=\"2024-05-01T14:03:09\" K=\"1\" parent=\"\" "
            "shift=\"7\" cashier=\"Kassir 2\" C=\"\" fiscal=\"\" total=\"3\" cash=\"3\" card=\"0\" disc=\"0\" "
            "bonus=\"0\">\n"
            "  <R P=\"1001\" Q=\"2\" Pr=\"1.5\" S=\"3\"/>\n"
            "</Check>\n"
            "</ZelmoPlus>\n");
}

// 1C takes P - R + PM as the money of a receipt: for a sale it is the total.
// A refund is written as its record holds it, only the card part negated.
TEST(OneCWriters, VexaPaymentsAddUp) {
  // The second sale shows the sum with a split payment: 2 - 0.4 + 2 = 3.6, where only 1.6 of the
  // cash given was kept.
  struct {
    const char* kind;
    double total, cash, card, paid, change;
    const char* payment;
  } cases[] = {
      {"sale", 3.6, 3.6, 0, 5, 1.4, R"(<PAYMENT A="3.6" P="5" R="1.4" PM="0"/>)"},
      {"sale", 3.6, 1.6, 2, 2, 0.4, R"(<PAYMENT A="3.6" P="2" R="0.4" PM="2"/>)"},
      {"sale", 10, 0, 10, 0, 0, R"(<PAYMENT A="10" P="0" R="0" PM="10"/>)"},
      {"refund", 3.6, 1.6, 2, 1.6, 0, R"(<PAYMENT A="3.6" P="1.6" R="0" PM="-2"/>)"},
  };
  for (const auto& c : cases) {
    Rec s = sale15();
    s["kind"] = c.kind;
    // The first pair names its type because the element type of the list is deduced from it; the
    // bare braces after it are converted to that type.
    for (const auto& [k, v] : {std::pair<const char*, double>{"total", c.total}, {"cash", c.cash}, {"card", c.card},
                               {"paid", c.paid}, {"change", c.change}})
      s[k] = v;
    EXPECT_NE(vexa_xml({s}).find(c.payment), std::string::npos) << c.payment;
  }
}

// A refund without rows still gets its ROWS element, and null amounts are written as 0.
TEST(OneCWriters, RefundsDiscountsAndEmptySales) {
  Rec r = sale15();
  r["kind"] = "refund";
  r["parent_id"] = "p1";
  r["items"] = Rec::array();
  r["total"] = 9;
  r["cash"] = nullptr;
  r["paid"] = nullptr;
  r["change"] = nullptr;
  r["card"] = 9;
  r["discount"] = 1;
  r["bonus_used"] = -0.5;
  r["customer_code"] = "C&1";
  const std::string v = vexa_xml({r});
  EXPECT_NE(v.find(R"(C="C&amp;1" Dp="0" A="False" K="2"><ROWS></ROWS><PAYMENTS><PAYMENT A="9" P="0" R="0" PM="-9"/>)"),
            std::string::npos)
      << v;
  // Negating a zero card part gives -0.0, which must still be written as 0.
  r["card"] = 0;
  EXPECT_NE(vexa_xml({r}).find(R"(PM="0")"), std::string::npos);
  const std::string z = zelmoplus_xml({r});
  // Discount and bonus go out without a sign, and disc includes the bonus: 1 + 0.5 = 1.5.
  EXPECT_NE(z.find(R"(K="2" parent="p1" shift="7" cashier="Kassir 2" C="C&amp;1" fiscal="" total="9" cash="0" )"
                   R"(card="0" disc="1.5" bonus="0.5">)"
                   "\n</Check>\n"),
            std::string::npos)
      << z;
}

// Double quotes enclose the value unless it holds double quotes and no single ones; with both
// kinds inside, the double ones are escaped. Line breaks and tabs become character references,
// since an XML parser turns raw ones in an attribute into spaces.
TEST(OneCWriters, AttributeQuoting) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"Ana \"Bal\"", "'Ana \"Bal\"'"},
               {"O'Neil \"B\"", "\"O'Neil &quot;B&quot;\""},
               {"A & B <c>", "\"A &amp; B &lt;c&gt;\""},
               {"a\nb\r\tc", "\"a&#10;b&#13;&#9;c\""}};
  for (const auto& c : cases) EXPECT_EQ(_quoteattr(c.in), c.out);
}

}  // namespace
}  // namespace zp
