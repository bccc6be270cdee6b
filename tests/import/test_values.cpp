// Cell value readers: barcode lists, amounts, heading texts, expiry and series.
#include <gtest/gtest.h>

#include <cmath>

#include "import/zp_import_values.h"

namespace zp {
namespace {

using Strings = std::vector<std::string>;

// The two forms differ only for values that count as empty: None, 0, 0.0 and False keep a
// text_form but have an empty value_text. Durations are in microseconds and follow Python's
// layout, with only the days negative: -1 second is -1 day plus 23:59:59. In the longer one, 7384
// seconds are 2:03:04.
TEST(TextForm, ValuesAsTheProgramWritesThem) {
  struct Case {
    Cell v;
    std::string form, text;
  } cases[] = {
      {Cell(), "None", ""},
      {Cell(""), "", ""},
      {Cell(505), "505", "505"},
      {Cell(-7), "-7", "-7"},
      {Cell(0), "0", ""},
      {Cell(505.0), "505.0", "505.0"},
      {Cell(0.0), "0.0", ""},
      {Cell(1e-05), "1e-05", "1e-05"},
      {Cell(1e16), "1e+16", "1e+16"},
      {Cell(true), "True", "True"},
      {Cell(false), "False", ""},
      {Cell(CellDate{2028, 8, 1}), "2028-08-01", "2028-08-01"},
      {Cell(CellDateTime{2028, 8, 1, 14, 3, 9, 0}), "2028-08-01 14:03:09", "2028-08-01 14:03:09"},
      {Cell(CellDateTime{2028, 8, 1, 0, 0, 0, 500}), "2028-08-01 00:00:00.000500", "2028-08-01 00:00:00.000500"},
      {Cell(CellTime{14, 3, 9, 0}), "14:03:09", "14:03:09"},
      {Cell(CellDuration{(86400LL + 7384) * 1000000}), "1 day, 2:03:04", "1 day, 2:03:04"},
      {Cell(CellDuration{-1000000}), "-1 day, 23:59:59", "-1 day, 23:59:59"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(text_form(c.v), c.form) << cell_repr(c.v);
    EXPECT_EQ(value_text(c.v), c.text) << cell_repr(c.v);
  }
}

// A whole number held as a float loses its ".0" and its exponent, so 4.76e12 becomes
// 4760000000000, while 12.5 stays. In text, ".0" is dropped only after digits alone: "AB12.0" and
// ".0" are kept. A repeated code is listed once, a dash by itself is no code, and a dash inside a
// code does not split it. A numeric 0 is a code here, though value_text treats it as empty.
TEST(SplitBarcodes, Cases) {
  struct Case {
    Cell v;
    Strings want;
  } cases[] = {
      {Cell(""), {}},
      {Cell(), {}},
      {Cell("-"), {}},
      {Cell("\u2014"), {}},
      {Cell(" ,; / | "), {}},
      {Cell(4760001234567.0), {"4760001234567"}},
      {Cell(4.76e12), {"4760000000000"}},
      {Cell(0), {"0"}},
      {Cell(12.5), {"12.5"}},
      {Cell("4760001234567, 4760009876543"), {"4760001234567", "4760009876543"}},
      {Cell("111;111 222"), {"111", "222"}},
      {Cell("4760001234567.0"), {"4760001234567"}},
      {Cell(".0"), {".0"}},
      {Cell("AB12.0"), {"AB12.0"}},
      {Cell("AB-12 / - / CD"), {"AB-12", "CD"}},
      {Cell("12\u00a034\n56"), {"12", "34", "56"}},
  };
  for (auto& c : cases) EXPECT_EQ(split_barcodes(c.v), c.want) << cell_repr(c.v);
}

TEST(InvNum, Cases) {
  // NaN marks the cases where no number may be returned. It is not equal to itself, so the loop
  // has to test it with isnan.
  const double NONE = NAN;
  // A single comma is the decimal mark, but repeated commas with no dot, as in "2,345,678", are
  // refused rather than guessed at. The currency word is accepted as "AZN" or "azn" on the
  // evidence of these cases, while "15 Azn" is refused. Booleans count as 1 and 0, and dates give
  // no number.
  struct Case {
    Cell v;
    double want;
  } cases[] = {
      {Cell("2 345,50 \u20bc"), 2345.5},
      {Cell("2\u00a0345,50"), 2345.5},
      {Cell("2,345.50"), 2345.5},
      // both separators: the last one is the decimal mark
      {Cell("2.345,50"), 2345.5},
      {Cell("1.234.567,89"), 1234567.89},
      {Cell("1,234,567.89"), 1234567.89},
      {Cell("2,345,678"), NONE},
      {Cell("12,5 AZN"), 12.5},
      {Cell("AZN 15"), 15.0},
      {Cell("15 azn"), 15.0},
      {Cell("15 Azn"), NONE},
      {Cell("4,76E+12"), 4.76e12},
      {Cell("-"), NONE},
      {Cell("12.5%"), NONE},
      {Cell("-12.50"), -12.5},
      {Cell("inf"), NONE},
      {Cell("1_000"), NONE},
      {Cell(7), 7.0},
      {Cell(true), 1.0},
      {Cell(false), 0.0},
      {Cell(""), NONE},
      {Cell(), NONE},
      {Cell(CellDateTime{2028, 8, 1, 0, 0, 0, 0}), NONE},
      {Cell(CellDate{2028, 8, 1}), NONE},
  };
  for (auto& c : cases) {
    auto got = _inv_num(c.v);
    if (std::isnan(c.want)) {
      EXPECT_FALSE(got.has_value()) << cell_repr(c.v) << " gave " << *got;
    } else {
      // ASSERT leaves the test here when there is no value, so the comparison below never
      // dereferences an empty optional.
      ASSERT_TRUE(got.has_value()) << cell_repr(c.v);
      EXPECT_DOUBLE_EQ(*got, c.want) << cell_repr(c.v);
    }
  }
}

TEST(InvNorm, Cases) {
  // One folded form whatever the letters' case: İ, I, ı and i meet as i.
  EXPECT_EQ(_inv_norm(Cell("  Malın\nADI:  ")), "malin adi");
  EXPECT_EQ(_inv_norm(Cell("MALIN ADI")), "malin adi");
  EXPECT_EQ(_inv_norm(Cell("İSTEHSAL")), "istehsal");
  // Azerbaijani letters fold to plain Latin ones, ə to e and ç to c, so headings typed with or
  // without them compare equal. Cyrillic text is only lowered.
  EXPECT_EQ(_inv_norm(Cell("TƏCHİZATÇI ÖDƏNİŞİ")), "techizatci odenisi");
  // The no-break space, tab, colon and line break between the words shrink to one space.
  EXPECT_EQ(_inv_norm(Cell("Qiymət\u00a0\t :\r\n(AZN)")), "qiymet (azn)");
  EXPECT_EQ(_inv_norm(Cell("ИТОГО К ОПЛАТЕ")), "итого к оплате");
  // Zero and false give an empty heading, as they do in value_text, while 1 and 5.0 keep their
  // text.
  EXPECT_EQ(_inv_norm(Cell(0)), "");
  EXPECT_EQ(_inv_norm(Cell(false)), "");
  EXPECT_EQ(_inv_norm(Cell()), "");
  EXPECT_EQ(_inv_norm(Cell(1)), "1");
  EXPECT_EQ(_inv_norm(Cell(5.0)), "5.0");
}

// Dates are read day first, so 5/1/2027 is 5 January, and a month with a year means its last day:
// 2/2024 gives 29.02.2024. The first full date wins, even over an earlier month and year, and the
// rest goes to the series. An impossible date such as 31.02.2028 stays whole in the series, so no
// text is lost. Numeric cells are never taken as dates. Separators are tidied before the series is
// cut to 40 characters: "ab cd " is 6, leaving room for 34 y's.
TEST(SplitExpirySeries, Cases) {
  struct Case {
    Cell v;
    std::string expiry, series;
  } cases[] = {
      {Cell("01.08.2028, PN0505"), "01.08.2028", "PN0505"},
      {Cell("PN0505 01.08.2028"), "01.08.2028", "PN0505"},
      {Cell("1.8.28 A12"), "01.08.2028", "A12"},
      {Cell("01-08-28;LOT 7"), "01.08.2028", "LOT 7"},
      {Cell("5/1/2027"), "05.01.2027", ""},
      {Cell("08/2028"), "31.08.2028", ""},
      {Cell("2/2024"), "29.02.2024", ""},
      {Cell("2/2023"), "28.02.2023", ""},
      {Cell("12.2028"), "31.12.2028", ""},
      {Cell("12/9999"), "31.12.9999", ""},
      {Cell("13/2028"), "", "13/2028"},
      {Cell("05/0000"), "", "05/0000"},
      {Cell("31.02.2028; B7"), "", "31.02.2028; B7"},
      {Cell("Seriya: X1, Y2;"), "", "Seriya: X1, Y2"},
      {Cell("01.08.2026 - 01.08.2028 AB"), "01.08.2026", "- 01.08.2028 AB"},
      {Cell("08/2027 01.08.2028"), "01.08.2028", "08/2027"},
      {Cell("\u0661.\u0668.\u0662\u0668 X"), "01.08.2028", "X"},  // Arabic-Indic digits
      {Cell(CellDateTime{2028, 8, 1, 14, 3, 9, 0}), "01.08.2028", ""},
      {Cell(CellDate{2028, 8, 1}), "01.08.2028", ""},
      {Cell(505.0), "", "505.0"},
      {Cell(46965.0), "", "46965.0"},
      {Cell(505), "", "505"},
      {Cell(), "", ""},
      {Cell(""), "", ""},
      {Cell("01.08.2028 " + std::string(50, 'x')), "01.08.2028", std::string(40, 'x')},
      {Cell("01.08.2028 ab,,;  cd " + std::string(40, 'y')), "01.08.2028",
       "ab cd " + std::string(34, 'y')},
  };
  for (auto& c : cases) {
    // Both halves are compared for each cell, so text rejected as a date must also turn up in the
    // series.
    auto [e, s] = split_expiry_series(c.v);
    EXPECT_EQ(e, c.expiry) << cell_repr(c.v);
    EXPECT_EQ(s, c.series) << cell_repr(c.v);
  }
}

}  // namespace
}  // namespace zp
