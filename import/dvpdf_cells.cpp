/*
 * Turns the positioned characters of a PDF into text cells, the cells into rows, and tells whether
 * a row is the heading of a goods table. _runs yields the cells of each page, _rows_by_y groups
 * them into rows that point into that same vector, and _inv_header reads one such row. The number
 * helpers bring printed amounts to plain digits with a point before they are parsed.
 */
#include "import/dvpdf_cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "core/numtext.h"
#include "core/text.h"
#include "import/zp_import_regex.h"
#include "import/zp_import_values.h"

namespace zp::dvpdf {
namespace {

bool blank_only(std::string_view t) {
  for (char32_t c : u8_decode(t))
    if (!is_unicode_space(c)) return false;
  return true;
}

// Words of t (split at Unicode white space) joined by one blank; lead counts
// the white-space characters before the first word.
std::string squeeze(std::string_view t, size_t* lead = nullptr) {
  std::u32string u = u8_decode(t), out;
  size_t i = 0;
  while (i < u.size() && is_unicode_space(u[i])) ++i;
  if (lead) *lead = i;
  bool gap = false;
  for (; i < u.size(); ++i) {
    if (is_unicode_space(u[i])) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back(U' ');
    gap = false;
    out.push_back(u[i]);
  }
  return u8_encode(out);
}

// An unknown size of 0 counts as 9, so tolerances based on it don't shrink to nothing.
double size_or_9(double fs) { return fs ? fs : 9.0; }

}  // namespace

std::vector<PdfCell> _page_cells(const std::vector<PdfChar>& chars) {
  std::vector<PdfCell> cells;
  std::optional<PdfCell> cur;
  // Ends the open cell and drops it when it is only white space, so squeeze() below can't leave an
  // empty text.
  auto close = [&] {
    if (cur && !blank_only(cur->t)) cells.push_back(std::move(*cur));
    cur.reset();
  };
  for (const PdfChar& c : chars) {
    double y = py_round(c.top, 1);
    // Compared with the cell's first character, not its last, so a slanting line can't drift on
    // without end.
    if (cur && std::fabs(cur->y - y) <= 1.5) {
      double gap = c.x0 - cur->x1;
      // A small overlap is accepted; a larger step back to the left starts a new cell. At size 10
      // the widest gap joined is 3.5.
      if (gap >= -1.0 && gap <= std::max(1.2, 0.35 * c.size)) {
        cur->t += c.t;
        cur->x1 = c.x1;
        continue;
      }
    }
    close();
    cur = PdfCell{c.t, c.x0, c.x1, y, c.size};
  }
  close();
  for (PdfCell& cell : cells) {
    size_t lead = 0;
    cell.t = squeeze(cell.t, &lead);
    // Trimmed leading blanks would leave x0 too far left, so it moves by an estimated 0.28 of the
    // size for each: two blanks at size 10 add 5.6.
    if (lead) cell.x0 += size_or_9(cell.fs) * 0.28 * static_cast<double>(lead);
  }
  return cells;
}

std::vector<std::vector<PdfCell>> _runs(const std::string& path) {
  std::vector<std::vector<PdfCell>> out;
  for (const PdfPage& p : read_pdf_pages(path)) out.push_back(_page_cells(p.chars));
  return out;
}

std::vector<PdfRow> _rows_by_y(const std::vector<PdfCell>& runs) {
  std::vector<const PdfCell*> sorted;
  for (const PdfCell& c : runs) sorted.push_back(&c);
  std::stable_sort(sorted.begin(), sorted.end(), [](const PdfCell* a, const PdfCell* b) {
    return a->y != b->y ? a->y < b->y : a->x0 < b->x0;
  });
  std::vector<PdfRow> rows;
  for (const PdfCell* c : sorted) {
    double tol = std::max(2.0, 0.35 * size_or_9(c->fs));
    // A row keeps the height of the cell that opened it, so near rows don't chain together: at
    // size 9 the tolerance is 3.15, and of heights 100, 103 and 106 the second joins the first
    // while the third opens a new row.
    auto it = std::find_if(rows.begin(), rows.end(), [&](const PdfRow& r) { return std::fabs(r.y - c->y) <= tol; });
    if (it == rows.end())
      rows.push_back({c->y, {c}});
    else
      it->r.push_back(c);
  }
  // Cells arrived by height first, so slightly uneven ones can be out of order from left to right.
  for (PdfRow& r : rows)
    std::stable_sort(r.r.begin(), r.r.end(), [](const PdfCell* a, const PdfCell* b) { return a->x0 < b->x0; });
  return rows;
}

std::optional<double> _inv_n(std::string_view value) {
  std::string s(value);
  for (const char* drop : {"\u00a0", " ", "₼", "AZN"}) s = replace_all(s, drop, "");
  // "1 234,50 AZN" arrives here as "1234,50" and leaves as "1234.50"; a lone comma is always the
  // mark, so "1,234" reads as 1.234.
  s = decimal_point(std::move(s), true);
  static const Regex NUM("^-?\\d+(\\.\\d+)?$");
  Regex::Match m;
  if (!NUM.search(s, m)) return std::nullopt;
  return read_decimal(std::string_view(s).substr(0, m.end(0)));
}

std::string decimal_point(std::string s, bool lone_comma) {
  size_t commas = std::count(s.begin(), s.end(), ','), points = std::count(s.begin(), s.end(), '.');
  if (commas == 1 && points == 0) {
    if (lone_comma) std::replace(s.begin(), s.end(), ',', '.');
  } else if (commas && points) {
    // "1,234.56" and "1.234,56" both become "1234.56". Several commas without a point match
    // neither branch and stay as they are.
    if (s.rfind('.') > s.rfind(',')) {
      s = replace_all(s, ",", "");
    } else {
      s = replace_all(s, ".", "");
      std::replace(s.begin(), s.end(), ',', '.');
    }
  }
  return s;
}

bool is_page_footer(std::string_view line) {
  static const Regex FOOTER(
      "^(?:(?:PAGE|SƏHIFƏ|СТР\\.?|СТРАНИЦА)\\s*\\d+(?:\\s*(?:OF|ИЗ|/)\\s*\\d+)?|\\d+\\s*/\\s*\\d+)$");
  Regex::Match m;
  // The pattern lists its words in capitals only, so the line has to pass through heading_caps
  // first.
  return FOOTER.search(strip(heading_caps(line)), m);
}

double read_decimal(std::string_view s) {
  std::string ascii;
  for (char32_t c : u8_decode(s)) {
    int d = digit_value(c);
    // from_chars knows only ASCII digits, so digits of other scripts are mapped by value. Other
    // characters are merely narrowed, which is why callers check the text beforehand.
    ascii.push_back(d >= 0 ? static_cast<char>('0' + d) : static_cast<char>(c));
  }
  // Stays 0 when nothing can be parsed.
  double v = 0;
  std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
  return v;
}

namespace {

struct Synonyms {
  const char* field;
  std::vector<std::string> words;
};

// The order counts: _inv_header gives a title to the first field not yet taken that matches. Words
// are lower case, like the titles compared with them.
const std::vector<Synonyms>& inv_hdr() {
  static const std::vector<Synonyms> T = {
      {"no", {"s.no", "sno", "№", "no", "n", "#", "sıra", "sira", "№ п/п", "п/п"}},
      {"barcode", {"malın kodu", "malin kodu", "kodu", "kod", "barkod", "barcode", "artikul", "код", "штрихкод",
                   "ştrix kod", "ştrixkod", "məhsulun kodu"}},
      {"name", {"malın adı", "malin adi", "adı", "ad", "məhsul", "məhsulun adı", "mal", "mallar", "malların adı",
                "təsvir", "наименование", "товар", "name", "description", "əmtəə"}},
      {"unit", {"vahid", "ölçü vahidi", "ölç. vah.", "ed.", "ед.", "ед. изм.", "unit"}},
      {"qty", {"miqdar", "miqdarı", "say", "sayı", "количество", "кол-во", "qty", "quantity", "ədəd"}},
      {"cost", {"qiyməti", "qiymət", "qiymet", "vahidin qiyməti", "цена", "price", "satış qiyməti"}},
      {"sum", {"cəmi", "məbləğ", "məbləği", "mebleg", "сумма", "amount", "total", "cəmi məbləğ"}},
  };
  return T;
}

}  // namespace

std::optional<std::vector<HeadingColumn>> _inv_header(const PdfRow& row) {
  struct Merged {
    std::string t;
    double x0, x1;
  };
  std::vector<Merged> merged;
  for (const PdfCell* c : row.r) {
    // Words of one title may come as separate cells; a gap of up to 0.6 of the size, 6 at size 10,
    // joins them.
    if (!merged.empty() && c->x0 - merged.back().x1 <= 0.6 * size_or_9(c->fs)) {
      merged.back().t += " " + c->t;
      merged.back().x1 = c->x1;
    } else {
      merged.push_back({c->t, c->x0, c->x1});
    }
  }
  std::vector<HeadingColumn> out;
  std::set<std::string> taken;
  for (const Merged& m : merged) {
    std::string h = squeeze(replace_all(lower(m.t), ":", ""));
    for (const Synonyms& f : inv_hdr()) {
      // Each field is given once, to its leftmost match; a later title may still match another
      // field.
      if (taken.count(f.field)) continue;
      if (std::none_of(f.words.begin(), f.words.end(), [&](const std::string& s) { return heading_matches(h, s); }))
        continue;
      out.push_back({f.field, m.x0, m.x1});
      taken.insert(f.field);
      break;
    }
  }
  // Name with quantity or sum isn't enough: a third known column is required, so an ordinary text
  // line is less likely to pass as a heading.
  if (taken.count("name") && (taken.count("qty") || taken.count("sum")) && taken.size() >= 3) return out;
  return std::nullopt;
}

}  // namespace zp::dvpdf
