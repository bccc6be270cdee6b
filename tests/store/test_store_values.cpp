/*
 * Pins down the plain value helpers by tables of input and expected output: text folding for
 * search, the short labels of sale numbers, the reading of such labels back into numbers, and the
 * time stamp. Labels and their parser mirror each other around blocks of 10000000, so a change to
 * one has to keep the other's table true.
 */
#include <gtest/gtest.h>

#include <regex>

#include "store/zp_store.h"
#include "store/zp_store_values.h"

using zp::Rec;

TEST(Fold, AzerbaijaniLettersAndTurkicI) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Çay", "cay"},   {"İSMAYIL", "ismayil"}, {"IŞIQ", "isiq"},     {"Əli", "eli"},
      {"ÖZÜ", "ozu"},   {"Istanbul", "istanbul"}, {"İstanbul", "istanbul"}, {"Ёлка", "ёлка"},
      {"", ""},         {"ĞƏŞÇ 12-b", "gesc 12-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(zp::fold(std::string_view(c.in)), c.out) << c.in;
  EXPECT_EQ(zp::fold(Rec(nullptr)), "");
  // Generic lowercasing turns İ into i plus a combining dot, which looks alike but is 10 bytes
  // instead of 8.
  EXPECT_EQ(zp::fold(std::string_view("İstanbul")).size(), 8u);
  EXPECT_THROW(zp::fold(Rec(5)), zp::ValueError);
}

// From 10000000 on, the label is quotient and remainder: 120000005 gives 12 and 5, so K12-5.
// Smaller, negative or non-integer text stays as it is, while a float loses its fraction first.
TEST(SaleLabel, FormsOfANumber) {
  struct Case {
    Rec in;
    const char* out;
  } cases[] = {
      {15, "15"},           {9999999, "9999999"},   {10000000, "K1-0"},   {20000015, "K2-15"},
      {120000005, "K12-5"}, {250000007, "K25-7"},   {"20000015", "K2-15"}, {" 15 ", "15"},
      {20000015.9, "K2-15"}, {nullptr, ""},         {"", ""},             {"abc", "abc"},
      {"K2-15", "K2-15"},   {"15.0", "15.0"},       {0, "0"},             {-5, "-5"},
      // Past 64 bits: never a wrapped number.
      {1e30, "1e+30"},      {-1e19, "-1e+19"},      {18446744073709551615u, "K1844674407370-9551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(zp::sale_label(c.in), c.out) << c.in.dump();
}

TEST(ParseLabel, ReadsEveryFormBack) {
  for (const char* s : {"K2-15", "k2 - 15", "K 2-1 5", "ZP20000015", "zp 20000015", "ZPK2-15", "ZP K2-15"})
    EXPECT_EQ(zp::parse_label(Rec(s)), 20000015) << s;
  EXPECT_EQ(zp::parse_label(Rec(20000015)), 20000015);
  for (const char* s : {"15", "  0015 ", "ZP15", "０１５"}) EXPECT_EQ(zp::parse_label(Rec(s)), 15) << s;
  EXPECT_EQ(zp::parse_label(Rec("K0-5")), 5);
  EXPECT_EQ(zp::parse_label(Rec("K12-5")), 120000005);
  // The part after the dash may exceed a block; it is simply added: 20000000 + 98765432.
  EXPECT_EQ(zp::parse_label(Rec("K2-98765432")), 118765432);
  for (Rec r : {Rec(nullptr), Rec(""), Rec(0), Rec("ZP"), Rec("ZPZP15"), Rec("K2"), Rec("K2-"), Rec("K-15"),
                Rec("KX-15"), Rec("K2-15-1"), Rec("2-15"), Rec("-5"), Rec("1.5"), Rec("1\t5")})
    EXPECT_EQ(zp::parse_label(r), std::nullopt) << r.dump();

  // Numbers above INT64_MAX give no value, yet the label is still filled, from the full sum:
  // 10000000 + 99999999999999999999 carries into K10000000000000-9999999.
  struct Big {
    const char* ref;
    const char* label;
  } big[] = {{"K922337203686-1", "K922337203686-1"},
             {"ZP99999999999999999999", "K9999999999999-9999999"},
             {"K1-99999999999999999999", "K10000000000000-9999999"},
             {"0009223372036854775808", "K922337203685-4775808"}};
  for (const auto& b : big) {
    std::string label;
    EXPECT_EQ(zp::parse_label(Rec(b.ref), &label), std::nullopt) << b.ref;
    EXPECT_EQ(label, b.label) << b.ref;
  }
  EXPECT_EQ(zp::parse_label(Rec("0009223372036854775807")), INT64_MAX);
}

TEST(Now, LocalTimeToTheSecond) {
  std::string t = zp::now();
  // Only the shape is checked: a T between date and time, no fraction and no zone suffix.
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << t;
}
