// The PDF character layer against pdfminer, and the invoice cells built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "import/dvpdf_cells.h"
#include "import/dvpdf_chars.h"
#include "tests/import/import_testutil.h"

namespace zp::testing {
namespace {

using namespace zp::dvpdf;

std::string pdf_fixture(const std::string& name) { return fixture("pdf/" + name); }

// Runs the reference dump in a process of its own. A failed run is recorded against the path but
// does not stop here: whatever was printed still goes to the JSON parser.
Rec pdfminer_pages(const std::string& path, const char* mode = "order") {
  int status = 0;
  std::string out = run("/usr/bin/python3 " + sh_quote(std::string(ZP_SOURCE_DIR) + "/tests/import/dump_pdf.py") +
                            " " + sh_quote(path) + " " + mode + " 2>/dev/null",
                        &status);
  EXPECT_EQ(status, 0) << path;
  return parse_json(out);
}

// The dump writes a character as an array in the order text, x0, x1, top, size, which is also the
// order that fills PdfChar; both sides must change together.
PdfChar char_of(const Rec& c) {
  return {c[0].get<std::string>(), c[1].get<double>(), c[2].get<double>(), c[3].get<double>(), c[4].get<double>()};
}

// Pairs every item of `want` with an unused item of `got` that `same` accepts;
// returns what is left over on either side.
template <class A, class B>
std::string unmatched(const std::vector<A>& want, const std::vector<B>& got,
                      std::function<bool(const A&, const B&)> same, std::function<std::string(const A&)> show_a,
                      std::function<std::string(const B&)> show_b) {
  // Marks the items already taken, so duplicates count: two equal wanted characters against a
  // single read one leave one "missing". An empty result means that both lists paired off
  // completely.
  std::vector<bool> used(got.size());
  std::string out;
  for (const A& w : want) {
    bool found = false;
    // The first free item that fits is taken and never given back, so the tolerances in `same`
    // should stay smaller than the distance between items that look alike.
    for (size_t i = 0; i < got.size() && !found; ++i)
      if (!used[i] && same(w, got[i])) used[i] = found = true;
    if (!found) out += "missing " + show_a(w) + "\n";
  }
  for (size_t i = 0; i < got.size(); ++i)
    if (!used[i]) out += "extra " + show_b(got[i]) + "\n";
  return out;
}

std::string show(const PdfChar& c) {
  return "'" + c.t + "' " + std::to_string(c.x0) + ".." + std::to_string(c.x1) + " top " + std::to_string(c.top) +
         " size " + std::to_string(c.size);
}
std::string show(const PdfRule& r) {
  return std::to_string(r.x0) + ".." + std::to_string(r.x1) + " / " + std::to_string(r.top) + ".." +
         std::to_string(r.bottom);
}

// Both comparisons with pdfminer run over this list; a file added here must satisfy the character
// and rule test as well as the cell test.
const char* const FIXTURES[] = {"geometry.pdf",      "scanned_middle.pdf", "invoice_lo.pdf", "invoice_discount.pdf",
                                "order_letters.pdf", "order_numeric.pdf"};

TEST(PdfChars, CharactersAndRulesAsPdfminerSeesThem) {
  for (const char* name : FIXTURES) {
    SCOPED_TRACE(name);
    Rec ref = pdfminer_pages(pdf_fixture(name));
    auto pages = read_pdf_pages(pdf_fixture(name), true);
    // The loop indexes both lists by the same page number, so a difference in page count has to
    // end the test here.
    ASSERT_EQ(pages.size(), ref.size());
    for (size_t p = 0; p < pages.size(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      EXPECT_NEAR(pages[p].height, ref[p]["height"].get<double>(), 1e-4);
      std::vector<PdfChar> want;
      for (auto& c : ref[p]["chars"]) want.push_back(char_of(c));
      // The extra parentheses keep the commas between the template arguments from splitting the
      // macro's arguments. The types are spelled out because a lambda does not let the compiler
      // deduce a std::function parameter. Order plays no part in this match; the cell test below
      // covers it.
      EXPECT_EQ("", (unmatched<PdfChar, PdfChar>(
                        want, pages[p].chars,
                        [](const PdfChar& a, const PdfChar& b) {
                          return a.t == b.t && std::fabs(a.x0 - b.x0) <= 0.01 && std::fabs(a.x1 - b.x1) <= 0.01 &&
                                 std::fabs(a.top - b.top) <= 0.05 && std::fabs(a.size - b.size) <= 0.05;
                        },
                        [](const PdfChar& c) { return show(c); }, [](const PdfChar& c) { return show(c); })));
      std::vector<PdfRule> rules;
      for (auto& r : ref[p]["rules"])
        rules.push_back({r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()});
      EXPECT_EQ("", (unmatched<PdfRule, PdfRule>(
                        rules, pages[p].rules,
                        [](const PdfRule& a, const PdfRule& b) {
                          return std::fabs(a.x0 - b.x0) <= 0.01 && std::fabs(a.x1 - b.x1) <= 0.01 &&
                                 std::fabs(a.top - b.top) <= 0.01 && std::fabs(a.bottom - b.bottom) <= 0.01;
                        },
                        [](const PdfRule& r) { return show(r); }, [](const PdfRule& r) { return show(r); })));
    }
  }
}

std::string show(const PdfCell& c) {
  return "'" + c.t + "' " + std::to_string(c.x0) + ".." + std::to_string(c.x1) + " y " + std::to_string(c.y) +
         " fs " + std::to_string(c.fs);
}

// Cells join only characters that follow each other, so the order matters:
// pdfminer's characters in its own order must give the cells MuPDF's give.
TEST(PdfChars, CellsEqualThoseOfPdfminersCharacters) {
  for (const char* name : FIXTURES) {
    SCOPED_TRACE(name);
    Rec ref = pdfminer_pages(pdf_fixture(name), "invoice");
    auto runs = _runs(pdf_fixture(name));
    ASSERT_EQ(runs.size(), ref.size());
    for (size_t p = 0; p < runs.size(); ++p) {
      std::vector<PdfChar> chars;
      for (auto& c : ref[p]["chars"]) chars.push_back(char_of(c));
      // The reference characters go through the program's own joining code, so a difference in
      // cells comes from the characters or their order and not from a second set of joining rules.
      std::vector<PdfCell> want = _page_cells(chars);
      EXPECT_EQ("", (unmatched<PdfCell, PdfCell>(
                        want, runs[p],
                        [](const PdfCell& a, const PdfCell& b) {
                          // A cell's y is a top rounded to one decimal, so a tiny difference can
                          // become a whole step: 100.049 gives 100.0 and 100.051 gives 100.1. The
                          // bound of 0.11 admits one such step and a little floating-point error.
                          return a.t == b.t && std::fabs(a.x0 - b.x0) <= 0.01 && std::fabs(a.x1 - b.x1) <= 0.01 &&
                                 std::fabs(a.y - b.y) <= 0.11 && std::fabs(a.fs - b.fs) <= 0.05;
                        },
                        [](const PdfCell& c) { return show(c); }, [](const PdfCell& c) { return show(c); })))
          << "page " << p + 1;
    }
  }
}

TEST(PdfChars, GapsSizesAndHeightsDecideTheCells) {
  auto runs = _runs(pdf_fixture("geometry.pdf"));
  ASSERT_EQ(runs.size(), 2u);
  std::vector<std::string> texts;
  for (auto& c : runs[0]) texts.push_back(c.t);
  // A|B 1.0 apart join at size 9, C|D 3.2 apart do not; at size 2 a gap of
  // 1.3 splits; Q 1.5 below P joins, R 1.6 below does not
  EXPECT_EQ(texts, (std::vector<std::string>{"AB", "C", "D", "x", "y", "PQ", "R", "12,50 Malin adi"}));
  const PdfCell& money = runs[0][7];
  // The cell begins with two blanks at x 50; trimming moves x0 by 0.28 of the size for each, 2 *
  // 0.28 * 12 = 6.72, which gives 56.72.
  EXPECT_NEAR(money.x0, 50 + 2 * 0.28 * 12, 1e-9);
  EXPECT_EQ(money.fs, 12);
  EXPECT_EQ(runs[1].size(), 1u);
  EXPECT_EQ(runs[1][0].t, "Offset page");
  EXPECT_NEAR(runs[1][0].x0, 35, 1e-6);  // the media box starts at x -15

  // The middle page has no text but keeps its place as an empty list, so an index into the result
  // remains the page's index in the file.
  auto scanned = _runs(pdf_fixture("scanned_middle.pdf"));
  ASSERT_EQ(scanned.size(), 3u);
  EXPECT_EQ(scanned[0].size(), 1u);
  EXPECT_TRUE(scanned[1].empty());
  EXPECT_EQ(scanned[2].size(), 1u);
}

// The prefix tells the two import errors apart, since tests expect a particular one. An exception
// of another type passes through and fails the calling test.
std::string read_error(const std::string& path, const PdfLimits& limits = {}) {
  try {
    read_pdf_pages(path, true, limits);
  } catch (const ImportFileError& e) {
    return std::string("file: ") + e.what();
  } catch (const ImportReadError& e) {
    return std::string("read: ") + e.what();
  }
  return "no error";
}

TEST(PdfChars, RefusedFiles) {
  std::string big = std::string("file: ") + PDF_TOO_BIG_MSG;
  // Each of these changes one bound and leaves the others at their defaults, so a refusal below
  // can be put down to that bound.
  PdfLimits pages, chars, page_chars, memory;
  pages.pages = 2;
  chars.items = 20;
  page_chars.page_items = 10;
  memory.memory = 2 << 20;
  EXPECT_EQ(read_error(pdf_fixture("scanned_middle.pdf"), pages), big);
  EXPECT_EQ(read_error(pdf_fixture("invoice_lo.pdf"), chars), big);
  // The cells expected of this file's first page already hold 24 characters, against the 10
  // allowed to a page.
  EXPECT_EQ(read_error(pdf_fixture("geometry.pdf"), page_chars), big);
  EXPECT_EQ(read_error(pdf_fixture("dense.pdf"), memory), big);
  // The same file passes under the default limits, which shows that the lowered memory bound
  // caused the refusal above.
  EXPECT_EQ(read_error(pdf_fixture("dense.pdf")), "no error");
  EXPECT_EQ(read_error(pdf_fixture("encrypted.pdf")), "read: PDF faylı parolla qorunur");
  // A Python script and a path with no file behind it: only the start of the message is compared,
  // and its wording is left open.
  EXPECT_EQ(read_error(pdf_fixture("make_pdfs.py")).rfind("read: ", 0), 0u);
  EXPECT_EQ(read_error(pdf_fixture("absent.pdf")).rfind("read: ", 0), 0u);
  EXPECT_EQ(read_error(pdf_fixture("scanned_middle.pdf"), {}), "no error");
}

// A PDF of a few KB whose one page draws 16 MiB of "q Q", listed 1,000
// times in its page tree: without a time bound it takes minutes.
TEST(PdfChars, EndlessDrawingIsStoppedInTime) {
  TempDir d{"zp-busy-pdf"};
  const std::string path = d.file("busy.pdf");
  // The script notes each object's offset before appending it, as the xref table needs; its 5
  // entries are the free entry 0 and objects 1 to 4. Python's formatting turns the four percent
  // signs into the two of the end marker. Without the file the timing below would mean nothing,
  // hence the ASSERT.
  ASSERT_EQ(python_writes("import sys, zlib\n"
                   "body = zlib.compress(b'q Q ' * (4 << 20), 9)\n"
                   "objs = [b'<< /Type /Catalog /Pages 2 0 R >>',\n"
                   "        b'<< /Type /Pages /Count 1000 /Kids [' + b'3 0 R ' * 1000 + b'] >>',\n"
                   "        b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>',\n"
                   "        b'<< /Length %d /Filter /FlateDecode >>\\nstream\\n' % len(body) + body + "
                   "b'\\nendstream']\n"
                   "out, offs = b'%PDF-1.4\\n', []\n"
                   "for i, o in enumerate(objs):\n"
                   "    offs.append(len(out)); out += b'%d 0 obj\\n' % (i + 1) + o + b'\\nendobj\\n'\n"
                   "x = len(out)\n"
                   "out += b'xref\\n0 5\\n0000000000 65535 f \\n' + b''.join(b'%010d 00000 n \\n' % o for o in offs)\n"
                   "out += b'trailer << /Size 5 /Root 1 0 R >>\\nstartxref\\n%d\\n%%%%EOF\\n' % x\n"
                   "open(sys.argv[1], 'wb').write(out)\n",
                          path),
            0);
  PdfLimits quick;
  quick.time = std::chrono::milliseconds(500);
  const auto t0 = std::chrono::steady_clock::now();
  // The message differs from the one for files over a size limit, so this also proves that the
  // time bound ended the reading.
  EXPECT_EQ(read_error(path, quick), std::string("file: ") + PDF_TOO_HEAVY_MSG);
  // Ten times the 500 ms bound: room for a slow machine, yet far below the time of an unbounded
  // run.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // A real invoice reads well within the same bound.
  EXPECT_EQ(read_error(pdf_fixture("invoice_lo.pdf"), quick), "no error");
}

}  // namespace
}  // namespace zp::testing
