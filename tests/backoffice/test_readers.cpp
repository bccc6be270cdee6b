// The shared readers of back-office requests and the report frame's rules.
#include <gtest/gtest.h>

#include "backoffice/zp_admin.h"
#include "core/pyvalue.h"
#include "core/timeutil.h"

namespace zp::testing {
namespace {

// The reader's number, or its refusal's text.
template <class F>
std::string outcome(F&& f) {
  // A number's text never begins with "! ", so a refusal can't be mistaken for a value. Exceptions
  // other than AdminError pass through and fail the test.
  try {
    return py_str(f());
  } catch (const AdminError& e) {
    return std::string("! ") + e.what();
  }
}

// Both readers give the default for null and an empty string. They part on what can't be read: the
// strict one refuses and quotes the input, the lenient one falls back to the default.
TEST(NumberReaders, StrictAndLenient) {
  // Blanks are dropped and a comma is a decimal mark, so "1 250,75" is 1250.75, while "1,234.50"
  // has two marks and is refused. A given 0 stays 0 and does not become the default 1. True is no
  // number, and "1e999" is refused because it overflows to infinity. Digits of other scripts don't
  // count.
  struct Case {
    Rec v;
    double dflt;
    std::string strict, lenient;
  } cases[] = {
      {nullptr, 1, "1.0", "1.0"},
      {"", 1, "1.0", "1.0"},
      {" ", 1, "! Rəqəm düzgün deyil:  ", "1.0"},
      {"12,5", 0, "12.5", "12.5"},
      {" 12.5 ", 0, "12.5", "12.5"},
      {"1 250,75", 0, "1250.75", "1250.75"},
      {"1,234.50", 0, "! Rəqəm düzgün deyil: 1,234.50", "0.0"},
      {"1.500,25", 0, "! Rəqəm düzgün deyil: 1.500,25", "0.0"},
      {0, 1, "0.0", "0.0"},
      {12, 0, "12.0", "12.0"},
      {2.5, 0, "2.5", "2.5"},
      {"abc", 1, "! Rəqəm düzgün deyil: abc", "1.0"},
      {true, 0, "! Rəqəm düzgün deyil: True", "0.0"},
      {"nan", 0, "! Rəqəm düzgün deyil: nan", "0.0"},
      {"-inf", 0, "! Rəqəm düzgün deyil: -inf", "0.0"},
      {"1_000", 0, "! Rəqəm düzgün deyil: 1_000", "0.0"},
      {"1e999", 0, "! Rəqəm düzgün deyil: 1e999", "0.0"},
      {"1e3", 0, "1000.0", "1000.0"},
      {"-,5", 0, "-0.5", "-0.5"},
      {"5.", 0, "5.0", "5.0"},
      {"٣", 0, "! Rəqəm düzgün deyil: ٣", "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.v));
    EXPECT_EQ(outcome([&] { return _f(c.v, c.dflt); }), c.strict);
    EXPECT_EQ(outcome([&] { return _f_lenient(c.v, c.dflt); }), c.lenient);
  }
  // Called without a default, the lenient reader falls back to 0.
  EXPECT_EQ(_f_lenient("abc"), 0.0);
  // The reader that keeps blanks: "1 000" is no number there.
  EXPECT_FALSE(read_number("1 000", {.drop_blanks = false}));
}

// A number is cut towards zero, so 3.9 gives 3 and -3.9 gives -3, but the text "1.5" is refused.
// Null, an empty string and false give 0. The refusal here is a ValueError, not the AdminError of
// the readers above.
TEST(NumberReaders, Ids) {
  struct Case {
    Rec v;
    int64_t want;
  } ok[] = {{nullptr, 0}, {"", 0}, {false, 0}, {0, 0}, {3.9, 3}, {-3.9, -3}, {"12", 12}, {" 12 ", 12}};
  for (const auto& c : ok) EXPECT_EQ(_id(c.v), c.want) << py_repr(c.v);
  for (const Rec& bad : {Rec("abc"), Rec("1.5"), Rec::array({1})}) EXPECT_THROW(_id(bad), ValueError) << py_repr(bad);
}

// Writes month and day without leading zeros, hence 2024/5/1 in the expected texts below.
std::string ymd(const std::chrono::year_month_day& d) {
  return std::to_string(static_cast<int>(d.year())) + "/" + std::to_string(static_cast<unsigned>(d.month())) + "/" +
         std::to_string(static_cast<unsigned>(d.day()));
}

TEST(ReportFrame, Period) {
  const std::string today = local_time_text(std::time(nullptr), "%Y-%m-%d");
  // Hour 24 makes an end that works as text: it sorts after 23:59:59 of the same day and before
  // the next date, so no following day has to be computed.
  const std::string end_of_today = today + "T24:00:00";
  auto text = [](const Period& p) { return p.first + " " + p.after + " " + ymd(p.first_day) + " " + ymd(p.last_day); };
  // Ends given in the wrong order are swapped, and a time of day in "from" is cut off. A "to" that
  // is null or unreadable takes the day of "from", so the period is that single day.
  struct Case {
    Rec d;
    std::string want;  // "first after first_day last_day"; TODAY stands for today
  } cases[] = {
      {Rec::object(), "TODAY"},
      {{{"from", "2024-05-10"}, {"to", "2024-05-01"}}, "2024-05-01 2024-05-10T24:00:00 2024/5/1 2024/5/10"},
      {{{"from", "2024-05-01T08:30"}, {"to", "2024-05-01"}}, "2024-05-01 2024-05-01T24:00:00 2024/5/1 2024/5/1"},
      {{{"from", "2024-02-28"}, {"to", "2024-02-29"}}, "2024-02-28 2024-02-29T24:00:00 2024/2/28 2024/2/29"},
      {{{"from", "2024-05-03"}, {"to", "mayın 9-u"}}, "2024-05-03 2024-05-03T24:00:00 2024/5/3 2024/5/3"},
      {{{"from", "2024-12-31"}, {"to", nullptr}}, "2024-12-31 2024-12-31T24:00:00 2024/12/31 2024/12/31"},
      // The last day a date can have still has an end.
      {{{"from", "2000-01-01"}, {"to", "9999-12-31"}}, "2000-01-01 9999-12-31T24:00:00 2000/1/1 9999/12/31"},
  };
  for (const auto& c : cases) {
    const Period p = AdminExt::_period(c.d);
    if (c.want == "TODAY") {
      EXPECT_EQ(p.first, today);
      EXPECT_EQ(p.after, end_of_today);
      // With no dates in the request the period is one day, today, so both ends must be equal.
      EXPECT_EQ(p.first_day, p.last_day);
    } else {
      EXPECT_EQ(text(p), c.want) << c.d.dump();
    }
  }
  // 30 February is no date: today, and a `to` before it swaps in.
  const Period p = AdminExt::_period({{"from", "2024-02-30"}, {"to", "2024-01-15"}});
  // "from" fell back to today, which is later than the given "to", so the two change places and
  // today becomes the end.
  EXPECT_EQ(p.first, "2024-01-15");
  EXPECT_EQ(p.after, end_of_today);
}

TEST(ReportFrame, ExportFileNames) {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 1 May 2024, 14:03:09 local time. A
  // tm_isdst of -1 lets mktime work out summer time itself.
  tm.tm_year = 124, tm.tm_mon = 4, tm.tm_mday = 1, tm.tm_hour = 14, tm.tm_min = 3, tm.tm_sec = 9, tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  // Letters beyond ASCII, digits, blanks and dashes stay; signs such as "/", ".", ":" and "№"
  // become "_". Outer blanks are trimmed, but the tab at the end of "a.b:c" turns into "_". A
  // title with nothing left is replaced by «Hesabat».
  struct Case {
    std::string title, want;
  } cases[] = {
      {"Satış / Mart", "Satış _ Mart"}, {"/", "_"},           {"   ", "Hesabat"}, {"", "Hesabat"},
      {" Mallar — 2024_05 ", "Mallar — 2024_05"}, {"a.b:c\t", "a_b_c_"}, {"Qiymət №5", "Qiymət _5"},
  };
  // The seconds are left out, and the time is written with "-" because a colon can't stand in a
  // Windows file name.
  for (const auto& c : cases)
    EXPECT_EQ(AdminExt::_export_name(c.title, when), c.want + " 2024-05-01 14-03.xlsx") << c.title;
}

TEST(ReportFrame, TotalsRow) {
  const Rec cols = Rec::parse(R"([{"t": "Mal", "type": "s"}, {"t": "Satılıb", "type": "q"}, {"t": "Məbləğ", "type": "m"},
                                  {"t": "Say", "type": "n"}, {"t": "Marja", "type": "p"}])");
  const Rec rows = Rec::parse(R"([["Çay", 2, 10.105, 2, 12.5], ["Şəkər", 1, null, 3, 5], ["Un", 4, "0.5", 4, 1]])");
  // Columns of type m and n are added up, the others stay blank, and the first holds the label. A
  // null counts as nothing and the text "0.5" as a number: 10.105 + 0.5 = 10.605, rounded to
  // 10.61; 2 + 3 + 4 = 9.0.
  EXPECT_EQ(to_json(AdminExt::_totals_row("goods", cols, rows)), R"(["Cəmi", "", 10.61, 9.0, ""])");
  // The same columns and rows give no totals under this report name, so the name takes part in the
  // decision. Without rows there is no totals row either.
  EXPECT_TRUE(AdminExt::_totals_row("pay", cols, rows).is_null());
  EXPECT_TRUE(AdminExt::_totals_row("goods", cols, Rec::array()).is_null());
  // Adding or removing a report means changing this number.
  EXPECT_EQ(REPORTS().size(), 8u);
}

}  // namespace
}  // namespace zp::testing
