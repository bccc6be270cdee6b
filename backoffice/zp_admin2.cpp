/*
 * Turns request dates into periods of sortable text bounds, sums report columns, and names and
 * places spreadsheet exports. Dates come in through iso_date and go out through iso_text, whose
 * fixed width makes text order equal date order. _export_name and _is_export_name share one
 * file-name ending, so a change to either needs the same change in the other.
 */
#include "backoffice/zp_admin2.h"

#include <filesystem>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "platform/durable.h"
#include "platform/folders.h"

namespace zp {

namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

}  // namespace

std::optional<year_month_day> iso_date(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // Digits are checked before std::stoi, which would throw on other text; the calendar check below
  // then rejects a well-formed "2023-02-29".
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  const year_month_day d{year(std::stoi(s.substr(0, 4))), month(static_cast<unsigned>(std::stoi(s.substr(5, 2)))),
                         day(static_cast<unsigned>(std::stoi(s.substr(8, 2))))};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::string iso_text(const year_month_day& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

year_month_day today() {
  return *iso_date(local_time_text(std::time(nullptr), "%Y-%m-%d"));
}

std::string day_end(const year_month_day& d) { return iso_text(d) + "T24:00:00"; }

const std::vector<std::pair<std::string, std::string>>& REPORTS() {
  static const std::vector<std::pair<std::string, std::string>> r = {
      {"day", "Günlər üzrə"},  {"goods", "Mallar üzrə"}, {"groups", "Qruplar üzrə"}, {"cashiers", "Kassirlər"},
      {"pay", "Ödəniş növləri"}, {"shifts", "Növbələr"},  {"debts", "Borclar"},       {"firms", "Firmalar"},
  };
  return r;
}

Period AdminExt::_period(const Rec& d) {
  auto first = iso_date(u8_prefix(_text(d, "from"), 10)).value_or(today());
  auto last = iso_date(u8_prefix(_text(d, "to"), 10)).value_or(first);
  // Swapped before the bounds are made, so the end of day falls on the later date: from 2024-03-10
  // to 2024-03-01 gives "2024-03-01" and "2024-03-10T24:00:00".
  if (sys_days(last) < sys_days(first)) std::swap(first, last);
  return {iso_text(first), day_end(last), first, last};
}

std::string AdminExt::_xlsx_dir_path() {
  return (std::filesystem::path(platform::home_dir()) / "Documents" / "Zelmo Plus").string();
}

std::string AdminExt::_xlsx_dir() {
  const std::string dir = _xlsx_dir_path();
  platform::make_dirs_durable(dir);
  return dir;
}

Rec AdminExt::_totals_row(const std::string& kind, const Rec& cols, const Rec& rows) {
  if (kind == "pay" || !rows.is_array() || rows.empty()) return nullptr;
  Rec foot = Rec::array({"Cəmi"});
  // Column 0 already holds the label. Columns that are not summed still get "", which keeps each
  // total under its own column.
  for (size_t i = 1; i < cols.size(); ++i) {
    const Rec type = cols[i].is_object() ? cols[i].value("type", Rec()) : Rec();
    if (type != "m" && type != "n") {
      foot.push_back("");
      continue;
    }
    double sum = 0;
    for (const Rec& row : rows) {
      // A row shorter than the header counts as having an empty cell there, and empty cells never
      // reach to_float.
      const Rec cell = row.is_array() && i < row.size() ? row[i] : Rec();
      if (truthy(cell)) sum += to_float(cell);
    }
    foot.push_back(r2(sum));
  }
  return foot;
}

std::string AdminExt::_export_name(const std::string& title, std::time_t when) {
  // Letters and digits of any script stay, while path separators and other marks become "_":
  // "Satış 1/2" gives "Satış 1_2".
  std::u32string stem;
  for (char32_t c : u8_decode(title))
    stem.push_back(is_alnum(c) || c == U' ' || c == U'-' || c == U'_' || c == U'—' ? c : U'_');
  std::string s = u8_encode(stem);
  const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  s = a == std::string::npos ? "Hesabat" : s.substr(a, b - a + 1);
  // A name holds 255 bytes: the stem keeps room for the date and the durable
  // write's temporary ending, and is cut at a whole character.
  constexpr size_t STEM_BYTES = 200;
  if (s.size() > STEM_BYTES) {
    // s[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut moves
    // back, so a two-byte letter at bytes 199 and 200 goes whole and 199 bytes remain.
    size_t cut = STEM_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
    s.erase(s.find_last_not_of(' ') + 1);
  }
  return s + " " + local_time_text(when, "%Y-%m-%d %H-%M") + ".xlsx";
}

bool AdminExt::_is_export_name(std::string_view name) {
  static constexpr std::string_view FORM = " 0000-00-00 00-00.xlsx";
  // An equal length is refused too, because the stem must hold at least one byte.
  if (name.size() <= FORM.size()) return false;
  const std::string_view tail = name.substr(name.size() - FORM.size());
  // A "0" in FORM stands for any digit and other characters must match exactly; only the form is
  // tested, not whether the date exists.
  for (size_t i = 0; i < FORM.size(); ++i)
    if (FORM[i] == '0' ? tail[i] < '0' || tail[i] > '9' : tail[i] != FORM[i]) return false;
  return true;
}

}  // namespace zp
