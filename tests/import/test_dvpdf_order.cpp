// The PDF size-order reader: its stages on small cases, its characters and
// rules against pdfminer, and each fixture's whole result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/numtext.h"
#include "core/text.h"
#include "import/dvpdf_cells.h"
#include "import/dvpdf_order.h"
#include "tests/import/import_testutil.h"

namespace zp::testing {
namespace {

using namespace zp::dvpdf::order;

std::string pdf_fixture(const std::string& name) { return fixture("pdf/" + name); }

// ---- characters against pdfminer ----

TEST(SizeOrderChars, CharactersRulesAndStrikesAsPdfminerSeesThem) {
  // The test runs pdfminer through a helper script and compares its characters, page by page, with
  // those of _chars. The script's stderr is discarded, so its output is plain JSON: one entry a
  // page, with "chars" and "rules".
  for (const char* name : {"order_letters.pdf", "order_numeric.pdf"}) {
    SCOPED_TRACE(name);
    int status = 0;
    Rec ref = parse_json(run("/usr/bin/python3 " + sh_quote(std::string(ZP_SOURCE_DIR) + "/tests/import/dump_pdf.py") +
                             " " + sh_quote(pdf_fixture(name)) + " 2>/dev/null", &status));
    ASSERT_EQ(status, 0);
    auto pages = _chars(pdf_fixture(name));
    ASSERT_EQ(pages.size(), ref.size());
    size_t struck = 0;
    for (size_t p = 0; p < pages.size(); ++p) {
      // The reference tops are rounded to one decimal and no character starts out struck; _strike
      // sets the flags below, once the bars are known.
      std::vector<Char> want;
      for (auto& c : ref[p]["chars"])
        want.push_back({c[0].get<std::string>(), c[1].get<double>(), c[2].get<double>(),
                        py_round(c[3].get<double>(), 1), c[4].get<double>(), false});
      // A rule counts as a bar when it is at most 1.6 tall and at least 3 wide, which leaves out
      // boxes and short ticks. Its height is reduced to the middle: a rule from 10 to 11 becomes a
      // bar at 10.5.
      std::vector<Bar> bars;
      for (auto& r : ref[p]["rules"]) {
        double x0 = r[0], x1 = r[1], top = r[2], bottom = r[3];
        if (bottom - top <= 1.6 && x1 - x0 >= 3) bars.push_back({x0, x1, (top + bottom) / 2});
      }
      // The expected flags come from _strike itself, run on pdfminer's geometry. This loop
      // therefore checks characters and rules; the band that _strike uses is checked with fixed
      // numbers in StrikeBand.
      _strike(want, bars);
      ASSERT_EQ(pages[p].size(), want.size());
      // Each reference character can be used once. With equal counts on both sides, a page passes
      // when the two lists pair off completely, in whatever order they come; a character read
      // twice finds no second partner.
      std::vector<bool> used(want.size());
      for (const Char& c : pages[p]) {
        bool found = false;
        for (size_t k = 0; k < want.size() && !found; ++k) {
          const Char& w = want[k];
          // The vertical tolerance is wider because the reference tops are rounded to 0.1. The
          // font size takes no part in the comparison.
          if (!used[k] && w.t == c.t && std::fabs(w.x0 - c.x0) <= 0.01 && std::fabs(w.x1 - c.x1) <= 0.01 &&
              std::fabs(w.top - c.top) <= 0.11 && w.sk == c.sk)
            used[k] = found = true;
        }
        EXPECT_TRUE(found) << c.t << " at " << c.x0 << "," << c.top << " struck " << c.sk;
        struck += c.sk;
      }
    }
    // B-200 gives 5 characters, Red 3 and the five numbers 7, together 15. The count guards
    // against a match in which neither side has anything struck.
    if (std::string(name) == "order_letters.pdf") {
      EXPECT_EQ(struck, 15u);  // B-200 Red 6 6 12 4 48
    }
  }
}

// ---- whole results ----

TEST(SizeOrderFixtures, WholeResultEqualsItsCaseFile) {
  // Both sides go through dump(1), so the layout of the case file does not matter, but key order
  // and number types do: 5 and 5.0 are written differently.
  for (const char* name : {"order_letters", "order_numeric"}) {
    std::ifstream in(pdf_fixture(std::string(name) + ".json"));
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(read_order(pdf_fixture(std::string(name) + ".pdf")).dump(1), parse_json(ss.str()).dump(1)) << name;
  }
}

// One row a line: model, colour, sizes, quantity, price, amount and a note.
std::vector<std::string> shown_rows(const Rec& r) {
  std::vector<std::string> out;
  for (const Rec& row : r["rows"]) {
    std::string sizes;
    // Each size ends with a space, so a row without sizes still has its separators. The note is
    // added when the key exists, so an unexpected note also makes the comparison fail.
    for (auto& [k, v] : row["sizes"].items()) sizes += k + "=" + general(v.get<double>()) + " ";
    out.push_back(row["model"].get<std::string>() + " | " + row["color"].get<std::string>() + " | " + sizes + "| " +
                  general(row["qty"].get<double>()) + " | " + general(row["price"].get<double>()) + " | " +
                  general(row["amount"].get<double>()) + (row.contains("note") ? " | " + row["note"].get<std::string>() : ""));
  }
  return out;
}

// Printed by LibreOffice with its page header and "Page N" footer, centred and
// with the spreadsheet's default alignment (left texts over right numbers).
TEST(SizeOrderFixtures, DecimalCommasStopWordsFootersAndAlignment) {
  // A-101 has a stop word in its colour and must not end the table. In A-104 the sizes give 2 + 2
  // = 4 against a quantity of 5, hence its note; the quantity stays as printed, and 5 × 3 = 15 is
  // the amount.
  const std::vector<std::string> want = {
      "A-100 | Black | S=2 M=3 L=5 | 10 | 5.5 | 55",
      "A-101 | Balance board | S=1 M=1 L=1 XL=1 | 4 | 12.5 | 50",
      "A-102 | White | M=6 L=6 | 12 | 1000 | 12000",
      "A-103 | Navy | S=1 XL=3 | 4 | 1234.5 | 4938",
      "A-104 | Red | S=2 M=2 | 5 | 3 | 15 | Ölçülərin cəmi 4, miqdar 5 — uyğun gəlmir",
  };
  // Both files must give the same rows, so a number has to reach its column however the cells are
  // aligned.
  for (const char* name : {"order_centred.pdf", "order_default.pdf"}) {
    Rec r = read_order(pdf_fixture(name));
    EXPECT_EQ(shown_rows(r), want) << name;
    EXPECT_EQ(r["notes"], Rec::array()) << name;
  }
}

TEST(SizeOrderFixtures, TablesGoOnOverPageBreaks) {
  // sixty rows, the heading on the first page only, "CƏMİ" after them
  Rec r = read_order(pdf_fixture("order_pages.pdf"));
  // The count is asserted before the loop because the loop indexes all sixty rows.
  ASSERT_EQ(r["rows"].size(), 60u);
  for (size_t k = 0; k < 60; ++k) {
    char model[8];
    // Names run from M-001 to M-060, five characters and the terminator, which fit the buffer of
    // 8.
    std::snprintf(model, sizeof model, "M-%03zu", k + 1);
    EXPECT_EQ(r["rows"][k]["model"], model);
    EXPECT_EQ(r["rows"][k]["sizes"].dump(), R"({"S":1.0})");
    EXPECT_EQ(r["rows"][k]["amount"], 5.5);
  }
  // Going on with the first page's columns is normal and leaves no note, unlike the misfit page
  // below.
  EXPECT_EQ(r["notes"], Rec::array());
  // the second page, a sheet of its own, stands one column to the right
  r = read_order(pdf_fixture("order_misfit.pdf"));
  EXPECT_EQ(shown_rows(r), (std::vector<std::string>{"K-1 | Black | S=1 M=1 | 2 | 4 | 8", "K-2 | Black | S=1 M=1 | 2 | 4 | 8",
                                                     "K-3 | Black | S=1 M=1 | 2 | 4 | 8"}));
  // A page whose rows miss the earlier columns is left out whole and named in a note, instead of
  // being read into the wrong columns. The rows already read stay.
  EXPECT_EQ(r["notes"], Rec::array({"Səhifə 2 oxunmadı: sətirləri əvvəlki başlığın sütunlarına düşmür"}));
}

TEST(SizeOrderFixtures, ScannedPageAndFailures) {
  Rec r = read_order(pdf_fixture("scanned_middle.pdf"));
  EXPECT_EQ(r["rows"], Rec::array());
  // The page texts are joined by one newline, and a page without text between them adds no empty
  // line. A file without a table is no failure: it gives an empty row list and its text.
  EXPECT_EQ(r["text"], "First page\nThird page");
  // A missing file and an encrypted one raise the same error type, so a caller can handle both in
  // one place.
  EXPECT_THROW(read_order(pdf_fixture("absent.pdf")), ImportReadError);
  EXPECT_THROW(read_order(pdf_fixture("encrypted.pdf")), ImportReadError);
}

// ---- lines ----

Char ch(const char* t, double x0, double x1, double top, double sz = 10, bool sk = false) {
  return {t, x0, x1, top, sz, sk};
}

// The bar between words makes the word breaks visible: "AB|C" is two words, "ABC" would be one.
std::string words(const Line& l) {
  std::string s;
  for (auto& w : l.w) s += (s.empty() ? "" : "|") + w.t;
  return s;
}

TEST(SizeOrderLines, RowsWordsSizesAndStrikes) {
  // 3.0 below joins only from size 8.57 on; rows never grow by chaining
  auto lines = _lines({ch("a", 0, 5, 10, 9), ch("b", 5, 10, 13, 9), ch("c", 20, 25, 13, 5), ch("d", 30, 35, 14.9, 5),
                       ch("e", 40, 45, 16.9, 5)});
  // b and c both stand 3.0 below a, yet b joins and c opens a row: the reach follows the joining
  // character's own size, 0.35 × 9 = 3.15 for b. d joins c at 1.9 although 0.35 × 5 is 1.75, so
  // small sizes have a larger least reach.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(words(lines[0]), "ab");
  EXPECT_EQ(words(lines[1]), "c|d");
  EXPECT_EQ(words(lines[2]), "e");  // 1.9 from d but 3.9 from c, whose row it is
  // a gap of exactly 0.28 × size joins; a space splits touching letters
  lines = _lines({ch("A", 0, 5, 0), ch("B", 7.8, 12, 0), ch(" ", 12, 12, 0), ch("C", 12, 15, 0), ch("D", 17.9, 20, 0)});
  // B starts 2.8 after A ends, just 0.28 × 10, and joins. C touches B at 12 but the space between
  // them splits the word. D starts 2.9 after C and stands alone.
  EXPECT_EQ(words(lines[0]), "AB|C|D");
  // median size: 8, 10, 10, 12 -> 10; 8, 12 -> 12
  EXPECT_EQ(_lines({ch("a", 0, 1, 0, 8), ch("b", 1, 2, 0, 10), ch("c", 2, 3, 0, 10), ch("d", 3, 4, 0, 12)})[0].fs, 10);
  // With an even count the upper of the two middle sizes is taken, not their mean, which would be
  // 10.
  EXPECT_EQ(_lines({ch("a", 0, 1, 0, 8), ch("b", 1, 2, 0, 12)})[0].fs, 12);
  // A line that holds nothing but spaces is dropped, so the lines returned have at least one word.
  EXPECT_TRUE(_lines({ch(" ", 0, 1, 0)}).empty());
  // struck: more than half of a word's characters, half of the line's words
  auto struck = [](std::vector<Char> c) { return _lines(c)[0].struck; };
  // The two limits differ at exactly half. One struck character of two does not strike its word,
  // but one struck word of two strikes the line; one word of three does not.
  EXPECT_FALSE(struck({ch("a", 0, 1, 0, 10, true), ch("b", 1, 2, 0)}));
  EXPECT_TRUE(struck({ch("a", 0, 1, 0, 10, true), ch("b", 1, 2, 0, 10, true), ch("c", 2, 3, 0)}));
  EXPECT_TRUE(struck({ch("a", 0, 1, 0, 10, true), ch("b", 10, 11, 0)}));
  EXPECT_FALSE(struck({ch("a", 0, 1, 0, 10, true), ch("b", 10, 11, 0), ch("c", 20, 21, 0)}));
}

TEST(SizeOrderLines, StrikeBand) {
  // character top 100, size 10: the band is 102.5 .. 108.5; the rule may
  // end 0.5 short of the middle (x 5)
  const struct {
    // The band runs from top + 0.25 × size to top + 0.85 × size, both ends included. The bar must
    // also reach the character's middle, with 0.5 to spare on either side: 5.5 and 4.5 still pass,
    // 5.6 and 4.4 do not.
    Bar bar;
    bool sk;
  } cases[] = {{{0, 10, 102.5}, true}, {{0, 10, 108.5}, true}, {{0, 10, 102.4}, false}, {{0, 10, 108.6}, false},
               {{5.5, 10, 105}, true},  {{5.6, 10, 105}, false}, {{0, 4.5, 105}, true},    {{0, 4.4, 105}, false}};
  for (auto& c : cases) {
    std::vector<Char> chars = {ch("x", 0, 10, 100), ch(" ", 0, 10, 100)};
    _strike(chars, {c.bar});
    EXPECT_EQ(chars[0].sk, c.sk) << c.bar.x0 << ".." << c.bar.x1 << " @" << c.bar.y;
    // A space under the same bar stays unmarked, so gaps between struck words do not count as
    // struck characters.
    EXPECT_FALSE(chars[1].sk);
  }
}

// ---- text ----

TEST(SizeOrderText, Clean) {
  // Each pair is input and result. A bracket without Latin letters goes when Latin text stands
  // outside it; when the outside has none, the bracket's text is what remains. A bracket that
  // repeats text from outside it goes too, ignoring case, but "Red (Red Wine)" says more and
  // stays. A text without Latin letters is kept as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"Black (黑)", "Black"},
      {"吊牌 (Hangs Tag)", "Hangs Tag"},
      {"White（白）", "White"},
      {"黑色", "黑色"},
      {"(黑)", "(黑)"},
      {"Red (RED)", "Red"},
      {"BLACK (black)", "BLACK"},
      {"Ivory (Cream) CREAM", "Ivory CREAM"},
      {"Navy (Blue)", "Navy (Blue)"},
      {"Red (Red Wine)", "Red (Red Wine)"},
      {"Khaki ()", "Khaki"},
      {"Navy  (Blue)  ", "Navy (Blue)"},
      {"Cyan / Blue- Green", "Cyan / Blue-Green"},
      {"a- b- c", "a-b- c"},
      {"  / Cyan , ", "Cyan"},
      {"- Pink -", "Pink"},
      {"(S)", "S"},
      {"(46) (S)", "(46) (S)"},
      {"ABC (x(y)z)", "ABC (x(y)z)"},
      {"Weiß (WEISS)", "Weiß"},
  };
  // A space after a hyphen is closed up between letters, and a letter used by one join does not
  // serve the next: "a- b- c" becomes "a-b- c". Case folding treats ß as ss, which is why "Weiß
  // (WEISS)" counts as a repeat.
  for (auto& [in, out] : cases) EXPECT_EQ(clean(in), out) << in;
}

TEST(SizeOrderText, Numbers) {
  // A single comma before three digits groups thousands (1,000 is 1000); before one or two digits
  // it is the decimal mark (12,5 is 12.5). With both marks present the last one is the decimal. A
  // plain space may group digits, a tab or no-break space may not. An empty result means no
  // number, which differs from 0.
  const struct {
    const char* in;
    std::optional<double> out;
  } cases[] = {{"2,345.50", 2345.5}, {"12,5", 12.5},    {"$1 200", 1200},  {"¥1,000.00", 1000}, {"¥ 12.5", 12.5},
               {"RMB300", 300},      {"€-3", -3},       {" 15 ", 15},      {"15\t", 15},        {" -0.50 ", -0.5},
               {"12,50", 12.5},      {"1,000.00", 1000}, {"1.234,50", 1234.5}, {"1,000", 1000},  {"1,234,567", 1234567},
               {"-0,5", -0.5},       {"¥12,50", 12.5},  {"1,2,3", 123},
               {"(250)", {}},        {"+5", {}},        {".5", {}},        {"5.", {}},          {"1e5", {}},
               {"USD 10", {}},       {"5 PCS", {}},     {"", {}},          {"1\t2", {}},        {"1\u00a02", {}}};
  for (auto& c : cases) EXPECT_EQ(_num(c.in), c.out) << c.in;
}

TEST(SizeOrderText, DocumentNumberAndCurrency) {
  // Too short a number is passed over for a later one: 77 is skipped and 12345 taken, while four
  // digits are enough. The digits stop at the first other character, so "2024-001" gives 2024. The
  // word must stand by itself and not be in lower case, and № must not follow a bracket.
  const std::pair<const char*, const char*> nos[] = {
      {"PI NO.24680", "24680"}, {"No: 2468", "2468"},       {"Order No:\n86420", "86420"}, {"No 2024-001", "2024"},
      {"No. 77 and No 12345", "12345"}, {"no 56789", ""}, {"CASINO 56789", ""},          {"Order № 86420", "86420"},
      {"№86420", "86420"},      {"(№86420)", ""}};
  for (auto& [in, out] : nos) EXPECT_EQ(_doc_no(in), out) << in;
  EXPECT_EQ(_currency("RMB and USD"), "CNY");
  EXPECT_EQ(_currency("$ and €"), "USD");
  // The currency is found inside a longer word as well, and a text without one gives an empty
  // string.
  EXPECT_EQ(_currency("USDT"), "USD");
  EXPECT_EQ(_currency("nothing"), "");
}

// ---- headings ----

TEST(SizeOrderHeading, SizesAndKinds) {
  // Numeric sizes lie between 20 and 70. One pair of brackets is allowed, and a slash may join a
  // letter size and a number in either order, but not three parts.
  for (const char* s : {"46", "(48)", "48/M", "20", "70", "S", "xl", "(XL)", "S/48", "2XL", "8XL"})
    EXPECT_TRUE(_is_size(s)) << s;
  for (const char* s : {"18", "07", "72", "100", "9XL", "XXXXL", "((S))", "S/48/M"}) EXPECT_FALSE(_is_size(s)) << s;
  const std::pair<const char*, const char*> kinds[] = {
      {"Unit Price", "price"}, {"Total Amount", "amount"}, {"Subtotal", "amount"}, {"Say", "qty"},
      {"Units", "units"},      {"Item Name", "desc"},      {"Colour Code", "color"}, {"Item No.", "model"},
      {"Style", "model"},      {"Art.", "model"},          {"Barcode", "model"},    {"No.", "index"},
      {"№", "index"},          {"Photo", "img"},           {"Party", ""},           {"Remark", ""},
      {"QİYMƏT", "price"},     {"Qiymət", "price"},     {"QIYMƏT", "price"}, {"Məbləğ", "amount"}};
  for (auto& [in, out] : kinds) EXPECT_EQ(_classify(in), out) << in;
}

Line line(double y, std::vector<Word> w, double fs = 10) { return {y, fs, std::move(w), false}; }

std::string columns(const std::optional<HeadingBlock>& h) {
  if (!h) return "none";
  std::string s;
  for (auto& c : h->columns) s += (s.empty() ? "" : ",") + c.kind + ":" + c.label;
  return s + " [" + std::to_string(h->first) + "-" + std::to_string(h->last) + "]";
}

TEST(SizeOrderHeading, Blocks) {
  // stacked size cells over two lines, a data row below ends the block
  std::vector<Line> lines = {
      line(100, {{"46", 200, 210}, {"48", 230, 240}}),
      line(112, {{"Style", 10, 40}, {"(S)", 199, 211}, {"(XXL)", 226, 244}, {"QTY", 300, 320}}),
      line(124, {{"A-1", 10, 30}, {"12", 300, 310}, {"5.50", 340, 360}}),
  };
  // The heading is built around the quantity line, index 1. The line above is 12 away, within 1.75
  // × 10, and its cells merge with the sizes below them; the letter size gives the label and XXL
  // becomes 2XL. The data row is just as near but holds numbers, so it stays out.
  EXPECT_EQ(columns(_header(lines, 1)), "model:Style,size:S,size:2XL,qty:QTY [0-1]");
  EXPECT_EQ(columns(_header(lines, 0)), "none");
  // a colon after the quantity word is a totals line
  EXPECT_EQ(columns(_header({line(0, {{"Style", 0, 20}, {"TOTAL", 50, 70}, {"QTY:", 75, 90}})}, 0)), "none");
  EXPECT_EQ(columns(_header({line(0, {{"QTYS", 0, 20}, {"Style", 50, 70}})}, 0)), "none");
  // 1.75 × fs apart joins; more does not; at most three lines each way
  EXPECT_EQ(columns(_header({line(0, {{"Colour", 0, 30}}), line(17.5, {{"Qty", 100, 120}})}, 1)),
            "color:Colour,qty:Qty [0-1]");
  // Left without the Colour line, the Qty line has no column that names goods, so there is no
  // heading at all.
  EXPECT_EQ(columns(_header({line(0, {{"Colour", 0, 30}}), line(17.6, {{"Qty", 100, 120}})}, 1)), "none");
  // a size word beside QTY on one line stays apart; NO. beside ITEM joins it
  EXPECT_EQ(columns(_header({line(0, {{"ITEM", 0, 20}, {"NO.", 22, 35}, {"QTY", 100, 115}, {"M", 117, 125}})}, 0)),
            "model:ITEM NO.,qty:QTY,size:M [0-0]");
  // needs a quantity and a model, description or colour column
  EXPECT_EQ(columns(_header({line(0, {{"Qty", 0, 20}, {"Price", 100, 120}, {"Amount", 200, 230}})}, 0)), "none");
}

// ---- table rows ----

std::vector<HeadingColumn> cols_of(std::initializer_list<std::tuple<const char*, const char*, double, double>> cs) {
  std::vector<HeadingColumn> out;
  for (auto& [k, l, x0, x1] : cs) out.push_back({k, l, x0, x1, (x0 + x1) / 2});
  return out;
}

// Model at 0-40, colour 50-90, sizes S M L at 200/230/260, qty 300-320,
// price 350-380, amount 400-440; each line's words at those centres.
const std::vector<HeadingColumn> COLS = cols_of({{"model", "Model", 0, 40},
                                                 {"color", "Color", 50, 90},
                                                 {"size", "S", 195, 205},
                                                 {"size", "M", 225, 235},
                                                 {"size", "L", 255, 265},
                                                 {"qty", "Qty", 300, 320},
                                                 {"price", "Price", 350, 380},
                                                 {"amount", "Amount", 400, 440}});

// A word is 4 wide whatever its text, so its centre alone decides the column it falls in.
Word at(const std::string& t, double cx) { return {t, cx - 2, cx + 2}; }

// The lines start right below the heading, so index 0 is the first data line. The state is the
// caller's: document number, last model, struck rows and group can be checked after the call.
Rec parse(const std::vector<Line>& lines, ReadState& st) {
  Rec rows = Rec::array();
  _parse_table(lines, 0, COLS, rows, st);
  return rows;
}

TEST(SizeOrderRows, AnchorsAttachmentDashesAndNames) {
  ReadState st;
  // The document number has to be set first, because rows without a model are named after it:
  // 24680-1.
  st.doc_no = "24680";
  std::vector<Line> lines = {
      line(0, {at("12.00", 365)}),                                                           // price above wins
      line(10, {at("K-12", 20), at("Cyan", 60), at("/", 70), at("Blue-", 80), at("5", 230), at("3", 260),
                at("8", 310), at("11.00", 365)}),
      line(20, {at("Green", 70)}),
      line(40, {at("-", 20), at("Red", 70), at("2", 200)}),                                  // model above
      line(60, {at("1", 200), at("1", 230)}),                                                // no anchor: joins
      line(80, {at("4", 310)}),                                                              // auto name
      line(120, {at("SAMPLE", 20), at("1", 310)}),
  };
  Rec rows = parse(lines, st);
  // Seven lines give three rows: those without an anchor join a neighbour, and the SAMPLE line
  // gives none.
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  // "Blue-" and "Green" from the next line are joined by the cleaning of names. The amount stays 0
  // since none is printed; it is not worked out as 8 × 12.
  EXPECT_EQ(rows[0].dump(),
            R"({"model":"K-12","color":"Cyan / Blue-Green","sizes":{"M":5.0,"L":3.0},"qty":8.0,"sum_sizes":8.0,)"
            R"("price":12.0,"amount":0.0,"auto_model":false})");
  EXPECT_EQ(rows[1]["model"], "K-12");
  EXPECT_EQ(rows[1]["sizes"].dump(), R"({"S":2.0,"M":1.0})");  // the lower line adds only M
  // The line prints no quantity, so it is the sum of the sizes, 2 + 1.
  EXPECT_EQ(rows[1]["qty"], 3.0);
  EXPECT_EQ(rows[2]["model"], "24680-1");
  EXPECT_EQ(rows[2]["auto_model"], true);
  // Neither the made-up name nor SAMPLE replaces the last model, so a later dash would still mean
  // K-12.
  EXPECT_EQ(st.last_model, "K-12");
}

TEST(SizeOrderRows, Subtotals) {
  const struct {
    const char* sub;
    double price_a, price_b;
  } cases[] = {
      {"Subtotal: 24 PCS 5.50 132.00", 5.5, 5.5},
      {"Subtotal: 12 PCS 600.00", 0, 0},
      {"SUBTOTAL abc 24 PCS 5.50 132.00", 5.5, 0},
      {"Subtotal 24 PCS 5.50 132.00", 0, 0},
      {"Subtotal: ¥5.00¥600.00", 5, 5},
  };
  for (auto& c : cases) {
    ReadState st;
    std::vector<Line> lines = {line(0, {at("ABC", 20), at("10", 310)}), line(40, {at("XYZ", 20), at("14", 310)})};
    lines.push_back(line(80, {}));
    std::stringstream ss(c.sub);
    double x = 0;
    // The words stand 40 apart without regard to the columns, so the subtotal has to be read as
    // text. With two money values the first is the unit price, 5.50 × 24 = 132.00; a single one,
    // as in "12 PCS 600.00", sets no price.
    for (std::string w; ss >> w; x += 40) lines.back().w.push_back(at(w, x + 10));
    Rec rows = parse(lines, st);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["price"], c.price_a) << c.sub;
    EXPECT_EQ(rows[1]["price"], c.price_b) << c.sub;
    if (c.price_a) {
      // The price from the subtotal also fills the row's missing amount: 5.5 × 10 = 55.
      EXPECT_EQ(rows[0]["amount"], c.price_a * 10) << c.sub;
    }
    // The group moves on in every case, whether or not a price was found.
    EXPECT_EQ(st.group, 2);
  }
}

