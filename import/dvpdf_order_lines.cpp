/*
 * Rebuilds text lines from loose page characters. _chars reads the pages and has _strike mark the
 * crossed-out characters; _lines then gathers one page's characters into rows by height, cuts the
 * rows into words and raises the character marks to a verdict on the whole line. Marks must
 * therefore be set before _lines runs.
 */
#include <algorithm>
#include <cmath>

#include "core/numtext.h"
#include "core/text.h"
#include "import/dvpdf_chars.h"
#include "import/dvpdf_order_util.h"

namespace zp::dvpdf::order {
namespace {

bool blank(std::string_view t) { return strip(t).empty(); }

}  // namespace

void _strike(std::vector<Char>& chars, const std::vector<Bar>& bars) {
  for (Char& c : chars) {
    if (blank(c.t)) continue;
    // At size 10 and top 100 a rule strikes between 102.5 and 108.5, so an underline at 110 leaves
    // the character unmarked.
    double mid = (c.x0 + c.x1) / 2;
    for (const Bar& b : bars)
      if (b.x0 - 0.5 <= mid && mid <= b.x1 + 0.5 && c.top + 0.25 * c.sz <= b.y && b.y <= c.top + 0.85 * c.sz) {
        c.sk = true;
        break;
      }
  }
}

std::vector<std::vector<Char>> _chars(const std::string& path) {
  std::vector<std::vector<Char>> out;
  for (const PdfPage& p : read_pdf_pages(path, true)) {
    std::vector<Char> chars;
    chars.reserve(p.chars.size());
    // Rounding makes tops such as 100.02 and 100.04 equal, so that _lines, which compares them
    // exactly, orders those characters by x0.
    for (const PdfChar& c : p.chars) chars.push_back({c.t, c.x0, c.x1, py_round(c.top, 1), c.size, false});
    std::vector<Bar> bars;
    for (const PdfRule& r : p.rules)
      if (r.bottom - r.top <= 1.6 && r.x1 - r.x0 >= 3) bars.push_back({r.x0, r.x1, (r.top + r.bottom) / 2});
    _strike(chars, bars);
    out.push_back(std::move(chars));
  }
  return out;
}

std::vector<Line> _lines(const std::vector<Char>& chars) {
  std::vector<const Char*> sorted;
  for (const Char& c : chars) sorted.push_back(&c);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Char* a, const Char* b) {
    return a->top != b->top ? a->top < b->top : a->x0 < b->x0;
  });
  struct Row {
    double y;
    std::vector<const Char*> c;
  };
  std::vector<Row> rows;
  for (const Char* c : sorted) {
    // Measured from the character that opened the row, so a row cannot drift downwards: 3.5 at
    // size 10, never under 2.
    double tol = std::max(2.0, 0.35 * c->sz);
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return std::fabs(r.y - c->top) <= tol; });
    if (it == rows.end())
      rows.push_back({c->top, {c}});
    else
      it->c.push_back(c);
  }
  std::vector<Line> out;
  for (Row& r : rows) {
    // Characters joined the row in order of top, so a slightly lower one may stand out of place
    // until this sort.
    std::stable_sort(r.c.begin(), r.c.end(), [](const Char* a, const Char* b) { return a->x0 < b->x0; });
    std::vector<Word> words;
    std::vector<std::vector<bool>> marks;
    std::optional<Word> cur;
    std::vector<bool> cur_marks;
    auto close = [&] {
      if (cur) words.push_back(std::move(*cur)), marks.push_back(std::move(cur_marks));
      // Moving the word out leaves the optional engaged; without the reset the next character
      // could join an emptied word.
      cur.reset();
      cur_marks.clear();
    };
    for (const Char* c : r.c) {
      bool is_blank = blank(c->t);
      if (cur && c->x0 - cur->x1 <= 0.28 * c->sz && !is_blank) {
        // Must come before the append, while the text's length is still the offset of the
        // character after the gap.
        if (c->x0 - cur->x1 >= 0.5) cur->gaps.push_back({cur->t.size(), cur->x1, c->x0});
        cur->t += c->t;
        cur->x1 = c->x1;
        cur_marks.push_back(c->sk);
      } else {
        close();
        if (!is_blank) {
          cur = Word{c->t, c->x0, c->x1};
          cur_marks = {c->sk};
        }
      }
    }
    close();
    if (words.empty()) continue;
    std::vector<double> sizes;
    for (const Char* c : r.c) sizes.push_back(c->sz);
    std::sort(sizes.begin(), sizes.end());
    size_t struck_words = 0;
    // A word needs more than half its characters marked, a line at least half its words: two of
    // four characters are too few, one of two words is enough.
    for (auto& m : marks)
      if (2 * static_cast<size_t>(std::count(m.begin(), m.end(), true)) > m.size()) ++struck_words;
    bool struck = 2 * struck_words >= words.size();
    out.push_back({r.y, sizes[sizes.size() / 2], std::move(words), struck});
  }
  return out;
}

}  // namespace zp::dvpdf::order
