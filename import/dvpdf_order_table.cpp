#include <algorithm>
#include <cmath>

#include "core/numtext.h"
#include "core/text.h"
#include "import/dvpdf_cells.h"
#include "import/dvpdf_order_util.h"

namespace zp::dvpdf::order {
namespace {

const char* const STOP_WORDS[] = {"SUMMARY", "TOTAL QUANTITY", "TOTAL PIECES", "TOTAL AMOUNT", "TOTALS",
                                  "PAYMENT", "GRAND TOTAL",    "TOTAL QTY:",   "NOTE /",       "NOTE:",
                                  "BALANCE", "DEPOSIT",        "合计",          "CƏMİ:",        "YEKUN"};

bool is_one_of(const std::string& kind, std::initializer_list<const char*> kinds) {
  return std::any_of(kinds.begin(), kinds.end(), [&](const char* k) { return kind == k; });
}

std::string line_text(const Line& l) {
  std::string s;
  for (size_t k = 0; k < l.w.size(); ++k) s += (k ? " " : "") + l.w[k].t;
  return s;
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

  static const Regex PAGE("PAGE \\d+ OF \\d+"),
      INLINE("(\\d+(?:\\.\\d+)?)\\s*/\\s*([0-9A-Za-z]{1,4})\\b");
  TableScan out{{}, lines.size()};
  for (size_t i = start; i < lines.size(); ++i) {
    const Line& L = lines[i];
    std::string line = line_text(L), up = upper(line);
    if (contains(up, "SUBTOTAL")) {
      out.data.push_back({true, {}, {i, line, L.y}});
      continue;
    }
    bool stop = found(PAGE, up);
    for (const char* w : STOP_WORDS) stop = stop || contains(up, w);
    if (stop || _header(lines, i)) {
      out.end = i;
      break;
    }
    LineEntry e{i, L.y, L.fs, {}, {}, {}, line, L.struck, {}};
    for (const Word& w : L.w) {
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
        continue;
      }
      if (!v || numc.empty()) continue;
      const HeadingColumn* col = nullptr;
      double col_d = 0;
      for (const HeadingColumn* c : numc) {
        double d = std::fabs(c->cx - cx);
        if (!col || d < col_d) col = c, col_d = d;
      }
      double tol = col->kind == "size" ? 0.7 * step : std::max(40.0, col->x1 - col->x0);
      if (col_d > tol) continue;
      std::string key = col->kind == "size" ? "size:" + col->label : col->kind;
      if (!find_key(e.nums, key)) e.nums.emplace_back(key, *v);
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
    out.data.push_back({false, std::move(e), {}});
  }
  return out;
}

}  // namespace zp::dvpdf::order
