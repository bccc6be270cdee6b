/*
 * Pins down how text and loose values become numbers and how amounts are rounded. The parse
 * functions report bad input as an empty optional, while to_int and r2 throw ValueError. Many
 * rounded results are compared through py_float, so a minus left on zero or a stray last digit
 * shows up in the text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "core/numtext.h"
#include "core/pyvalue.h"

using zp::Rec;

TEST(ParseFloat, ReadsLikeTheProgramAndNeverByLocale) {
  struct Case {
    const char* in;
    std::optional<double> out;
  } cases[] = {
      {"1.5", 1.5},      {" 2 ", 2.0},      {"-3e2", -300.0}, {"1_000.5", 1000.5}, {".5", 0.5},
      {"5.", 5.0},       {"12,5", {}},      {"", {}},         {"abc", {}},         {"1__0", {}},
      {"_1", {}},        {"0x10", {}},      {"1e", {}},       {"\t7\n", 7.0},      {"１２", 12.0},
      {"1e400", INFINITY},
  };
  for (const auto& c : cases) EXPECT_EQ(zp::parse_float(c.in), c.out) << c.in;
  EXPECT_TRUE(std::isnan(*zp::parse_float("nan")));
  EXPECT_EQ(zp::parse_int(" -42 "), -42);
  EXPECT_EQ(zp::parse_int("15.0"), std::nullopt);
  EXPECT_EQ(zp::parse_int("０１５"), 15);
}

TEST(ToInt, ReadsAsIntDoesAndRefusesFloatsItCannotHold) {
  const std::pair<Rec, int64_t> ok[] = {{7, 7}, {3.9, 3}, {-2.5, -2}, {true, 1}, {" 12 ", 12}, {"-0", 0}};
  for (const auto& [in, out] : ok) EXPECT_EQ(zp::to_int(in), out) << in.dump();
  // The string 15.0 is refused although the number 3.9 is cut to 3 above; 1e19 is past the int64_t
  // limit of about 9.22e18.
  for (const Rec& bad : {Rec("1e3"), Rec("15.0"), Rec(""), Rec(NAN), Rec(1e19), Rec(nullptr), Rec::array()})
    EXPECT_THROW(zp::to_int(bad), zp::ValueError) << bad.dump();
}

TEST(R2, RoundsTheDecimalTextHalfUp) {
  // Binary 2.675 lies just below the half, yet must give 2.68. 1.0049999999 is close enough to
  // count as a half and goes up; 1.0049994 is not.
  struct Case {
    Rec in;
    const char* out;
  } cases[] = {
      {2.675, "2.68"},        {1.005, "1.01"},    {-2.675, "-2.68"}, {1.0049999999, "1.01"},
      {1.0049994, "1.0"},     {0.125, "0.13"},    {19.999, "20.0"},  {0.1 + 0.2, "0.3"},
      {nullptr, "0.0"},       {"", "0.0"},        {0, "0.0"},        {false, "0.0"},
      {"3.14159", "3.14"},    {-0.001, "0.0"},    {-0.004, "0.0"},  {1e25, "1e+25"},
      {" 7.005 ", "7.01"},    {12, "12.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(zp::py_float(zp::r2(c.in)), c.out) << c.in.dump();
  EXPECT_THROW(zp::r2(Rec("12,5")), zp::ValueError);
  EXPECT_THROW(zp::r2(Rec(1e26)), zp::ValueError);
  EXPECT_THROW(zp::r2(Rec(INFINITY)), zp::ValueError);
  EXPECT_TRUE(std::isnan(zp::r2(Rec(NAN))));
  EXPECT_FALSE(std::signbit(zp::r2(-0.001)));
  EXPECT_FALSE(std::signbit(zp::r3(-0.0004)));
  // This block passes silently when nothing is thrown; the EXPECT_THROW on the same input above
  // covers that.
  try {
    zp::r2(Rec("12,5"));
  } catch (const zp::ValueError& e) {
    EXPECT_STREQ(e.what(), "could not convert string to float: '12,5'");
  }
}

// A debt of 30.13 paid off as 10.56 + 19.57, summed payments first, is -3.6e-15.
TEST(Fixed2, NoNegativeZero) {
  const double paid_off = -10.56 - 19.57 + 30.13;
  ASSERT_LT(paid_off, 0);
  // Unlike r2, fixed2 rounds the binary value, so 2.675 gives 2.67. The minus stays only where a
  // nonzero digit is left, as in -0.01.
  const std::pair<double, const char*> cases[] = {
      {paid_off, "0.00"}, {-0.0, "0.00"}, {-0.004, "0.00"}, {-0.006, "-0.01"}, {2.675, "2.67"}, {12.5, "12.50"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(zp::fixed2(v), want) << v;
  EXPECT_FALSE(std::signbit(zp::r2(paid_off)));
}

TEST(R3, QuantitiesToThousandths) {
  EXPECT_EQ(zp::py_float(zp::r3(1.0005)), "1.001");
  EXPECT_EQ(zp::py_float(zp::r3(0.1 * 3)), "0.3");
  EXPECT_EQ(zp::py_float(zp::r3(2.4996)), "2.5");
  EXPECT_EQ(zp::py_float(zp::py_round(2.675, 2)), "2.67");
}
