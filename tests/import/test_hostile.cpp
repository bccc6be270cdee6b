// Hostile workbooks: the .xls reader in a process of its own, compound files
// whose chains loop, archives that cannot be opened.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "import/zp_import_biff.h"
#include "import/zp_import_errors.h"
#include "import/zp_import_sheets.h"
#include "tests/import/import_testutil.h"

namespace zp {
namespace {

using namespace std::chrono_literals;
using testing::fixture;
using testing::TempDir;

const std::string DAMAGED = std::string("ImportFileError: ") + XLSX_DAMAGED_MSG;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

uint32_t u32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

struct Hostile : ::testing::Test {
  TempDir tmp{"zp-hostile"};
  ImportOptions opt;
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream(tmp.file(name), std::ios::binary) << bytes;
    return tmp.file(name);
  }
  std::string script(const std::string& name, const std::string& body) {
    std::string p = write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
  std::string error_of(const std::string& path) { return testing::sheets_error(path, opt); }
};

TEST_F(Hostile, FileThatCrashesFreeXLIsDamagedAndWeLive) {
  EXPECT_EQ(error_of(fixture("freexl_crash.xls")), DAMAGED);
  // the same reader gives an honest file's sheets
  EXPECT_EQ(read_sheets(fixture("book.xls"), opt).size(), 4u);
}

// Whatever becomes of the reader's process, the file is reported as damaged.
TEST_F(Hostile, ReaderThatFailsInAnyWayMeansDamaged) {
  const std::string xls = fixture("book.xls");
  struct Case {
    const char* name;
    const char* body;
  } cases[] = {
      {"crash", "echo '{\"sheet\": \"a\"}'; kill -SEGV $$"},
      {"hang", "exec sleep 30"},
      {"silent", "exit 0"},
      {"no_end", "echo '{\"sheet\": \"a\"}'; echo '[1, \"b\"]'"},
      {"cut_row", "echo '{\"sheet\": \"a\"}'; printf '[1, '"},
      {"garbage", "echo '{\"sheet\": \"a\"}'; echo 'Segmentation fault'; echo '{\"end\": true}'"},
      {"row_first", "echo '[1]'; echo '{\"end\": true}'"},
      {"bad_exit", "echo '{\"end\": true}'; exit 1"},
      {"end_not_bool", "echo '{\"sheet\": \"a\"}'; echo '{\"end\": 1}'"},
      {"damaged_not_bool", "echo '{\"error\": \"x\", \"damaged\": \"no\"}'"},
  };
  opt.limits.reader_seconds = 0.5;
  auto t0 = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    opt.reader_program = script(c.name, c.body);
    EXPECT_EQ(error_of(xls), DAMAGED) << c.name;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

  // a reader's answer is taken as it is, within the limits
  opt.reader_program = script("ok", "echo '{\"sheet\": \"a\"}'; echo '[null, \"b\", 2, 2.0, {\"f\": \"-inf\"}]'; echo '{\"end\": true}'");
  SheetList s = read_sheets(xls, opt);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].rows, (Rows{{Cell(), Cell("b"), Cell(2), Cell(2.0), Cell(-HUGE_VAL)}}));
  opt.limits.cells = 4;
  EXPECT_EQ(error_of(xls), DAMAGED);
  opt.reader_program = script("err", "echo '{\"error\": \"bad BIFF\", \"damaged\": false}'");
  EXPECT_EQ(error_of(xls), "other: bad BIFF");

  // the real reader under a memory limit it cannot live with (a sanitizer
  // cannot start in it at all)
  if (!SANITIZED_BUILD) {
    opt = {};
    opt.limits.reader_memory_bytes = 8u << 20;
    EXPECT_EQ(error_of(xls), DAMAGED);
  }
}