TEST(SizeOrderRows, StruckRowsLeaveANote) {
  ReadState st;
  std::vector<Line> lines = {line(0, {at("A-100", 20), at("Black", 70), at("12", 310)}),
                             line(40, {at("A-200", 20), at("2500000", 310)}),
                             line(80, {at("A-300", 20), at("2", 200)})};
  lines[0].struck = lines[1].struck = true;
  Rec rows = parse(lines, st);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(st.struck);
  // The note keeps the space for a missing colour, so A-200 is followed by two. Quantities are
  // printed in the short general form, which turns 2500000 into 2.5e+06.
  EXPECT_EQ(*st.struck, (std::vector<std::string>{"A-100 Black — 12 əd.", "A-200  — 2.5e+06 əd."}));
}

TEST(SizeOrderRows, TableEndsAndInlineSizes) {
  std::vector<Line> lines = {line(0, {at("A", 20), at("Sizes:", 60), at("2/31,", 90), at("3/32,", 120),
                                      at("1/xxl", 150), at("1", 200)}),
                             line(20, {at("Balance", 20), at("board", 60)}), line(40, {at("B", 20), at("5", 310)})};
  TableScan scan = _scan_table(lines, 0, COLS);
  // The end is the index of the line that stopped the scan; that line and the row for B after it
  // are not in the data.
  EXPECT_EQ(scan.end, 1u);
  ASSERT_EQ(scan.data.size(), 1u);
  const auto& inl = scan.data[0].line.inline_sizes;
  ASSERT_EQ(inl.size(), 3u);
  // An inline size is written quantity first: "2/31," means 2 pieces of size 31. The comma is
  // dropped and the size name normalised, so xxl becomes 2XL.
  EXPECT_EQ(inl[0], (std::pair<std::string, double>{"31", 2}));
  EXPECT_EQ(inl[2], (std::pair<std::string, double>{"2XL", 1}));
  for (const char* stop : {"Note: x", "TOTALS", "Total quantity 240", "CƏMİ: 240", "Cəmi: 240", "Stock: Page 2 of 3"}) {
    std::vector<Line> l = {line(0, {at(stop, 20)})};
    EXPECT_EQ(_scan_table(l, 0, COLS).end, 0u) << stop;
  }
  for (const char* go_on : {"Notes: x", "Total"}) {
    std::vector<Line> l = {line(0, {at(go_on, 20)})};
    // An end equal to the number of lines means that nothing stopped the scan. "Total" by itself
    // is not enough, while "TOTALS" and "Total quantity" are.
    EXPECT_EQ(_scan_table(l, 0, COLS).end, 1u) << go_on;
  }
}

