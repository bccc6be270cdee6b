// Spreadsheet exports read back by openpyxl (Debian's python3): values and
// their types, styles, number formats, widths and the sheet's name; the
// file's place and name, and the opener handed only that file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "backoffice/admin_error.h"
#include "backoffice/zp_admin.h"
#include "backoffice/zp_reports.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/zp_store.h"
#include "tests/db_rows.h"
#include "tests/fs_fault.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

// HOME points into the temporary folder, so exports land there and not in the user's own
// Documents. The opener passed to Admin only records paths. Members are destroyed in reverse
// order, so admin goes before the store it refers to, and the folder goes last, after the database
// is closed.
class XlsxTest : public ::testing::Test {
 protected:
  TempDir dir{"zp-xlsx"};
  // Read while the fixture is constructed, before SetUp replaces HOME, so that TearDown can put
  // the old value back.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::unique_ptr<DataStore> store;
  std::unique_ptr<Admin> admin;
  std::vector<std::string> opened;
  // When false, the opener throws after it has recorded the path, so a failed attempt is still
  // counted in `opened`.
  bool opener_works = true;

  void SetUp() override {
    ::setenv("HOME", dir.path().c_str(), 1);
    store = std::make_unique<DataStore>(dir.file("zelmoplus.db"));
    admin = std::make_unique<Admin>(*store, Admin::InShift{}, [this](const std::string& p) {
      opened.push_back(p);
      if (!opener_works) throw std::runtime_error("no desktop");
      return true;
    });
  }
  void TearDown() override { ::setenv("HOME", old_home.c_str(), 1); }

  std::string export_dir() const { return (dir.path() / "Documents" / "Zelmo Plus").string(); }

