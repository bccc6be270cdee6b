/*
 * Reads a product list into import items and reports which fields the file carries. parse_products
 * loads the sheets, uses find_header to map columns to fields, and copies the rows into fixed
 * records indexed by the position of a field in KEYS. Categories missing from the columns are then
 * filled from sheet titles or from group heading rows, and only after that are the records turned
 * into items. The array `present` follows all these steps and finally gives the list of fields.
 * Item fields keep null for "not given", apart from an explicit zero or no.
 */
#include "import/zp_import_products.h"

#include <unicode/uchar.h>

#include <array>
#include <cmath>
#include <set>

#include "core/numtext.h"
#include "core/text.h"
#include "import/zp_import_errors.h"
#include "import/zp_import_sheets.h"
#include "import/zp_import_tables.h"
#include "import/zp_import_values.h"

namespace zp::zp_import {

// The position of a key here is its index in Record and in `present`, so adding or removing one
// requires N to change with it. The order also fixes the order of ProductList::cols.
const std::vector<std::string> KEYS = {"barcode", "alt",       "name",    "category",          "unit",
                                       "cost",    "price",     "min_stock", "wholesale_price", "weighed",
                                       "quick",   "discount_eligible", "bonus_eligible", "vat_eligible",
                                       "stock",   "plu",       "supplier"};

// Within a field the earlier word wins wherever its column stands, so specific headings belong
// before general ones such as "qiymət". Every key must also be in KEYS, because key_index turns it
// into an array position.
const std::vector<std::pair<std::string, std::vector<std::string>>> ALIASES = {
    {"barcode",
     {"barkod", "barcode", "ştrix kod", "ştrixkod", "strixkod", "strix kod", "штрихкод", "штрих-код", "штрих код",
      "barkodlar", "barcodes", "штрихкоды", "штрих-коды"}},
    {"alt", {"əlavə barkodlar", "elave barkodlar", "əlavə barkod", "дополнительные штрихкоды"}},
    {"name",
     {"ad", "məhsul", "mal", "name", "malın adı", "məhsulun adı", "наименование", "номенклатура", "товар",
      "название"}},
    {"category", {"kateqoriya", "qrup", "группа", "категория", "вид номенклатуры"}},
    {"unit", {"vahid", "ölçü vahidi", "ед. изм.", "ед.изм.", "единица", "ед. изм", "единица измерения"}},
    {"cost",
     {"alış qiyməti", "alış", "alis", "alis qiymeti", "maya", "maya dəyəri", "цена закупки", "закупочная цена",
      "себестоимость", "цена поступления", "цена закупочная"}},
    {"price",
     {"satış qiyməti", "satış", "satis", "satis qiymeti", "qiymət", "qiymet", "цена продажи", "розничная цена",
      "цена розничная", "цена"}},
    {"min_stock", {"min. stok", "min stok", "минимальный остаток"}},
    {"wholesale_price",
     {"topdan satis qiymət", "topdan satış qiyməti", "topdan satış qiymət", "topdan satis qiymeti", "topdan qiymət",
      "topdan qiyməti", "topdan qiymeti", "topdan", "оптовая цена", "цена оптовая", "оптовая"}},
    {"weighed",
     {"çəki malı", "çəki", "весовой", "весовой товар", "весовой (да/нет)", "весовой товар (да/нет)", "весовая"}},
    {"quick", {"tez seçim"}},
    {"discount_eligible", {"endirimdə"}},
    {"bonus_eligible", {"bonusda"}},
    {"vat_eligible", {"ədv", "edv", "ndc", "ндс", "ставка ндс", "ədv dərəcəsi", "ədv %", "vat"}},
    {"stock", {"stok", "qalıq", "qaliq", "miqdar", "say", "остаток", "количество", "кол-во", "конечный остаток"}},
    {"plu",
     {"plu", "плу", "plu kodu", "plu kod", "tərəzi kodu", "код весов", "код плу", "plu код", "код для весов",
      "код весового товара", "код товара на весах", "код на весах", "номер plu", "plu номер", "номер на весах",
      "весовой код", "код товара весов", "plu-код", "код plu"}},
    {"supplier", {"firma", "təchizatçı", "поставщик", "контрагент"}},
};

const std::vector<std::string> CAT_PARTS = {"kateq", "kateg", "categor", "категор", "qrup",
                                            "grup",  "group", "групп",   "bolme",   "rubrik"};

namespace {

// Sheet-title beginnings, totals words and yes-words, folded as the texts
// they meet.
const std::vector<std::string> GENERIC = fold_words({"sheet", "лист", "vereq", "vərəq", "sayfa", "list", "qeyd"});
const std::vector<std::string> TOTALS = fold_words({"cəmi", "итого", "всего", "yekun"});
const std::vector<std::string> YES = fold_words({"bəli", "beli", "hə", "he", "yes", "1", "true", "x", "✓", "+", "да"});
const char* const NO_NAME_MSG =
    "\"Ad\" (və ya \"Наименование\") sütunu tapılmadı. Başlıq sətrində malın adı sütunu olmalıdır.";

// Must equal the number of entries in KEYS: key_index and the final loop of parse_products index
// KEYS up to it.
constexpr size_t N = 17;

// An unknown key gives N, which is past the end of Record and `present`; callers index with the
// result unchecked, so they may pass only names from KEYS.
size_t key_index(const std::string& key) {
  for (size_t i = 0; i < N; ++i)
    if (KEYS[i] == key) return i;
  return N;
}

// The PLU rule: a whole float gives its digits, else the trimmed text when
// it is all digits.
std::string plu_of(const Cell& v) {
  // A numeric cell holding 123.0 gives "123", while 12.5 or "A12" gives an empty text. The bound
  // of 1e18 keeps the cast within the range of int64_t, and the finite test keeps out infinity and
  // NaN.
  std::string t;
  if (v.is_float() && std::isfinite(v.as_float()) && v.as_float() == std::trunc(v.as_float()) &&
      std::fabs(v.as_float()) < 1e18)
    t = std::to_string(static_cast<int64_t>(v.as_float()));
  else
    t = strip(value_text(v));
  if (t.empty()) return "";
  // A minus sign is no digit, so a negative whole number ends up empty too.
  for (char32_t c : u8_decode(t))
    if (!u_isdigit(static_cast<UChar32>(c)) && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_DIGIT)
      return "";
  return t;
}

// What parse_products keeps of one sheet: its title, its column map and a copy of the rows below
// its heading. Each sheet has its own map, so the same field may stand in different columns.
struct Part {
  std::string title;
  ColumnMap cols;
  Rows rows;
};

using Record = std::array<Cell, N>;

}  // namespace

std::string norm(const Cell& v) { return _inv_norm(v); }

Header find_header(const Rows& rows) {
  // Folded on the first call and kept, since the search runs again for further sheets.
  static const WordTable FOLDED = fold_words(ALIASES);
  static const std::vector<std::string> PARTS = fold_words(CAT_PARTS);
  for (size_t r = 0; r < rows.size() && r < 20; ++r) {
    const Row& row = rows[r];
    std::vector<std::string> forms;
    for (const Cell& c : row) forms.push_back(norm(c));
    ColumnMap cols;
    std::set<size_t> used;
    for (const auto& [key, words] : FOLDED) {
      // Words are tried in order and must equal the whole heading form. With "Qiymət" in column 1
      // and "Satış qiyməti" in column 3, price takes column 3, because its word comes earlier. If
      // the cell found already belongs to another field, the next word is tried.
      for (const std::string& w : words) {
        size_t pos = 0;
        while (pos < forms.size() && forms[pos] != w) ++pos;
        if (pos == forms.size() || used.count(pos)) continue;
        cols[key] = pos;
        used.insert(pos);
        break;
      }
    }
    // Partial words are a second attempt, made only when no exact word named the category, and
    // only on columns no field has claimed; otherwise a looser match could take a column from a
    // certain one.
    if (cols.count("name") && !cols.count("category")) {
      for (size_t i = 0; i < forms.size(); ++i) {
        if (forms[i].empty() || used.count(i)) continue;
        bool hit = false;
        for (const std::string& p : PARTS) hit = hit || forms[i].find(p) != std::string::npos;
        if (hit) {
          cols["category"] = i;
          break;
        }
      }
    }
    // The search stops at the first row with a name heading, even if a lower row would name more
    // fields.
    if (cols.count("name")) return {r, cols};
  }
  return {};
}

Rec num(const Cell& v) {
  const auto x = _inv_num(v);
  return x ? Rec(*x) : Rec();
}

Rec flag(const Cell& v) {
  // A 0 typed into a yes/no column (an .xls gives it as 0.0), or false, says no.
  if (v.is_number() && v.number() == 0) return 0;
  const std::string t = norm(whole(v));
  // Null keeps "not given" apart from "no", which parse_products passes on in the item.
  if (t.empty()) return Rec();
  for (const std::string& y : YES)
    if (t == y) return 1;
  return 0;
}

bool is_totals_name(const std::string& folded, const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (!starts_with(folded, w)) continue;
    // The word length is in bytes, and since the word is a full prefix the cut falls between
    // characters. Only the next character decides: a blank, colon, digit or the end makes it a
    // total, a letter does not, and then the remaining words are still tried.
    const std::u32string rest = u8_decode(std::string_view(folded).substr(w.size()));
    if (rest.empty() || !u_isalpha(static_cast<UChar32>(rest.front()))) return true;
  }
  return false;
}

