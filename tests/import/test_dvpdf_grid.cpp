// PDF invoices rebuilt as sheet rows: the lines above the table, columns by
// position, goods lines, wrapped names, totals and discount lines.
#include <gtest/gtest.h>

#include "import/dvpdf_cells.h"
#include "tests/import/import_testutil.h"

namespace zp::testing {
namespace {

using dvpdf::InvoiceGrid;
using dvpdf::PdfCell;

struct At {
  const char* t;
  double x0, x1;
};
struct Line {
  double y;
  std::vector<At> cells;
};

std::vector<PdfCell> page(const std::vector<Line>& lines) {
  std::vector<PdfCell> out;
  for (const Line& l : lines)
    for (const At& a : l.cells) out.push_back({a.t, a.x0, a.x1, l.y, 9});
  return out;
}

// Grid rows, one line each: texts as they are, numbers in their text form,
// empty values as "-".
std::vector<std::string> shown(const InvoiceGrid& g) {
  std::vector<std::string> out;
  for (const Row& r : g.rows) {
    std::string s;
    for (size_t i = 0; i < r.size(); ++i) s += (i ? " | " : "") + (r[i].is_none() ? std::string("-") : text_form(r[i]));
    out.push_back(s);
  }
  return out;
}

// №, Malın adı, Miqdar, Qiymət, Cəmi; amounts end at 330, 390 and 440.
const Line HEADING = {100,
                      {{"№", 40, 46}, {"Malın adı", 120, 160}, {"Miqdar", 300, 330}, {"Qiymət", 360, 390},
                       {"Cəmi", 410, 440}}};

TEST(PdfInvoiceGrid, NumberAndDateAboveTheTableTotalsAndDiscountBelow) {
  InvoiceGrid g = dvpdf::invoice_grid({page({
      {20, {{"Çap tarixi: 01.02.2024", 50, 150}}},  // a print date
      {30, {{"Qaimə № ABCD", 50, 120}}},            // no digit: no number
      {40, {{"Tarix: 5/3/2024", 50, 120}}},
      {50, {{"Qaimə № 2024-15", 50, 130}}},
      {60, {{"Faktura № 99-1", 50, 130}, {"12.12.2024", 200, 250}}},  // both already found
      HEADING,
      {115, {{"1", 40, 45}, {"Şəkər 1 kq", 120, 160}, {"10", 320, 330}, {"2,50", 370, 390}, {"25,00", 420, 440}}},
      {130, {{"Yekun", 120, 140}, {"125,40", 415, 440}}},
      {145, {{"Ödəniləcək", 120, 160}, {"130,00", 415, 440}}},
      {160, {{"Yekun", 120, 140}, {"01.01.2030", 400, 440}}},  // no number, and no date below the heading
      {175, {{"Yekun 125,40", 120, 200}}},                    // one cell is no number
      {190, {{"Endirim", 120, 150}, {"5,00", 420, 440}}},
      // a numbered goods line that mentions a discount
      {205, {{"3", 40, 45}, {"Endirim kartı", 120, 170}, {"1", 325, 330}, {"2,00", 370, 390}, {"2,00", 420, 440}}},
  })});
  EXPECT_EQ(shown(g), (std::vector<std::string>{"Qaimə: № 2024-15", "Tarix: | 5.3.2024",
                                                "Malın adı | Miqdar | Qiyməti | Cəmi", "Şəkər 1 kq | 10.0 | 2.5 | 25.0",
                                                "Endirim kartı | 1.0 | 2.0 | 2.0"}));
  EXPECT_EQ(g.items, 2u);
  EXPECT_EQ(g.total, 130.0);
  EXPECT_EQ(g.discount, 5.0);
  EXPECT_EQ(g.doc_no, "2024-15");
  EXPECT_EQ(g.date, "5.3.2024");
}

TEST(PdfInvoiceGrid, CellsFindTheirColumns) {
  const Line heading = {100,
                        {{"№", 40, 46}, {"Malın kodu", 60, 100}, {"Malın adı", 120, 160}, {"Miqdar", 300, 330},
                         {"Qiymət", 360, 390}, {"Cəmi", 410, 440}}};
  InvoiceGrid g = dvpdf::invoice_grid({page({
      heading,
      // thousands printed apart: "2" nearest the amount's edge, "456,70" joins it
      {115,
       {{"1", 40, 45}, {"4760001000011", 60, 110}, {"Un", 120, 130}, {"2", 325, 330}, {"1 228,35", 360, 390},
        {"2", 412, 417}, {"456,70", 421, 440}}},
      // a text under a numeric heading belongs to the name
      {130, {{"2", 40, 45}, {"Çörək", 120, 150}, {"ədəd", 300, 315}, {"3", 325, 330}, {"0,80", 370, 390}, {"2,40", 420, 440}}},
      // a number far left of the numeric columns is placed by position
      {145, {{"3", 40, 45}, {"Pendir", 120, 150}, {"5", 250, 255}, {"9,00", 370, 390}, {"45,00", 420, 440}}},
      {160, {{"yarpaqlı", 120, 160}}},                    // the name wraps
      {175, {{"Təhvil aldı", 120, 170}}},                 // a signature line
      {190, {{"Qeyd", 120, 140}, {"7,00", 420, 440}}},    // one number only
      {205, {{"Cəmi:", 120, 140}, {"5", 325, 330}, {"1,00", 420, 440}}},
      {220, {{"99999", 60, 90}, {"Ağ", 120, 130}}},       // a code: no continuation
  })});
  EXPECT_EQ(shown(g), (std::vector<std::string>{"Malın kodu | Malın adı | Miqdar | Qiyməti | Cəmi",
                                                "4760001000011 | Un | 2.0 | 1228.35 | 2456.7",
                                                " | Çörək ədəd | 3.0 | 0.8 | 2.4",
                                                " | Pendir 5 yarpaqlı | 5.0 | 9.0 | 45.0"}));
  EXPECT_EQ(g.total, std::nullopt);
  EXPECT_EQ(g.discount, std::nullopt);
}

TEST(PdfInvoiceGrid, EachHeadingSetsTheColumnsFromItsRowOn) {
  InvoiceGrid g = dvpdf::invoice_grid({
      page({HEADING, {115, {{"1", 40, 45}, {"Çay", 120, 140}, {"4", 325, 330}, {"3,20", 370, 390}, {"12,80", 420, 440}}}}),
      // page 2: a goods line above its own heading, read with page 1's
      // columns, then the heading at other places
      page({{20, {{"2", 40, 45}, {"Un", 120, 140}, {"1", 325, 330}, {"2,00", 370, 390}, {"2,00", 420, 440}}},
            {40, {{"Malın adı", 50, 90}, {"Miqdar", 200, 230}, {"Cəmi", 300, 320}}},
            {55, {{"Duz", 50, 70}, {"5", 225, 230}, {"3,00", 300, 320}}}}),
  });
  EXPECT_EQ(shown(g), (std::vector<std::string>{"Malın adı | Miqdar | Qiyməti | Cəmi", "Çay | 4.0 | 3.2 | 12.8",
                                                "Un | 1.0 | 2.0 | 2.0", "Duz | 5.0 | - | 3.0"}));
}

TEST(PdfInvoiceGrid, NamesNeverWrapAcrossFootersTotalsDiscountsOrPages) {
  auto goods = [](double y, const char* name) {
    return Line{y, {{"1", 40, 45}, {name, 120, 160}, {"2", 325, 330}, {"1,00", 370, 390}, {"2,00", 420, 440}}};
  };
  InvoiceGrid g = dvpdf::invoice_grid({
      page({HEADING, goods(115, "Çay"), {130, {{"qara", 120, 140}}},  // a wrapped name
            {140, {{"Page 1", 130, 160}}}, {150, {{"1 / 3", 130, 160}}}, {160, {{"Səhifə 1", 130, 160}}},
            {170, {{"Стр. 1", 130, 160}}}}),
      page({{20, {{"Sheet1", 130, 160}}},  // a page heading
            goods(35, "Un"), {50, {{"CƏMİ MƏBLƏĞ", 120, 170}, {"4,00", 420, 440}}}, {65, {{"Ağ", 120, 130}}},
            goods(80, "Duz"), {95, {{"ENDİRİM", 120, 150}, {"1,00", 420, 440}}}, {110, {{"Qeyd", 120, 140}}},
            {125, {{"Page 2 of 3", 130, 170}}}}),
      page({{20, {{"yarpaqlı", 120, 160}}}}),
  });
  EXPECT_EQ(shown(g), (std::vector<std::string>{"Malın adı | Miqdar | Qiyməti | Cəmi", "Çay qara | 2.0 | 1.0 | 2.0",
                                                "Un | 2.0 | 1.0 | 2.0", "Duz | 2.0 | 1.0 | 2.0"}));
  EXPECT_EQ(g.total, 4.0);
  EXPECT_EQ(g.discount, 1.0);
}

TEST(PdfInvoiceGrid, QuantitiesWorkedOutOnlyUnderAQuantityColumn) {
  auto line = [](double y, const char* name, const char* cost, const char* sum) {
    return Line{y, {{name, 120, 140}, {cost, 370, 390}, {sum, 420, 440}}};
  };
  // no line has a quantity of its own: no quantity column
  InvoiceGrid none = dvpdf::invoice_grid({page({HEADING, line(115, "A", "2,00", "10,00")})});
  EXPECT_EQ(shown(none), (std::vector<std::string>{"Malın adı | Qiyməti | Cəmi", "A | 2.0 | 10.0"}));
  // one has: the others get amount / price to 3 decimals, none for a price of 0
  InvoiceGrid some = dvpdf::invoice_grid({page({HEADING, line(115, "A", "3,00", "10,00"), line(130, "B", "0,00", "5,00"),
                                                {145, {{"C", 120, 140}, {"2", 325, 330}, {"1,00", 420, 440}}}})});
  EXPECT_EQ(shown(some), (std::vector<std::string>{"Malın adı | Miqdar | Qiyməti | Cəmi", "A | 3.333 | 3.0 | 10.0",
                                                   "B | - | 0.0 | 5.0", "C | 2.0 | - | 1.0"}));
  // no heading at all: no goods line, an empty heading row
  InvoiceGrid bare = dvpdf::invoice_grid({page({{20, {{"Qaimə № 12345", 50, 120}}}, line(115, "A", "3,00", "10,00")}), {}});
  EXPECT_EQ(shown(bare), (std::vector<std::string>{"Qaimə: № 12345", ""}));
  EXPECT_EQ(bare.items, 0u);
}

TEST(PdfInvoiceGrid, TwoPageInvoicePrintedByAnOfficeSuite) {
  InvoiceGrid g = dvpdf::read_invoice_table(fixture("pdf/invoice_lo.pdf"));
  EXPECT_EQ(shown(g), (std::vector<std::string>{
                          "Qaimə: № 2024-15",
                          "Tarix: | 05.12.2026",
                          "Malın kodu | Malın adı | Miqdar | Qiyməti | Cəmi",
                          "4760001000011 | Şəkər 1 kq | 10.0 | 2.5 | 25.0",
                          "4760001000028 | Çay «Azərçay» ﬁnal 100 q, qara, iri yarpaq | 4.0 | 3.2 | 12.8",
                          "12345 | Un | 2.0 | 1228.35 | 2456.7",
                          " | Duz 1 kq | 5.0 | 0.6 | 3.0",
                      }));
  EXPECT_EQ(g.total, 2477.5);
  EXPECT_EQ(g.discount, 20.0);
}

}  // namespace
}  // namespace zp::testing