// Chains of the compound file that come back on themselves are refused at
// once, before FreeXL sees the file, instead of being followed for gigabytes.
TEST_F(Hostile, LoopingCompoundFileChainsAreRefused) {
  const std::string book = slurp(fixture("book.xls"));
  const size_t fat = (u32(book, 0x4C) + 1) * 512;               // first allocation-table sector
  const size_t dir = (u32(book, 0x30) + 1) * 512;               // directory
  const size_t minifat = (u32(book, 0x3C) + 1) * 512;           // small-stream table
  const size_t wb_entry = dir + 128;                            // "Workbook", starting in sector 2
  ASSERT_EQ(u32(book, wb_entry + 0x74), 2u);
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint32_t>> patch;
  } cases[] = {
      // the workbook as a small stream of ~4 GB whose chain loops at once
      {"mini", {{0x38, 0xFFFFFFFF}, {wb_entry + 0x74, 0}, {wb_entry + 0x78, 0xFFFFFFF0}, {minifat, 0}}},
      {"fat", {{fat + 4 * 5, 2}}},
      {"fat_long", {{fat + 4 * 5, 2}, {wb_entry + 0x78, 0xFFFFFFF0}}},
      {"directory", {{fat + 4 * u32(book, 0x30), u32(book, 0x30)}}},
      {"table_list", {{0x44, 2}, {0x48, 1}, {(2 + 1) * 512 + 508, 2}}},
  };
  for (const Case& c : cases) {
    std::string bytes = book;
    for (auto [at, v] : c.patch) put32(bytes, at, v);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(xls_formula_results(bytes), ImportFileError) << c.name;
    EXPECT_EQ(error_of(write(std::string(c.name) + ".xls", bytes)), DAMAGED) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << c.name;
  }
  // a sector size that would shift by thousands of bits is no compound file
  std::string shifted = book;
  shifted[0x1E] = shifted[0x1F] = '\xFF';
  EXPECT_TRUE(xls_formula_results(shifted).empty());
  EXPECT_EQ(xls_formula_results(book).size(), 4u);
}

TEST_F(Hostile, ArchiveThatCannotBeOpenedIsDamaged) {
  const std::string book = slurp(fixture("book.xlsx"));
  const size_t eocd = book.rfind(std::string("PK\x05\x06", 4));
  std::string bad_dir = book;
  put32(bad_dir, eocd + 16, 0x7FFF0000);  // the directory's offset past the end
  EXPECT_EQ(error_of(write("cut.xlsx", book.substr(0, book.size() / 2))), DAMAGED);
  EXPECT_EQ(error_of(write("dir.xlsx", bad_dir)), DAMAGED);
  EXPECT_EQ(error_of(tmp.file("none.xlsx")), "other: No such file or directory: '" + tmp.file("none.xlsx") + "'");
  EXPECT_EQ(error_of(write("text.xlsx", "Mal;Qiymət\n")), "other: File is not a zip file");
}

// 7 million empty shared strings (112 MB inflated) in a file of a few
// hundred KB: refused before the strings are read into memory.
TEST_F(Hostile, MillionsOfEmptySharedStringsAreRefusedSmall) {
  const std::string path = tmp.file("strings.xlsx");
  int status = 0;
  testing::run("/usr/bin/python3 -c " +
                   testing::sh_quote("import sys, zipfile\n"
                                     "src = zipfile.ZipFile(sys.argv[1])\n"
                                     "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                     "    for i in src.infolist():\n"
                                     "        if i.filename != 'xl/sharedStrings.xml':\n"
                                     "            z.writestr(i.filename, src.read(i))\n"
                                     "    with z.open('xl/sharedStrings.xml', 'w', force_zip64=True) as f:\n"
                                     "        f.write(b'<sst xmlns=\"http://schemas.openxmlformats.org/"
                                     "spreadsheetml/2006/main\">')\n"
                                     "        for _ in range(7): f.write(b'<si><t></t></si>' * 1000000)\n"
                                     "        f.write(b'</sst>')\n") +
                   " " + testing::sh_quote(fixture("book.xlsx")) + " " + testing::sh_quote(path),
               &status);
  ASSERT_EQ(status, 0);
  ASSERT_LT(slurp(path).size(), 1u << 20);
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(path), DAMAGED);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s * testing::SANITIZER_SLOWDOWN);
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512 * 1024 * testing::SANITIZER_MEMORY) << "KiB of peak memory";
}

}  // namespace
}  // namespace zp