  // What openpyxl reads from the file.
  static Rec read_back(const std::string& path) {
    // Error output is merged into the text, so a Python traceback shows up in the failed
    // expectation instead of getting lost.
    int status = 0;
    const std::string out = run("/usr/bin/python3 " + sh_quote(ZP_SOURCE_DIR "/tests/backoffice/xlsx_dump.py") + " " +
                                    sh_quote(path) + " 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << out;
    return parse_json(out);
  }
  // The look of a plain cell: 11 point, no colour, no fill. Tests change only the fields that
  // differ, as the title does with size 14.
  static Rec cell(const Rec& v, const char* t, bool b = false, const Rec& fmt = "General") {
    return {{"v", v}, {"t", t}, {"b", b}, {"sz", 11.0}, {"color", nullptr}, {"fill", nullptr}, {"fmt", fmt}};
  }
};

TEST_F(XlsxTest, TableExportWritesTypedCellsStylesAndWidths) {
  // Longer than the widest column allowed, to reach the upper limit of the width.
  const std::string long_text(100, 'x');
  const Rec req = {
      {"title", "Satış: 01.05"},
      {"info", "3 sətir"},
      {"cols", {{{"t", "Ad"}, {"type", "s"}}, {{"t", "Məbləğ"}, {"type", "m"}}, "Say", {{"t", "Uzun"}, {"type", "t"}}}},
      {"rows",
       {{"Çay", 1234.5, 3, long_text},
        {"=HYPERLINK(\"http://x\")", 2, true, nullptr},
        {"=1+1", nullptr, false, "ab", "artıq"}}},
      {"foot", {"Cəmi", 1236.5, 3.0, ""}}};
  const Rec r = admin->handle("adm_export_table", req, nullptr);
  const std::string path = r["path"].get<std::string>();
  EXPECT_EQ(opened, std::vector<std::string>{path});
  EXPECT_EQ(fs::path(path).parent_path().string(), export_dir());
  // In the file name both the colon and the dot turn into underscores; the sheet's name below
  // keeps the dot and replaces only the colon.
  EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                               std::regex("Satış_ 01_05 \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d\\.xlsx")))
      << path;
  EXPECT_EQ(fs::directory_iterator(export_dir())->path().string(), path) << "no part file is left behind";

  const Rec got = read_back(path);
  EXPECT_EQ(got["sheets"], 1);
  EXPECT_EQ(got["title"], "Satış_ 01.05");
  // A is its longest text plus 2: the HYPERLINK text has 22 characters, giving 24. B and C are
  // short and get the minimum of 10, and D's 100 characters stop at the maximum of 60.
  EXPECT_EQ(got["widths"], (Rec{{"A", 24.0}, {"B", 10.0}, {"C", 10.0}, {"D", 60.0}}));
  Rec title = cell("Satış: 01.05", "s", true);
  title["sz"] = 14.0;
  Rec head = Rec::object();
  // The headings stand in row 4: title in row 1, info in row 2, row 3 empty. "Say" is given as a
  // bare text with no type and must look like the others.
  for (const auto& [at, v] : {std::pair{"A4", "Ad"}, {"B4", "Məbləğ"}, {"C4", "Say"}, {"D4", "Uzun"}}) {
    Rec h = cell(v, "s", true);
    h["color"] = "FFFFFFFF";
    h["fill"] = "FF2F3640";
    head[at] = h;
  }
  const Rec money = "#,##0.00";
  Rec want = {{"A1", title}, {"A2", cell("3 sətir", "s")}};
  want.update(head);
  // A null in the money column (B7) keeps an empty cell with its number format, while the null in
  // the text column leaves no D6 at all. E7 is a value beyond the last column and is still
  // written. The footer is bold throughout, even in the empty D8.
  want.update(Rec{{"A5", cell("Çay", "s")},
                  {"B5", cell(1234.5, "n", false, money)},
                  {"C5", cell(3, "n")},
                  {"D5", cell(long_text, "s")},
                  {"A6", cell("=HYPERLINK(\"http://x\")", "s")},
                  {"B6", cell(2, "n", false, money)},
                  {"C6", cell(true, "b")},
                  {"A7", cell("=1+1", "s")},
                  {"B7", cell(nullptr, "n", false, money)},
                  {"C7", cell(false, "b")},
                  {"D7", cell("ab", "s")},
                  {"E7", cell("artıq", "s")},
                  {"A8", cell("Cəmi", "s", true)},
                  {"B8", cell(1236.5, "n", true, money)},
                  {"C8", cell(3, "n", true)},
                  {"D8", cell(nullptr, "n", true)}});
  // The whole map is compared, so a cell too many fails the test just like a wrong one.
  EXPECT_EQ(got["cells"], want);
  // Text that looks like a formula stays text in the file itself.
  const std::string xml = run("unzip -p " + sh_quote(path) + " xl/worksheets/sheet1.xml");
  // Finding the text in the sheet's own XML first gives the two checks below their meaning: it is
  // there, but not inside a formula element, with or without attributes.
  EXPECT_NE(xml.find("HYPERLINK"), std::string::npos);
  EXPECT_EQ(xml.find("<f>"), std::string::npos);
  EXPECT_EQ(xml.find("<f "), std::string::npos);
}

TEST_F(XlsxTest, MissingKeysFallBack) {
  // Each request leaves out or empties other keys; `cells` names every cell that may then exist.
  // Without info the headings move up to row 3, and a footer without rows follows them directly in
  // row 4.
  const struct {
    Rec req;
    std::vector<std::string> cells;
  } cases[] = {
      {Rec::object(), {"A1"}},
      {{{"title", "   "}, {"cols", {"A", "B"}}, {"foot", Rec::array()}}, {"A1", "A3", "B3"}},
      {{{"title", "///"}, {"cols", {"A"}}, {"rows", {{1}}}, {"foot", nullptr}, {"info", ""}}, {"A1", "A3", "A4"}},
      {{{"title", "'Ay'"}, {"cols", {"A"}}, {"foot", {"Cəmi"}}}, {"A1", "A3", "A4"}},
  };
  // The blank at the end of each stem is the one before the date. A title of spaces falls back to
  // "Hesabat" in the file name only; the sheet keeps the spaces.
  const char* stems[] = {"Hesabat ", "Hesabat ", "___ ", "_Ay_ "};
  const char* sheets[] = {"Hesabat", "   ", "___", "_Ay_"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].req.dump());
    const std::string path = admin->handle("adm_export_table", cases[i].req, nullptr)["path"].get<std::string>();
    // rfind with position 0 tests the start of the name alone, as the date and time after it
    // change from run to run.
    EXPECT_EQ(fs::path(path).filename().string().rfind(stems[i], 0), 0u) << path;
    const Rec got = read_back(path);
    EXPECT_EQ(got["title"], sheets[i]);
    std::vector<std::string> cells;
    for (const auto& [k, v] : got["cells"].items()) cells.push_back(k);
    EXPECT_EQ(cells, cases[i].cells);
  }
  EXPECT_EQ(opened.size(), std::size(cases));
}

