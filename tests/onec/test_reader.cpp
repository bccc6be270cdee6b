// The goods upload reader: number and code rules, value lists, statements,
// rows and file decoding.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "onec/zp_1c_reader.h"
#include "tests/testutil.h"

namespace zp {
namespace {

TEST(OneCReader, NumberAndCodeRules) {
  struct {
    const char* in;
    double num;  // with default -1
    const char* code;
  } cases[] = {
      {"12,5", 12.5, "12,5"},      {"1 234,5", 1234.5, "1234,5"}, {"000457", 457, "457"},
      {"457.00", 457, "457"},      {"457,0", 457, "457"},         {"+457", 457, "457"},
      {"1e3", 1000, "1000"},       {"-0", 0, "0"},                {"-12", -12, "-12"},
      {"12.5.1", -1, "12.5.1"},    {"abc", -1, "abc"},            {"", -1, ""},
      {"inf", -1, "inf"},          {"nan", -1, "nan"},            {"1_000", -1, "1_000"},
      {" A-01 ", -1, "A-01"},      {"\u00a07\u00a0", 7, "7"},     {".5", 0.5, ".5"},
      {"1e20", 1e20, "100000000000000000000"},
      {"12345678901234567890123", 12345678901234567890123.0, "12345678901234567741440"},
      {"1e400", INFINITY, "1e400"},  // beyond a double: the code stays text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_num(c.in, -1), c.num) << c.in;
    EXPECT_EQ(_code(c.in), c.code) << c.in;
  }
  EXPECT_EQ(_num("x"), 0.0);
}

TEST(OneCReader, SplitsValueLists) {
  using V = std::vector<std::string>;
  struct {
    const char* body;
    V values;
  } cases[] = {
      {"'a',1,'b,c'", {"a", "1", "b,c"}},
      {"", {""}},
      {"'o'clock' , 'x'", {"o'clock", "x"}},   // apostrophe between letters stays
      {"'a'   ,b", {"a", "b"}},                // quote closed by blanks then a comma
      {"'it''s'", {"it''s"}},                  // no escapes: both apostrophes stay
      {"NULL, \\n ,\u00a0x\u00a0", {"NULL", "\\n", "x"}},
      {"'a' b", {"a' b"}},                     // a quote not followed by a comma
  };
  for (const auto& c : cases) EXPECT_EQ(split_values(c.body), c.values) << c.body;
}

// An upload with every table, repeats, a value list over three lines and
// the statements the reader must pass over.
const char* const UPLOAD =
    "-- 1C upload\n"
    "INSERT INTO goodgroups VALUES ('01', 'Çörək', '');\n"
    "INSERT INTO goodgroups VALUES ('2', 'Süd');\n"
    "INSERT INTO goodgroups VALUES ('1', 'Un məmulatı', '9');\n"
    "insert into GoodProp values ('1001', '5', '0', '000457',\n"
    "     'B1001'   ,\n"
    "   '', '', '', '12,50');\r\n"
    "INSERT INTO goodprop VALUES ('1002', '6', '0,5', '457,0', ' 4760001 ', '', '', '', 'x');\n"
    "INSERT INTO goodprop VALUES ('1003', '5', '', '999', 'b1003', '', '', '', '3');\n"
    "INSERT INTO goodprop VALUES ('1003', '5', 'abc', '999', 'B01003', '', '', '', '4');\n"
    "INSERT INTO goodprop VALUES ('1004', '5', '1', '8', '', '', '', '');\n"
    "INSERT INTO goods VALUES ('457', 'Köhnə ad', '0');\n"
    "INSERT INTO goods VALUES ('457', 'Ağ çörək', '1,0', '', '', '', '', '01');\n"
    "INSERT INTO goods VALUES ('8', 'Bad', '1', '');\n"
    "INSERT INTO units VALUES ('5', 'ədəd');\n"
    "INSERT INTO zpgood VALUES ('999', '1.00');\n"
    "INSERT INTO cag VALUES ('C1', 'Əli', '0', ' 777 ', 'D1');\n"
    "INSERT INTO cag VALUES ('C2', 'Nigar', '3', '', 'D9');\n"
    "INSERT INTO discount VALUES ('D1', 'Beş', '5');\n"
    "INSERT INTO goods (code, name) VALUES ('1', 'skip');\n"
    "INSERT INTO other VALUES ('1');\n"
    "INSERT INTO goodgroups VALUES ();\n"
    "DELETE FROM goods;\n";

TEST(OneCReader, ParsesAnUpload) {
  CatalogUpload up = parse_upload(UPLOAD);
  ASSERT_EQ(up.groups.size(), 2u);
  EXPECT_EQ(up.groups[0].dump(), R"({"code":"1","name":"Un məmulatı","parent":"9"})");
  EXPECT_EQ(up.groups[1].dump(), R"({"code":"2","name":"Süd","parent":""})");
  ASSERT_EQ(up.products.size(), 4u);
  EXPECT_EQ(up.products[0].dump(),
            R"({"unit_code":"1001","code":"457","name":"Ağ çörək","barcode":"","price":12.5,"weighted":true,)"
            R"("unit_name":"ədəd","coef":1.0,"group_code":"1","no_discount":false})");
  EXPECT_EQ(up.products[1]["coef"], 0.5);
  EXPECT_EQ(up.products[1]["price"], 0.0);
  EXPECT_EQ(up.products[1]["barcode"], "4760001");
  EXPECT_EQ(up.products[1]["code"], "457");
  EXPECT_EQ(up.products[1]["unit_name"], "");
  // A good without a goods row: "Mal " and its code, yet its zpgood flag.
  EXPECT_EQ(up.products[2].dump(),
            R"({"unit_code":"1003","code":"999","name":"Mal 999","barcode":"","price":3.0,"weighted":false,)"
            R"("unit_name":"ədəd","coef":1.0,"group_code":"","no_discount":true})");
  EXPECT_EQ(up.products[3]["barcode"], "B01003");
  EXPECT_EQ(up.products[3]["coef"], 1.0);
  ASSERT_EQ(up.customers.size(), 2u);
  EXPECT_EQ(up.customers[0].dump(), R"({"code":"C1","name":"Əli","card":"777","group_code":"0","discount":5.0})");
  EXPECT_EQ(up.customers[1]["discount"], 0.0);
  EXPECT_EQ(up.bad, 2) << "goodprop with 8 values and an empty goodgroups row";
}

TEST(OneCReader, StatementsAndLineBreaks) {
  EXPECT_EQ(parse_upload("").products.size(), 0u);
  EXPECT_EQ(parse_upload("\n\n  \n").bad, 0);
  // Every break of splitlines ends a line; a statement waits for its semicolon.
  for (const char* br : {"\n", "\r", "\r\n", "\v", "\f", "\x1c", "\x1d", "\x1e", "\u0085", "\u2028", "\u2029"}) {
    const std::string text = std::string("INSERT INTO units VALUES ('1',") + br + "'kq');" + br +
                              "INSERT INTO goodprop VALUES ('7','1','1','7','','','','','2')";
    CatalogUpload up = parse_upload(text);
    ASSERT_EQ(up.products.size(), 1u) << int(br[0]);
    EXPECT_EQ(up.products[0]["unit_name"], "kq") << int(br[0]);
  }
  // Unicode white space and the Turkic I of case-blind matching.
  CatalogUpload up = parse_upload(
      "\u3000ınsert\u00a0İnto units values('1','a') ;\x1f\n"
      "INSERT INTO goodprop VALUES ('7','1','1','7','','','','','2');");
  ASSERT_EQ(up.products.size(), 1u);
  EXPECT_EQ(up.products[0]["unit_name"], "a");
  // U+180E is no white space: the statement does not end where it stands.
  const std::string row = "INSERT INTO goodprop VALUES ('7','1','1','7','','','','','2')";
  EXPECT_EQ(parse_upload(row + " \u2000").products.size(), 1u);
  EXPECT_EQ(parse_upload(row + " \u180e").products.size(), 0u);
}

// Lines joined while an INSERT waits for its semicolon cost no more than
// lines that end their own statements: the join never rereads what it holds.
TEST(OneCReader, JoinedLinesReadInLinearTime) {
  std::string with, without;
  for (int i = 0; i < 40000; ++i) {
    const std::string row = "INSERT INTO goodprop VALUES ('" + std::to_string(i) + "','1','1','7','','','','','2')";
    with += row + ";\n";
    without += row + "\n";
  }
  auto seconds = [](const std::string& text) {
    const auto t0 = std::chrono::steady_clock::now();
    parse_upload(text);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  const double base = seconds(with);
  EXPECT_LT(seconds(without), 3 * base + 0.3) << "with semicolons: " << base << " s";
}

class OneCReadText : public ::testing::Test {
 protected:
  testing::TempDir dir{"zp-1c-read"};
  std::string put(const std::string& bytes) {
    const std::string p = dir.file("Upload.sql");
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

TEST_F(OneCReadText, DecodesEachEncoding) {
  using namespace std::string_literals;
  struct {
    std::string bytes, text;
  } cases[] = {
      {"\xFF\xFE" "a\0\x18\x04=\xd8\x00\xde"s, "aИ😀"},
      {"\xFE\xFF" "\0a\x04\x18\xd8=\xde\x00"s, "aИ😀"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\uFEFFx"},  // one mark dropped
      {"\xd0\x98", "И"},
      {"\xc8\xe0", "Иа"},               // Windows-1251
      {"\xe0\x98", "\uFFFD\uFFFD"},     // 0x98: neither; replaced
      {"\x98\xe2\x82", "\uFFFD\uFFFD"},  // a cut sequence is one replacement
  };
  for (const auto& c : cases) EXPECT_EQ(read_text(put(c.bytes)), c.text) << testing::sh_quote(c.bytes);
}

TEST_F(OneCReadText, Failures) {
  for (std::string bad : {std::string("\xFF\xFE" "a", 3), std::string("\xFF\xFE\x00\xdc", 4),
                          std::string("\xFF\xFE\x00\xd8" "a\0", 6)})
    EXPECT_NE(testing::error_text<OneCError>([&] { read_text(put(bad)); }), "");
  EXPECT_EQ(testing::error_text<OneCError>([&] { read_text(dir.file("none.sql")); }),
            "[Errno 2] No such file or directory: '" + dir.file("none.sql") + "'");
  // Over the limit: refused from its size, without reading it.
  const std::string big = dir.file("big.sql");
  { std::ofstream(big) << ""; }
  std::filesystem::resize_file(big, UPLOAD_MAX_BYTES + 1);
  EXPECT_NE(testing::error_text<OneCError>([&] { read_text(big); }).find("çox böyükdür"), std::string::npos);
}

}  // namespace
}  // namespace zp
