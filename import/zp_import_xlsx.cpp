/*
 * Reads an .xlsx package into rows of typed cells. Opening an XlsxBook finds the workbook part,
 * then loads what the sheets share: the date system, the strings and, for each cell format,
 * whether it shows a date or a duration. read_rows then parses one sheet at a time and uses these
 * tables to turn stored text into values. The row and cell counts add up over all calls on one
 * book, so reading a sheet twice is charged twice.
 */
#include "import/zp_import_xlsx.h"

#include <pugixml.hpp>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <map>

#include "core/numtext.h"
#include "core/text.h"
#include "import/zp_import_errors.h"
#include "import/zp_import_zip.h"

namespace zp {

namespace {

const char* const CT_SHARED_STRINGS =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
// The order is the priority: the constructor tries each type in turn over the whole list of parts,
// so a macro-enabled template is taken before a plain workbook wherever it stands.
const char* const CT_WORKBOOKS[] = {
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
};
const int MAX_ROW = 1048576;

// The built-in number formats that have a code of their own.
const std::map<int, const char*> BUILTIN_FORMATS = {
    {0, "General"}, {1, "0"}, {2, "0.00"}, {3, "#,##0"}, {4, "#,##0.00"},
    {5, "\"$\"#,##0_);(\"$\"#,##0)"}, {6, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
    {7, "\"$\"#,##0.00_);(\"$\"#,##0.00)"}, {8, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
    {9, "0%"}, {10, "0.00%"}, {11, "0.00E+00"}, {12, "# ?/?"}, {13, "# ?\?/??"},
    {14, "mm-dd-yy"}, {15, "d-mmm-yy"}, {16, "d-mmm"}, {17, "mmm-yy"}, {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"}, {20, "h:mm"}, {21, "h:mm:ss"}, {22, "m/d/yy h:mm"},
    {37, "#,##0_);(#,##0)"}, {38, "#,##0_);[Red](#,##0)"}, {39, "#,##0.00_);(#,##0.00)"},
    {40, "#,##0.00_);[Red](#,##0.00)"}, {45, "mm:ss"}, {46, "[h]:mm:ss"}, {47, "mmss.0"},
    {48, "##0.0E+0"}, {49, "@"}};

// Element and attribute names without their namespace prefix.
std::string_view _local(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// Gives direct children only, matched without their prefix, so x:row and row are the same. A null
// node gives an empty list, which lets calls be nested without a test, as the constructor does for
// cell formats.
std::vector<pugi::xml_node> _children(pugi::xml_node n, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && _local(c.name()) == name) out.push_back(c);
  return out;
}

pugi::xml_node _child(pugi::xml_node n, std::string_view name) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && _local(c.name()) == name) return c;
  return {};
}

// The name id counts only with a prefix, so r:id is found and a plain id attribute is passed over.
// Null means not there, which differs from an empty value.
const char* _attr(pugi::xml_node n, std::string_view name) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
    if (_local(a.name()) == name && (name != "id" || std::strchr(a.name(), ':'))) return a.value();
  return nullptr;
}

// Parses a part in place. No DTD is ever read: a part that carries one is
// refused, so no entity of a hostile file is expanded.
// Start tags named `name` (any namespace prefix) in XML text, counted by a
// plain scan of the bytes.
size_t _element_count(std::string_view xml, std::string_view name) {
  size_t n = 0;
  // An end tag starts with a slash, so its name comes out empty and is not counted. A self-closing
  // or prefixed tag counts once, like a plain one.
  for (size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i + 1)) {
    size_t end = i + 1;
    while (end < xml.size() && xml[end] != '>' && xml[end] != '/' && xml[end] != ' ' && xml[end] != '\t' &&
           xml[end] != '\r' && xml[end] != '\n')
      ++end;
    std::string_view tag = xml.substr(i + 1, end - i - 1);
    if (const size_t colon = tag.find(':'); colon != std::string_view::npos) tag.remove_prefix(colon + 1);
    if (tag == name) ++n;
  }
  return n;
}

// The tree points into buf, which is parsed in place, so buf must outlive doc and must not be
// changed or moved. Being declared first, it is destroyed last.
struct Xml {
  std::string buf;
  pugi::xml_document doc;
  Xml(std::string data, const std::string& part) : buf(std::move(data)) {
    // parse_ws_pcdata_single keeps a text made of blanks alone, so a string of one blank is not
    // read as empty. parse_doctype puts the DTD in the tree; without it the parser would skip the
    // DTD and the loop below would never see it.
    auto res = doc.load_buffer_inplace(buf.data(), buf.size(),
                                       pugi::parse_default | pugi::parse_ws_pcdata_single |
                                           pugi::parse_doctype);
    if (!res) throw ImportReadError("Bad XML in '" + part + "': " + res.description());
    for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_doctype) throw ImportFileError(XLSX_DAMAGED_MSG);
  }
  pugi::xml_node root() const { return doc.document_element(); }
};