// File names carry the time to the minute, so two exports with one title get the same name, and
// the later one has to replace the earlier without leaving a second file.
TEST_F(XlsxTest, SameTitleInOneMinuteLeavesTheSecondTable) {
  const std::string first = admin->handle("adm_export_table", {{"rows", {{"bir"}}}}, nullptr)["path"];
  const std::string second = admin->handle("adm_export_table", {{"rows", {{"iki"}}}}, nullptr)["path"];
  if (first != second) GTEST_SKIP() << "the minute turned between the two exports";
  // With neither info nor columns the heading row 3 still keeps its place, so the first data row
  // is row 4.
  EXPECT_EQ(read_back(second)["cells"]["A4"]["v"], "iki");
  EXPECT_EQ(std::distance(fs::directory_iterator(export_dir()), fs::directory_iterator()), 1);
}

TEST_F(XlsxTest, OpenerFailureIsNoFailure) {
  opener_works = false;
  const Rec r = admin->handle("adm_export_table", {{"title", "X"}}, nullptr);
  // The path is returned and the file is there although the opener threw.
  EXPECT_TRUE(fs::exists(r["path"].get<std::string>()));
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(XlsxTest, FileThatCannotBeWrittenFailsTheCall) {
  fs::create_directories(dir.path() / "Documents");
  // The stream is a temporary, closed at the end of the statement, so the plain file is in place
  // before the export tries to make its folder.
  std::ofstream(dir.path() / "Documents" / "Zelmo Plus") << "a file where the folder goes";
  EXPECT_EQ(error_text<AdminError>([&] { admin->handle("adm_export_table", {{"title", "X"}}, nullptr); }),
            "Excel faylı yazılmadı: Yolda qovluq yerinə fayl var: " + export_dir());
  EXPECT_TRUE(opened.empty());

  // A workbook that cannot be synced takes no name and leaves nothing.
  fs::remove(dir.path() / "Documents" / "Zelmo Plus");
  // From here on the sync call fails, and the folder is free again. The export gets as far as
  // creating it, which is why it exists and must be empty afterwards.
  FsFault fault(FsFault::of(platform::FsCall::sync));
  EXPECT_EQ(error_text<AdminError>([&] { admin->handle("adm_export_table", {{"title", "X"}}, nullptr); }),
            "Excel faylı yazılmadı: Diskdə boş yer qalmayıb: " + export_dir());
  // Shows that the error came from the injected fault, and that the export met it just once.
  EXPECT_EQ(fault.failed(), 1u);
  EXPECT_TRUE(fs::is_empty(export_dir()));
  EXPECT_TRUE(opened.empty());
}

// A second reader of the same file, where LibreOffice is installed (the
// setup does not install it).
TEST_F(XlsxTest, LibreOfficeReadsTheSameFile) {
  if (run("command -v soffice").empty()) GTEST_SKIP() << "no LibreOffice here";
  // The row is built with Rec::array because a brace list holding one pair that starts with a text
  // would be taken for an object with the key "=1+1".
  const std::string path = admin->handle("adm_export_table",
                                         {{"title", "T"}, {"cols", {"A", {{"t", "B"}, {"type", "m"}}}},
                                          {"rows", Rec::array({Rec::array({"=1+1", 2.5})})}},
                                         nullptr)["path"];
  const std::string out = dir.file("csv");
  // The profile is kept in the temporary folder, so the run neither uses nor changes the user's
  // own LibreOffice settings.
  run("soffice --headless -env:UserInstallation=file://" + dir.file("lo") + " --convert-to csv --outdir " +
      sh_quote(out) + " " + sh_quote(path) + " >/dev/null 2>&1");
  std::string csv;
  // The output folder holds just the converted file, so the loop reads it without having to know
  // its name.
  for (const auto& f : fs::directory_iterator(out)) csv = run("cat " + sh_quote(f.path().string()));
  // Every line is filled up to two columns: the title, the empty row 2, the headings in row 3 and
  // the data in row 4.
  EXPECT_EQ(csv, "T,\n,\nA,B\n=1+1,2.5\n") << "the text is read as text, never computed";
}

// A title longer than a file name may be: the name is cut to fit, at a
// whole character, and the sheet keeps the whole title.
TEST_F(XlsxTest, LongTitleKeepsItsCellAndFitsTheName) {
  if (run("command -v soffice").empty()) GTEST_SKIP() << "no LibreOffice here";
  std::string title;
  while (u8_len(title) < 5000) title += "Şəkər çayı İçki ";
  // The phrase has 16 characters, so the loop stops at 313 copies, 5008 characters, and the cut
  // brings that to exactly 5000.
  title = u8_prefix(title, 5000);
  const std::string path = admin->handle("adm_export_table", {{"title", title}, {"rows", {{"bir"}}}}, nullptr)["path"];
  const std::string name = fs::path(path).filename().string();
  // size() counts bytes, as the limit of the file system does, and letters such as Ş and ə take
  // two each.
  EXPECT_LE(name.size(), 255u);
  // Decoding and encoding again would change a name that ends in half a character.
  EXPECT_EQ(u8_encode(u8_decode(name)), name) << "cut inside a character";
  EXPECT_EQ(name.rfind("Şəkər çayı İçki", 0), 0u);
  EXPECT_EQ(read_back(path)["cells"]["A1"]["v"], title);
  const std::string out = dir.file("csv");
  // Comma-separated, quoted with ", in UTF-8.
  run("soffice --headless -env:UserInstallation=file://" + dir.file("lo") +
      " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir " + sh_quote(out) + " " + sh_quote(path) +
      " >/dev/null 2>&1");
  std::string csv;
  for (const auto& f : fs::directory_iterator(out)) csv = run("cat " + sh_quote(f.path().string()));
  // The title has no comma, quote or line break, so the first CSV line is the title itself,
  // without quoting.
  EXPECT_EQ(csv.substr(0, csv.find('\n')), title);
}

class ProductExportTest : public XlsxTest {
 protected:
  // `n` products "Mal 0001".. in a shuffled insert order, every third in group G1.
  void products(int n) {
    Conn c = store->db();
    c.exec_script("INSERT INTO groups (code, name) VALUES ('G1', 'İçki')");
    // 7919 is a prime, so for a count it does not divide, (i * 7919) % n + 1 gives each number
    // from 1 to n once. With n = 501 the first product is "Mal 0405". The price is i, so ordering
    // by price differs from ordering by name.
    c.execute(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?) "
        "INSERT INTO products (unit_code, code, name, fold, barcode, group_code, unit_name, cost, price, stock, "
        "min_stock, active) SELECT 'U' || i, i, printf('Mal %04d', (i * 7919) % ? + 1), "
        "printf('mal %04d', (i * 7919) % ? + 1), CASE WHEN i % 2 THEN 'B' || i END, "
        "CASE WHEN i % 3 = 0 THEN 'G1' END, CASE WHEN i % 5 THEN 'əd' END, 1.005, i, 2.34567, NULL, 1 FROM k",
        {n, n, n});
  }
  // Exports and reads back. If asked, it counts products as the cells of column A below the
  // heading row 4; this works because every product has a name and the sheet has no footer.
  Rec exported(const Rec& req, size_t* rows = nullptr) {
    const Rec got = read_back(admin->handle("adm_products_export", req, nullptr)["path"].get<std::string>());
    if (rows) {
      *rows = 0;
      for (const auto& [k, v] : got["cells"].items())
        if (k[0] == 'A' && std::stoi(k.substr(1)) > 4) ++*rows;
    }
    return got;
  }
  // Names in the order the product list pages them for `req`.
  std::vector<std::string> listed(Rec req) {
    std::vector<std::string> names;
    for (int off = 0;; off += 500) {
      req["limit"] = 500;
      req["offset"] = off;
      const Rec page = admin->handle("adm_products", req, nullptr);
      for (const Rec& p : page["list"]) names.push_back(p["name"]);
      if (off + 500 >= page["total"].get<int64_t>()) break;
    }
    return names;
  }
};