TEST(SizeOrderRows, StopWordsEndTheTableOnlyWhereTheyEndIt) {
  const struct {
    std::vector<Word> words;
    bool ends;
  } cases[] = {
      // a colour or a description that holds a stop word, on a row with quantities
      {{at("A-1", 20), at("Balance", 60), at("board", 80), at("2", 200), at("4", 310)}, false},
      {{at("A-1", 20), at("Deposit", 60), at("bag", 80), at("3", 310)}, false},
      // the line opens with it, whatever it carries
      {{at("Cəmi:", 20), at("4", 310), at("12", 420)}, true},
      {{at("CƏMİ", 20), at("4", 310)}, true},
      {{at("Balance", 20), at("2", 200)}, true},
      // outside the goods' texts
      {{at("A-1", 20), at("2", 200), at("TOTALS", 365), at("4", 310)}, true},
      // anywhere on a line without sizes or a quantity
      {{at("A-1", 20), at("Payment", 60), at("50", 365)}, true},
  };
  for (auto& c : cases) {
    // The second line is an ordinary row, so a stop at the first line (0) and a full scan (2)
    // cannot be confused.
    std::vector<Line> l = {line(0, c.words), line(20, {at("B", 20), at("5", 310)})};
    TableScan scan = _scan_table(l, 0, COLS);
    EXPECT_EQ(scan.end, c.ends ? 0u : 2u) << scan.data.size() << " " << l[0].w[0].t << " " << l[0].w[1].t;
  }
}

