// Workbooks: values against openpyxl and xlrd on files made by LibreOffice and
// openpyxl, the repair of missing parts, and hostile archives.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "import/zp_import_errors.h"
#include "import/zp_import_sheets.h"
#include "import/zp_import_xlsx.h"
#include "import/zp_import_zip.h"
#include "tests/import/import_testutil.h"
#include "tests/iofault/small_fs.h"

namespace zp {
namespace {

using testing::fixture;
using testing::python_reads;
using testing::tagged;
using testing::TempDir;

// Reads workbooks with read_sheets and holds the cells against what Python libraries read from the
// same files, or against typed values written out here. Other tests damage a part, shrink a limit
// or fill the disk, and then check the error text and that no temporary copy is left. The fixture
// class points the reader's temporary directory at a fresh one per test, which makes leftover
// copies countable. Tests that call _xlsx_repair directly own the copy it returns and must remove
// it themselves.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a python snippet with argv[1] = path.
void python(const std::string& code, const std::string& path) {
  int status = 0;
  std::string out = testing::run("/usr/bin/python3 -c " + testing::sh_quote(code) + " " + testing::sh_quote(path) + " 2>&1", &status);
  // A fatal assertion leaves only this helper, not the test that called it; the test goes on and
  // is still marked as failed. It also requires the helper to return void.
  ASSERT_EQ(status, 0) << out;
}

struct ReadSheets : ::testing::Test {
  TempDir tmp{"zp-import"};
  ImportOptions opt;
  // Without this, repaired copies would be made outside the directory that copies_left() searches.
  void SetUp() override { opt.temp_dir = tmp.path().string(); }
  std::vector<std::string> copies_left() { return testing::files_with_prefix(tmp.path(), "dv_xlsx_"); }
  std::string error_of(const std::string& path) { return testing::sheets_error(path, opt); }
};

TEST_F(ReadSheets, XlsxAgreesWithOpenpyxl) {
  for (const char* name : {"book.xlsx", "handmade.xlsx"}) {
    Rec want = python_reads(fixture(name));
    // Stops before comparing when Python gave no result, so a missing reference is reported as
    // such.
    ASSERT_FALSE(want.is_null()) << name;
    EXPECT_EQ(tagged(read_sheets(fixture(name), opt)), want) << name;
  }
}

// Row positions are kept: the row that is not stored appears as an empty one, so index plus one is
// the sheet's row number. A date without a time still arrives as CellDateTime at midnight, and an
// error cell as its text.
TEST_F(ReadSheets, XlsxValuesOfALibreOfficeBook) {
  SheetList s = read_sheets(fixture("book.xlsx"), opt);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].title, "Mallar");
  EXPECT_EQ(s[1].title, "Gizli");  // hidden, still listed in its place
  EXPECT_EQ(s[2].title, "Boş");
  EXPECT_TRUE(s[2].rows.empty());
  const Rows& r = s[0].rows;
  ASSERT_EQ(r.size(), 6u);
  // Thirteen digits do not fit in 32 bits, so a barcode must stay a 64-bit integer.
  EXPECT_EQ(r[1][1], Cell(int64_t{4760001234567}));
  EXPECT_EQ(r[1][4], Cell(12.5));  // stored result of =C2*D2
  EXPECT_EQ(r[1][5], Cell(CellDateTime{2028, 8, 1, 0, 0, 0, 0}));
  EXPECT_EQ(r[1][6], Cell(CellTime{14, 3, 9, 0}));
  EXPECT_EQ(r[1][7], Cell(true));
  EXPECT_EQ(r[2][5], Cell(CellDateTime{2024, 2, 5, 10, 30, 0, 0}));
  EXPECT_EQ(r[2][8], Cell("#DIV/0!"));
  EXPECT_TRUE(r[3].empty());  // a row the sheet does not store
  EXPECT_EQ(r[4], (Row{Cell(), Cell(), Cell(7), Cell(), Cell(" ")}));
}

