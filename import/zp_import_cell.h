// Cell values of table rows: what workbooks, text tables and PDF grids give.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/rec.h"

namespace zp {

struct CellDate {
  int year = 1, month = 1, day = 1;
  bool operator==(const CellDate&) const = default;
};
struct CellDateTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
  bool operator==(const CellDateTime&) const = default;
};
struct CellTime {
  int hour = 0, minute = 0, second = 0, microsecond = 0;
  bool operator==(const CellTime&) const = default;
};
struct CellDuration {
  int64_t microseconds = 0;
  bool operator==(const CellDuration&) const = default;
};

// One cell: the empty value, text, a whole or floating-point number, true/false,
// a date, a date-time, a time of day or a duration.
class Cell {
 public:
  using Value = std::variant<std::monostate, std::string, int64_t, double, bool, CellDate,
                             CellDateTime, CellTime, CellDuration>;
  Cell() = default;
  Cell(std::string s) : v_(std::move(s)) {}
  Cell(const char* s) : v_(std::string(s)) {}
  Cell(double d) : v_(d) {}
  Cell(bool b) : v_(b) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Cell(T i) : v_(static_cast<int64_t>(i)) {}
  Cell(CellDate d) : v_(d) {}
  Cell(CellDateTime d) : v_(d) {}
  Cell(CellTime t) : v_(t) {}
  Cell(CellDuration d) : v_(d) {}

  bool is_none() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_text() const { return std::holds_alternative<std::string>(v_); }
  bool is_int() const { return std::holds_alternative<int64_t>(v_); }
  bool is_float() const { return std::holds_alternative<double>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  // int, float or bool
  bool is_number() const { return is_int() || is_float() || is_bool(); }
  // a date or a date-time (the values the readers treat as calendar dates)
  bool is_date() const {
    return std::holds_alternative<CellDate>(v_) || std::holds_alternative<CellDateTime>(v_);
  }
  const std::string& text() const { return std::get<std::string>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  bool as_bool() const { return std::get<bool>(v_); }
  // Number as double (int, float, bool); call only when is_number().
  double number() const;
  const Value& value() const { return v_; }

  bool operator==(const Cell&) const = default;

 private:
  Value v_;
};

using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

// A worksheet: its title and its table rows.
struct Sheet {
  std::string title;
  Rows rows;
  bool operator==(const Sheet&) const = default;
};
using SheetList = std::vector<Sheet>;

// Text form of a cell: text itself, 5 -> "5", 5.0 -> "5.0", 1e-05, "True",
// dates as 2028-08-01, date-times as 2028-08-01 14:03:09[.ffffff], times as
// 14:03:09, durations as "1 day, 2:03:04"; the empty value gives "None".
std::string text_form(const Cell& c);

// Text of a value: "" for the empty value, "", 0, 0.0 and false; else text_form.
std::string value_text(const Cell& c);

// False for the empty value, "", 0, 0.0 and false (durations of zero too).
bool truthy(const Cell& c);

// Record form: dates, times and durations become their text form.
Rec to_rec(const Cell& c);
Rec to_rec(const Row& r);
Rec to_rec(const Rows& rows);

// Literal form for test output and logs: "abc" quoted, others as text_form.
std::string cell_repr(const Cell& c);
void PrintTo(const Cell& c, std::ostream* os);

}  // namespace zp