std::string _dir_of(const std::string& part) {
  auto p = part.rfind('/');
  return p == std::string::npos ? "" : part.substr(0, p);
}

// A relationship's target as an archive member name.
std::string _resolve(const std::string& base_dir, const std::string& target) {
  // A target with a leading slash starts at the package root, any other at base_dir: from xl,
  // worksheets/sheet1.xml gives xl/worksheets/sheet1.xml, while /xl/styles.xml gives
  // xl/styles.xml. A ".." step at the root is dropped.
  std::string joined = !target.empty() && target[0] == '/'
                           ? target
                           : (base_dir.empty() ? target : base_dir + "/" + target);
  std::vector<std::string> parts;
  for (auto& seg : split(joined, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(seg);
    }
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// The relationships of xl/workbook.xml are in xl/_rels/workbook.xml.rels.
std::string _rels_path(const std::string& part) {
  std::string dir = _dir_of(part);
  std::string file = part.substr(dir.empty() ? 0 : dir.size() + 1);
  return (dir.empty() ? "" : dir + "/") + "_rels/" + file + ".rels";
}

struct Rel {
  std::string id, type, target;
};

std::vector<Rel> _read_rels(ZipIn& zip, const std::string& rels_part, const std::string& base_dir) {
  Xml x(zip.read(rels_part), rels_part);
  std::vector<Rel> out;
  for (auto r : _children(x.root(), "Relationship")) {
    const char* mode = r.attribute("TargetMode").value();
    // External targets are not archive members. A sheet that refers to one later finds no
    // relationship, which stops the opening.
    if (std::strcmp(mode, "External") == 0) continue;
    out.push_back({r.attribute("Id").value(), r.attribute("Type").value(),
                   _resolve(base_dir, r.attribute("Target").value())});
  }
  return out;
}

// Compares the last step of the type's URI, so the same kind matches under differing namespaces.
// The added slash keeps a longer word that merely ends in kind from matching.
bool _type_is(const Rel& r, std::string_view kind) {
  return ends_with(r.type, std::string("/") + std::string(kind));
}

// Text of a string item: its plain text and the text of its rich-text runs
// (phonetic runs left out), with Excel's _xHHHH_ escapes undone.
std::string _unescape_x(const std::string& s) {
  if (s.find("_x") == std::string::npos) return s;
  std::u32string out;
  std::u32string in = u8_decode(s);
  auto hex = [](char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (size_t i = 0; i < in.size();) {
    // What an escape gives is not scanned again: _x005F_x0041_ gives an underscore and then
    // x0041_, so the result is the literal text _x0041_.
    if (i + 6 < in.size() && in[i] == '_' && in[i + 1] == 'x' && hex(in[i + 2]) &&
        hex(in[i + 3]) && hex(in[i + 4]) && hex(in[i + 5]) && in[i + 6] == '_') {
      std::string h(in.begin() + i + 2, in.begin() + i + 6);
      char32_t cp = static_cast<char32_t>(std::stoul(h, nullptr, 16));
      // Characters beyond U+FFFF take two escapes, a high and a low surrogate. For _xD83D__xDE00_
      // the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both escapes, 14 characters, are
      // used up.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 13 < in.size() && in[i + 7] == '_' &&
          in[i + 8] == 'x' && in[i + 13] == '_') {
        std::string h2(in.begin() + i + 9, in.begin() + i + 13);
        char32_t lo = static_cast<char32_t>(std::strtoul(h2.c_str(), nullptr, 16));
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          out += static_cast<char32_t>(0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
          i += 14;
          continue;
        }
      }
      // Half a surrogate pair is no character of its own, so U+FFFD takes its place.
      out += (cp >= 0xD800 && cp <= 0xDFFF) ? U'\uFFFD' : cp;
      i += 7;
    } else {
      out += in[i++];
    }
  }
  return u8_encode(out);
}

std::string _rich_text(pugi::xml_node item) {
  std::string s;
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    auto n = _local(c.name());
    if (n == "t") {
      s += c.child_value();
    } else if (n == "r") {
      if (auto t = _child(c, "t")) s += t.child_value();
    }
  }
  // Undone after joining, so an escape split over two runs is still found.
  return _unescape_x(s);
}

// Column number of a reference such as "AB12" (1 for A), 0 when malformed.
int _column_of(const char* ref, int& row) {
  int col = 0;
  const char* p = ref;
  while (*p >= 'A' && *p <= 'Z') {
    col = col * 26 + (*p - 'A' + 1);
    if (col > 16384) return 0;
    ++p;
  }
  if (p == ref || !*p) return 0;
  auto r = parse_int(p);
  if (!r || *r < 1 || *r > MAX_ROW) return 0;
  row = static_cast<int>(*r);
  return col;
}

// Takes a fixed width of digits, so no sign or blank passes. out may be overwritten even when the
// result is false.
bool _parse_iso_int(std::string_view s, size_t pos, size_t len, int& out) {
  if (pos + len > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + len; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool _valid_date(int y, int m, int d) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= DAYS[m - 1] + (m == 2 && leap ? 1 : 0);
}

// A cell of type "d": an ISO 8601 date, time or date-time.
Cell _iso_value(const std::string& v) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, us = 0;
  size_t p = 0;
  bool has_date = false, has_time = false;
  // The date needs all ten characters, as in 2024-05-17. Without one, p stays 0 and the text is
  // tried as a time alone.
  if (_parse_iso_int(v, 0, 4, y) && v.size() >= 10 && v[4] == '-' && v[7] == '-' &&
      _parse_iso_int(v, 5, 2, mo) && _parse_iso_int(v, 8, 2, d)) {
    has_date = true;
    p = 10;
  }
  if (p < v.size() && v[p] == 'T') ++p;
  if (_parse_iso_int(v, p, 2, h) && p + 5 <= v.size() && v[p + 2] == ':' &&
      _parse_iso_int(v, p + 3, 2, mi)) {
    has_time = true;
    p += 5;
    if (p + 3 <= v.size() && v[p] == ':' && _parse_iso_int(v, p + 1, 2, sec)) {
      p += 3;
      // At most three digits of the fraction are taken, then scaled to microseconds: .25 gives 25
      // with n at 2, and four more tens make it 250000.
      if (p < v.size() && v[p] == '.') {
        size_t q = p + 1, n = 0;
        int frac = 0;
        while (q < v.size() && n < 3 && v[q] >= '0' && v[q] <= '9') frac = frac * 10 + (v[q++] - '0'), ++n;
        if (n) {
          while (n++ < 6) frac *= 10;
          us = frac;
        }
      }
    }
  }
  bool ok_time = h < 24 && mi < 60 && sec < 60;
  if (has_date && !has_time && _valid_date(y, mo, d)) return CellDate{y, mo, d};
  if (has_date && has_time && _valid_date(y, mo, d) && ok_time)
    return CellDateTime{y, mo, d, h, mi, sec, us};
  if (!has_date && has_time && ok_time) return CellTime{h, mi, sec, us};
  throw ImportReadError("Invalid datetime value " + v);
}

// A stored number: a float when it has a point or an exponent, else an int.
Cell _number(const std::string& v) {
  if (v.find_first_of(".eE") != std::string::npos) {
    if (auto f = parse_float(v)) return *f;
    throw ImportReadError("could not convert string to float: '" + v + "'");
  }
  if (auto i = parse_int(v)) return *i;
  throw ImportReadError("invalid literal for int() with base 10: '" + v + "'");
}

double _round_even(double x) {
  // The current rounding mode is the default one: ties go to the even neighbour.
  return std::nearbyint(x);
}

}  // namespace

