// The goods table of a PDF invoice rebuilt as sheet rows from the positions
// of its cells.
#include <cmath>
#include <map>

#include "core/numtext.h"
#include "core/text.h"
#include "import/dvpdf_cells.h"
#include "import/zp_import_regex.h"

namespace zp::dvpdf {
namespace {

bool is_numeric(const std::string& field) { return field == "qty" || field == "cost" || field == "sum"; }

bool contains_any(const std::string& s, std::initializer_list<const char*> parts) {
  for (const char* p : parts)
    if (s.find(p) != std::string::npos) return true;
  return false;
}

// An empty optional means no number was read, which is not the same as an amount of 0.
struct GoodsLine {
  std::string barcode, name, unit;
  std::optional<double> qty, cost, sum;
};

// The last number among the row's cells, each read whole.
std::optional<double> last_number(const PdfRow& row) {
  // Each readable cell overwrites the one before, so a row such as "total, 3, 120" gives 120; a
  // row without numbers gives nothing.
  std::optional<double> out;
  for (const PdfCell* c : row.r)
    if (auto v = _inv_n(c->t)) out = v;
  return out;
}

// Field -> text of one goods row: amounts go to the numeric column whose right
// edge is nearest (they are right-aligned), anything else (and a second amount
// for a column already filled) to the column it starts under; text under a
// numeric heading belongs to the name.
std::map<std::string, std::string> assign(const PdfRow& row, const std::vector<HeadingColumn>& cols) {
  std::map<std::string, std::string> out;
  // Left edge of the leftmost numeric heading; it stays empty when the table has no numeric
  // column, and then every cell is placed by its left edge.
  std::optional<double> numeric_left;
  for (const HeadingColumn& h : cols)
    if (is_numeric(h.field) && (!numeric_left || h.x0 < *numeric_left)) numeric_left = h.x0;
  for (const PdfCell* c : row.r) {
    const std::optional<double> v = _inv_n(c->t);
    // A long right-aligned amount may begin left of its heading, hence the slack of 30. A number
    // further left, for example inside a name, is not treated as an amount.
    if (numeric_left && v && c->x0 >= *numeric_left - 30) {
      const HeadingColumn* near = nullptr;
      for (const HeadingColumn& h : cols)
        if (is_numeric(h.field) && (!near || std::abs(h.x1 - c->x1) < std::abs(near->x1 - c->x1))) near = &h;
      // The first amount keeps the column; a second one falls through to the left-edge rule below.
      if (!out.count(near->field)) {
        out[near->field] = c->t;
        continue;
      }
    }
    const HeadingColumn* target = nullptr;
    // Picks the rightmost heading that starts at most 6 to the right of the cell. With headings at
    // 40 and 200, a cell at 195 goes to the second and one at 190 to the first.
    for (const HeadingColumn& h : cols)
      if (h.x0 <= c->x0 + 6 && (!target || h.x0 > target->x0)) target = &h;
    // A cell left of all headings goes to the first column, so cols must not be empty.
    if (!target) target = &cols.front();
    const std::string field = is_numeric(target->field) && !v ? "name" : target->field;
    // Cells of one field are joined by a blank; strip removes the leading one when the field was
    // still empty.
    out[field] = strip(out[field] + " " + c->t);
  }
  return out;
}

bool starts_with_digit(std::string_view s) {
  const std::u32string first = u8_decode(u8_prefix(s, 1));
  return !first.empty() && digit_value(first[0]) >= 0;
}

Cell text_cell(const std::string& s) { return Cell(s); }
Cell number_cell(const std::optional<double>& v) { return v ? Cell(*v) : Cell(); }

}  // namespace

InvoiceGrid invoice_grid(const std::vector<std::vector<PdfCell>>& pages) {
  static const Regex DOC_NO(
      "(?:sənəd|sened|qa[iİı]mə|qa[iİı]me|faktura|[iİı]nvo[iİı]ce|№|no)\\s*(?:no|№)?\\s*[:.]?\\s*"
      "([A-Za-zİı0-9\\-/]{4,30})",
      Regex::CASELESS);
  static const Regex DATE("\\b(\\d{1,2}[./]\\d{1,2}[./]\\d{4})\\b"), DIGIT("\\d");
  InvoiceGrid g;
  // Kept from page to page, so a table that goes on without repeating its heading is still read.
  std::optional<std::vector<HeadingColumn>> cols;
  std::vector<GoodsLine> lines;

  for (const std::vector<PdfCell>& page : pages) {
    // a goods name goes on below its line, never across a page, a totals or
    // a discount line
    bool wraps = false;
    for (const PdfRow& row : _rows_by_y(page)) {
      std::string text;
      for (const PdfCell* c : row.r) text += (text.empty() ? "" : " ") + c->t;
      if (is_page_footer(text)) continue;
      const std::string low = lower(text), up = heading_caps(text);

      // A repeated heading replaces the columns, so each page may have its own positions.
      if (auto head = _inv_header(row)) {
        cols = std::move(head);
        continue;
      }
      // Above the first heading only the document number and the date are looked for, and the
      // first hit of each is kept.
      if (!cols) {
        Regex::Match m;
        if (g.doc_no.empty() && DOC_NO.search(text, m)) {
          const std::string no = m.str(text, 1);
          Regex::Match d;
          // The pattern also fits plain words, so a match without a digit is passed over and a
          // later row may still supply the number.
          if (DIGIT.search(no, d)) g.doc_no = no;
        }
        // A row that speaks of printing carries the print date, not the invoice date.
        if (g.date.empty() && DATE.search(text, m) && !contains_any(low, {"çap", "cap tarix"}))
          g.date = replace_all(m.str(text, 1), "/", ".");
        continue;
      }
      if (contains_any(up, {"GENEL TOPLAM", "ÜMUMI CƏMI", "YEKUN", "CƏMI MƏBLƏĞ", "ИТОГО", "ÖDƏNILƏCƏK"})) {
        // A later totals row overwrites an earlier one, while one without a number leaves the
        // total as it was.
        if (auto v = last_number(row)) g.total = v;
        wraps = false;
        continue;
      }
      // A row that opens with a digit is treated as goods even if its name contains one of these
      // words.
      if (contains_any(up, {"ENDIRIM", "СКИДКА", "DISCOUNT"}) && !starts_with_digit(text)) {
        if (auto v = last_number(row)) g.discount = v;
        wraps = false;
        continue;
      }

      std::map<std::string, std::string> cells = assign(row, *cols);
      auto field = [&](const char* k) {
        auto it = cells.find(k);
        return it == cells.end() ? std::string() : it->second;
      };
      const std::optional<double> qty = _inv_n(field("qty")), cost = _inv_n(field("cost")), sum = _inv_n(field("sum"));
      const std::string name = strip(field("name"));
      // Two of the three amounts make a goods line, so one unreadable amount does not lose it. A
      // name ending in a colon is a label.
      if (!name.empty() && !ends_with(name, ":") && int(qty.has_value()) + cost.has_value() + sum.has_value() >= 2) {
        lines.push_back({field("barcode"), name, field("unit"), qty, cost, sum});
        wraps = true;
      } else if (wraps && !name.empty() && !qty && !cost && !sum && field("barcode").empty() &&
                 !contains_any(up, {"SAYI", "CƏMI", "TOPLAM", "TƏHVIL", "IMZA", "KDV", "ƏDV"})) {
        // Only a row with a name and no amount or barcode lands here, so lines cannot be empty:
        // wraps is set just after a push.
        lines.back().name += " " + name;
      }
    }
  }

  if (!g.doc_no.empty()) g.rows.push_back({text_cell("Qaimə: № " + g.doc_no)});
  if (!g.date.empty()) g.rows.push_back({text_cell("Tarix:"), text_cell(g.date)});
  // The order here is the column order of the sheet.
  static const std::pair<const char*, const char*> TITLES[] = {{"barcode", "Malın kodu"}, {"name", "Malın adı"},
                                                               {"unit", "Vahid"},         {"qty", "Miqdar"},
                                                               {"cost", "Qiyməti"},       {"sum", "Cəmi"}};
  auto value = [](const GoodsLine& l, const std::string& f) -> Cell {
    if (f == "barcode") return text_cell(l.barcode);
    if (f == "name") return text_cell(l.name);
    if (f == "unit") return text_cell(l.unit);
    return number_cell(f == "qty" ? l.qty : f == "cost" ? l.cost : l.sum);
  };
  std::vector<std::string> chosen;
  Row heading;
  for (const auto& [f, title] : TITLES) {
    // One non-empty value in any line is enough to keep the column; a column empty throughout is
    // left out.
    for (const GoodsLine& l : lines) {
      const Cell v = value(l, f);
      if (!v.is_none() && !(v.is_text() && v.text().empty())) {
        chosen.push_back(f);
        heading.push_back(text_cell(title));
        break;
      }
    }
  }
  g.rows.push_back(std::move(heading));
  for (GoodsLine& l : lines) {
    // Works a missing quantity out of the other two: sum 25 at cost 10 gives 2.5. A cost of 0 is
    // skipped to avoid dividing by it.
    if (!l.qty && l.sum && l.cost && *l.cost != 0) l.qty = py_round(*l.sum / *l.cost, 3);
    Row r;
    // Follows chosen, so the cells line up with the heading row even where a value is missing.
    for (const std::string& f : chosen) r.push_back(value(l, f));
    g.rows.push_back(std::move(r));
  }
  g.items = lines.size();
  return g;
}

InvoiceGrid read_invoice_table(const std::string& path) { return invoice_grid(_runs(path)); }

}  // namespace zp::dvpdf