TEST_F(ReadSheets, DeclaredSizeIsSetAsideAndChartSheetsLeftOut) {
  SheetList s = read_sheets(fixture("dimension.xlsx"), opt);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].title, "Dim");
  EXPECT_EQ(s[1].title, "Sonra");
  const Rows& r = s[0].rows;
  // Nine rows come from the cells actually present, with the two empty ones at the top kept in
  // place.
  ASSERT_EQ(r.size(), 9u);
  EXPECT_TRUE(r[0].empty());
  EXPECT_TRUE(r[1].empty());
  EXPECT_EQ(r[2], (Row{Cell("üç"), Cell(), Cell(), Cell(4)}));
  EXPECT_EQ(r[6], (Row{Cell(), Cell()}));  // a formula without a stored result
  // Column Z is the 26th, hence index 25; a row is only as wide as its last cell.
  ASSERT_EQ(r[8].size(), 26u);
  EXPECT_EQ(r[8][25], Cell("son"));
}

TEST_F(ReadSheets, DateSystem1904AndDurations) {
  SheetList s = read_sheets(fixture("date1904.xlsx"), opt);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].rows[1][1], Cell(CellDateTime{2028, 8, 1, 12, 0, 0, 0}));
  // One day plus 2:03:04 is 93784 seconds, counted in microseconds. The LL suffix keeps the
  // product in 64 bits, where a 32-bit int would overflow.
  EXPECT_EQ(s[0].rows[1][2], Cell(CellDuration{(86400LL + 2 * 3600 + 3 * 60 + 4) * 1000000}));
  EXPECT_EQ(text_form(s[0].rows[1][2]), "1 day, 2:03:04");
}

