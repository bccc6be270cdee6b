/*
 * Formats local time, parses ISO dates into epoch seconds and reads the two clocks. Calendar
 * arithmetic is left to the C library: mktime() and timegm() bring out-of-range fields back into
 * range, and both the day shift in local_date() and the check for real days in iso_epoch() rely on
 * that.
 */
#include "core/timeutil.h"

#include <cctype>
#include <chrono>

#include "core/text.h"

namespace zp {

namespace {

// Reads exactly `len` digits at s[i]; -1 when they are not there.
int digits_at(const std::string& s, size_t i, size_t len) {
  if (i + len > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + len; ++k) {
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return -1;
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

}  // namespace

std::string local_time_text(std::time_t t, const char* fmt) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  // strftime() returns 0 when the result does not fit the buffer, which gives an empty text.
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

std::optional<double> iso_epoch(const std::string& text) {
  std::string s = text;
  // Rewritten as a numeric offset, "Z" needs no branch of its own below.
  s = replace_all(s, "Z", "+00:00");
  std::tm tm{};
  const int y = digits_at(s, 0, 4), mo = digits_at(s, 5, 2), d = digits_at(s, 8, 2);
  // digits_at() answers -1 past the end, so a short text fails here before s[4] or s[7] is read.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || s.size() < 10 || s[4] != '-' || s[7] != '-')
    return std::nullopt;
  int h = 0, mi = 0, sec = 0;
  size_t i = 10;
  std::optional<int> offset;  // seconds east of UTC
  if (i < s.size()) {
    if (s[i] != 'T' && s[i] != ' ') return std::nullopt;
    h = digits_at(s, i + 1, 2);
    if (h < 0 || h > 23 || i + 3 >= s.size() || s[i + 3] != ':') return std::nullopt;
    mi = digits_at(s, i + 4, 2);
    if (mi < 0 || mi > 59) return std::nullopt;
    // Now behind the minutes: in "2024-05-01T14:03" i goes from 10 to 16. Seconds, a fraction and
    // an offset are each optional from here.
    i += 6;
    if (i < s.size() && s[i] == ':') {
      sec = digits_at(s, i + 1, 2);
      if (sec < 0 || sec > 59) return std::nullopt;
      i += 3;
      if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        size_t j = i + 1;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        if (j == i + 1) return std::nullopt;
        // The fraction is checked for digits and then dropped; the result is in whole seconds.
        i = j;
      }
    }
    if (i < s.size()) {
      if (s[i] != '+' && s[i] != '-') return std::nullopt;
      const int oh = digits_at(s, i + 1, 2);
      size_t j = i + 3;
      if (j < s.size() && s[j] == ':') ++j;
      const int om = digits_at(s, j, 2);
      // The offset must end the text; anything after it makes the whole text invalid.
      if (oh < 0 || oh > 23 || om < 0 || om > 59 || j + 2 != s.size()) return std::nullopt;
      offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    }
  }
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  if (offset) {
    const time_t utc = timegm(&tm);
    // timegm() turns 2024-02-31 into 2 March, so a changed day shows that the date does not exist.
    if (tm.tm_mday != d) return std::nullopt;  // no such day
    // East of UTC is ahead, hence the subtraction: 14:00+04:00 has offset 14400 and is 10:00 UTC.
    return static_cast<double>(utc - *offset);
  }
  // -1 lets mktime() work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  const time_t local = std::mktime(&tm);
  if (local == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<double>(local);
}

std::string local_date(int days, int* weekday) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // May leave the month's range; mktime() below carries it over, so day 31 plus 1 becomes the
  // first of the next month.
  tm.tm_mday += days;
  tm.tm_hour = 12;  // away from daylight-saving edges
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  const std::time_t at = std::mktime(&tm);
  // Read after mktime(), which refills tm_wday for the shifted day. Sunday 0 becomes 6 and Monday
  // 1 becomes 0.
  if (weekday) *weekday = (tm.tm_wday + 6) % 7;
  return local_time_text(at, "%Y-%m-%d");
}

std::string now() { return local_time_text(std::time(nullptr), "%Y-%m-%dT%H:%M:%S"); }

double wall_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The starting point of this clock is arbitrary, so only differences between two readings mean
// anything.
double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zp