// The first sheet decides: it must have rows and a name heading, or the file is refused. Further
// sheets can add rows but cannot make up for a bad first one.
ProductList parse_products(const std::string& path, const ImportOptions& opt) {
  const std::string lp = lower_ascii(path);
  SheetList sheets;
  if (ends_with(lp, ".csv") || ends_with(lp, ".txt")) sheets.push_back({"csv", read_table_file(path, opt)});
  else sheets = read_sheets(path, opt);
  if (sheets.empty() || sheets.front().rows.empty()) throw ImportFileError("Fayl boşdur");
  const Header first = find_header(sheets.front().rows);
  if (!first.row) throw ImportFileError(NO_NAME_MSG);

  auto part_of = [](const Sheet& s, const Header& h) {
    return Part{s.title, h.cols, Rows(s.rows.begin() + static_cast<std::ptrdiff_t>(*h.row) + 1, s.rows.end())};
  };
  // Other sheets are read only when the first has no category column, as in a workbook with one
  // sheet per category. Those without a name heading are left out.
  std::vector<Part> parts{part_of(sheets.front(), first)};
  if (!first.cols.count("category"))
    for (size_t i = 1; i < sheets.size(); ++i)
      if (const Header h = find_header(sheets[i].rows); h.row) parts.push_back(part_of(sheets[i], h));

  // Marks the fields the file gives, whether by a column or by a category derived below. A column
  // counts even if all its cells are blank.
  std::array<bool, N> present{};
  const size_t NAME = key_index("name"), CATEGORY = key_index("category");
  std::vector<Record> records;
  for (const Part& p : parts) {
    for (const auto& [key, pos] : p.cols) present[key_index(key)] = true;
    const std::string title = strip(p.title);
    // A title serves as category only when several sheets take part and this one has no category
    // column. General titles such as "Sheet1" are ruled out just below.
    bool use_title = parts.size() > 1 && !p.cols.count("category") && !title.empty();
    if (use_title) {
      const std::string folded = norm(Cell(title));
      for (const std::string& g : GENERIC) use_title = use_title && !starts_with(folded, g);
    }
    for (const Row& row : p.rows) {
      Record rec;
      // A row shorter than the heading leaves the remaining cells of the record empty.
      for (const auto& [key, pos] : p.cols)
        if (pos < row.size()) rec[key_index(key)] = row[pos];
      if (use_title && blank_cell(rec[CATEGORY])) {
        rec[CATEGORY] = Cell(title);
        present[CATEGORY] = true;
      }
      records.push_back(std::move(rec));
    }
  }

  // A 1C report's group headings: a named row without data, followed (at the
  // next named row) by a row with data.
  bool grouped_fields = false;
  // Group headings are sought only when no category came from a column or a title, and when at
  // least one of these fields exists. In a bare list of names every row would lack data, and
  // nothing would tell a heading from a product.
  for (const char* k : {"stock", "cost", "barcode", "price"}) grouped_fields = grouped_fields || present[key_index(k)];
  if (!present[CATEGORY] && grouped_fields) {
    std::vector<size_t> data_keys;
    for (size_t k = 0; k < N; ++k)
      if (present[k] && k != NAME && k != CATEGORY) data_keys.push_back(k);
    auto has_data = [&](const Record& r) {
      for (size_t k : data_keys)
        if (!blank_cell(r[k])) return true;
      return false;
    };
    std::vector<std::string> names;
    for (const Record& r : records) names.push_back(strip(value_text(r[NAME])));
    // next_has_data[i]: the first named record after i has data.
    std::vector<bool> next_has_data(records.size(), false);
    bool seen = false, seen_data = false;
    // Runs backwards so that one pass is enough. The flag is stored before the row itself is
    // looked at, so it speaks only of rows further down, and rows without a name are stepped over.
    for (size_t i = records.size(); i-- > 0;) {
      next_has_data[i] = seen && seen_data;
      if (!names[i].empty()) {
        seen = true;
        seen_data = has_data(records[i]);
      }
    }
    std::vector<Record> kept;
    std::optional<std::string> group;
    for (size_t i = 0; i < records.size(); ++i) {
      // For "Juice" without data, then "Apple" and "Pear" with prices, "Juice" is dropped from the
      // records and becomes the category of both. A named row without data stays a product if the
      // next named row has none either, or if there is none.
      if (!names[i].empty() && !has_data(records[i]) && next_has_data[i]) {
        group = names[i];
        present[CATEGORY] = true;
        continue;
      }
      // The group holds until the next heading row; rows above the first heading get no category.
      if (group && !names[i].empty()) records[i][CATEGORY] = Cell(*group);
      kept.push_back(std::move(records[i]));
    }
    records = std::move(kept);
  }

  ProductList out;
  out.items = Rec::array();
  auto at = [&](const Record& r, const char* key) -> const Cell& { return r[key_index(key)]; };
  for (const Record& r : records) {
    const std::string name = squeeze_spaces(value_text(r[NAME]));
    // Rows without a name and totals rows are dropped only here, after the grouping has used the
    // order of all rows.
    if (name.empty() || is_totals_name(fold_heading(name), TOTALS)) continue;
    // The main codes come first, then the additional ones not yet in the list, so a code given in
    // both columns appears once.
    std::vector<std::string> codes = split_barcodes(at(r, "barcode"));
    for (const std::string& b : split_barcodes(at(r, "alt")))
      if (std::find(codes.begin(), codes.end(), b) == codes.end()) codes.push_back(b);
    const Rec allowed = flag(at(r, "discount_eligible"));
    Rec item = Rec::object();
    item["name"] = u8_prefix(name, 200);
    item["barcodes"] = codes;
    item["category"] = squeeze_spaces(value_text(r[CATEGORY]));
    item["unit"] = strip(value_text(at(r, "unit")));
    for (const char* k : {"cost", "price", "min_stock", "wholesale_price"}) item[k] = num(at(r, k));
    item["weighed"] = flag(at(r, "weighed"));
    item["quick"] = flag(at(r, "quick"));
    // The file says whether a discount is allowed and the item says the opposite: yes (1) becomes
    // 0, no (0) becomes 1, and blank stays null.
    item["no_discount"] = allowed.is_null() ? Rec() : Rec(1 - allowed.get<int>());
    item["stock"] = num(at(r, "stock"));
    item["plu"] = plu_of(at(r, "plu"));
    out.items.push_back(std::move(item));
  }
  // Category is listed here also when it came from sheet titles or group rows and the file has no
  // such column.
  for (size_t k = 0; k < N; ++k)
    if (present[k]) out.cols.push_back(KEYS[k]);
  return out;
}

}  // namespace zp::zp_import
