// Number reading, money rounding and the Omnitech document parameters.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/pyvalue.h"
#include "fiscal/fiscal_doc.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

using namespace zp::fiscal;

// Checks the arithmetic that fiscal documents rest on, then the documents built from it. The two
// roundings are pinned by a table and then compared with Python on generated values. Raw cart
// lines go through doc_items, and the resulting lines feed build_sale and build_refund, which sum
// them and split the payment the way the pay_split cases show. Expected documents are compared as
// JSON text, so key order and number format count as well as the values.
TEST(FiscalNumbers, RoundingTable) {
  struct Case {
    Rec v;
    double money, r2;
  };
  // _money rounds the decimal text half away from zero, while _r2 rounds the binary value and
  // sends exact ties to the even digit. 9.625 is an exact tie, so it gives 9.63 and 9.62; 2.675 is
  // stored slightly below its text, so _r2 gives 2.67 where _money gives 2.68.
  const Case cases[] = {
      {9.625, 9.63, 9.62}, {2.675, 2.68, 2.67},  {1.005, 1.01, 1.0},   {-9.625, -9.63, -9.62},
      {0.125, 0.13, 0.12}, {0.375, 0.38, 0.38},  {3 * 1.15, 3.45, 3.45}, {"  2.5 ", 2.5, 2.5},
      {3.49 * 0.457, 1.59, 1.59},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_money(c.v), c.money) << c.v.dump();
    EXPECT_EQ(_r2(c.v), c.r2) << c.v.dump();
  }
  // _num turns what it can't read into 0 without an error, a decimal comma included, while _money
  // throws on unreadable text.
  for (const Rec& v : {Rec(), Rec(""), Rec("2,5"), Rec::array({1}), Rec::object(), Rec(false)}) {
    EXPECT_EQ(_num(v), 0.0) << v.dump();
  }
  EXPECT_EQ(_num(true), 1.0);
  // -0.001 rounds to negative zero, which would be printed as "-0.0"; the sign has to be gone.
  EXPECT_FALSE(std::signbit(_r2(-0.001)));
  EXPECT_THROW(_money("abc"), ValueError);
}

// Both roundings against Python's Decimal and round() on random values,
// halfway cases included.
TEST(FiscalNumbers, AgainstPython) {
  TempDir dir("zp-fiscal-num");
  // The fixed seed repeats the same values on each run, so a mismatch can be reproduced.
  std::mt19937_64 rng(20261217);
  std::uniform_int_distribution<int64_t> thousandths(-2000000, 2000000);
  std::uniform_real_distribution<double> any(-5000, 5000);
  std::vector<double> xs;
  for (int i = 0; i < 400; ++i) xs.push_back(i % 2 ? thousandths(rng) / 1000.0 : any(rng));
  // The integer division leaves whole cents, and the added 0.005 makes a halfway case: 12345
  // becomes 1234, then 12.34, then about 12.345.
  for (int i = 0; i < 100; ++i) xs.push_back((thousandths(rng) / 10) / 100.0 + 0.005);
  {
    // The block ends the stream's life, so the input is flushed to disk before the script reads
    // it.
    std::ofstream f(dir.file("in.txt"));
    for (double x : xs) f << py_float(x) << "\n";
    std::ofstream(dir.file("r.py")) << "import sys\nfrom decimal import Decimal, ROUND_HALF_UP\n"
                                       "for line in open(sys.argv[1]):\n"
                                       "    x = float(line)\n"
                                       "    m = float(Decimal(repr(round(x, 6))).quantize(Decimal('0.01'), rounding=ROUND_HALF_UP))\n"
                                       "    print(repr(m), repr(round(x, 2) + 0.0))\n";
  }
  int status = -1;
  std::istringstream out(run("python3 " + dir.file("r.py") + " " + dir.file("in.txt"), &status));
  ASSERT_EQ(status, 0);
  for (double x : xs) {
    std::string m, r;
    ASSERT_TRUE(out >> m >> r);
    // Comparing texts rather than doubles also catches a wrong zero sign or a different shortest
    // form.
    EXPECT_EQ(py_float(_money(x)), m) << py_float(x);
    EXPECT_EQ(py_float(_r2(x)), r) << py_float(x);
  }
}

