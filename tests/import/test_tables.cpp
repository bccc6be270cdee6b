// Table files: decoding, the delimiter guess and parsing, against Python's csv
// module where it is the judge; the fullest sheet of a workbook.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "import/zp_import_errors.h"
#include "import/zp_import_regex.h"
#include "import/zp_import_tables.h"
#include "tests/import/import_testutil.h"

namespace zp {
namespace {

using namespace std::chrono_literals;
using testing::fixture;
using testing::TempDir;

// Each test gets its own temporary folder, so tests can reuse a name such as a.csv without seeing
// each other's bytes. Within one test, a second write() to the same name replaces the file.
struct TableFiles : ::testing::Test {
  TempDir tmp{"zp-import-csv"};
  // The stream is a temporary destroyed at the end of the statement, so the bytes are flushed and
  // the file is closed before a caller opens the returned path.
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream(tmp.file(name), std::ios::binary) << bytes;
    return tmp.file(name);
  }
  Rows read(const std::string& bytes, const std::string& name = "a.csv") {
    return read_table_file(write(name, bytes));
  }
  // Gives the message of whatever read() throws. Input that is accepted gives "no error", so a
  // test expecting a refusal fails with a readable difference.
  std::string error_of(const std::string& bytes) {
    try {
      read(bytes);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
};

Rows texts(std::initializer_list<std::initializer_list<const char*>> rows) {
  Rows out;
  for (auto& r : rows) {
    Row row;
    for (auto* c : r) row.emplace_back(c);
    out.push_back(row);
  }
  return out;
}

TEST_F(TableFiles, BlankAndEmptyFiles) {
  EXPECT_TRUE(read("").empty());
  EXPECT_TRUE(read("\xEF\xBB\xBF").empty());
  // A blank line stays a row with no cells, whereas a line of spaces is a row with one cell and
  // its spaces are not trimmed.
  EXPECT_EQ(read("\n\n"), (Rows{{}, {}}));
  EXPECT_EQ(read("  \n  "), texts({{"  "}, {"  "}}));
  EXPECT_EQ(read("\xC2\xA0", "B.TXT"), texts({{"\u00a0"}}));
}

TEST_F(TableFiles, EncodingsAreRecognised) {
  // UTF-8 with a byte-order mark; numbers stay texts
  EXPECT_EQ(read("\xEF\xBB\xBFMal;Qiym\xC9\x99t\n\xC3\x87\xC3\xB6r\xC9\x99k;12,50\n"),
            texts({{"Mal", "Qiymət"}, {"Çörək", "12,50"}}));
  // Windows-1251: "Товар;Цена" / "Хлеб;1,20"
  EXPECT_EQ(read("\xD2\xEE\xE2\xE0\xF0;\xD6\xE5\xED\xE0\n\xD5\xEB\xE5\xE1;1,20\n"),
            texts({{"Товар", "Цена"}, {"Хлеб", "1,20"}}));
  // Windows-1254, Azerbaijani Latin: read as Latin, not as Cyrillic
  EXPECT_EQ(read("Mal\xFDn ad\xFD;Barkod\n\xC7\xF6r\xE7k a\xF0;4760001\n\xDE\xFC" "d;4760002\n"),
            texts({{"Malın adı", "Barkod"}, {"Çörçk ağ", "4760001"}, {"Şüd", "4760002"}}));
  // 0x98 has no character in Windows-1251
  EXPECT_EQ(read("a;b\n\x98;c\n"), texts({{"a", "b"}, {"\u02dc", "c"}}));
  // 0x98 rules out Windows-1251, 0x81 has no character in Windows-1254, and neither can start a
  // UTF-8 sequence, so all three encodings fail together.
  EXPECT_EQ(error_of("a;b\n\x98;\x81\n"),
            "Faylın kodlaşdırması tanınmadı (UTF-8, Windows-1251 və ya Windows-1254 deyil)");
}

TEST_F(TableFiles, DelimiterGuess) {
  // Both lines hold two commas and two tabs, so the counts cannot decide. The comma wins and the
  // tabs stay inside the cells.
  EXPECT_EQ(read("a,b\tc,d\te\nf,g\th,i\tj\n"), texts({{"a", "b\tc", "d\te"}, {"f", "g\th", "i\tj"}}));
  EXPECT_EQ(read("a\tb\nc\td\n", "x.TXT"), texts({{"a", "b"}, {"c", "d"}}));
  // none of the candidates in the sample: one column
  EXPECT_EQ(read(std::string("bir\n\"iki\"\n\0\n", 12)), (Rows{{"bir"}, {"iki"}, {std::string(1, '\0')}}));
  // Semicolons occur 1, 3 and 0 times on the three lines. A candidate that is present but
  // irregular is an error, unlike the case above, where none is present and the file is one
  // column.
  EXPECT_EQ(error_of("a;b\nc;d;e;f\ng\n"), "Sütun ayırıcısı tapılmadı (nöqtəli vergül, vergül və ya Tab)");
  // the guess is made on the first 4000 characters only
  for (const char* line : {"a;b\n", "abc\n"}) {
    std::string text;
    // 1000 lines of 4 characters fill the 4000 exactly, so "c,d,e" starts just past the sample.
    // Its commas cannot sway the guess, and it stays one cell whether the guess was a semicolon or
    // no delimiter.
    for (int i = 0; i < 1000; ++i) text += line;
    text += "c,d,e\n";
    Rows rows = read(text);
    ASSERT_EQ(rows.size(), 1001u);
    EXPECT_EQ(rows.back(), texts({{"c,d,e"}})[0]);
  }
}

TEST_F(TableFiles, QuotedCells) {
  // The reader works on lines without their terminators, so a quoted cell running over a line end
  // is joined with nothing between: x and y give "xy".
  EXPECT_EQ(read("a,\"x\ny\",b\nc,d,e\n"), texts({{"a", "xy", "b"}, {"c", "d", "e"}}));
  EXPECT_EQ(read("\"a \"\"q\"\" b\";2\n\"c\";3\n"), texts({{"a \"q\" b", "2"}, {"c", "3"}}));
  // A quote that is never closed takes the rest of the text, delimiters included, and the file is
  // still accepted.
  EXPECT_EQ(read("a;\"open\nb;c\n"), texts({{"a", "openb;c"}}));
}

// Python's csv module (Sniffer on the first 4000 characters, then the reader
// over the text's lines) as the judge.
TEST_F(TableFiles, AgreesWithPythonCsv) {
  // The samples have to be valid UTF-8, since the script decodes nothing else. The one with U+2028
  // and \x0b is there because Python's splitlines() also breaks lines at those characters.
  const char* samples[] = {
      "Ad;Qiym\xC9\x99t;Say\r\n\xC3\x87\xC3\xB6r\xC9\x99k;1,25;10\r\nS\xC3\xBC" "d;2,5;3\r\n",
      "a, b, c\nd, e, f\n",
      "'x';'y'\n'z';'w'\n",
      "\"a\",\"b,c\",\"d\"\n\"e\",\"f\",\"g\"\n",
      "kod\tad\tqiym\xC9\x99t\n1\t\"Un \"\"Ela\"\"\"\t2.5\n2\t\xC5\x9E\x65k\xC9\x99r\t1.2\n",
      "a;b;c\n1;2\n3;4;5\n6;7;8\n9;10;11\n12;13;14\n15;16;17\n18;19;20\n21;22;23\n24;25;26\n27;28;29\n",
      "x,\"y\"z,w\n1,2,3\n",
      "a;b\u2028c;d\x0b" "e;f\n",
      "\"q\"\n\"r\"\n,\n",
  };
  for (const char* s : samples) {
    std::string path = write("s.csv", s);
    int status = 0;
    std::string out = testing::run(
        "/usr/bin/python3 -c " + testing::sh_quote(R"(
import csv, json, sys
text = open(sys.argv[1], "rb").read().decode("utf-8-sig")
try:
    d = csv.Sniffer().sniff(text[:4000], delimiters=";,\t")
except csv.Error:
    print("null")
else:
    print(json.dumps(list(csv.reader(text.splitlines(), d)), ensure_ascii=False))
)") + " " + testing::sh_quote(path) + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << s << out;
    // The script prints "null" when the Sniffer gives up, which must match an ImportReadError
    // here. Its stderr is merged into the output, so a crash of the script shows its traceback in
    // the status check above.
    Rec want = parse_json(out);
    if (want.is_null()) {
      EXPECT_THROW(read_table_file(path), ImportReadError) << s;
    } else {
      EXPECT_EQ(to_rec(read_table_file(path)), want) << s;
    }
  }
}

// A sample on which the quote guess would backtrack for ever is refused at
// once, with an error the caller sees, never taken as "no match".
TEST_F(TableFiles, GuessWorkIsBounded) {
  auto t0 = std::chrono::steady_clock::now();
  // The text is 8 + 3790 + 2 = 3800 characters, so the whole run of quotes lies within the sample
  // of 4000.
  std::string slow = "a,\"x\",b\n" + std::string(3790, '"') + "x\n";
  EXPECT_EQ(error_of(slow), "Pattern matching gave up: match limit exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

  // Forty a's before a b can be divided among the nested repeats in exponentially many ways, which
  // hits the limit and throws. A lone "b" fails at once and must return plain false, so the two
  // outcomes stay distinct.
  Regex nested("(a+)+$");
  Regex::Match m;
  EXPECT_THROW(nested.search(std::string(40, 'a') + "b", m), RegexLimitError);
  EXPECT_FALSE(nested.search("b", m));
}

TEST(FullestSheet, MostFilledRowsEarliestAmongEquals) {
  auto sheet = [](int filled, int empty) {
    Sheet s;
    for (int i = 0; i < filled; ++i) s.rows.push_back({Cell(), Cell(i == 0 ? " " : "x")});
    for (int i = 0; i < empty; ++i) s.rows.push_back({Cell(), Cell("")});
    return s;
  };
  // The filled rows are 3, 7 and 7 and the totals 12, 7 and 8. Empty rows do not count, and the
  // tie goes to the earlier sheet.
  EXPECT_EQ(fullest_sheet({sheet(3, 9), sheet(7, 0), sheet(7, 1)}), 1u);
  EXPECT_EQ(fullest_sheet({sheet(0, 3), sheet(0, 5)}), 0u);
  // No sheets also gives 0, so a caller must check for an empty list before using the result as an
  // index.
  EXPECT_EQ(fullest_sheet({}), 0u);
}

TEST_F(TableFiles, WorkbookGivesItsFullestSheet) {
  Rows rows = read_table_file(fixture("book.xlsx"));
  ASSERT_EQ(rows.size(), 6u);  // "Mallar", empty rows kept
  EXPECT_EQ(rows[0][0], Cell("Malın adı"));
  EXPECT_TRUE(rows[3].empty());
  // The same bytes under a .tsv name must give equal rows: the name alone does not make a workbook
  // be parsed as text.
  std::filesystem::copy_file(fixture("book.xlsx"), tmp.file("book.tsv"));
  EXPECT_EQ(read_table_file(tmp.file("book.tsv")), rows);
}

TEST_F(TableFiles, OversizedFilesAreRefused) {
  ImportOptions opt;
  opt.limits.rows = 3;
  EXPECT_THROW(read_table_file(write("big.csv", "a;b\n1;2\n3;4\n5;6\n"), opt), ImportFileError);
  // The limits go back to their defaults so that only the size can cause the second refusal: 16
  // bytes against 8. The first came from 4 rows against 3, the heading row included.
  opt.limits = {};
  opt.limits.file_bytes = 8;
  EXPECT_THROW(read_table_file(write("big.csv", "a;b\n1;2\n3;4\n5;6\n"), opt), ImportFileError);
}

}  // namespace
}  // namespace zp
