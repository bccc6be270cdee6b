/*
 * Turns a supplier invoice into goods items and document details. read_invoice loads the rows from
 * a PDF grid or a table file, has guess_invoice_columns find the heading, and passes the same rows
 * to invoice_rows and invoice_meta. invoice_rows needs the heading position and column map, while
 * invoice_meta searches for the heading itself, because the firm's name is looked for above it.
 * The word tables are folded once at program start and compared with cells in the same folded
 * form, so new words may be written here in plain spelling.
 */
#include "import/zp_import_invoice.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "core/numtext.h"
#include "core/text.h"
#include "import/dvpdf_cells.h"
#include "import/zp_import_errors.h"
#include "import/zp_import_regex.h"
#include "import/zp_import_tables.h"
#include "import/zp_import_values.h"

namespace zp::zp_import {

// A column goes to one field only, so moving an entry changes which field wins a heading that fits
// two of them. The table must stay above FIELDS, which is built from it at program start in order
// of definition.
const std::vector<std::pair<std::string, std::vector<std::string>>> INVOICE_FIELDS = {
    {"name",
     {"malın adı", "malin adi", "mal adı", "mal adi", "məhsulun adı", "mal", "məhsul", "mehsul", "ad", "adı", "adi",
      "əmtəə", "mallar", "malların adı", "məhsullar", "mehsullar", "malın adı və təsviri", "malın (işin, xidmətin) adı",
      "наименование", "товар", "номенклатура", "название", "name", "product"}},
    {"barcode",
     {"barkod", "barkodu", "barcode", "штрихкод", "штрих-код", "ean", "kod", "kodu", "malın kodu", "код", "artikul",
      "артикул"}},
    {"qty",
     {"say", "sayı", "miqdar", "miqdarı", "miqdari", "количество", "кол-во", "кол.", "qty", "quantity", "ədəd"}},
    {"cost",
     {"qiymət", "qiyməti", "qiymet", "vahidin qiyməti", "alış qiyməti", "цена", "price", "qiymət (azn)"}},
    {"series", {"seriya", "seriyası", "seriya №", "seriya nömrəsi", "серия", "партия", "lot", "batch", "series"}},
    {"expiry",
     {"son istifadə tarixi", "son istifade tarixi", "son tarix", "yararlılıq müddəti", "istifadə müddəti",
      "срок годности", "годен до", "срок", "expiry", "exp", "exp date", "expiration"}},
    {"sum",
     {"məbləğ", "mebleg", "məbləği", "cəmi", "сумма", "amount", "total", "cəmi məbləğ", "ədv-siz məbləğ",
      "ara məbləği", "ara məbləğ", "ədv li cəmi", "ədvli cəmi"}},
    {"sale",
     {"satış qiyməti", "satis qiymeti", "pərakəndə qiymət", "perakende qiymet", "pərakəndə satış qiyməti",
      "розничная цена", "роз- ничная цена", "роз-ничная цена", "розн. цена", "розн цена", "retail price"}},
    {"char", {"характеристика", "xarakteristika", "seriya / son tarix", "son tarix, seriya"}},
    {"disc", {"скидка %", "скидка", "скид", "скид ка %", "endirim %", "endirim"}},
};

namespace {

// The tables in the form _inv_norm gives the cells they meet.
const WordTable FIELDS = fold_words(INVOICE_FIELDS);
const std::vector<std::string> TOTALS = fold_words({"cəmi", "cemi", "итого", "всего", "yekun", "total"});
// The details' labels, tried in this order.
const WordTable LABELS = fold_words(WordTable{
    {"supplier", {"tədarükçü", "tedarukcu", "satıcı", "satici", "göndərən", "поставщик", "продавец"}},
    {"prev_debt",
     {"əvvəlki borc", "evvelki borc", "köhnə borc", "kohne borc", "qalıq borc", "предыдущий долг", "долг на начало",
      "сальдо на начало"}},
    {"to_pay", {"ödəniləcək", "odenilecek", "ümumi borc", "к оплате", "итого к оплате"}},
    {"date", {"tarix", "дата"}},
});

// A label form (_inv_norm) that is one of the texts, or begins with one and
// a blank: "Ödəniləcək məbləğ" is a to-pay label, "Ödəniləcəkdir" none.
bool is_label(const std::string& form, const std::vector<std::string>& texts) {
  for (const std::string& t : texts)
    if (form == t || starts_with(form, t + " ")) return true;
  return false;
}

// Digits of any script count. An empty text is not a number, so a name made only of dots does not
// pass for a line number in invoice_rows.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char32_t c : u8_decode(s))
    if (u_charDigitValue(static_cast<UChar32>(c)) < 0) return false;
  return true;
}

// The first cell right of `pos` whose text is not blank.
std::optional<Cell> after(const Row& row, size_t pos) {
  for (size_t i = pos + 1; i < row.size(); ++i)
    if (!blank_cell(row[i]) && !strip(text_form(row[i])).empty()) return row[i];
  return std::nullopt;
}

}  // namespace