// The result is cash, card, credit. Cash is never taken from its argument but is what the other
// two leave: 25.4 - 10.1 - 5.2 = 10.1, whatever the 99 says. Card is capped at the total first and
// credit at what remains, so a card part of 30 on 25.4 leaves nothing for a credit of 5.
TEST(FiscalNumbers, PaySplit) {
  using T = std::tuple<double, double, double>;
  EXPECT_EQ(pay_split(25.4, 99, 10.1, 5.2), (T{10.1, 10.1, 5.2}));
  EXPECT_EQ(pay_split(25.4, nullptr, nullptr, nullptr, "Kart"), (T{0.0, 25.4, 0.0}));
  EXPECT_EQ(pay_split(25.4, nullptr, nullptr, nullptr, "Kartdan karta"), (T{0.0, 25.4, 0.0}));
  EXPECT_EQ(pay_split(25.4, nullptr, 30, 5), (T{0.0, 25.4, 0.0}));
  EXPECT_EQ(pay_split(10.0, nullptr, nullptr, 20), (T{0.0, 0.0, 10.0}));
  // Only a missing card part looks at the method.
  EXPECT_EQ(pay_split(10.0, nullptr, 0, nullptr, "Kart"), (T{10.0, 0.0, 0.0}));
}

Rec worked_lines() {
  // The first line has a gross of 3 * 1.15 = 3.45 and a net of 3.28, hence a discount of 0.17. The
  // second rounds its quantity to 0.457 before multiplying, giving 1.59. The last two have
  // quantities that come to zero, 0.0004 by rounding and "x" by being unreadable, so they are
  // dropped.
  Rec items = Rec::array({
      Rec{{"name", "Çörək"}, {"barcode", ""}, {"product_id", "77"}, {"quantity", 3}, {"price", 1.15}, {"net", 3.28}},
      Rec{{"name", "Pendir"}, {"barcode", "4760001"}, {"quantity", 0.4567}, {"price", 3.49}},
      Rec{{"name", ""}, {"quantity", 1}, {"price", 0.6}, {"net", 0.6}, {"vat", 0}},
      Rec{{"name", "Yox"}, {"quantity", 0.0004}, {"price", 5}},
      Rec{{"name", "Yox"}, {"quantity", "x"}, {"price", 5}},
  });
  return doc_items(items, "18");
}

TEST(FiscalDocs, WorkedSale) {
  Rec lines = worked_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(to_json(lines[0]),
            "{\"itemName\": \"Çörək\", \"itemCodeType\": 1, \"itemCode\": \"77\", \"itemQuantityType\": 0, "
            "\"itemQuantity\": 3.0, \"itemPrice\": 1.15, \"itemSum\": 3.28, \"itemVatPercent\": 18.0, \"discount\": 0.17}");
  EXPECT_EQ(lines[1]["itemSum"], 1.59);
  EXPECT_EQ(lines[1]["itemQuantity"], 0.457);
  EXPECT_EQ(lines[2]["itemName"], "Mal");
  EXPECT_EQ(lines[2]["itemCode"], "0");

  // The sum comes from the lines, 3.28 + 1.59 + 0.6 = 5.47, and the 999 never reaches the
  // document. Each vatSum is the total of the lines at that rate, not the tax in them: 3.28 + 1.59
  // = 4.87 at 18.
  Rec doc = build_sale(lines, 999, nullptr, 2.0, nullptr, "", 0.0);
  EXPECT_EQ(doc["doc_type"], "sale");
  EXPECT_EQ(to_json(doc["data"]["vatAmounts"]),
            "[{\"vatSum\": 0.6, \"vatPercent\": 0.0}, {\"vatSum\": 4.87, \"vatPercent\": 18.0}]");
  Rec d = doc["data"];
  d.erase("items");
  d.erase("vatAmounts");
  EXPECT_EQ(to_json(d),
            "{\"cashier\": \"Kassir\", \"currency\": \"AZN\", \"sum\": 5.47, \"cashSum\": 3.47, \"cashlessSum\": 2.0, "
            "\"prepaymentSum\": 0.0, \"creditSum\": 0.0, \"bonusSum\": 0.0, \"incomingSum\": 5.47}");

  // A prepayment above the sum takes all of it.
  Rec pre = build_sale(lines, nullptr, nullptr, nullptr, nullptr, std::string(70, 'k'), 9.0)["data"];
  EXPECT_EQ(pre["prepaymentSum"], 5.47);
  EXPECT_EQ(pre["cashSum"], 0.0);
  EXPECT_EQ(pre["cashier"], std::string(60, 'k'));
}