TEST(SizeOrderRows, PageFootersAreNoRows) {
  for (const char* footer : {"Page 1", "Page 2 of 3", "page 2/3", "Səhifə 3", "SƏHİFƏ 3 / 4", "Стр. 4", "Стр 4 из 5",
                             "2 / 5", "Page 1 of 1"}) {
    // the footer's number stands under the quantity column
    std::vector<Line> l = {line(0, {at("A", 20), at("5", 310)}), line(10, {}), line(20, {at("B", 20), at("6", 310)})};
    // The words are centred at 302, 314, 326 and so on, so the number of "Page 1" falls at 314,
    // inside the quantity heading's 300 to 320. Read as a row it would be a quantity; the footer
    // must neither add a row nor end the table before B.
    double x = 290;
    for (const std::string& w : split_spaces(footer)) l[1].w.push_back(at(w, x += 12));
    ReadState st;
    Rec rows = parse(l, st);
    ASSERT_EQ(rows.size(), 2u) << footer;
    EXPECT_EQ(rows[1]["model"], "B") << footer;
  }
  // The page word needs a number after it, and numbers without the word need a slash: "2 / 5" is a
  // footer, "2 of 5" is not.
  for (const char* not_footer : {"Pages 2", "Page", "2 of 5"}) EXPECT_FALSE(dvpdf::is_page_footer(not_footer));
}

