// Locale-free number reading and the program's money and quantity rounding.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/rec.h"

namespace zp {

// Reads a float as the program's float() does: blanks around allowed, a point
// as decimal separator, an exponent, "inf"/"nan", underscores between digits.
std::optional<double> parse_float(std::string_view s);

// Reads a whole number as int() does: blanks around, an optional sign, decimal
// digits of any script, underscores between digits.
std::optional<int64_t> parse_int(std::string_view s);

// float(v) of a value: numbers as they are, bools as 0/1, text through
// parse_float. Raises ValueError ("could not convert string to float: '...'").
double to_float(const Rec& v);
// Python's int() of a JSON value: whole numbers as they are, true 1, a
// finite float cut toward zero, a text holding a whole number; ValueError
// otherwise (a float beyond 64 bits too).
int64_t to_int(const Rec& v);

// Largest quantity of one line and largest amount of money (₼) the till
// takes from a request; beyond them a value is refused, not stored.
inline constexpr double MAX_QTY = 1e6;
inline constexpr double MAX_AMOUNT = 1e9;

// A number from request field `name`: empty values are 0; text is read as
// to_float reads it; anything that is not a finite number raises
// field_type_error(name).
double field_number(const Rec& v, const std::string& name);

// A number read leniently: empty values and unreadable text give `dflt`.
double num(const Rec& v, double dflt = 0.0);

// Money to hundredths: rounded to 6 places, then the shortest decimal text
// rounded half-up (away from zero) to 0.01; a zero result is +0.0, never
// -0.0. Empty values count as 0.
// Raises ValueError for unreadable text or magnitudes of 1e26 and more.
double r2(const Rec& v);
double r2(double v);

// Quantities to thousandths, the same way.
double r3(const Rec& v);
double r3(double v);

// Rounds the decimal text form of v half-up to `places` decimals (the core of r2/r3).
double round_half_up(double v, int places);

// round(v, n) of the program: correctly rounded, ties to even on the exact binary value.
double py_round(double v, int places);

// Money with exactly two decimals, the exact value rounded ties-to-even ("12.50", "2.67" for 2.675);
// never "-0.00".
std::string fixed2(double v);
// The general number form with up to six significant digits ("2", "0.35", "1e-05").
std::string general(double v);

}  // namespace zp
