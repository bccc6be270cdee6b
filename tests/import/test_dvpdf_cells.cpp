// Rows of invoice cells, amounts and the goods table's heading row.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "import/dvpdf_cells.h"

namespace zp::dvpdf {
namespace {

TEST(PdfInvoiceCells, RowsAreMeasuredFromTheirTopmostCell) {
  // 102.5 joins the row at 100; 105 is 2.5 from the last but 5 from the row
  std::vector<PdfCell> cells = {{"c", 300, 310, 100, 9}, {"a", 50, 60, 102.5, 9}, {"b", 120, 130, 105, 9},
                                {"d", 10, 20, 105, 9}};
  auto rows = _rows_by_y(cells);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].y, 100);
  ASSERT_EQ(rows[0].r.size(), 2u);
  EXPECT_EQ(rows[0].r[0], &cells[1]);  // the page's records, ordered by x0
  EXPECT_EQ(rows[0].r[1], &cells[0]);
  EXPECT_EQ(rows[1].r[0]->t, "d");
  // size 4: the tolerance is 2.0, not 1.4
  std::vector<PdfCell> small = {{"a", 0, 1, 100, 4}, {"b", 5, 6, 102, 4}, {"c", 9, 10, 102.1, 4}};
  EXPECT_EQ(_rows_by_y(small).size(), 2u);
  EXPECT_TRUE(_rows_by_y({}).empty());
}

TEST(PdfInvoiceCells, PageCellsTrimAndSqueezeBlanks) {
  auto ch = [](const char* t, double x0, double top, double size) { return PdfChar{t, x0, x0 + 5, top, size}; };
  // two blanks then 12,50 at fs 0: x0 moves by 2 × 0.28 × 9; a no-break
  // space inside becomes a blank; a cell of blanks only is dropped
  auto cells = _page_cells({ch(" ", 0, 10, 0), ch(" ", 5, 10, 0), ch("1", 10, 10, 0), ch("\u00a0", 15, 10, 0),
                            ch("2", 20, 10, 0), ch(" ", 100, 10, 9), ch(" ", 105, 10, 9)});
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].t, "1 2");
  EXPECT_NEAR(cells[0].x0, 5.04, 1e-9);
  EXPECT_EQ(cells[0].x1, 25);
  // tops to one decimal; the test is against the first character
  auto chain = _page_cells({ch("a", 0, 100.0, 9), ch("b", 5, 100.5, 9), ch("c", 10, 101.0, 9),
                            ch("d", 15, 101.5, 9), ch("e", 20, 102.0, 9)});
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].t, "abcd");
  EXPECT_EQ(chain[1].t, "e");
  // an overlap of 1.0 still joins, 1.1 does not
  EXPECT_EQ(_page_cells({ch("a", 0, 10, 9), ch("b", 4, 10, 9)}).size(), 1u);
  EXPECT_EQ(_page_cells({ch("a", 0, 10, 9), ch("b", 3.9, 10, 9)}).size(), 2u);
}

TEST(PdfInvoiceCells, Amounts) {
  const struct {
    const char* in;
    std::optional<double> out;
  } cases[] = {
      {"4 875,30 ₼", 4875.3}, {"4.875,30", 4875.3}, {"4,875.30", 4875.3}, {"12,5", 12.5},
      {"4,875", 4.875},       {"4,875,120", {}},    {"4.875.120", {}},    {"AZN 15", 15.0},
      {"15 azn", {}},         {"-12.50", -12.5},    {"12.", {}},          {".5", {}},
      {"+5", {}},             {"(12.50)", {}},      {"", {}},             {"4\u00a0875", 4875.0},
      {"١٢", 12.0},
  };
  for (auto& c : cases) EXPECT_EQ(_inv_n(c.in), c.out) << c.in;
}

// A row of cells at the given x0 (each 30 wide unless given), size 9.
struct RowOf {
  std::deque<PdfCell> cells;
  PdfRow row{100, {}};
  RowOf(std::initializer_list<std::pair<const char*, double>> xs) {
    for (auto& [t, x] : xs) {
      cells.push_back({t, x, x + 30, 100, 9});
      row.r.push_back(&cells.back());
    }
  }
};

std::string fields(const std::optional<std::vector<HeadingColumn>>& h) {
  if (!h) return "none";
  std::string s;
  for (auto& c : *h) s += (s.empty() ? "" : ",") + c.field;
  return s;
}

TEST(PdfInvoiceCells, HeadingRows) {
  const struct {
    RowOf row;
    const char* want;
  } cases[] = {
      {{{"№", 10}, {"Malın adı", 100}, {"Miqdar", 200}, {"Qiymət", 300}, {"Cəmi", 400}}, "no,name,qty,cost,sum"},
      {{{"Malın adı", 100}, {"Qiymət", 300}, {"Cəmi", 400}}, "name,cost,sum"},
      {{{"Malın adı", 100}, {"Vahid", 200}, {"Qiymət", 300}}, "none"},
      {{{"Malın adı", 100}, {"Miqdar", 200}}, "none"},
      {{{"Ad", 100}, {"Say", 200}, {"Cəmi", 300}}, "name,qty,sum"},
      {{{"MALIN ADI", 100}, {"Say", 200}, {"Cəmi", 300}}, "name,qty,sum"},
      {{{"Ad", 100}, {"MİQDAR", 200}, {"Cəmi", 300}}, "none"},  // i + combining dot
      {{{"Ad", 100}, {"Say", 200}, {"Qiyməti (AZN)", 300}}, "name,qty,cost"},
      {{{"Ad", 100}, {"Say", 200}, {"Qiyməti(AZN)", 300}}, "name,qty,cost"},
      {{{"Ad", 100}, {"Say", 200}, {"Qiyməti, AZN", 300}}, "none"},
      {{{"Kod (daxili)", 10}, {"Ad", 100}, {"Say", 200}}, "none"},
      {{{"Ad", 100}, {"Vahidin qiyməti", 200}, {"Cəmi:", 300}}, "name,cost,sum"},
      {{{"Malın adı", 100}, {"Məhsul", 200}, {"Miqdar", 300}, {"Cəmi", 400}}, "name,qty,sum"},
      {{{"1", 10}, {"Şəkər 1 kq", 100}, {"10", 200}, {"2,50", 300}, {"25,00", 400}}, "none"},
  };
  for (auto& c : cases) EXPECT_EQ(fields(_inv_header(c.row.row)), c.want) << c.row.cells[0].t;
}

TEST(PdfInvoiceCells, NeighbouringHeadingCellsMerge) {
  // 4.0 apart at fs 9 (limit 5.4): one "cəmi məbləğ" column over both
  RowOf near{{"Ad", 0}, {"Say", 100}, {"Cəmi", 200}, {"məbləğ", 234}};
  auto h = _inv_header(near.row);
  ASSERT_EQ(fields(h), "name,qty,sum");
  EXPECT_EQ((*h)[2].x0, 200);
  EXPECT_EQ((*h)[2].x1, 264);
  RowOf far{{"Ad", 0}, {"Say", 100}, {"Cəmi", 200}, {"məbləğ", 236}};
  h = _inv_header(far.row);
  ASSERT_EQ(fields(h), "name,qty,sum");
  EXPECT_EQ((*h)[2].x1, 230);
}

}  // namespace
}  // namespace zp::dvpdf