// Works in years that start on 1 March, so the leap day is the last of its year, and in eras of
// 400 years, each 146097 days long. For 1 January 1900, y is 1899, era 4, yoe 299, doy 306 and doe
// 109513, which gives -25567. 1 January 1970 gives 0. The date itself is not checked.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The -3 wraps in unsigned arithmetic and still comes out as m - 3, so March counts as 0 and
  // February as 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, by the same eras. For -25567, z becomes 693901, era 4 and doe
// 109513, then yoe 299, doy 306 and mp 10, which is January of the next civil year, 1900.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Gives a duration, a time of day or a date-time. A number outside the range gives the text
// #VALUE! instead of an error, so one such cell does not stop the sheet.
Cell excel_serial_value(double value, bool date1904, bool duration) {
  if (!std::isfinite(value)) return Cell("#VALUE!");
  if (duration) {
    long double total = static_cast<long double>(value) * 86400.0L * 1e6L;
    // Must come before the cast to int64_t, which is undefined for a value that does not fit.
    if (std::fabs(static_cast<double>(total)) > 9.0e18) return Cell("#VALUE!");
    int64_t us = static_cast<int64_t>(std::nearbyint(static_cast<double>(total)));
    int64_t rest = us % 1000000;
    if (rest) {
      // whole seconds, then the microseconds rounded to milliseconds (ties to even)
      int64_t secs = us / 1000000 - (rest < 0 ? 1 : 0);
      // secs is rounded down, so micro lies from 0 to 999999 for negative durations too: -1.5 s
      // gives secs -2 and micro 500000.
      int64_t micro = us - secs * 1000000;
      int64_t ms = micro / 1000, sub = micro % 1000;
      // 1.2345 s stays at 234 ms, while 1.2355 s goes up to 236.
      if (sub > 500 || (sub == 500 && (ms % 2 == 1))) ++ms;
      us = secs * 1000000 + ms * 1000;
    }
    return CellDuration{us};
  }
  double day = std::floor(value);
  double fraction = value - day;
  double ms = _round_even(fraction * 86400 * 1000);
  // A value that rounds up to a whole day is no time of day: 0.9999999999 gives 86400000 ms and
  // falls through. In the 1900 system the day carried over below then makes it 1 January 1900,
  // 00:00.
  if (value >= 0 && value < 1 && ms < 86400000.0) {
    int64_t t = static_cast<int64_t>(ms);
    return CellTime{static_cast<int>(t / 3600000), static_cast<int>(t / 60000 % 60),
                    static_cast<int>(t / 1000 % 60), static_cast<int>(t % 1000) * 1000};
  }
  // Undoes the step excel_serial takes before 1 March 1900: serial 1 becomes 2 days after 30
  // December 1899, which is 1 January 1900.
  if (!date1904 && value > 0 && value < 60) day += 1;
  if (std::fabs(day) > 4.0e6) return Cell("#VALUE!");
  int64_t base = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
  int64_t t = static_cast<int64_t>(ms);
  int64_t days = base + static_cast<int64_t>(day) + t / 86400000;
  t %= 86400000;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  if (y < 1 || y > 9999) return Cell("#VALUE!");
  return CellDateTime{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d),
                      static_cast<int>(t / 3600000), static_cast<int>(t / 60000 % 60),
                      static_cast<int>(t / 1000 % 60), static_cast<int>(t % 1000) * 1000};
}