TEST_F(ProductExportTest, EveryListedProductInTheListsOrder) {
  // One more than the 500 this test reads per page, so the full list needs a second page.
  products(501);
  // The export must ignore the first request's limit and offset. "mal 00" fits 0001 to 0099, and
  // every third of the 501 products, 167, is in group G1.
  for (const Rec& req : {Rec{{"limit", 3}, {"offset", 100}}, Rec{{"q", "mal 00"}, {"sort", "price"}, {"dir", "desc"}},
                         Rec{{"group", "G1"}}}) {
    SCOPED_TRACE(req.dump());
    size_t n = 0;
    const Rec got = exported(req, &n);
    const std::vector<std::string> want = listed(req);
    ASSERT_EQ(n, want.size());
    // Products start in row 5, so the one at index i stands in row i + 5.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(got["cells"]["A" + std::to_string(i + 5)]["v"], want[i]) << i;
    EXPECT_EQ(got["cells"]["A2"]["v"],
              std::to_string(n) + " mal · " + local_time_text(std::time(nullptr), "%d.%m.%Y"));
  }
  size_t n = 0;
  exported(Rec::object(), &n);
  EXPECT_EQ(n, 501u);
}

TEST_F(ProductExportTest, CellsOfProducts) {
  Conn c = store->db();
  c.exec_script("INSERT INTO groups (code, name) VALUES ('G1', 'İçki')");
  insert_row(*store, "products",
             {{"unit_code", "X1"}, {"code", "1"}, {"name", "Bir"}, {"fold", "bir"}, {"barcode", nullptr},
              {"group_code", "G1"}, {"unit_name", ""}, {"cost", 1.005}, {"price", nullptr}, {"stock", 2.34567},
              {"min_stock", nullptr}, {"active", 1}});
  // Group GX has no row in groups, so the product must still be exported, with an empty group
  // cell.
  insert_row(*store, "products",
             {{"unit_code", "X2"}, {"code", "2"}, {"name", "İki"}, {"fold", "iki"}, {"barcode", "477"},
              {"group_code", "GX"}, {"unit_name", "kq"}, {"cost", 2}, {"price", 3.5}, {"stock", -1.0005},
              {"min_stock", 0.5}, {"active", 1}});
  const Rec got = exported(Rec::object());
  EXPECT_EQ(got["title"], "Mallar");
  // Reads with defaults, so a cell missing from the file and one without a value both come out as
  // null.
  auto row = [&](int r) {
    Rec out = Rec::array();
    for (const char* col : {"A", "B", "C", "D", "E", "F", "G", "H"})
      out.push_back(got["cells"].value(col + std::to_string(r), Rec::object()).value("v", Rec()));
    return out;
  };
  // The headings are compared too, which ties each position in the rows below to its column.
  EXPECT_EQ(row(4), (Rec{"Ad", "Barkod", "Qrup", "Vahid", "Alış", "Satış", "Qalıq", "Min. qalıq"}));
  // Empty texts for what is missing, money by r2, quantities to 3 decimals.
  EXPECT_EQ(row(5), (Rec{"Bir", nullptr, "İçki", nullptr, 1.01, 0, 2.346, 0}));
  // -1.0005 comes out as -1.0, so negative stock is rounded as well and not cut to zero.
  EXPECT_EQ(row(6), (Rec{"İki", "477", nullptr, "kq", 2, 3.5, -1.0, 0.5}));
  EXPECT_EQ(got["cells"]["E5"]["fmt"], "#,##0.00");
  EXPECT_EQ(got["cells"]["G5"]["fmt"], "General");
}

// A full page with nothing after it: the export must neither lose the last product nor repeat any.
// Product 500 stands in row 500 + 4.
TEST_F(ProductExportTest, ExactlyOnePageOfProducts) {
  products(500);
  size_t n = 0;
  const Rec got = exported(Rec::object(), &n);
  EXPECT_EQ(n, 500u);
  EXPECT_EQ(got["cells"]["A504"]["v"], "Mal 0500");
}

TEST_F(ProductExportTest, NoProducts) {
  // Starts at 1, so the 0 expected below can only come from the count.
  size_t n = 1;
  const Rec got = exported({{"q", "yoxdur"}}, &n);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(got["cells"]["A2"]["v"].get<std::string>().rfind("0 mal · ", 0), 0u);
  // The headings are written up to the last column even when no product follows.
  EXPECT_EQ(got["cells"]["H4"]["v"], "Min. qalıq");
}

}  // namespace
}  // namespace zp::testing
