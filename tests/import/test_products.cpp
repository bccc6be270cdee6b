// Product lists: heading search, cell readers and rows to product import items.
#include <fstream>

#include "import/zp_import_products.h"
#include "tests/import/import_testutil.h"

namespace zp::testing {
namespace {

using namespace zp::zp_import;

// Follows a product list from its heading row to finished import items. find_header picks the row
// and its columns, with norm bringing headings to one comparable form; flag and num turn single
// cells into values or null; parse_products joins these steps for a file and returns the columns
// found and the items. The file tests write small texts into a temporary directory or take stored
// fixtures, then compare one field across all items or the whole JSON.
Row row(std::initializer_list<Cell> cells) { return Row(cells); }

// "key@pos ..." in KEYS order, or "none".
std::string described(const Header& h) {
  if (!h.row) return "none";
  std::string out = std::to_string(*h.row) + ":";
  for (const std::string& k : KEYS)
    if (auto it = h.cols.find(k); it != h.cols.end()) out += " " + k + "@" + std::to_string(it->second);
  return out;
}

// Only a name column is required: "Ad" alone makes a heading, while barcode, price and group
// without it give "none". Of two equal headings the left one is used, but a preferred word wins
// wherever it stands, so "Kateqoriya" at 2 beats "Qrup adı" at 1. "Say" is not taken for stock,
// nor "Qrup kodu" for category.
TEST(ProductHeadings, RowsToColumnMaps) {
  struct Case {
    Rows rows;
    std::string want;
  } cases[] = {
      {{row({"Barkod:", " ШТРИХКОД ", "Malın  adı", "НАИМЕНОВАНИЕ"})}, "0: barcode@0 name@2"},
      // Capitals meet the words in one folded form: İ and I are both an i.
      {{row({"MALIN ADI", "QİYMƏT", "ALIŞ QİYMƏTİ", "ÇƏKİ"})}, "0: name@0 cost@2 price@1 weighed@3"},
      {{row({"AD", "QIYMET"})}, "0: name@0 price@1"},
      {{row({"Ad", "QI\u0307YMƏT"})}, "0: name@0 price@1"},  // the dot written apart
      {{row({"Hesabat"}), row({}), row({"Barkod", "Ad", "Qiymət"})}, "2: barcode@0 name@1 price@2"},
      {{row({"Mal", "x", "y", "Ad"})}, "0: name@3"},  // "ad" before "mal"
      {{row({"Ad", "Say", "Qalıq"})}, "0: name@0 stock@2"},
      {{row({"Ad", "Ad", "Qiymət"})}, "0: name@0 price@2"},
      {{row({"Цена", "Цена закупки", "Номенклатура"})}, "0: name@2 cost@1 price@0"},
      {{row({"Ad", "Qrup adı", "Qiymət"})}, "0: name@0 category@1 price@2"},
      {{row({"Ad", "Bölmə"})}, "0: name@0 category@1"},
      {{row({"Ad", "Qrup kodu", "Qrup adı"})}, "0: name@0 category@1"},
      {{row({"Ad", "Qrup adı", "Kateqoriya"})}, "0: name@0 category@2"},
      {{row({"Barkod", "Qiymət", "Qrup"})}, "none"},
      {{row({5, 0, Cell(), "ad"})}, "0: name@3"},
      {{}, "none"},
  };
  // The label is the first cell of the last row; the guard avoids indexing when there are no rows
  // or that row is empty.
  for (const auto& c : cases) EXPECT_EQ(described(find_header(c.rows)), c.want) << cell_repr(c.rows.empty() || c.rows.back().empty() ? Cell() : c.rows.back()[0]);

  // The heading sits at index 19, the last one searched. Inserting one empty row above moves it to
  // 20, out of reach, so empty rows count towards the limit.
  Rows deep(19, row({"x"}));
  deep.push_back(row({"Ad"}));
  EXPECT_EQ(described(find_header(deep)), "19: name@0");
  deep.insert(deep.begin(), row({}));
  EXPECT_EQ(described(find_header(deep)), "none");
}

// Spaces are trimmed and collapsed, a final colon dropped, case removed and Azerbaijani letters
// folded to plain Latin ones. The number 0 becomes empty text, like a blank cell, while 2.5 keeps
// its digits.
TEST(ProductHeadings, HeadingForm) {
  EXPECT_EQ(norm("  Malın   adı: "), "malin adi");
  EXPECT_EQ(norm(2.5), "2.5");
  EXPECT_EQ(norm(true), "true");
  EXPECT_EQ(norm(0), "");
  EXPECT_EQ(norm("İÇKİ"), "icki");
  EXPECT_EQ(norm("Bölmə ŞƏKƏR çıxış"), "bolme seker cixis");
}

// A flag has three outcomes: 1 for a known yes, 0 for any other content, and null for an empty or
// blank cell. Thus 2 is a no, while a single space says nothing at all.
TEST(ProductCells, FlagsNumbersAndPlu) {
  struct Case {
    Cell v;
    Rec flag;
  } flags[] = {
      {"Bəli", 1}, {"BƏLİ", 1}, {"ДА", 1},   {"X", 1},      {"✓", 1},  {"+", 1},      {1, 1},   {true, 1},
      {1.0, 1},    {"Xeyr", 0}, {"Нет", 0},  {"0", 0},      {"2", 0},  {2.0, 0},      {0, 0},   {0.0, 0},
      {false, 0},  {Cell(), nullptr}, {"", nullptr}, {" ", nullptr},
  };
  for (const auto& c : flags) EXPECT_EQ(flag(c.v), c.flag) << cell_repr(c.v);
  // The space groups thousands and the comma is the decimal point; text that is no number gives
  // null, not 0.
  EXPECT_EQ(num("1 234,50"), 1234.5);
  EXPECT_EQ(num("yox"), Rec());
  EXPECT_EQ(num(Cell()), Rec());
}

class ProductListTest : public ::testing::Test {
 protected:
  TempDir dir{"zp-list"};
  std::string csv(const std::string& text, const std::string& name = "list.csv") {
    // Each call overwrites the file of that name, so a list must be parsed before the next one is
    // written under the default name.
    std::ofstream(dir.file(name), std::ios::binary) << text;
    return dir.file(name);
  }
  static std::string names(const Rec& items, const char* key = "name") {
    std::string out;
    // A null prints as "None", whereas an empty text prints nothing, which tells the two apart in
    // the expected strings.
    for (const Rec& it : items) out += (out.empty() ? "" : " | ") + py_str(it[key]);
    return out;
  }
  static std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
  }
};

TEST_F(ProductListTest, ItemsOfAListWithGroupRowsAndTotals) {
  // A row with only a name becomes the group of the goods below it when a goods row follows
  // directly: "Süd  məhsulları" does, while "Qida" and "Son qrup" do not and stay products. The
  // nameless row and the two totals are left out.
  const ProductList l = parse_products(
      csv("Ad;Barkod;Əlavə barkodlar;Qiymət;Alış;Vahid;Qalıq;Çəki;PLU;Endirimdə;ƏDV\n"
          "Qida;;;;;;;;;;\n"
          "Süd  məhsulları;;;;;;;;;;\n"
          "Qatıq;\"111, 222\";\"222; 333\";2,10;1,5; ədəd ;4;Xeyr;0012;Bəli;18\n"
          ";999;;5;;;;;;;\n"
          "Cəmi;;;;;;8;;;;\n"
          "Cəmilə pendiri;;;0;;;;;;;\n"
          "Pendir;;;9;;;;bəli;12a;;\n"
          "Yekun:;;;;;;;;;;\n"
          "Son qrup;;;;;;;;;;\n"));
  EXPECT_EQ(joined(l.cols), "barcode alt name category unit cost price weighed discount_eligible vat_eligible stock plu");
  // The repeated barcode 222 is kept once. A yes under "Endirimdə" is stored reversed, as
  // no_discount 0. PLU "0012" keeps its zeros, while "12a" becomes empty, and a price of 0 stays
  // 0.0 instead of null.
  EXPECT_EQ(to_json(l.items),
            "[{\"name\": \"Qida\", \"barcodes\": [], \"category\": \"\", \"unit\": \"\", \"cost\": null, \"price\": "
            "null, \"min_stock\": null, \"wholesale_price\": null, \"weighed\": null, \"quick\": null, "
            "\"no_discount\": null, \"stock\": null, \"plu\": \"\"}, "
            "{\"name\": \"Qatıq\", \"barcodes\": [\"111\", \"222\", \"333\"], \"category\": \"Süd məhsulları\", "
            "\"unit\": \"ədəd\", \"cost\": 1.5, \"price\": 2.1, \"min_stock\": null, \"wholesale_price\": null, "
            "\"weighed\": 0, \"quick\": null, \"no_discount\": 0, \"stock\": 4.0, \"plu\": \"0012\"}, "
            "{\"name\": \"Cəmilə pendiri\", \"barcodes\": [], \"category\": \"Süd məhsulları\", \"unit\": \"\", "
            "\"cost\": null, \"price\": 0.0, \"min_stock\": null, \"wholesale_price\": null, \"weighed\": null, "
            "\"quick\": null, \"no_discount\": null, \"stock\": null, \"plu\": \"\"}, "
            "{\"name\": \"Pendir\", \"barcodes\": [], \"category\": \"Süd məhsulları\", \"unit\": \"\", \"cost\": "
            "null, \"price\": 9.0, \"min_stock\": null, \"wholesale_price\": null, \"weighed\": 1, \"quick\": null, "
            "\"no_discount\": null, \"stock\": null, \"plu\": \"\"}, "
            "{\"name\": \"Son qrup\", \"barcodes\": [], \"category\": \"Süd məhsulları\", \"unit\": \"\", \"cost\": "
            "null, \"price\": null, \"min_stock\": null, \"wholesale_price\": null, \"weighed\": null, \"quick\": "
            "null, \"no_discount\": null, \"stock\": null, \"plu\": \"\"}]");
}

TEST_F(ProductListTest, RefusalsAndListsWithoutGroupFields) {
  EXPECT_EQ(error_text<ImportFileError>([&] { parse_products(csv("", "empty.csv")); }), "Fayl boşdur");
  // The .txt file gets as far as the heading check, so it is split like a .csv.
  EXPECT_EQ(error_text<ImportFileError>([&] { parse_products(csv("Barkod;Qiymət\n1;2\n", "x.txt")); }),
            "\"Ad\" (və ya \"Наименование\") sütunu tapılmadı. Başlıq sətrində malın adı sütunu olmalıdır.");
  // No stock, cost, barcode or price: name-only rows are products.
  const ProductList l = parse_products(csv("Ad;Vahid;Topdan\nQida;;\nÇörək;ədəd;0,6\n"));
  EXPECT_EQ(names(l.items), "Qida | Çörək");
  EXPECT_EQ(to_json(l.items[0]["category"]), "\"\"");
  // A heading with no rows below is a valid empty list, not an error.
  EXPECT_EQ(joined(parse_products(csv("Ad;Qiymət\n")).cols), "name price");
  EXPECT_TRUE(parse_products(csv("Ad;Qiymət\n")).items.empty());
}

TEST_F(ProductListTest, WorkbooksFrom1CAndWithASheetPerGroup) {
  // The group names are not among the items; each product carries its group as category, and the
  // total is gone while "Cəmilə pendiri" remains.
  const ProductList r = parse_products(fixture("report_1c.xlsx"));
  EXPECT_EQ(joined(r.cols), "barcode name category price stock");
  EXPECT_EQ(names(r.items), "Кола 1 л | Су 0,5 л | Катык | Cəmilə pendiri");
  EXPECT_EQ(names(r.items, "category"), "Напитки | Напитки | Молочные продукты | Молочные продукты");
  EXPECT_EQ(to_json(r.items[1]["barcodes"]), "[\"4760001000028\"]");
  EXPECT_EQ(r.items[0]["price"], 1.2);
  EXPECT_EQ(r.items[1]["price"], 0.5);  // a text "0,5"

  const ProductList g = parse_products(fixture("group_sheets.xlsx"));
  // Items from all sheets come back in one list under one set of columns.
  EXPECT_EQ(joined(g.cols), "name category price");
  EXPECT_EQ(names(g.items), "Kola | Şokolad");
  EXPECT_EQ(names(g.items, "category"), "İçkilər | Şirniyyat");
}

TEST_F(ProductListTest, OldFormatYesNoOnesAndCyrillicText) {
  // Every number of an .xls arrives as a float: 1.0 still says yes.
  const ProductList x = parse_products(fixture("yesno.xls"));
  EXPECT_EQ(names(x.items, "weighed"), "1 | 0");  // a 0 says no
  EXPECT_EQ(names(x.items, "quick"), "1 | None");
  EXPECT_EQ(names(x.items, "no_discount"), "1 | 0");
  EXPECT_EQ(names(x.items, "plu"), "57 | ");

  // The names are compared as UTF-8, so reading the Cyrillic bytes with the wrong table would fail
  // here.
  const ProductList ru = parse_products(fixture("ru1251.csv"));
  EXPECT_EQ(joined(ru.cols), "barcode name price weighed stock");
  EXPECT_EQ(names(ru.items), "Сыр | Хлеб");
  EXPECT_EQ(names(ru.items, "price"), "12.5 | 0.8");
  EXPECT_EQ(names(ru.items, "weighed"), "1 | 0");
}

TEST_F(ProductListTest, CapitalHeadingsAndOneColumnLists) {
  // The same goods come once as comma-separated text and once as a workbook, and both must give
  // equal results. Columns are listed in key order, so cost precedes price although its heading
  // stands later.
  for (const std::string& path :
       {csv("MALIN ADI,BARKOD,QİYMƏT,ALIŞ QİYMƏTİ\nKola 1 l,4760001000011,1.2,0.9\n"), fixture("caps_list.xlsx")}) {
    SCOPED_TRACE(path);
    const ProductList l = parse_products(path);
    EXPECT_EQ(joined(l.cols), "barcode name cost price");
    ASSERT_FALSE(l.items.empty());
    EXPECT_EQ(to_json(l.items[0]["barcodes"]), "[\"4760001000011\"]");
    EXPECT_EQ(l.items[0]["price"], 1.2);
    EXPECT_EQ(l.items[0]["cost"], 0.9);
  }
  // Nothing to split at: every line is one cell.
  const ProductList one = parse_products(csv("Malın adı\nKola 1 l\n\nSu \"Sirab\"\nCƏMİ\n"));
  EXPECT_EQ(joined(one.cols), "name");
  // Quotes inside a cell are kept as they are, the blank line yields no item, and the capital
  // total is dropped.
  EXPECT_EQ(names(one.items), "Kola 1 l | Su \"Sirab\"");
}

}  // namespace
}  // namespace zp::testing