// Judges a format by its text up to the first semicolon. [Red]0.00 loses its colour and is no
// date, though Red holds a d; [h]:mm keeps its brackets and is one. A quote or bracket that is
// never closed is kept as plain text.
bool is_date_format(const std::string& fmt_all) {
  std::string fmt = fmt_all.substr(0, fmt_all.find(';'));
  // Quoted literals and bracketed parts other than [h], [hh], [m], [mm], [s],
  // [ss] say nothing about dates.
  std::string kept;
  for (size_t i = 0; i < fmt.size();) {
    char c = fmt[i];
    if (c == '"') {
      size_t close = fmt.find('"', i + 1);
      if (close != std::string::npos) {
        i = close + 1;
        continue;
      }
    } else if (c == '[') {
      size_t close = fmt.find(']', i + 1);
      std::string inner = close == std::string::npos ? "" : fmt.substr(i + 1, close - i - 1);
      bool elapsed = inner == "h" || inner == "hh" || inner == "m" || inner == "mm" ||
                     inner == "s" || inner == "ss";
      if (close != std::string::npos && !elapsed) {
        i = close + 1;
        continue;
      }
    }
    kept += c;
    ++i;
  }
  // A letter after a backslash is literal. strchr also finds the closing NUL, which is why kept[i]
  // is tested as well.
  for (size_t i = 1; i < kept.size(); ++i)
    if (std::strchr("dmhysDMHYS", kept[i]) && kept[i] && kept[i - 1] != '\\') return true;
  return false;
}

