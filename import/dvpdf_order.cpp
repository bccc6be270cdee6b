/*
 * Rebuilds the rows of an order from positioned text lines and returns them as one record with
 * sizes, currency, notes and the full text. read_order finds each table heading and hands the
 * lines below it to _parse_table, which joins wrapped lines to their rows and applies subtotals in
 * order of height. A table that reaches the foot of a page leaves its columns open, and _carry
 * tests whether the next page fits them. ReadState runs through all tables, carrying the last
 * model, the group number and the struck lines. Missing prices and amounts are filled in at the
 * end, when all rows are known.
 */
#include "import/dvpdf_order.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/numtext.h"
#include "core/text.h"
#include "import/dvpdf_cells.h"
#include "import/dvpdf_order_util.h"

namespace zp::dvpdf::order {
namespace {

// A null list gives an empty string, so the result of find_key can be passed straight in.
std::string join(const std::vector<std::string>* words) {
  std::string s;
  if (words)
    for (size_t k = 0; k < words->size(); ++k) s += (k ? " " : "") + (*words)[k];
  return s;
}

// Tells a line that starts a row from one that only continues it. A quantity is enough by itself;
// size numbers need a model, colour or description beside them.
bool is_anchor(const LineEntry& e) {
  bool qty = find_key(e.nums, "qty") != nullptr;
  bool carries = !e.inline_sizes.empty() || qty ||
                 std::any_of(e.nums.begin(), e.nums.end(), [](const auto& p) { return starts_with(p.first, "size:"); });
  bool named = qty;
  for (const char* k : {"model", "color", "desc"}) {
    const auto* list = find_key(e.text, k);
    named = named || (list && !list->empty());
  }
  return carries && named;
}

void apply_subtotal(const SubtotalEntry& s, Rec& rows_out, std::vector<size_t>& group_rows, ReadState& state) {
  static const Regex PIECES("(\\d[\\d,]*)\\s*(PCS|PC|ƏD)"), NAMED("SUBTOTAL\\s+([A-Z0-9][\\w\\-]*)");
  std::vector<double> vals;
  // Splits a yen sign from the number before it, so that "12¥30" is read as two values.
  std::string spaced = replace_all(s.sub, "¥", " ¥");
  // a line's text holds no white space but the blanks between its words
  for (const std::string& piece : split(spaced, ' ')) {
    std::string p = strip(piece);
    if (p.empty()) continue;
    if (auto v = _num(p)) vals.push_back(*v);
  }
  std::string up = upper(s.sub);
  // The last value is taken as the amount and the one before it as the unit price, so fewer than
  // two values say nothing about the price.
  if (vals.size() >= 2 && !group_rows.empty()) {
    double pr = vals[vals.size() - 2];
    Regex::Match mq, mm;
    // "120 PCS 4800" has 120 in the price's place, but that is the piece count, so no price is
    // set. An unreadable count becomes NAN, which compares false.
    bool count_only = PIECES.search(up, mq) && std::fabs(_num(mq.str(up, 1)).value_or(NAN) - pr) < 1e-9;
    if (!count_only) {
      bool named = NAMED.search(up, mm);
      std::string model = named ? mm.str(up, 1) : "";
      for (size_t r : group_rows) {
        Rec& row = rows_out[r];
        // A subtotal that names a model leaves the other models of the group alone.
        if (named && upper(row["model"].get<std::string>()) != model) continue;
        row["price"] = pr;
        row["amount"] = py_round(pr * row["qty"].get<double>(), 2);
      }
    }
  }
  // The group ends here even when no price was found, so a later subtotal cannot reach these rows.
  // The new number also goes into generated model names.
  group_rows.clear();
  ++state.group;
}

}  // namespace

size_t _parse_table(const std::vector<Line>& lines, size_t start, const std::vector<HeadingColumn>& cols,
                    Rec& rows_out, ReadState& state) {
  TableScan scan = _scan_table(lines, start, cols);
  auto& data = scan.data;
  // Both hold indexes into data, as does att, so data must not be reordered while they are in use.
  std::vector<size_t> anchors, subs;
  for (size_t k = 0; k < data.size(); ++k) {
    if (data[k].subtotal)
      subs.push_back(k);
    else if (is_anchor(data[k].line))
      anchors.push_back(k);
  }
  if (!anchors.empty())
    for (size_t k = 0; k < data.size(); ++k) {
      if (data[k].subtotal || std::find(anchors.begin(), anchors.end(), k) != anchors.end()) continue;
      const LineEntry& e = data[k].line;
      // The nearest anchor by height wins, and the earlier one on a tie.
      size_t best = anchors[0];
      for (size_t a : anchors)
        if (std::fabs(data[a].line.y - e.y) < std::fabs(data[best].line.y - e.y)) best = a;
      // A loose line further than 2.4 times its font size from the nearest anchor is left out: at
      // size 10 that is 24 points.
      if (std::fabs(data[best].line.y - e.y) <= 2.4 * e.fs) data[best].line.att.push_back(k);
    }
  std::vector<size_t> seq = anchors;
  seq.insert(seq.end(), subs.begin(), subs.end());
  auto y_of = [&](size_t k) { return data[k].subtotal ? data[k].sub.y : data[k].line.y; };
  // Puts each subtotal after the rows it closes. Anchors were inserted first, so at equal height
  // the stable sort keeps the row before the subtotal.
  std::stable_sort(seq.begin(), seq.end(), [&](size_t a, size_t b) { return y_of(a) < y_of(b); });

  static const Regex DROP("\\bSAMPLE\\b|\\bFEE\\b|NÜMUNƏ");
  std::vector<size_t> group_rows;
  for (size_t k : seq) {
    if (data[k].subtotal) {
      apply_subtotal(data[k].sub, rows_out, group_rows, state);
      continue;
    }
    const LineEntry& d = data[k].line;
    std::vector<const LineEntry*> parts = {&d};
    for (size_t a : d.att) parts.push_back(&data[a].line);
    // A wrapped line may lie above its anchor, so sorting by height joins the words in reading
    // order.
    std::stable_sort(parts.begin(), parts.end(), [](auto* a, auto* b) { return a->y < b->y; });
    Ordered<std::vector<std::string>> text;
    // Starts from the anchor's own inline sizes, which therefore win over the same size on an
    // attached line; for nums the topmost part wins.
    Ordered<double> nums, inl = d.inline_sizes;
    std::string whole;
    for (const LineEntry* p : parts) {
      for (auto& [kind, words] : p->text) {
        auto* list = find_key(text, kind);
        if (!list) list = &text.emplace_back(kind, std::vector<std::string>{}).second;
        list->insert(list->end(), words.begin(), words.end());
      }
      for (auto& [key, v] : p->nums)
        if (!find_key(nums, key)) nums.emplace_back(key, v);
      for (auto& [name, v] : p->inline_sizes)
        if (!find_key(inl, name)) inl.emplace_back(name, v);
      whole += (whole.empty() ? "" : " ") + p->line;
    }
    whole = upper(whole);
    const double* qty_num = find_key(nums, "qty");

    // A struck line is only reported: it makes no row, joins no group and does not become the last
    // model.
    if (d.struck) {
      const auto* model_words = find_key(text, "model");
      std::string m = clean(join(model_words ? model_words : find_key(text, "desc")));
      std::string note = (m.empty() ? "?" : m) + " " + clean(join(find_key(text, "color")));
      if (qty_num && *qty_num != 0) note += " — " + general(*qty_num) + " əd.";
      if (!state.struck) state.struck.emplace();
      state.struck->push_back(note);
      continue;
    }
    if (found(DROP, whole)) continue;

    std::string model = clean(join(find_key(text, "model"))), color = clean(join(find_key(text, "color"))),
                desc = clean(join(find_key(text, "desc")));
    // The description stands in for the model when model and colour are both absent, or for the
    // colour when only that is absent. It is unused when a colour was read.
    if (!desc.empty()) {
      if ((model.empty() || model == "-" || model == "—") && color.empty())
        model = desc;
      else if (color.empty())
        color = desc;
    }
    // A dash or slash stands for the model of the row above; with no earlier model the name stays
    // empty and one is generated below.
    if (model == "-" || model == "—" || model == "–" || model == "/") model = state.last_model;
    if (color == "-" || color == "—" || color == "–") color = "";

    Rec sizes = Rec::object();
    for (auto& [key, v] : nums)
      if (starts_with(key, "size:") && v != 0) sizes[key.substr(5)] = v;
    // The same size may come from a column and inline, and then the two add up: M 3 in a column
    // and M 2 inline give 5.
    for (auto& [name, v] : inl) sizes[name] = (sizes.contains(name) ? sizes[name].get<double>() : 0.0) + v;
    double q_sizes = 0;
    for (auto& [name, v] : sizes.items()) q_sizes += v.get<double>();
    // A stated quantity wins over the sum of the sizes; a missing or zero one falls back to the
    // sum.
    double qty = qty_num && *qty_num != 0 ? *qty_num : q_sizes;
    if (qty == 0) continue;

    // A row without a model is named after the document and its group, for example 12345-2.
    // last_model stays unchanged, so a later dash does not pick up a generated name.
    bool auto_model = model.empty();
    if (auto_model)
      model = (state.doc_no.empty() ? std::string("PDF") : state.doc_no) + "-" + std::to_string(state.group);
    else
      state.last_model = model;
    const double* price = find_key(nums, "price");
    const double* amount = find_key(nums, "amount");
    Rec row = Rec::object();
    row["model"] = model;
    row["color"] = color;
    row["sizes"] = sizes;
    row["qty"] = qty;
    row["sum_sizes"] = sizes.empty() ? qty : q_sizes;
    // Zero stands for a price or amount not read; a subtotal or the final pass of read_order may
    // still fill it.
    row["price"] = price && *price != 0 ? *price : 0.0;
    row["amount"] = amount && *amount != 0 ? *amount : 0.0;
    row["auto_model"] = auto_model;
    // A mismatch is noted on the row and the stated quantity is kept; the tolerance absorbs
    // rounding in the sum.
    if (qty_num && !sizes.empty() && std::fabs(q_sizes - qty) > 1e-9)
      row["note"] = "Ölçülərin cəmi " + general(q_sizes) + ", miqdar " + general(qty) + " — uyğun gəlmir";
    rows_out.push_back(std::move(row));
    group_rows.push_back(rows_out.size() - 1);
  }
  return scan.end;
}

// A trial scan that writes no rows, so that the caller can decide before anything is added.
Carry _carry(const std::vector<Line>& lines, const std::vector<HeadingColumn>& cols) {
  Carry c;
  TableScan scan = _scan_table(lines, 0, cols);
  c.end = scan.end;
  for (const TableEntry& d : scan.data) {
    if (d.subtotal) continue;
    const LineEntry& e = d.line;
    bool anchor = is_anchor(e);
    size_t numbers = std::count_if(lines[e.i].w.begin(), lines[e.i].w.end(), [](const Word& w) { return _num(w.t); });
    if (!anchor && numbers < 2) continue;  // a page heading, a wrapped colour: no row of its own
    if (!c.rows) c.first = e.i;
    ++c.rows;
    // One row that is no anchor or has stray words makes the whole page unfit, since the columns
    // have then probably shifted.
    c.fits = c.fits && anchor && e.stray == 0;
  }
  c.fits = c.fits && c.rows;
  return c;
}

std::string _doc_no(std::string_view text) {
  // "№" also counts after a space or at a line start, not only after a letter
  static const Regex DOC_NO("(?:\\b(?:NO|No|№)|(?<!\\S)№)\\s*[.:]?\\s*(\\d{4,})");
  Regex::Match m;
  return DOC_NO.search(text, m) ? m.str(text, 1) : "";
}

// The order of CUR() decides, not the place in the text, when several marks occur.
std::string _currency(std::string_view text) {
  for (auto& [mark, code] : CUR())
    if (contains(text, mark)) return code;
  return "";
}

Rec read_order(const std::string& path) {
  std::vector<std::vector<Line>> pages;
  for (const auto& chars : _chars(path)) pages.push_back(_lines(chars));

  std::string text;
  bool first = true;
  for (const auto& lines : pages)
    for (const Line& l : lines) {
      std::string s;
      for (size_t k = 0; k < l.w.size(); ++k) s += (k ? " " : "") + l.w[k].t;
      text += (first ? "" : "\n") + s;
      first = false;
    }

  ReadState state;
  state.doc_no = _doc_no(text);
  std::string currency = _currency(text);

  Rec rows = Rec::array();
  std::vector<std::string> notes;
  // the columns of a table that ran to the foot of its page, for a next page
  // that goes on without repeating the heading
  std::optional<std::vector<HeadingColumn>> open;
  for (size_t p = 0; p < pages.size(); ++p) {
    const auto& lines = pages[p];
    size_t i = 0;
    if (open) {
      Carry c = _carry(lines, *open);
      if (c.fits) {
        i = _parse_table(lines, c.first, *open, rows, state);
      } else if (c.rows) {
        // The rows are reported and passed over rather than read into the wrong columns.
        notes.push_back("Səhifə " + std::to_string(p + 1) + " oxunmadı: sətirləri əvvəlki başlığın sütunlarına düşmür");
        i = c.end;
      }
      // Lines left over mean the table ended on this page. A page without lines leaves the columns
      // open for the one after it.
      if (i < lines.size()) open.reset();
    }
    while (i < lines.size()) {
      auto hb = _header(lines, i);
      if (!hb) {
        ++i;
        continue;
      }
      size_t end = _parse_table(lines, hb->last + 1, hb->columns, rows, state);
      if (end >= lines.size())
        open = hb->columns;
      else
        open.reset();
      // Moves on by at least one line even if the table gave back an earlier end, so the loop
      // finishes.
      i = std::max(i + 1, end);
    }
  }

  for (Rec& row : rows) {
    double price = row["price"].get<double>(), amount = row["amount"].get<double>(), qty = row["qty"].get<double>();
    if (price == 0) {
      // Takes the first priced row of the same model, which may have got its price earlier in this
      // loop. Failing that, amount over quantity is used: 100 for 8 pieces gives 12.5.
      for (const Rec& other : rows)
        if (other["model"] == row["model"] && other["price"].get<double>() != 0) {
          price = other["price"].get<double>();
          break;
        }
      if (price == 0 && amount != 0 && qty != 0) price = py_round(amount / qty, 2);
      row["price"] = price;
    }
    if (amount == 0 && price != 0) row["amount"] = py_round(price * qty, 2);
  }

  std::vector<std::string> labels;
  for (const Rec& row : rows)
    for (auto& [name, v] : row["sizes"].items())
      if (std::find(labels.begin(), labels.end(), name) == labels.end()) labels.push_back(name);
  // Known size names come first in their listed order, then all-digit sizes by value, so 36 comes
  // before 104, then the rest.
  auto key = [](const std::string& s) -> std::tuple<int, double> {
    auto it = std::find(SIZE_TOKENS.begin(), SIZE_TOKENS.end(), s);
    if (it != SIZE_TOKENS.end()) return {0, static_cast<double>(it - SIZE_TOKENS.begin())};
    bool digits = !s.empty();
    for (char32_t c : u8_decode(s)) digits = digits && digit_value(c) >= 0;
    if (digits) return {1, read_decimal(s)};
    return {2, 0};
  };
  // Stable, because all remaining names share one key and keep the order in which they first
  // appeared.
  std::stable_sort(labels.begin(), labels.end(), [&](auto& a, auto& b) { return key(a) < key(b); });

  Rec out = Rec::object();
  out["rows"] = rows;
  out["currency"] = currency;
  out["sizes"] = labels;
  out["doc_no"] = state.doc_no;
  out["text"] = text;
  out["struck"] = state.struck ? Rec(*state.struck) : Rec::array();
  out["notes"] = notes;
  return out;
}

}  // namespace zp::dvpdf::order
