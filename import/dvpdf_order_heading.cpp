/*
 * Turns text lines into the typed columns that _scan_table places words and numbers by. _header
 * starts at a line naming a quantity, widens it to its neighbours, gathers words standing over one
 * another into groups and gives each joined label to _classify. A group left unnamed there can
 * still become a size column, by way of _is_size and size_norm.
 */
#include <algorithm>

#include "core/text.h"
#include "import/dvpdf_cells.h"
#include "import/dvpdf_order_util.h"

namespace zp::dvpdf::order {

const std::vector<std::string> SIZE_TOKENS = {"XXS", "XS",  "S",   "M",   "L",   "XL",  "XXL", "2XL",
                                              "XXXL", "3XL", "4XL", "5XL", "6XL", "7XL", "8XL"};

// A heading "XXL" and an inline "5/2XL" must end up under one name, so both pass through here.
// Input has to be in capitals: "xxl" comes back unchanged.
std::string size_norm(const std::string& s) {
  if (s == "XXL") return "2XL";
  if (s == "XXXL") return "3XL";
  return s;
}

namespace {

std::string trim_brackets(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == '(' || s[a] == ')')) ++a;
  while (b > a && (s[b - 1] == '(' || s[b - 1] == ')')) --b;
  return std::string(s.substr(a, b - a));
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char32_t c : u8_decode(s))
    if (digit_value(c) < 0) return false;
  return true;
}

bool has_ascii_alnum(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

std::string join_words(const std::vector<Word>& w) {
  std::string s;
  for (size_t k = 0; k < w.size(); ++k) s += (k ? " " : "") + w[k].t;
  return s;
}

}  // namespace

bool _is_size(std::string_view t) {
  static const Regex SIZE_RX("^\\(?(\\d{2}|XXS|XS|S|M|L|XL|XXL|XXXL|[2-8]XL)\\)?(/[0-9A-Z]+)?$");
  if (!found(SIZE_RX, replace_all(upper(t), " ", ""))) return false;
  std::string bare = trim_brackets(t);
  // Bare digits are a size just from 20 to 70: "38" and "(38)" pass, "12" and "75" do not. "38/M"
  // skips this check because of its slash.
  if (!bare.empty() && all_digits(bare)) {
    double v = read_decimal(bare);
    return v >= 20 && v <= 70;
  }
  return true;
}

std::string _classify(std::string_view label) {
  static const Regex QTY("\\bQTY\\b|QUANTITY|数量|\\bSAY\\b"), UNITS("\\bUNITS?\\b"), COLOR("COLOU?R|颜色|RƏNG"),
      MODEL("ITEM|ARTICLE|STYLE|MODEL|CODE|ARTIKUL|\\bART\\b");
  // The order of the tests settles labels that match several: "UNIT PRICE" is price before UNITS
  // sees it, "ITEM NAME" desc before ITEM makes it model, "COLOR CODE" color before CODE does.
  std::string u = heading_caps(label);
  if (contains(u, "PRICE") || contains(u, "QIYMƏT") || contains(label, "单价")) return "price";
  if (contains(u, "AMOUNT") || contains(label, "金额") || contains(u, "SUBTOTAL") || contains(u, "MƏBLƏĞ"))
    return "amount";
  if (found(QTY, u)) return "qty";
  if (found(UNITS, u)) return "units";
  if (contains(u, "DESCRIPTION") || contains(u, "ITEM NAME") || contains(label, "描述") || contains(label, "品名"))
    return "desc";
  if (found(COLOR, u)) return "color";
  if (found(MODEL, u) || contains(label, "货号") || contains(label, "编号")) return "model";
  std::string s = strip(u);
  for (const char* k : {"#", "NO.", "NO", "№", "N"})
    if (s == k) return "index";
  for (const char* k : {"IMG", "IMAGE", "PHOTO", "PIC"})
    if (s == k) return "img";
  return "";
}

