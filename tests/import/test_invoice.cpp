// Supplier invoices as table rows: heading columns, goods lines, details.
#include <fstream>

#include "import/zp_import_invoice.h"
#include "import/zp_import_tables.h"
#include "tests/import/import_testutil.h"

namespace zp::testing {
namespace {

using namespace zp::zp_import;

// Checks the invoice reader from bare cell grids up to whole files, comparing results as text. A
// heading search yields a row number and a field-to-column map, which this helper prints as "0:
// name@0 qty@1"; the same row and map then go to invoice_rows, while invoice_meta reads the
// document details from the same grid on its own. The later tests call read_invoice, which returns
// goods, details, discount and the PDF flag together. Printing follows the order of
// INVOICE_FIELDS, not the order of columns, so reordering that list changes the expected strings.
std::string described(const Header& h) {
  if (!h.row) return "none";
  std::string out = std::to_string(*h.row) + ":";
  for (const auto& [field, words] : INVOICE_FIELDS)
    if (auto it = h.cols.find(field); it != h.cols.end()) out += " " + field + "@" + std::to_string(it->second);
  return out;
}

// When two headings fit one field, the expected column shows which wins: "Sayı (ədəd)" beats "Say
// (ədəd)" to its left, and "Məbləğ" beats "Cəmi". "Seriya / son tarix" serves as series only while
// no plain "Seriya" column exists; beside one it becomes char. A name and a barcode alone do not
// make a heading row, so the last case gives "none".
TEST(InvoiceTableColumns, SynonymsAndHeadingRows) {
  size_t n = 0;
  for (const auto& [field, words] : INVOICE_FIELDS) n += words.size();
  // Pins the total number of heading words, so a word added to or dropped from any field has to be
  // acknowledged here.
  EXPECT_EQ(n, 110u);
  struct Case {
    Row heading;
    std::string want;
  } cases[] = {
      {{"Malın adı", "Say", "Qiymət", "Məbləğ"}, "0: name@0 qty@1 cost@2 sum@3"},
      {{"Malın adı", "Miqdarı (ədəd)", "Məbləğ(AZN)"}, "0: name@0 qty@1 sum@2"},
      {{"Malın adı", "Say (ədəd)", "Sayı (ədəd)", "Qiymət, AZN"}, "0: name@0 qty@2"},
      {{"Məhsul kodu", "Məhsulun adı", "Say"}, "0: name@0 qty@2"},
      {{"Malın adı", "Cəmi", "Məbləğ"}, "0: name@0 sum@1"},
      {{"Malın adı", "Say", "Seriya / son tarix"}, "0: name@0 qty@1 series@2"},
      {{"Malın adı", "Seriya", "Say", "Seriya / son tarix"}, "0: name@0 qty@2 series@1 char@3"},
      {{"Malın adı", "Say", "Son tarix, seriya"}, "0: name@0 qty@1 char@2"},
      {{"MALIN ADI", "MİQDAR", "CƏMİ"}, "0: name@0 qty@1 sum@2"},
      {{"MALIN ADI", "SAYI (ƏDƏD)", "QİYMƏTİ (AZN)"}, "0: name@0 qty@1 cost@2"},
      {{"Malın kodu", "Malın adı", "Vahid", "Miqdar", "Qiyməti", "Cəmi"}, "0: name@1 barcode@0 qty@3 cost@4 sum@5"},
      {{"Malın adı", "Barkod"}, "none"},
  };
  // The second heading cell labels a failing case, so every case needs at least two cells.
  for (const auto& c : cases) EXPECT_EQ(described(guess_invoice_columns({c.heading})), c.want) << cell_repr(c.heading[1]);

  // Rows 0 and 1 match two fields, rows 2 and 3 match three. The row with the most fields wins and
  // the earlier one wins a tie, hence row 2.
  const Rows ladder = {{"Malın adı", "Say"}, {"Malın adı", "Qiymət"}, {"Malın adı", "Say", "Qiymət"},
                       {"Malın adı", "Say", "Cəmi"}};
  EXPECT_EQ(described(guess_invoice_columns(ladder)), "2: name@0 qty@1 cost@2");
}

TEST(InvoiceTableRows, LinesQuantitiesCostsAndSums) {
  // Most goods rows are named after the gap they test. "12", "3." and "1.2.3" are taken for line
  // numbers and dropped, while "-5" counts as a name. The repeated heading, the row with only a
  // name and the label rows are passed over, and "CƏMİ:" ends the goods.
  const Rows rows = {
      {"Malın adı", "Barkod", "Say", "Qiymət", "Məbləğ", "Скидка", "Pərakəndə qiymət", "Seriya", "Son tarix",
       "Xarakteristika"},
      {"Sum only", Cell(), Cell(), Cell(), 100},
      {"No qty", 987.0, Cell(), 10, 30, Cell(), 12.5, 77.0},
      {"Zero qty", " 042 ", 0, 5, Cell(), Cell(), 0},
      {"No cost", Cell(), 3, Cell(), 10},
      {"Only qty", 0, 1},
      {"Discounted", Cell(), 2, 10, 18, 10, -1, Cell(), Cell(), "12.2027 / L-7"},
      {"12"}, {"3.", Cell(), 1, 1}, {"1.2.3", Cell(), 1, 1}, {"-5", Cell(), 1, 1}, {"Cəmilə pendiri", Cell(), 1, 2},
      {"Malın adı", "Barkod", "Say", "Qiymət"},
      {"Name only"},
      {"Tədarükçü:", Cell(), Cell(), Cell(), 7}, {"ÖDƏNİLƏCƏK MƏBLƏĞ", Cell(), Cell(), Cell(), 8},
      {"Tarixçə", Cell(), 1, 3},  // no label: "tarix" runs on into a longer word
      {"CƏMİ:", Cell(), Cell(), Cell(), 150},
      {"Əvvəlki borc", Cell(), Cell(), Cell(), 50},
      {"After the totals", Cell(), 1, 1},
  };
  const Header h = guess_invoice_columns(rows);
  // Fatal on mismatch, because the expectations below depend on these exact columns.
  ASSERT_EQ(described(h), "0: name@0 barcode@1 qty@2 cost@3 series@7 expiry@8 sum@4 sale@6 char@9 disc@5");
  std::string got;
  for (const InvoiceItem& it : invoice_rows(rows, h.row, h.cols)) got += to_json(it.fields) + "\n";
  // Missing amounts are worked out from the others: a sum of 30 at cost 10 gives quantity 3, a sum
  // of 10 for 3 pieces gives cost 3.3333 at four places, and with no quantity or cost, quantity is
  // 1 and cost is the sum. The discounted line costs 18 / 2 = 9, not the listed 10. "12.2027 /
  // L-7" splits into the last day of that month and the series "/ L-7". A sale price of 0 or -1
  // leaves the key out.
  EXPECT_EQ(got,
            "{\"name\": \"Sum only\", \"barcode\": \"\", \"qty\": 1.0, \"cost\": 100.0, \"sum\": 100.0, \"series\": "
            "\"\", \"expiry\": null}\n"
            "{\"name\": \"No qty\", \"barcode\": \"987\", \"qty\": 3.0, \"cost\": 10.0, \"sum\": 30.0, \"series\": "
            "\"77\", \"expiry\": null, \"sale\": 12.5}\n"
            "{\"name\": \"Zero qty\", \"barcode\": \"042\", \"qty\": 1.0, \"cost\": 5.0, \"sum\": 5.0, \"series\": "
            "\"\", \"expiry\": null}\n"
            "{\"name\": \"No cost\", \"barcode\": \"\", \"qty\": 3.0, \"cost\": 3.3333, \"sum\": 10.0, \"series\": "
            "\"\", \"expiry\": null}\n"
            "{\"name\": \"Only qty\", \"barcode\": \"\", \"qty\": 1.0, \"cost\": 0, \"sum\": 0.0, \"series\": \"\", "
            "\"expiry\": null}\n"
            "{\"name\": \"Discounted\", \"barcode\": \"\", \"qty\": 2.0, \"cost\": 9.0, \"sum\": 18.0, \"series\": "
            "\"/ L-7\", \"expiry\": \"31.12.2027\"}\n"
            "{\"name\": \"-5\", \"barcode\": \"\", \"qty\": 1.0, \"cost\": 1.0, \"sum\": 1.0, \"series\": \"\", "
            "\"expiry\": null}\n"
            "{\"name\": \"Cəmilə pendiri\", \"barcode\": \"\", \"qty\": 1.0, \"cost\": 2.0, \"sum\": 2.0, \"series\": "
            "\"\", \"expiry\": null}\n"
            "{\"name\": \"Tarixçə\", \"barcode\": \"\", \"qty\": 1.0, \"cost\": 3.0, \"sum\": 3.0, \"series\": \"\", "
            "\"expiry\": null}\n");
  // Without a heading row there are no goods, even when the column map is filled.
  EXPECT_TRUE(invoice_rows(rows, std::nullopt, h.cols).empty());
  // A PDF grid holds only lines it took for goods: a totals line there is a
  // page's subtotal, and the lines after it are read.
  std::string names;
  // With the last argument true, label rows such as "Tədarükçü:" and "Əvvəlki borc" count as goods
  // too; only the totals line itself, the line numbers, the repeated heading and the bare name
  // still drop out.
  for (const InvoiceItem& it : invoice_rows(rows, h.row, h.cols, true)) names += it.fields["name"].get<std::string>() + "|";
  EXPECT_EQ(names,
            "Sum only|No qty|Zero qty|No cost|Only qty|Discounted|-5|Cəmilə pendiri|Tədarükçü:|ÖDƏNİLƏCƏK MƏBLƏĞ|"
            "Tarixçə|Əvvəlki borc|After the totals|");
}

TEST(InvoiceTableRows, ExpiryCellsKeepTheirKind) {
  const Rows rows = {{"Malın adı", "Say", "Son tarix"}, {"Süd", 2, CellDate{2027, 3, 1}}};
  const Header h = guess_invoice_columns(rows);
  const auto items = invoice_rows(rows, h.row, h.cols);
  ASSERT_EQ(items.size(), 1u);
  // The item keeps the date as a typed cell, while its JSON field holds ISO text. An expiry parsed
  // from text, as in the discounted line above, stays in day.month.year form.
  EXPECT_EQ(items[0].expiry, Cell(CellDate{2027, 3, 1}));
  EXPECT_EQ(items[0].fields["expiry"], "2027-03-01");
}

// A title may be spread over several cells of a row. "от 3.4.24" yields no date because of its
// two-digit year, and "Qaimə № 12" yields no number although "№ 125" does. A label takes the next
// non-blank cell of its row, even if that is another label: "Tədarükçü:" followed by "Tarix:"
// makes "Tarix:" the supplier. A label and value sharing one cell give nothing, a non-numeric
// amount is ignored, and 987.654 is rounded to 987.65.
TEST(InvoiceTableMeta, TitlesAndLabels) {
  struct Case {
    Rows rows;
    std::string want;
  } cases[] = {
      {{}, "{}"},
      {{{"Расходная накладная", "№ 145", "от 03.04.2024"}}, "{\"invoice_no\": \"145\", \"date\": \"03.04.2024\"}"},
      {{{"1"}, {"Реализация товаров и услуг № 00012 от 1.2.2024"}},
       "{\"invoice_no\": \"00012\", \"date\": \"1.2.2024\"}"},
      {{{"1"}, {"РЕАЛИЗАЦИЯ ТОВАРОВ № AB/7"}}, "{\"invoice_no\": \"AB/7\"}"},
      {{{"1"}, {"Расходная накладная № 145 от 3.4.24"}}, "{\"invoice_no\": \"145\"}"},
      {{{"1"}, {"Реализация товаров и услуг № ТД-00012 от 1.2.2024"}}, "{}"},
      {{{"1"}, {"Qaimə-faktura № AB-17/3"}}, "{\"invoice_no\": \"AB-17/3\"}"},
      {{{"1"}, {"QAİMƏ № 125"}}, "{\"invoice_no\": \"125\"}"},
      {{{"1"}, {"Qaimə № 12"}}, "{}"},
      {{{"1"}, {"Invoice no: INV-001"}}, "{\"invoice_no\": \"001\"}"},
      {{{"1"}, {"Tədarükçü:", "", "Alfa MMC"}, {"К оплате:", 987.654}, {"Əvvəlki borc", 0}},
       "{\"supplier\": \"Alfa MMC\", \"to_pay\": 987.65, \"prev_debt\": 0.0}"},
      {{{"1"}, {"Tədarükçü: Alfa MMC"}, {"SATICI", "Beta"}, {"TARİX", "x"}, {"QALIQ BORC", 5}},
       "{\"supplier\": \"Beta\", \"date\": \"x\", \"prev_debt\": 5.0}"},
      {{{"1"}, {"Tədarükçü:", "", "Tarix:", "05.02.2024"}},
       "{\"supplier\": \"Tarix:\", \"date\": \"05.02.2024\"}"},
      {{{"1"}, {"Ödəniləcək məbləğ", "yox"}, {"Ödəniləcəkdir", 7}, {"Ümumi borc", 150}}, "{\"to_pay\": 150.0}"},
      {{{"1"}, {"Tarix", CellDateTime{2024, 2, 5}}}, "{\"date\": \"2024-02-05 00:00:00\"}"},
      {{{"ALFA MMC"}, {"x"}}, "{\"company\": \"ALFA MMC\"}"},
      {{{"2024-cü il hesabı"}, {"Tel: 550-77-88"}, {std::string(81, 'a')}}, "{}"},
      {{{""}, {Cell(), "  ", "Beta MMC"}, {"Gamma"}}, "{\"company\": \"Beta MMC\"}"},
      {{{"Alfa"}, {"Malın adı", "Say"}, {"Gamma"}}, "{\"company\": \"Alfa\"}"},
      {{{"Malın adı", "Say"}, {"Gamma"}}, "{}"},
  };
  for (const auto& c : cases) {
    Rec m = invoice_meta(c.rows);
    // The company is compared only in cases whose expected text names it.
    if (c.want.find("company") == std::string::npos) m.erase("company");  // titles make one too
    EXPECT_EQ(to_json(m), c.want) << c.want;
  }

  // Sixteen filler rows put the title at index 15, which is already too deep to be read.
  Rows late(16, Row{"1"});
  late[15] = {"Qaimə № 777"};
  EXPECT_EQ(to_json(invoice_meta(late)), "{}");
  // Two titles within reach: the upper one, 111, is kept.
  late[1] = {"Qaimə № 111"};
  late[4] = {"Qaimə № 444"};
  EXPECT_EQ(invoice_meta(late)["invoice_no"], "111");
}

// Rows count from 0, so the heading search covers indexes 0 to 39. The details do not depend on
// it: they are checked for all three files before the heading is.
TEST(InvoiceTableFiles, HeadingsInRows3And39AreFoundAndRow40IsNot) {
  for (const int at : {3, 39, 40}) {
    SCOPED_TRACE(at);
    const Rows rows = read_table_file(fixture("invoice_r" + std::to_string(at) + ".xlsx"));
    const Header h = guess_invoice_columns(rows);
    const Rec meta = invoice_meta(rows);
    EXPECT_EQ(meta["invoice_no"], "AB-17/3");
    EXPECT_EQ(meta["to_pay"], 25.0);
    EXPECT_EQ(meta["company"], "ALFA MMC");
    // No heading means no column map to read goods with, so the remaining checks apply only to the
    // other two files.
    if (at == 40) {
      EXPECT_EQ(described(h), "none");
      continue;
    }
    EXPECT_EQ(described(h), std::to_string(at) + ": name@0 qty@1 cost@2 sum@3");
    const auto items = invoice_rows(rows, h.row, h.cols);
    ASSERT_EQ(items.size(), 1u);  // the goods end at «Cəmi»
    // No series or expiry key appears here, because the heading has no such columns; an existing
    // but blank column would give "" or null.
    EXPECT_EQ(to_json(items[0].fields),
              "{\"name\": \"Çay Azərçay\", \"barcode\": \"\", \"qty\": 10.0, \"cost\": 2.5, \"sum\": 25.0}");
  }
}

// "file: " and the message of an ImportFileError, "other: " and the message
// of any other failure, or "no error".
template <class F>
std::string failure(F&& f) {
  // Handlers are tried in order, so the specific type has to stay ahead of std::exception.
  try {
    f();
  } catch (const ImportFileError& e) {
    return std::string("file: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no error";
}

TEST(ReadInvoice, PdfThroughItsGridAndWorkbooksAsTables) {
  TempDir dir;
  // The copy has a capital ending, so the PDF branch must be chosen regardless of case.
  const std::string pdf = dir.file("QAIME.PDF");
  std::filesystem::copy_file(fixture("pdf/invoice_lo.pdf"), pdf);
  const InvoiceRead r = read_invoice(pdf);
  EXPECT_TRUE(r.pdf);
  EXPECT_EQ(r.discount, 20.0);
  EXPECT_EQ(to_json(r.meta), "{\"invoice_no\": \"2024-15\", \"date\": \"05.12.2026\"}");
  ASSERT_EQ(r.items.size(), 4u);
  EXPECT_EQ(to_json(r.items[2].fields),
            "{\"name\": \"Un\", \"barcode\": \"12345\", \"qty\": 2.0, \"cost\": 1228.35, \"sum\": 2456.7}");
  EXPECT_EQ(r.items[3].fields["barcode"], "");

  const InvoiceRead book = read_invoice(fixture("invoice_r3.xlsx"));
  EXPECT_FALSE(book.pdf);
  EXPECT_EQ(book.discount, 0.0);
  EXPECT_EQ(book.items.size(), 1u);
}

// Headed in capitals (MİQDAR, TARİX), with «Cəmi», the previous debt and the
// amount to pay below the goods.
TEST(ReadInvoice, WorkbookGoodsEndAtTheTotals) {
  const InvoiceRead r = read_invoice(fixture("invoice_totals.xlsx"));
  std::string got;
  double subtotal = 0;
  for (const InvoiceItem& it : r.items) {
    got += it.fields["name"].get<std::string>() + " " + py_str(it.fields["qty"]) + "|";
    subtotal += it.fields["sum"].get<double>();
  }
  EXPECT_EQ(got, "Çay Azərçay 2.0|Şəkər 1 kq 5.0|Un 2 kq 3.0|Yağ 1 l 10.0|");
  // The goods add up to 56.7; with the previous debt of 50 that makes the 106.7 to pay expected
  // below, so a totals row read as goods would show here.
  EXPECT_DOUBLE_EQ(subtotal, 56.7);
  EXPECT_EQ(to_json(r.meta),
            "{\"invoice_no\": \"2026-31\", \"date\": \"12 yanvar 2026\", \"prev_debt\": 50.0, \"to_pay\": 106.7, "
            "\"company\": \"ALFA MMC\"}");
}

TEST(ReadInvoice, PdfPageHeadingAndFooterAreNoGoods) {
  // LibreOffice prints the sheet's name above and "Page 1" below the table
  const InvoiceRead r = read_invoice(fixture("pdf/invoice_footer.pdf"));
  // Fatal, since the next lines index both items.
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].fields["name"], "Şəkər tozu 1 kq");
  EXPECT_EQ(r.items[1].fields["name"], "Kərə yağı");
  EXPECT_EQ(to_json(r.items[1].fields),
            "{\"name\": \"Kərə yağı\", \"barcode\": \"12345\", \"qty\": 2.0, \"cost\": 7.0, \"sum\": 14.0}");
}

TEST(ReadInvoice, RefusalsAndReadersFailuresUnchanged) {
  TempDir dir;
  auto file = [&](const std::string& name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, so the bytes are on disk
    // before the path is returned.
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
    return dir.file(name);
  };
  // The space after \x04 matters: a hex escape takes every hex digit that follows, and the "c" of
  // "cut" is one.
  const std::string damaged = file("damaged.xlsx", "PK\x03\x04 cut short");
  struct Case {
    std::string path, want;
  } cases[] = {
      {fixture("pdf/scanned_middle.pdf"), std::string("file: ") + INVOICE_SCANNED_MSG},
      {file("empty.csv", ""), "file: Fayl boşdur"},
      {file("nohead.csv", "Barkod;Qiymət\n1;2\n"), std::string("file: ") + INVOICE_NO_HEADING_MSG},
      {damaged, failure([&] { read_table_file(damaged); })},
      {file("text.pdf", "not a pdf"), "other: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string got = failure([&] { read_invoice(c.path); });
    // Compares only as many characters as the expectation has, so "other: " accepts any message of
    // that kind.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want);
    // The damaged workbook's expectation comes from running read_table_file, so if that call
    // stopped failing both sides would read "no error"; this line catches it.
    EXPECT_NE(got, "no error");
  }
}

}  // namespace
}  // namespace zp::testing