// read_rows uses this answer only for formats that is_date_format accepted as well.
bool is_duration_format(const std::string& fmt_all) {
  std::string fmt = lower(fmt_all.substr(0, fmt_all.find(';')));
  for (const char* t : {"[h]", "[hh]", "[m]", "[mm]", "[s]", "[ss]"})
    if (fmt.find(t) != std::string::npos) return true;
  return false;
}

// Finds the workbook by its content type, then by the package relationships, then under its usual
// name. The archive stays open in zip_, since read_rows fetches the sheets later.
XlsxBook::XlsxBook(const std::string& path, const ImportLimits& limits)
    : zip_(std::make_unique<ZipIn>(path, limits)), limits_(limits) {
  ZipIn& zip = *zip_;
  Xml types(zip.read("[Content_Types].xml"), "[Content_Types].xml");
  std::string wb_part, sst_part;
  for (const char* ct : CT_WORKBOOKS)
    for (auto o : _children(types.root(), "Override"))
      if (wb_part.empty() && std::strcmp(o.attribute("ContentType").value(), ct) == 0)
        wb_part = _resolve("", o.attribute("PartName").value());
  for (auto o : _children(types.root(), "Override"))
    if (sst_part.empty() && std::strcmp(o.attribute("ContentType").value(), CT_SHARED_STRINGS) == 0)
      sst_part = _resolve("", o.attribute("PartName").value());
  if (wb_part.empty() && zip.has("_rels/.rels"))
    for (auto& r : _read_rels(zip, "_rels/.rels", ""))
      if (wb_part.empty() && _type_is(r, "officeDocument")) wb_part = r.target;
  if (wb_part.empty()) wb_part = "xl/workbook.xml";

  Xml wb(zip.read(wb_part), wb_part);
  if (auto pr = _child(wb.root(), "workbookPr")) {
    std::string v = pr.attribute("date1904").value();
    date1904_ = v == "1" || v == "true";
  }
  auto rels = _read_rels(zip, _rels_path(wb_part), _dir_of(wb_part));
  std::string styles_part;
  for (auto& r : rels) {
    if (sst_part.empty() && _type_is(r, "sharedStrings")) sst_part = r.target;
    if (styles_part.empty() && _type_is(r, "styles")) styles_part = r.target;
  }

  if (!sst_part.empty()) {
    std::string text = zip.read(sst_part);
    // A small file can list millions of empty strings; more strings than the
    // cells a file may hold are refused before the tree is built.
    if (_element_count(text, "si") > limits_.cells) throw ImportFileError(XLSX_DAMAGED_MSG);
    Xml sst(std::move(text), sst_part);
    // One entry for each string item, empty ones too: cells refer to strings by position, so
    // leaving one out would shift those after it.
    for (auto si : _children(sst.root(), "si")) strings_.push_back(_rich_text(si));
  }
  if (!styles_part.empty()) {
    Xml st(zip.read(styles_part), styles_part);
    std::map<long, std::string> custom;
    for (auto f : _children(_child(st.root(), "numFmts"), "numFmt"))
      custom[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
    for (auto xf : _children(_child(st.root(), "cellXfs"), "xf")) {
      long id = xf.attribute("numFmtId").as_int();
      std::string fmt;
      // A format the file defines itself goes before a built-in one of the same number. An unknown
      // number leaves fmt empty, which is neither date nor duration.
      if (auto c = custom.find(id); c != custom.end()) {
        fmt = c->second;
      } else if (auto b = BUILTIN_FORMATS.find(static_cast<int>(id)); b != BUILTIN_FORMATS.end()) {
        fmt = b->second;
      }
      // Both lists grow together for every xf, because a cell's s attribute is a position in them.
      date_xf_.push_back(is_date_format(fmt));
      duration_xf_.push_back(is_duration_format(fmt));
    }
  }

  for (auto s : _children(_child(wb.root(), "sheets"), "sheet")) {
    const char* rid = _attr(s, "id");
    if (!rid) continue;
    const Rel* rel = nullptr;
    for (auto& r : rels)
      if (r.id == rid) rel = &r;
    if (!rel) throw ImportReadError(std::string("No relationship '") + rid + "' for a sheet");
    // Chart sheets are left out here, so the index given to read_rows counts the same sheets as
    // titles.
    if (_type_is(*rel, "chartsheet")) continue;
    if (!zip.has(rel->target)) throw XlsxMissingEntry(rel->target);
    sheets_.push_back({s.attribute("name").value(), rel->target});
  }
}

// Defined where ZipIn is a complete type, as destroying the unique_ptr needs one.
XlsxBook::~XlsxBook() = default;

std::vector<std::string> XlsxBook::titles() const {
  std::vector<std::string> out;
  for (auto& s : sheets_) out.push_back(s.title);
  return out;
}

// Rows come back at their place in the sheet: row 7 is at index 6, with empty rows in the gaps. An
// index past the last sheet throws std::out_of_range.
Rows XlsxBook::read_rows(size_t i) {
  const std::string& part = sheets_.at(i).part;
  Xml x(zip_->read(part), part);
  Rows rows;
  int row_counter = 0;
  for (auto row : _children(_child(x.root(), "sheetData"), "row")) {
    if (const char* r = row.attribute("r").value(); *r) {
      auto n = parse_int(r);
      if (!n) {
        auto f = parse_float(r);
        if (!f || *f != std::floor(*f)) throw ImportReadError(std::string(r) + " is not a valid row number");
        n = static_cast<int64_t>(*f);
      }
      if (*n < 1 || *n > MAX_ROW) throw ImportFileError(XLSX_DAMAGED_MSG);
      row_counter = static_cast<int>(*n);
    } else {
      ++row_counter;
    }
    // A row stored again, or out of order, is passed over.
    if (static_cast<size_t>(row_counter) <= rows.size()) continue;
    // Gaps are charged like stored rows, before they are made. With 3 rows read and row 7 next,
    // missing is 4: resize adds three empty rows and push_back the fourth.
    size_t missing = static_cast<size_t>(row_counter) - rows.size();
    if (rows_used_ + missing > limits_.rows) throw ImportFileError(XLSX_DAMAGED_MSG);
    rows_used_ += missing;
    rows.resize(static_cast<size_t>(row_counter) - 1);

    std::vector<std::pair<int, Cell>> cells;
    int col_counter = 0, max_col = 0;
    for (auto c : _children(row, "c")) {
      if (const char* ref = c.attribute("r").value(); *ref) {
        int r = 0;
        col_counter = _column_of(ref, r);
        if (!col_counter) throw ImportReadError(std::string("Invalid cell coordinates (") + ref + ")");
      } else if (++col_counter > static_cast<int>(limits_.columns)) {
        throw ImportFileError(XLSX_DAMAGED_MSG);
      }
      max_col = std::max(max_col, col_counter);
      std::string t = c.attribute("t").value();
      if (t.empty()) t = "n";
      Cell value;
      if (t == "inlineStr") {
        if (auto is = _child(c, "is")) value = _rich_text(is);
      } else if (auto v = _child(c, "v"); v && *v.child_value()) {
        std::string text = v.child_value();
        if (t == "n") {
          value = _number(text);
          // A cell without the attribute uses format 0. Only numbers are looked up, so a string in
          // a date format stays text.
          size_t xf = static_cast<size_t>(c.attribute("s").as_uint());
          if (xf < date_xf_.size() && date_xf_[xf])
            value = excel_serial_value(value.number(), date1904_, duration_xf_[xf]);
        } else if (t == "s") {
          auto idx = parse_int(text);
          if (!idx || *idx < 0 || static_cast<size_t>(*idx) >= strings_.size())
            throw ImportReadError("list index out of range");
          value = strings_[static_cast<size_t>(*idx)];
        } else if (t == "b") {
          auto b = parse_int(text);
          if (!b) throw ImportReadError("invalid literal for int() with base 10: '" + text + "'");
          value = *b != 0;
        } else if (t == "d") {
          value = _iso_value(text);
        } else {
          value = text;  // "str" (a formula's text), "e" (an error) and others as text
        }
      }
      cells.emplace_back(col_counter, std::move(value));
    }
    // Charged by width, not by stored cells: a single cell in column 28 costs 28, as out also
    // holds the empty columns before it.
    if (cells_used_ + static_cast<size_t>(max_col) > limits_.cells) throw ImportFileError(XLSX_DAMAGED_MSG);
    cells_used_ += static_cast<size_t>(max_col);
    Row out(static_cast<size_t>(max_col));
    // Of two cells with the same column the later one stays, whereas of two rows with the same
    // number the first does.
    for (auto& [col, v] : cells) out[static_cast<size_t>(col) - 1] = std::move(v);
    rows.push_back(std::move(out));
  }
  return rows;
}

}  // namespace zp