Header guess_invoice_columns(const Rows& rows) {
  Header best;
  for (size_t r = 0; r < rows.size() && r < 40; ++r) {
    std::vector<std::string> heads;
    for (const Cell& c : rows[r]) heads.push_back(_inv_norm(c));
    ColumnMap cols;
    std::set<size_t> used;
    // The outer loop runs over fields, so an earlier field picks first, and each takes the
    // leftmost free heading that fits one of its words. A field with no fitting heading is left
    // out of the map, which invoice_rows later reads as "the invoice does not give it".
    for (const auto& [field, words] : FIELDS) {
      for (size_t i = 0; i < heads.size(); ++i) {
        if (heads[i].empty() || used.count(i)) continue;
        bool hit = false;
        for (const std::string& w : words) hit = hit || heading_matches(heads[i], w);
        if (hit) {
          cols[field] = i;
          used.insert(i);
          break;
        }
      }
    }
    const bool qualifies = cols.count("name") && (cols.count("qty") || cols.count("cost") || cols.count("sum"));
    // The comparison is strict, so a later row must name more fields to win: of rows naming 3, 5
    // and 5 fields the second is kept. Position and columns are replaced together, since the
    // columns are valid for that row's layout only.
    if (qualifies && (!best.row || cols.size() > best.cols.size())) best = {r, cols};
  }
  return best;
}

std::vector<InvoiceItem> invoice_rows(const Rows& rows, std::optional<size_t> header, const ColumnMap& cols,
                                      bool grid) {
  std::vector<InvoiceItem> out;
  if (!header || !cols.count("name")) return out;
  for (size_t r = *header + 1; r < rows.size(); ++r) {
    const Row& row = rows[r];
    // A field without a column and a row too short to reach its column both give an empty cell, so
    // the code below needs no separate checks.
    auto get = [&](const char* field) {
      auto it = cols.find(field);
      return it != cols.end() && it->second < row.size() ? row[it->second] : Cell();
    };
    const std::string name = strip(value_text(get("name")));
    if (name.empty()) continue;
    const std::string folded = fold_heading(name);
    if (is_totals_name(folded, TOTALS)) {
      if (grid) continue;
      break;  // what stands below a sheet's totals (debts, sums to pay) is no goods
    }
    // Drops rows whose name is only a number, such as a line of column numbers under the heading:
    // "2.1" becomes "21" and is skipped.
    if (all_digits(replace_all(folded, ".", ""))) continue;
    if (!grid) {
      const std::string form = _inv_norm(get("name"));
      if (std::any_of(LABELS.begin(), LABELS.end(), [&](const auto& l) { return is_label(form, l.second); })) continue;
    }
    std::optional<double> qty = _inv_num(get("qty")), cost = _inv_num(get("cost")), sum = _inv_num(get("sum"));
    // A named row without quantity, cost or sum is a caption or a note, not goods.
    if (!qty && !cost && !sum) continue;
    // A missing, zero or negative quantity is worked out from the other two: sum 30 and cost 2.5
    // give 12. If either is absent or zero it becomes 1. This has to come before the cost is
    // derived, which divides by the quantity.
    if (!qty || *qty <= 0) qty = sum && cost && *sum != 0 && *cost != 0 ? py_round(*sum / *cost, 3) : 1.0;
    // Sum 10 and quantity 3 give 3.3333. The zero test matters even after the step above, because
    // a tiny derived quantity can round to 0: sum 0.01 and cost 100 give 0.0001.
    if (!cost && sum && *qty != 0) cost = py_round(*sum / *qty, 4);

    InvoiceItem item;
    Rec& f = item.fields;
    f["name"] = u8_prefix(name, 200);
    f["barcode"] = strip(value_text(whole(get("barcode"))));
    f["qty"] = py_round(*qty, 3);
    f["cost"] = cost && *cost != 0 ? Rec(py_round(*cost, 4)) : Rec(0);
    // A stated sum is kept even when it differs from cost times quantity; the product is used only
    // when the sum is absent.
    f["sum"] = sum ? py_round(*sum, 2) : py_round(cost.value_or(0) * *qty, 2);
    if (cols.count("series")) f["series"] = strip(value_text(whole(get("series"))));
    // The key is set whenever the column exists, even for a blank cell, so its presence tells that
    // the invoice has such a column and not that this line has a date.
    if (cols.count("expiry")) {
      item.expiry = get("expiry");
      f["expiry"] = to_rec(*item.expiry);
    }
    if (cols.count("char")) {
      // One cell may hold both the date and the series. It only fills gaps: values from the
      // columns of their own, read just before, take precedence.
      const auto [date, series] = split_expiry_series(get("char"));
      if (!date.empty() && (!item.expiry || !truthy(*item.expiry))) {
        item.expiry = Cell(date);
        f["expiry"] = date;
      }
      if (!series.empty() && (!f.contains("series") || f["series"] == "")) f["series"] = series;
    }
    if (cols.count("sale"))
      if (const auto sale = _inv_num(get("sale")); sale && *sale > 0) f["sale"] = py_round(*sale, 2);
    // With a positive discount the stated price is taken as the one before it, so the unit cost is
    // recomputed from the sum: price 10, quantity 10, sum 90 give a cost of 9. A line without a
    // sum keeps its stated price.
    if (cols.count("disc") && sum && *sum != 0 && f["qty"].get<double>() != 0)
      if (const auto disc = _inv_num(get("disc")); disc && *disc > 0)
        f["cost"] = py_round(*sum / f["qty"].get<double>(), 4);
    out.push_back(std::move(item));
  }
  return out;
}