TEST(FiscalDocs, LineRules) {
  // A "fiscal" entry with a positive quantity replaces both quantity and price, so one without a
  // price gives price 0 rather than the line's 9. With quantity 0 the whole entry is ignored, its
  // price of 1 included.
  Rec lines = doc_items(Rec::array({
                            // net above the gross: the gross stands
                            Rec{{"quantity", 2}, {"price", 1}, {"net", 5}},
                            // net of empty text: all of it is discount
                            Rec{{"quantity", 1}, {"price", 4}, {"net", ""}},
                            Rec{{"quantity", 1}, {"price", 9}, {"fiscal", {{"qty", 2}}}},
                            Rec{{"quantity", 1}, {"price", 9}, {"fiscal", {{"qty", 0}, {"price", 1}}}},
                            Rec{{"quantity", 1}, {"price", 1}, {"vat", "0"}, {"barcode", std::string(45, '8')}},
                        }),
                        18.0, 0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["itemSum"], 2.0);
  EXPECT_EQ(lines[0]["discount"], 0.0);
  EXPECT_EQ(lines[1]["itemSum"], 0.0);
  EXPECT_EQ(lines[1]["discount"], 4.0);
  EXPECT_EQ(lines[2]["itemQuantity"], 2.0);
  EXPECT_EQ(lines[2]["itemPrice"], 0.0);
  EXPECT_EQ(lines[3]["itemPrice"], 9.0);
  EXPECT_EQ(lines[4]["itemVatPercent"], 18.0);  // a text never counts as zero
  EXPECT_EQ(lines[4]["itemCode"], std::string(40, '8'));
  EXPECT_EQ(lines[0]["itemCodeType"], 0);
}

TEST(FiscalDocs, Refund) {
  Rec lines = worked_lines();
  Rec parent = {{"long_id", "L-1"}, {"doc_number", 15}, {"short_id", ""}};
  Rec d = build_refund(lines, nullptr, 1.0, 0.5, "Aysel", parent)["data"];
  // Cash is again the remainder: 5.47 - 1.0 - 0.5 = 3.97.
  EXPECT_EQ(d["cashSum"], 3.97);
  EXPECT_EQ(d["parentDocument"], "L-1");
  EXPECT_EQ(d["refund_document_number"], "15");
  EXPECT_EQ(d["refund_short_document_id"], "");
  EXPECT_FALSE(d.contains("incomingSum"));
  EXPECT_EQ(d["firstOperationAtUtc"], "");
  // A parent without its document fields throws, so no refund is built that points at nothing.
  EXPECT_THROW(build_refund(lines, nullptr, 0, 0, "", Rec::object()), Rec::exception);
  Rec empty = build_refund(Rec::array(), nullptr, nullptr, nullptr, "", parent)["data"];
  EXPECT_EQ(empty["sum"], 0.0);
  EXPECT_EQ(empty["vatAmounts"], Rec::array());
}

}  // namespace
}  // namespace zp::testing