// Headings as a spreadsheet prints them by default: texts at the left of
// their cells, numbers (and numeric sizes) at the right.
TEST(SizeOrderRows, NumbersGoWhereTheirColumnsSpan) {
  const auto cols = cols_of({{"model", "Model", 10, 40},
                             {"size", "S", 100, 106},       // left-aligned letter size, cell 98..128
                             {"size", "46", 136, 146},      // right-aligned numeric size, cell 128..148
                             {"qty", "Qty", 150, 166},      // cell 148..190
                             {"price", "Price", 192, 214},  // cell 190..240
                             {"amount", "Amount", 242, 276}});
  // right-aligned numbers end 2 short of their cell's right edge
  auto right = [](const char* t, double end) { return Word{t, end - 6.0 * std::strlen(t), end}; };
  // Each character is taken as 6 wide, so "12" spans 176 to 188. Its centre, 182, is 24 from the
  // quantity heading's and 21 from the price's; the nearest centre would choose the wrong column.
  std::vector<Line> l = {line(0, {at("A-1", 20), right("2", 126), right("1000", 146), right("12", 188),
                                  right("5.5", 238), right("561", 288)})};
  TableScan scan = _scan_table(l, 0, cols);
  ASSERT_EQ(scan.data.size(), 1u);
  std::string got;
  for (auto& [k, v] : scan.data[0].line.nums) got += k + "=" + general(v) + " ";
  // 1000 stands mostly left of its heading "46" but ends flush with it; 12
  // is nearer the price heading's centre than the quantity's
  EXPECT_EQ(got, "size:S=2 size:46=1000 qty=12 price=5.5 amount=561 ");
  EXPECT_EQ(scan.data[0].line.stray, 0u);
  // far past the last heading, or two numbers in one span: stray
  l = {line(0, {at("A-1", 20), right("2", 120), right("3", 126), right("9", 400)})};
  // "2" and "3" both fall in the span of S, which takes one of them, and "9" ends at 400, far
  // beyond the last heading at 276: two numbers without a place.
  EXPECT_EQ(_scan_table(l, 0, cols).data[0].line.stray, 2u);
}

TEST(SizeOrderRows, SizesThatFallShortOfTheQuantityLeaveANote) {
  ReadState st;
  Rec rows = parse({line(0, {at("A", 20), at("2", 200), at("3", 230), at("6", 310)}),
                    line(20, {at("B", 20), at("2", 200), at("3", 230), at("5", 310)}),
                    line(40, {at("C", 20), at("2", 200), at("3", 230)})},
                   st);
  ASSERT_EQ(rows.size(), 3u);
  // A has 2 + 3 = 5 against 6 and gets the note. B agrees, and C prints no quantity, so there is
  // nothing to compare.
  EXPECT_EQ(rows[0]["note"], "Ölçülərin cəmi 5, miqdar 6 — uyğun gəlmir");
  EXPECT_FALSE(rows[1].contains("note"));
  EXPECT_FALSE(rows[2].contains("note"));
}

}  // namespace
}  // namespace zp::testing