// Collects the details in three passes: the number from the first 15 rows, the labelled values
// from all rows, then the firm's name from the top rows.
Rec invoice_meta(const Rows& rows) {
  // Case is ignored by simple case mappings, under which İ and ı are an i
  // too; PCRE2 does not join them, so the patterns name them.
  static const Regex ONEC(
      "(?:реализация товаров(?: и услуг)?|расходная накладная)\\s+№?\\s*([A-Za-zİı0-9\\-/]{3,30})"
      "(?:\\s+от\\s+(\\d{1,2}\\.\\d{1,2}\\.\\d{4}))?",
      Regex::CASELESS);
  static const Regex GENERAL(
      "(?:qa[iİı]mə|qa[iİı]me|faktura|накладная|[iİı]nvo[iİı]ce)[^\\d№]*№?\\s*([A-Za-zİı0-9\\-/]{3,30})",
      Regex::CASELESS);
  Rec meta = Rec::object();

  // The cells of a row are joined by blanks, so a title and its number in separate cells still
  // match: "Qaimə" and "№ AB-123" give "AB-123".
  for (size_t r = 0; r < rows.size() && r < 15; ++r) {
    std::string text;
    for (const Cell& c : rows[r])
      if (!blank_cell(c)) text += (text.empty() ? "" : " ") + text_form(c);
    Regex::Match m;
    // Tried before GENERAL, which would also match "накладная" but cannot pick up the date after
    // the number. The first row that matches either pattern ends the search.
    if (ONEC.search(text, m)) {
      meta["invoice_no"] = m.str(text, 1);
      if (m.matched(2)) meta["date"] = m.str(text, 2);
      break;
    }
    if (GENERAL.search(text, m)) {
      meta["invoice_no"] = m.str(text, 1);
      break;
    }
  }

  for (const Row& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string label = _inv_norm(row[i]);
      if (label.empty()) continue;
      for (const auto& [key, texts] : LABELS) {
        // The first value found stays. A date taken from the title above is therefore not replaced
        // by a "Tarix" label further down.
        if (meta.contains(key) || !is_label(label, texts)) continue;
        const auto value = after(row, i);
        if (!value) continue;
        // An amount that cannot be read leaves the key unset, so a later label of the same kind
        // can still supply it.
        if (key == "prev_debt" || key == "to_pay") {
          if (const auto n = _inv_num(*value)) meta[key] = py_round(*n, 2);
        } else {
          meta[key] = u8_prefix(strip(text_form(*value)), 120);
        }
      }
    }
  }

  const Header head = guess_invoice_columns(rows);
  // The firm's name is sought in at most three rows, all above the goods heading. With the heading
  // in row 0 nothing is searched.
  const size_t top = std::min<size_t>({rows.size(), 3, head.row.value_or(3)});
  for (size_t r = 0; r < top; ++r) {
    std::string first;
    for (const Cell& c : rows[r]) {
      if (blank_cell(c)) continue;
      first = strip(text_form(c));
      if (!first.empty()) break;
    }
    // Only the first text of a row is judged. A colon marks a label with its value, and a digit
    // among the first three characters, tested below, marks a number or a date; such rows are
    // passed over for the next.
    if (first.empty() || first.find(':') != std::string::npos || u8_len(first) > 80) continue;
    const std::u32string lead = u8_decode(u8_prefix(first, 3));
    bool digit = false;
    for (char32_t c : lead) digit = digit || u_charDigitValue(static_cast<UChar32>(c)) >= 0;
    if (digit) continue;
    meta["company"] = first;
    break;
  }
  return meta;
}

InvoiceRead read_invoice(const std::string& path, const ImportOptions& opt) {
  InvoiceRead out;
  out.pdf = ends_with(lower_ascii(path), ".pdf");
  Rows rows;
  if (out.pdf) {
    dvpdf::InvoiceGrid grid = dvpdf::read_invoice_table(path);
    // Checked before the general tests below, so that a PDF without goods lines gets the message
    // about scanned files and not the one about an empty file.
    if (grid.items == 0) throw ImportFileError(INVOICE_SCANNED_MSG);
    rows = std::move(grid.rows);
    out.discount = grid.discount.value_or(0);
  } else {
    rows = read_table_file(path, opt);
  }
  if (rows.empty()) throw ImportFileError("Fayl boşdur");
  const Header head = guess_invoice_columns(rows);
  if (!head.row) throw ImportFileError(INVOICE_NO_HEADING_MSG);
  out.items = invoice_rows(rows, head.row, head.cols, out.pdf);
  out.meta = invoice_meta(rows);
  return out;
}

}  // namespace zp::zp_import