// The second argument selects the 1904 system, in which 0 is 1 January 1904. In the 1900 system
// serial 1 is 1 January 1900 and 61 is 1 March: Excel counts a 29 February 1900 that never
// existed, so the base day shifts by one around serial 60. A pure fraction is a time of day, and a
// number too large for a date becomes the text "#VALUE!".
TEST(ExcelSerial, OfDateFormats) {
  EXPECT_EQ(excel_serial_value(0.0, false, false), Cell(CellTime{0, 0, 0, 0}));
  // a fraction that rounds to a whole day is the next day, not a time
  EXPECT_EQ(excel_serial_value(0.999999999, false, false), Cell(CellDateTime{1900, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(excel_serial_value(1.0, false, false), Cell(CellDateTime{1900, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(excel_serial_value(61.0, false, false), Cell(CellDateTime{1900, 3, 1, 0, 0, 0, 0}));
  EXPECT_EQ(excel_serial_value(0.0, true, false), Cell(CellTime{0, 0, 0, 0}));
  EXPECT_EQ(excel_serial_value(1.5, true, false), Cell(CellDateTime{1904, 1, 2, 12, 0, 0, 0}));
  EXPECT_EQ(excel_serial_value(-1.0, false, false), Cell(CellDateTime{1899, 12, 29, 0, 0, 0, 0}));
  EXPECT_EQ(excel_serial_value(1e9, false, false), Cell("#VALUE!"));
  // Letters count as date codes only outside quotes and brackets: the quoted "day" and the
  // currency tag are ignored, and so is the locale tag before dd/mm/yyyy. Brackets around h mean
  // elapsed time.
  EXPECT_TRUE(is_date_format("DD.MM.YYYY"));
  EXPECT_TRUE(is_date_format("[$-42C]dd/mm/yyyy"));
  EXPECT_FALSE(is_date_format("\"day\" 0.00"));
  EXPECT_FALSE(is_date_format("#,##0.00 [$₼-42C]"));
  EXPECT_TRUE(is_duration_format("[h]:mm:ss"));
  EXPECT_FALSE(is_duration_format("h:mm:ss"));
}

TEST_F(ReadSheets, XlsAgreesWithXlrd) {
  Rec want = python_reads(fixture("book.xls"));
  ASSERT_FALSE(want.is_null());
  EXPECT_EQ(tagged(read_sheets(fixture("book.xls"), opt)), want);
}

TEST_F(ReadSheets, PathEndingDecidesTheReader) {
  std::filesystem::copy_file(fixture("book.xls"), tmp.file("BOOK.XLS"));
  EXPECT_EQ(read_sheets(tmp.file("BOOK.XLS"), opt), read_sheets(fixture("book.xls"), opt));
  // an .xlsx under any other ending is still read as XLSX
  std::filesystem::copy_file(fixture("book.xlsx"), tmp.file("book.dat"));
  EXPECT_EQ(read_sheets(tmp.file("book.dat"), opt), read_sheets(fixture("book.xlsx"), opt));
  std::ofstream(tmp.file("junk.xlsx")) << "not a workbook";
  std::ofstream(tmp.file("junk.xls")) << "not a workbook";
  EXPECT_EQ(error_of(tmp.file("junk.xlsx")), "other: File is not a zip file");
  // rfind with position 0 tests for a prefix; the rest of the .xls message is left open.
  EXPECT_EQ(error_of(tmp.file("junk.xls")).rfind("other: ", 0), 0u);
}

TEST_F(ReadSheets, WronglyCasedPartIsRepairedInACopy) {
  // The bytes are taken before reading and compared after, to show that the repair never touches
  // the user's file.
  std::string before = slurp(fixture("sst_case.xlsx"));
  EXPECT_EQ(read_sheets(fixture("sst_case.xlsx"), opt), read_sheets(fixture("book.xlsx"), opt));
  EXPECT_EQ(slurp(fixture("sst_case.xlsx")), before);
  EXPECT_TRUE(copies_left().empty());

  // the copy holds the part under both names, every member deflated
  std::string copy = _xlsx_repair(fixture("sst_case.xlsx"), "/xl/sharedStrings.xml", "", opt);
  EXPECT_EQ(std::filesystem::path(copy).parent_path(), tmp.path());
  python(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = [i.filename for i in z.infolist()]
assert names[-1] == "xl/sharedStrings.xml", names
assert "xl/SharedStrings.xml" in names, names
assert z.read("xl/sharedStrings.xml") == z.read("xl/SharedStrings.xml")
assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())
)", copy);
  // This copy was requested directly, so nothing else deletes it.
  remove_file_quietly(copy);
}

TEST_F(ReadSheets, EmptySharedStringsAndStylesAreSupplied) {
  SheetList s = read_sheets(fixture("two_missing.xlsx"), opt);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].rows[1][0], Cell("bir"));
  // The cell's date format lived in the missing styles, so its serial number comes through as a
  // plain float.
  EXPECT_TRUE(s[0].rows[1][1].is_float());  // no styles: no date formats
  EXPECT_TRUE(copies_left().empty());

  // the second copy is made from the first, which is then removed
  std::string c1 = _xlsx_repair(fixture("two_missing.xlsx"), "xl/sharedStrings.xml", "", opt);
  // The third argument names the earlier copy to delete once the new one is made; it is empty when
  // the source is the original file.
  std::string c2 = _xlsx_repair(c1, "/xl/styles.xml", c1, opt);
  EXPECT_FALSE(std::filesystem::exists(c1));
  python(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.read("xl/sharedStrings.xml") == b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="0" uniqueCount="0"/>'
assert z.read("xl/styles.xml") == b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>'
)", c2);
  remove_file_quietly(c2);
}

// The repaired copy needs its room, and the till's reserve on the disk of
// its database: a full disk refuses it before it is begun, and leaves nothing.
TEST_F(ReadSheets, RepairedCopyWithoutItsRoomIsNotWritten) {
  testing::SmallFs disk;
  ZP_NEED_SMALL_FS(disk);
  // Replaces the directory chosen in SetUp, so the copy would go to the full disk.
  opt.temp_dir = disk.path().string();
  disk.fill();
  // The only difference is where the database lies. On another disk the copy needs just its own 1
  // MB; on the same disk 32 MB of reserve are added, giving 33.
  const struct {
    std::string db;
    const char* error;
  } cases[] = {
      {tmp.file("zelmoplus.db"), "other: düzəldilmiş surəti yazılmadı: diskdə yer çatmır — 1 MB lazımdır, 0 MB boşdur"},
      {disk.file("zelmoplus.db"), "other: düzəldilmiş surəti yazılmadı: diskdə yer çatmır — 33 MB lazımdır, 0 MB boşdur"},
  };
  for (const auto& c : cases) {
    opt.db_path = c.db;
    EXPECT_EQ(error_of(fixture("sst_case.xlsx")), c.error);
    EXPECT_TRUE(testing::files_with_prefix(disk.path(), "dv_xlsx_").empty());
  }
}

// Only a wrongly cased part or the shared strings and styles can be put right; a missing sheet
// holds data nobody can supply, so the error names it.
TEST_F(ReadSheets, PartThatCannotBeSuppliedIsNamed) {
  EXPECT_EQ(error_of(fixture("no_sheet2.xlsx")),
            "ImportFileError: Excel faylında \"xl/worksheets/sheet2.xml\" hissəsi yoxdur — faylı "
            "Excel-də açıb \"Farklı saxla → .xlsx\" edin");
  try {
    // Both leading slashes must be gone from the name in the message.
    _xlsx_repair(fixture("no_sheet2.xlsx"), "//xl/worksheets/sheet2.xml", "", opt);
    FAIL();
  } catch (const ImportFileError& e) {
    EXPECT_NE(std::string(e.what()).find("\"xl/worksheets/sheet2.xml\""), std::string::npos);
  }
  EXPECT_TRUE(copies_left().empty());
}

// Every repair costs another opening. The first workbook gets through within the limit, the second
// runs out and is reported as damaged; neither leaves its intermediate copies behind.
TEST_F(ReadSheets, SixOpeningsAtMost) {
  SheetList s = read_sheets(fixture("cased5.xlsx"), opt);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[4].rows, (Rows{{Cell("v5")}}));
  EXPECT_EQ(error_of(fixture("cased7.xlsx")),
            "ImportFileError: Excel faylı zədəlidir — Excel-də açıb \"Farklı saxla → .xlsx\" edin");
  EXPECT_TRUE(copies_left().empty());
}

// Supplier files are outside input: size caps and no DTDs.
TEST_F(ReadSheets, HostileArchivesAreRefusedQuickly) {
  // Both scripts below get source and target as one argument joined by "|", because the helper
  // passes a single path.
  const std::string damaged = std::string("ImportFileError: ") + XLSX_DAMAGED_MSG;
  // a sheet that inflates to 1 GiB from about 1 MiB
  python(R"(
import sys, zipfile
src = zipfile.ZipFile(sys.argv[1].split("|")[0])
with zipfile.ZipFile(sys.argv[1].split("|")[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in src.infolist():
        if i.filename != "xl/worksheets/sheet1.xml":
            z.writestr(i.filename, src.read(i.filename))
    with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
        chunk = b"<row/>" * (1 << 20)
        for _ in range(170):
            f.write(chunk)
)", fixture("book.xlsx") + "|" + tmp.file("bomb.xlsx"));
  // entities that would expand to a billion laughs
  python(R"(
import sys, zipfile
lol = '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">' + "".join(
    '<!ENTITY lol%d "%s">' % (i, ("&lol%d;" % (i - 1) if i > 1 else "&lol;") * 10) for i in range(1, 10)) + \
    ']><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>&lol9;</t></si></sst>'
src = zipfile.ZipFile(sys.argv[1].split("|")[0])
with zipfile.ZipFile(sys.argv[1].split("|")[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in src.infolist():
        z.writestr(i.filename, lol if i.filename == "xl/sharedStrings.xml" else src.read(i.filename))
)", fixture("book.xlsx") + "|" + tmp.file("laughs.xlsx"));
  // The clock starts once both archives exist, so only reading is timed. The first sheet would
  // inflate to 170 × 6 MiB = 1020 MiB; the nested entities multiply by ten nine times, to 10^9
  // copies. Both must be refused early to stay within three seconds together.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(tmp.file("bomb.xlsx")), damaged);
  EXPECT_EQ(error_of(tmp.file("laughs.xlsx")), damaged);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

  // the inflated bytes are counted as they come, whatever the archive declares
  opt.limits.member_bytes = 2000;
  EXPECT_EQ(error_of(fixture("book.xlsx")), damaged);
  // Back to the defaults first, so that only the cell count can cause the next refusal.
  opt.limits = {};
  opt.limits.cells = 20;
  EXPECT_EQ(error_of(fixture("book.xlsx")), damaged);
  opt.limits = {};
  opt.limits.cells = 20;
  // The cell limit holds for the old format as well and ends in the same message.
  EXPECT_EQ(error_of(fixture("book.xls")), damaged);
  EXPECT_TRUE(copies_left().empty());
}

}  // namespace
}  // namespace zp
