/*
 * Converts a Cell into its text, truth value, number, record and log forms. text_form is the base:
 * it visits the variant and writes each kind the way Python's str would, and value_text, to_rec
 * and cell_repr handle their special cases first and then fall back on it. A change to text_form
 * therefore shows in all of them.
 */
#include "import/zp_import_cell.h"

#include <cstdio>

#include "core/pyvalue.h"

namespace zp {

namespace {

// Joins several lambdas into one callable for std::visit. A new struct among Cell's alternatives
// won't compile until text_form has a lambda for it.
template <class... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overload(Ts...) -> Overload<Ts...>;

std::string _fmt(const char* f, int a, int b, int c) {
  char buf[48];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

// Zero gives no fraction at all; 5 gives ".000005".
std::string _micro(int us) {
  if (!us) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%06d", us);
  return buf;
}

std::string _duration(int64_t total_us) {
  // Normalised as the program's timedelta: days may be negative, the rest not.
  const int64_t day_us = 86400LL * 1000000LL;
  int64_t days = total_us / day_us;
  int64_t rest = total_us % day_us;
  // C++ division rounds toward zero, so a negative remainder borrows a day: -1 microsecond becomes
  // day -1 with 86399999999 left, printed as "-1 day, 23:59:59.999999".
  if (rest < 0) {
    rest += day_us;
    --days;
  }
  int64_t secs = rest / 1000000, us = rest % 1000000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  std::string s = buf;
  if (days) {
    std::snprintf(buf, sizeof buf, "%lld day%s, ", static_cast<long long>(days),
                  (days == 1 || days == -1) ? "" : "s");
    s = buf + s;
  }
  return s + _micro(static_cast<int>(us));
}

}  // namespace

// A cell that holds no number ends in as_float, where std::get throws std::bad_variant_access.
// Whole numbers beyond 2^53 may be rounded.
double Cell::number() const {
  if (is_int()) return static_cast<double>(as_int());
  if (is_bool()) return as_bool() ? 1.0 : 0.0;
  return as_float();
}

std::string text_form(const Cell& c) {
  return std::visit(
      Overload{
          [](std::monostate) -> std::string { return "None"; },
          [](const std::string& s) { return s; },
          [](int64_t i) { return std::to_string(i); },
          [](double d) { return py_float(d); },
          [](bool b) -> std::string { return b ? "True" : "False"; },
          [](const CellDate& d) { return _fmt("%04d-%02d-%02d", d.year, d.month, d.day); },
          [](const CellDateTime& d) {
            return _fmt("%04d-%02d-%02d", d.year, d.month, d.day) + " " +
                   _fmt("%02d:%02d:%02d", d.hour, d.minute, d.second) + _micro(d.microsecond);
          },
          [](const CellTime& t) {
            return _fmt("%02d:%02d:%02d", t.hour, t.minute, t.second) + _micro(t.microsecond);
          },
          [](const CellDuration& d) { return _duration(d.microseconds); },
      },
      c.value());
}

bool truthy(const Cell& c) {
  if (c.is_none()) return false;
  if (c.is_text()) return !c.text().empty();
  if (c.is_int()) return c.as_int() != 0;
  // NaN compares unequal to zero and so counts as true.
  if (c.is_float()) return c.as_float() != 0.0;
  if (c.is_bool()) return c.as_bool();
  if (auto* d = std::get_if<CellDuration>(&c.value())) return d->microseconds != 0;
  return true;  // dates and times (midnight included) are true
}

std::string value_text(const Cell& c) {
  // A zero duration is not a number here, so it still gives "0:00:00" although truthy calls it
  // false.
  if (c.is_none() || (c.is_number() && !truthy(c)) || (c.is_text() && c.text().empty())) return "";
  return text_form(c);
}

// The empty value becomes null, not the text "None", and 5 and 5.0 keep their separate number
// types.
Rec to_rec(const Cell& c) {
  if (c.is_none()) return nullptr;
  if (c.is_text()) return c.text();
  if (c.is_int()) return c.as_int();
  if (c.is_float()) return c.as_float();
  if (c.is_bool()) return c.as_bool();
  return text_form(c);
}

Rec to_rec(const Row& r) {
  // Starts as an array so that an empty row gives [] rather than null.
  Rec out = Rec::array();
  for (const auto& c : r) out.push_back(to_rec(c));
  return out;
}

Rec to_rec(const Rows& rows) {
  Rec out = Rec::array();
  for (const auto& r : rows) out.push_back(to_rec(r));
  return out;
}

std::string cell_repr(const Cell& c) {
  // Quoting keeps the text "5" apart from the number 5, as the angle brackets below keep a date
  // apart from its text.
  if (c.is_text()) return py_repr(Rec(c.text()));
  if (c.is_date() || std::holds_alternative<CellTime>(c.value()) ||
      std::holds_alternative<CellDuration>(c.value()))
    return "<" + text_form(c) + ">";
  return text_form(c);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Cell's namespace.
void PrintTo(const Cell& c, std::ostream* os) { *os << cell_repr(c); }

}  // namespace zp