std::optional<HeadingBlock> _header(const std::vector<Line>& lines, size_t i) {
  static const Regex TRIGGER("\\bQTY\\b|QUANTITY|数量"), TOTALS("(QTY|QUANTITY)[^:]{0,12}:");
  std::string head = heading_caps(join_words(lines[i].w));
  // "TOTAL QTY: 500" names a quantity too, but its colon marks a totals line.
  if (!found(TRIGGER, head) || found(TOTALS, head)) return std::nullopt;

  double fs = lines[i].fs;
  // Up to three lines join on either side while neighbouring tops stay within 1.75 times the
  // trigger line's size, 17.5 at size 10.
  size_t first = i, last = i;
  while (first > 0 && lines[first].y - lines[first - 1].y <= 1.75 * fs && i - first < 3) --first;
  while (last + 1 < lines.size() && lines[last + 1].y - lines[last].y <= 1.75 * fs && last - i < 3) {
    int numbers = 0;
    for (const Word& w : lines[last + 1].w)
      if (_num(w.t) && !_is_size(w.t)) ++numbers;
    // Two numbers that cannot be sizes mean the goods have begun; "38 40 42" counts none and stays
    // in the heading.
    if (numbers >= 2) break;
    ++last;
  }

  struct HWord {
    std::string t;
    double x0, x1;
    size_t line;
  };
  std::vector<HWord> words;
  for (size_t l = first; l <= last; ++l)
    for (const Word& w : lines[l].w) words.push_back({w.t, w.x0, w.x1, l});
  // Left-to-right order carries over to groups and columns; _scan_table relies on it when it takes
  // the first span as the leftmost.
  std::stable_sort(words.begin(), words.end(), [](const HWord& a, const HWord& b) { return a.x0 < b.x0; });

  struct Group {
    double x0, x1;
    std::vector<std::pair<std::string, size_t>> t;
    bool size;
  };
  std::vector<Group> groups;
  for (const HWord& w : words) {
    bool sz = _is_size(w.t);
    Group* take = nullptr;
    for (Group& g : groups) {
      if (!(w.x0 <= g.x1 + 3 && w.x1 >= g.x0 - 3)) continue;
      bool same_line = std::any_of(g.t.begin(), g.t.end(), [&](const auto& p) { return p.second == w.line; });
      // "QTY" printed close beside "XL" on one line must stay a column of its own.
      if (sz != g.size && same_line) continue;
      take = &g;
    }
    if (!take) {
      groups.push_back({w.x0, w.x1, {{w.t, w.line}}, sz});
      continue;
    }
    take->x0 = std::min(take->x0, w.x0);
    take->x1 = std::max(take->x1, w.x1);
    take->t.emplace_back(w.t, w.line);
    take->size = take->size || sz;
  }

  std::vector<HeadingColumn> cols;
  bool has_qty = false, has_text = false;
  for (Group& g : groups) {
    auto t = g.t;
    // Back to reading order: "UNIT" above "PRICE" gives "UNIT PRICE" even where "PRICE" starts
    // further left.
    std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::string> ts;
    std::string label;
    for (auto& [text, line] : t) {
      ts.push_back(text);
      label += (label.empty() ? "" : " ") + text;
    }
    std::string kind = _classify(label);
    if (kind.empty() &&
        std::all_of(ts.begin(), ts.end(), [](const std::string& s) { return _is_size(s) || !has_ascii_alnum(s); })) {
      // A letter size beats a number wherever it stands, so "44" over "XXL" is labelled "2XL".
      // Next comes the first plain number, then the part before a slash: "M" from "M/38".
      std::optional<std::string> name;
      for (const std::string& s : ts) {
        std::string u = upper(trim_brackets(s));
        if (std::find(SIZE_TOKENS.begin(), SIZE_TOKENS.end(), u) != SIZE_TOKENS.end()) {
          name = u;
          break;
        }
      }
      for (size_t k = 0; k < ts.size() && !name; ++k)
        if (all_digits(trim_brackets(ts[k]))) name = trim_brackets(ts[k]);
      if (!name) name = trim_brackets(std::string_view(ts[0]).substr(0, ts[0].find('/')));
      kind = "size";
      label = size_norm(*name);
    }
    if (kind.empty()) continue;
    has_qty = has_qty || kind == "qty";
    has_text = has_text || kind == "model" || kind == "desc" || kind == "color";
    cols.push_back({kind, label, g.x0, g.x1, (g.x0 + g.x1) / 2});
  }
  if (!has_qty || !has_text) return std::nullopt;
  return HeadingBlock{std::move(cols), first, last};
}

}  // namespace zp::dvpdf::order
