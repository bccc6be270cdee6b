#include <algorithm>
#include <cmath>

#include "core/numtext.h"
#include "core/text.h"
#include "import/dvpdf_cells.h"
#include "import/dvpdf_order_util.h"

namespace zp::dvpdf::order {
namespace {

// Kept in the form heading_caps gives, so "Cəmi:" and "CƏMİ:" both match.
const char* const STOP_WORDS[] = {"SUMMARY", "TOTAL QUANTITY", "TOTAL PIECES", "TOTAL AMOUNT", "TOTALS",
                                  "PAYMENT", "GRAND TOTAL",    "TOTAL QTY:",   "NOTE /",       "NOTE:",
                                  "BALANCE", "DEPOSIT",        "合计",          "CƏMI",         "YEKUN"};

bool is_one_of(const std::string& kind, std::initializer_list<const char*> kinds) {
  return std::any_of(kinds.begin(), kinds.end(), [&](const char* k) { return kind == k; });
}

std::string line_text(const Line& l) {
  std::string s;
  for (size_t k = 0; k < l.w.size(); ++k) s += (k ? " " : "") + l.w[k].t;
  return s;
}

bool has_stop_word(std::string_view up, bool at_start) {
  return std::any_of(std::begin(STOP_WORDS), std::end(STOP_WORDS),
                     [&](const char* w) { return at_start ? starts_with(up, w) : contains(up, w); });
}

// Where the numbers of one column may stand: from its heading's left edge to
// the next heading's left edge. The last column reaches as far as the widest
// column does, or as a centred number could stand off its heading.
struct Span {
  const HeadingColumn* col;
  double from, to;
};

// The line's words, each cut where a heading's left edge falls into a gap
// inside it: "4" ending a quantity cell and "12,50" opening the price cell.
std::vector<Word> cut_at_headings(const std::vector<Word>& words, const std::vector<HeadingColumn>& cols) {
  std::vector<Word> out;
  for (const Word& w : words) {
    size_t from = 0;
    double x0 = w.x0;
    for (const Word::Gap& g : w.gaps)
      if (std::any_of(cols.begin(), cols.end(), [&](const HeadingColumn& c) {
            return g.x1 - 0.5 <= c.x0 && c.x0 <= g.x0 + 0.5;
          })) {
        out.push_back({w.t.substr(from, g.at - from), x0, g.x1});
        from = g.at;
        x0 = g.x0;
      }
    out.push_back(from ? Word{w.t.substr(from), x0, w.x1} : w);
  }
  return out;
}

}  // namespace

TableScan _scan_table(const std::vector<Line>& lines, size_t start, const std::vector<HeadingColumn>& cols) {
  std::vector<const HeadingColumn*> numc, textc, sizec;
  double left_num = INFINITY;
  for (const HeadingColumn& c : cols) {
    if (is_one_of(c.kind, {"size", "qty", "price", "amount"})) numc.push_back(&c);
    if (is_one_of(c.kind, {"model", "color", "desc", "index", "img"})) textc.push_back(&c);
    if (c.kind == "size") sizec.push_back(&c);
    if (is_one_of(c.kind, {"size", "qty", "units", "price", "amount"})) left_num = std::min(left_num, c.x0);
  }
  std::stable_sort(sizec.begin(), sizec.end(), [](auto* a, auto* b) { return a->cx < b->cx; });
  double step = sizec.size() >= 2 ? (sizec.back()->cx - sizec.front()->cx) / static_cast<double>(sizec.size() - 1) : 30;
  double text_edge = left_num - 4;
  for (const HeadingColumn* c : textc)
    if (c->x1 < left_num + 2) text_edge = std::max(text_edge, c->x1 + 2);
  auto tolerance = [&](const HeadingColumn* c) { return c->kind == "size" ? 0.7 * step : std::max(40.0, c->x1 - c->x0); };
  std::vector<Span> spans;
  double pitch = 0;  // the widest step between headings: how wide the last column may be
  for (const HeadingColumn& c : cols) {
    double to = INFINITY;
    for (const HeadingColumn& o : cols)
      if (o.x0 > c.x0) to = std::min(to, o.x0);
    if (!std::isinf(to)) pitch = std::max(pitch, to - c.x0);
    if (std::find(numc.begin(), numc.end(), &c) != numc.end()) spans.push_back({&c, c.x0, to});
  }
  for (Span& s : spans)
    if (std::isinf(s.to)) s.to = std::max({s.col->x1, s.col->cx + tolerance(s.col), s.from + pitch});
  // A number goes to the numeric column whose heading it ends flush with
  // (both right-aligned), else to the one whose span holds its centre: with
  // left-aligned headings over right-aligned numbers the nearest centre is
  // the next column's. Left of every span the nearest centre decides.
  auto place = [&](const Word& w, double cx) -> const HeadingColumn* {
    const HeadingColumn* col = nullptr;
    for (const HeadingColumn* c : numc)
      if (std::fabs(c->x1 - w.x1) <= 1.0 && (!col || std::fabs(c->x1 - w.x1) < std::fabs(col->x1 - w.x1))) col = c;
    if (col) return col;
    if (!spans.empty() && cx >= spans.front().from) {
      for (const Span& s : spans)
        if (s.from <= cx && cx < s.to) return s.col;
      return nullptr;  // under a heading that takes no numbers, or past the last
    }
    double col_d = 0;
    for (const HeadingColumn* c : numc) {
      double d = std::fabs(c->cx - cx);
      if (!col || d < col_d) col = c, col_d = d;
    }
    return col && col_d <= tolerance(col) ? col : nullptr;
  };

  static const Regex PAGE("PAGE \\d+ OF \\d+"), INLINE("(\\d+(?:\\.\\d+)?)\\s*/\\s*([0-9A-Za-z]{1,4})\\b");
  TableScan out{{}, lines.size()};
  for (size_t i = start; i < lines.size(); ++i) {
    const Line& L = lines[i];
    std::string line = line_text(L), up = heading_caps(line);
    if (is_page_footer(line)) continue;  // a page's footer or header, never a row
    if (contains(up, "SUBTOTAL")) {
      out.data.push_back({true, {}, {i, line, L.y}});
      continue;
    }
    LineEntry e{i, L.y, L.fs, {}, {}, {}, line, L.struck, {}, 0};
    std::string outside;  // words in no model, colour or description column
    for (const Word& w : cut_at_headings(L.w, cols)) {
      double cx = (w.x0 + w.x1) / 2;
      std::optional<double> v = _num(w.t);
      if (cx < text_edge && !textc.empty()) {
        const HeadingColumn* best = nullptr;
        double best_d = 0;
        for (const HeadingColumn* c : textc) {
          double d = (c->x0 - 6 <= cx && cx <= c->x1 + 6) ? 0 : std::min(std::fabs(cx - c->x0), std::fabs(cx - c->x1));
          if (!best || d < best_d) best = c, best_d = d;
        }
        auto* list = find_key(e.text, best->kind);
        if (!list) list = &e.text.emplace_back(best->kind, std::vector<std::string>{}).second;
        list->push_back(w.t);
        if (!is_one_of(best->kind, {"model", "color", "desc"})) outside += " " + w.t;
        continue;
      }
      outside += " " + w.t;
      if (!v || numc.empty()) continue;
      const HeadingColumn* col = place(w, cx);
      std::string key = !col ? "" : col->kind == "size" ? "size:" + col->label : col->kind;
      if (col && !find_key(e.nums, key))
        e.nums.emplace_back(key, *v);
      else
        ++e.stray;
    }
    if (contains(up, "SIZES"))
      for (const Regex::Match& m : INLINE.find_all(line)) {
        double q = read_decimal(m.str(line, 1));
        std::string name = size_norm(upper(m.str(line, 2)));
        if (double* have = find_key(e.inline_sizes, name))
          *have += q;
        else
          e.inline_sizes.emplace_back(name, q);
      }
    // A stop word ends the table where it opens the line, stands outside the
    // goods' own texts, or the line has no quantities: "Balance board" as a
    // colour does not.
    bool counts = !e.inline_sizes.empty() || std::any_of(e.nums.begin(), e.nums.end(), [](const auto& p) {
      return p.first == "qty" || starts_with(p.first, "size:");
    });
    bool stop = found(PAGE, up) || has_stop_word(up, true) || has_stop_word(heading_caps(outside), false) ||
                (!counts && has_stop_word(up, false));
    if (stop || _header(lines, i)) {
      out.end = i;
      break;
    }
    out.data.push_back({false, std::move(e), {}});
  }
  return out;
}

}  // namespace zp::dvpdf::order
