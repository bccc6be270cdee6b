// Files for loading by hand: exact bytes of PLU.csv and sm99f25.dat, and the
// workbook read back by openpyxl.
#include "tests/fs_fault.h"
#include "tests/scale/scale_fixture.h"

namespace zp::testing {
namespace {

class ScaleFiles : public ScaleTest {
 protected:
  std::filesystem::path out = dir.path() / "out" / "deep";
  int64_t log_count(const std::string& what) {
    Conn c = store.db();
    return c.scalar("SELECT COUNT(*) FROM log WHERE who = 'tərəzi' AND what = ?", {what}).get<int64_t>();
  }
};

TEST_F(ScaleFiles, NoGoodsIsRefusedBeforeAnythingIsMade) {
  product("5", "Alma", 1, 0);
  EXPECT_EQ(error_text<ScaleError>([&] { scale.save_file(out.string(), "rongta"); }),
            "Tərəzi malı yoxdur. Malın kartında «Çəki ilə satılır» işarələnməlidir.");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(ScaleFiles, RongtaCsvBytes) {
  product("3", "Pomidor, qırmızı; 1kg", 2.5);
  product("0012", "Süd \"təzə\"", 0.445);
  product("40", "Abcdefghij Abcdefghij Abcdefghij Abcdefghij", 10);
  store.set_meta("scale_prefixes", "2");
  Rec r = scale.save_file(out.string(), "rongta");
  EXPECT_EQ(r, (Rec{{"path", (out / "PLU.csv").string()}, {"count", 3}}));
  EXPECT_EQ(slurp(out / "PLU.csv"),
            "3,Pomidor qirmizi 1kg,3,3,07,250,4,02,0,000,15,0,0,000,0,1,0,0,0,0,4\r\n"
            "12,Sud teze,12,12,07,45,4,02,0,000,15,0,0,000,0,1,0,0,0,0,4\r\n"
            "40,Abcdefghij Abcdefghij Abcdefghij Abc,40,40,07,1000,4,02,0,000,15,0,0,000,0,1,0,0,0,0,4\r\n");
  EXPECT_EQ(log_count("Tərəzi faylı: PLU.csv, 3 mal"), 1);
  // A blank at the 36th place stays.
  Rec one = Rec::array({Rec{{"plu", 1}, {"code", "1"}, {"ascii", std::string(35, 'a') + " b"}, {"price_qepik", 5}}});
  EXPECT_EQ(scale.rongta_csv(&one).substr(0, 40), "1," + std::string(35, 'a') + " ,1");
  Rec none = Rec::array();
  EXPECT_EQ(scale.rongta_csv(&none), "");
}

TEST_F(ScaleFiles, DigiFileBytesAndBrandChoice) {
  product("7", "Alma", 2.5);
  store.set_meta("scale_prefixes", "234");
  store.set_meta("scale_brand", "digi");
  Rec r = scale.save_file(out.string(), "");
  EXPECT_EQ(r["path"], (out / "sm99f25.dat").string());
  EXPECT_EQ(slurp(out / "sm99f25.dat"), "00000007002F7C000D200400000250110534000070000001000007114"
                                        "16C6D6120202020202020202020202020" "0C00");
  // Saving another brand leaves this file alone; "Rongta" and "file" both give the workbook.
  scale.save_file(out.string(), "Rongta");
  EXPECT_TRUE(std::filesystem::exists(out / "Terezi_PLU.xlsx"));
  EXPECT_TRUE(std::filesystem::exists(out / "sm99f25.dat"));
  EXPECT_FALSE(std::filesystem::exists(out / "PLU.csv"));
  // A price the F25 record cannot hold fails with its message and writes nothing.
  product("8", "Qızıl", 1000000);
  std::filesystem::remove(out / "sm99f25.dat");
  EXPECT_EQ(error_text<ValueError>([&] { scale.save_file(out.string(), "digi"); }), "PLU 8: qiymət çox böyükdür");
  EXPECT_FALSE(std::filesystem::exists(out / "sm99f25.dat"));
}

TEST_F(ScaleFiles, WorkbookReadBack) {
  product("457", "Şəkər", 1.5);
  product("9", "Kələm", 0.8);
  Rec r = scale.save_file(out.string(), "file");
  EXPECT_EQ(r["count"], 2);
  const std::string py =
      "import openpyxl,sys\n"
      "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
      "print(ws.title)\n"
      "for row in ws.iter_rows(values_only=True): print(repr(row))\n"
      "print([ws.cell(1,c).font.b for c in range(1,8)])\n"
      "print([ws.column_dimensions[c].width for c in 'ABCDEFG'])\n";
  spit(dir.path() / "read.py", py);
  int st = 0;
  const std::string got = run("/usr/bin/python3 " + sh_quote((dir.path() / "read.py").string()) + " " +
                                  sh_quote(r["path"].get<std::string>()),
                              &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(got,
            "PLU\n"
            "('PLU', 'Mal kodu', 'Ad', 'Qiymət', 'Vahid', 'Barkod', 'Ad (latın)')\n"
            "(9, '9', 'Kələm', 0.8, 'kq', '2200009000003', 'Kelem')\n"
            "(457, '457', 'Şəkər', 1.5, 'kq', '2200457000006', 'Seker')\n"
            "[True, True, True, True, True, True, True]\n"
            "[8.7109375, 10.7109375, 34.7109375, 10.7109375, 7.7109375, 16.7109375, 30.7109375]\n");
}

// The first sheet's XML of a workbook, read by Python's zipfile.
std::string sheet_of(const std::filesystem::path& xlsx) {
  return run("/usr/bin/python3 -c 'import sys, zipfile; "
             "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(\"xl/worksheets/sheet1.xml\").decode())' " +
             sh_quote(xlsx.string()) + " 2>&1");
}

// Each call of the file's write failing in turn: the file keeps the last
// save whole, or the new one when only its folder's sync failed; a failed
// save logs nothing and leaves no temporary.
TEST_F(ScaleFiles, AFailedSaveLeavesAWholeFile) {
  const std::pair<const char*, const char*> brands[] = {{"rongta", "PLU.csv"}, {"digi", "sm99f25.dat"},
                                                        {"file", "Terezi_PLU.xlsx"}};
  int code = 10;
  for (const auto& [brand, name] : brands) {
    product(std::to_string(++code), "Alma", 2.5);
    scale.save_file(out.string(), brand);
    const std::string old = slurp(out / name);
    product(std::to_string(++code), "Armud", 3);
    const std::filesystem::path clean = dir.path() / "clean";
    scale.save_file(clean.string(), brand);
    const std::string fresh = slurp(clean / name);
    if (std::string(brand) == "file") {
      ASSERT_NE(sheet_of(clean / name).find("<sheetData>"), std::string::npos);
    }
    const std::string logged = std::string("Tərəzi faylı: ") + name + ", " + std::to_string(code - 10) + " mal";
    size_t kept = 0;  // failures that left the old file
    for (size_t n = 1;; ++n) {
      const int64_t before = log_count(logged);
      bool failed = false, reached = false;
      {
        FsFault fault(FsFault::nth(n));
        try {
          scale.save_file(out.string(), brand);
        } catch (const ScaleError& e) {
          failed = true;
          EXPECT_EQ(std::string(e.what()), "Tərəzi faylı yazılmadı: Diskdə boş yer qalmayıb: " + out.string());
        }
        reached = fault.failed() > 0;
      }
      if (!reached) break;
      const std::string got = slurp(out / name);
      // A workbook carries the second it was made: the new one is known by its sheet.
      const bool is_new = std::string(brand) == "file" ? got != old && sheet_of(out / name) == sheet_of(clean / name)
                                                       : got == fresh;
      EXPECT_TRUE(got == old || is_new) << brand << " call " << n;
      kept += failed && got == old;
      EXPECT_EQ(log_count(logged), before + (failed ? 0 : 1)) << brand << " call " << n;
      EXPECT_EQ(durable_temps(out), 0u) << brand << " call " << n;
      spit(out / name, old);
    }
    EXPECT_GE(kept, 2u) << brand;  // at least its sync and its rename
  }
}

}  // namespace
}  // namespace zp::testing
