/*
 * Turns a table file into rows of cells, whatever its format. For delimited text the bytes are
 * decoded to UTF-8, a sample of the text gives the dialect, and a state machine then parses the
 * whole text with it. The dialect is looked for first around quoted cells, and only when that
 * yields no delimiter by counting candidates line by line. Other files go through read_sheets, and
 * the sheet with the most filled rows supplies the result. The limits in the options bound the
 * file size before decoding, and the cells and rows during parsing.
 */
#include "import/zp_import_tables.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/text.h"
#include "import/zp_import_errors.h"
#include "import/zp_import_regex.h"
#include "import/zp_import_sheets.h"

namespace zp {

namespace {

// Only the dialect guess sees this sample, which keeps its patterns off the bulk of a large file;
// a layout that changes further down does not affect the guess.
const size_t SAMPLE_CHARS = 4000;
const size_t FIELD_LIMIT = 131072;  // characters in one cell
const char* const TABLE_TOO_BIG_MSG = "Cədvəl faylı çox böyükdür — faylı hissələrə bölün";

// Bytes 0x80..0xFF of the two single-byte code pages; 0 has no character.
const char16_t CP1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0,      0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
const char16_t CP1254[128] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0,      0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0,      0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x011E, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0130, 0x015E, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x011F, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0131, 0x015F, 0x00FF,
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool _valid_utf8(std::string_view s) {
  // The lead byte fixes the length, and lo and hi bound the second byte, where the irregular cases
  // lie. After E0 a second byte below A0 would be overlong, after ED one above 9F would be a
  // surrogate; F0 and F4 are narrowed likewise against overlong forms and values past U+10FFFF.
  // Lead bytes C0 and C1 could only start overlong forms, so they fall through to the failure.
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid; this check also keeps the reads below
    // inside the buffer.
    if (i + len > n) return false;
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

bool _decode_cp(std::string_view s, const char16_t* table, std::string& out) {
  out.clear();
  out.reserve(s.size() + s.size() / 2);
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    char16_t u = table[c - 0x80];
    // On failure out holds the part decoded so far, so callers must look at the result before
    // using it.
    if (!u) return false;
    out += u8_encode(static_cast<char32_t>(u));
  }
  return true;
}

// Latin text in Windows-1254 also decodes as Windows-1251, into words that mix
// Latin and Cyrillic letters ("Malэn adэ"); Cyrillic text gives whole Cyrillic
// words. The one with more such mixed words than Cyrillic words is Latin.
bool _looks_latin(std::string_view cp1251_text) {
  size_t mixed = 0, cyrillic = 0;
  bool latin = false;
  size_t cyr = 0;
  auto end_word = [&] {
    // A word with both alphabets is mixed, and a word of two or more Cyrillic letters alone is
    // Cyrillic. A lone Cyrillic letter counts for neither, being too weak a sign. "Malэn adэ"
    // gives mixed 2 and cyrillic 0, so the text is Latin; a tie, such as a text with no letters,
    // is not.
    if (latin && cyr) ++mixed;
    else if (!latin && cyr >= 2) ++cyrillic;
    latin = false;
    cyr = 0;
  };
  for (char32_t c : u8_decode(cp1251_text)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      latin = true;
    } else if (c >= 0x0400 && c <= 0x04FF) {
      ++cyr;
    } else {
      end_word();
    }
  }
  // The last word may have no separator after it, so it is closed here.
  end_word();
  return mixed > cyrillic;
}

std::string _read_file(const std::string& path, const ImportLimits& limits) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // Checked before the content is loaded into memory. A failed size query is let through, so that
  // the opening below decides.
  if (!ec && size > limits.file_bytes) throw ImportFileError(TABLE_TOO_BIG_MSG);
  std::ifstream f(path, std::ios::binary);
  if (!f) throw ImportReadError("No such file or directory: '" + path + "'");
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) throw ImportReadError("Cannot read '" + path + "'");
  return ss.str();
}

size_t _count(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string_view::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

// Quoted cells between delimiters show the quote and the delimiter.
struct QuoteGuess {
  char quotechar = 0;
  bool doublequote = false;
  char delimiter = 0;
  bool skipinitialspace = false;
};

QuoteGuess _guess_quote_and_delimiter(std::string_view data) {
  // Tried in this order: a quoted cell between two delimiters, at the start of a line, at the end
  // of a line, and alone on its line. The first pattern with a match settles the guess and the
  // rest are not run. DOTALL lets a quoted cell span lines. Being static, the patterns are
  // compiled once.
  static const Regex R[4] = {
      Regex(R"((?P<delim>[^\w\n"'])(?P<space> ?)(?P<quote>["']).*?(?P=quote)(?P=delim))",
            Regex::DOTALL | Regex::MULTILINE),
      Regex(R"((?:^|\n)(?P<quote>["']).*?(?P=quote)(?P<delim>[^\w\n"'])(?P<space> ?))",
            Regex::DOTALL | Regex::MULTILINE),
      Regex(R"((?P<delim>[^\w\n"'])(?P<space> ?)(?P<quote>["']).*?(?P=quote)(?:$|\n))",
            Regex::DOTALL | Regex::MULTILINE),
      Regex(R"((?:^|\n)(?P<quote>["']).*?(?P=quote)(?:$|\n))", Regex::DOTALL | Regex::MULTILINE),
  };
  QuoteGuess g;
  for (const Regex& re : R) {
    auto matches = re.find_all(data);
    if (matches.empty()) continue;
    int qg = re.group_number("quote"), dg = re.group_number("delim"), sg = re.group_number("space");
    std::vector<std::pair<std::string, int>> quotes, delims;  // in order of first sight
    auto bump = [](std::vector<std::pair<std::string, int>>& v, const std::string& k) {
      for (auto& [key, n] : v)
        if (key == k) return void(++n);
      v.emplace_back(k, 1);
    };
    int spaces = 0;
    for (auto& m : matches) {
      std::string q = m.str(data, static_cast<size_t>(qg));
      if (!q.empty()) bump(quotes, q);
      // The last pattern has no delim group, so it can settle only the quote character.
      if (dg < 0) continue;
      std::string d = m.str(data, static_cast<size_t>(dg));
      // The patterns accept nearly any punctuation as a delimiter, but only these three are
      // counted: in "a":"b" the colon is ignored.
      if (d == ";" || d == "," || d == "\t") bump(delims, d);
      if (sg >= 0 && !m.str(data, static_cast<size_t>(sg)).empty()) ++spaces;
    }
    // The strict comparison keeps the entry seen first among equals. The list must not be empty:
    // quotes never is here, since a match includes a quote, while delims is tested before the
    // call.
    auto top = [](const std::vector<std::pair<std::string, int>>& v) {
      auto best = v.begin();
      for (auto it = v.begin(); it != v.end(); ++it)
        if (it->second > best->second) best = it;
      return best;
    };
    g.quotechar = top(quotes)->first[0];
    std::string delim;
    if (!delims.empty()) {
      auto d = top(delims);
      delim = d->first;
      // True only when the count of matches with a blank equals the count for the chosen
      // delimiter. In "a", "b", "c" the first pattern matches once, around "b", with one comma and
      // one blank, so 1 == 1 and blanks after a delimiter will be skipped.
      g.skipinitialspace = d->second == spaces;
    }
    g.delimiter = delim.empty() ? 0 : delim[0];
    // A quote between two quotes inside one cell: quotes inside cells are doubled.
    std::string dl = delim == "\t" ? "\\t" : delim;
    std::string q(1, g.quotechar);
    // Looks for three quotes with no delimiter or line end between them. A plain "abc" cell has
    // two and does not match; "say ""hi""" does. With an empty delim only the line end bounds the
    // search.
    std::string pat = "((" + dl + ")|^)\\W*" + q + "[^" + dl + "\\n]*" + q + "[^" + dl + "\\n]*" +
                      q + "\\W*((" + dl + ")|$)";
    Regex dq(pat, Regex::MULTILINE);
    Regex::Match m;
    g.doublequote = dq.search(data, m);
    return g;
  }
  return g;
}

// The candidate that occurs the same number of times on (nearly) every line.
std::pair<char, bool> _guess_delimiter(std::string_view sample) {
  std::vector<std::string_view> data;
  // Splits at LF alone and drops empty lines, which would otherwise count as lines with zero
  // delimiters.
  for (size_t a = 0; a <= sample.size();) {
    size_t b = sample.find('\n', a);
    if (b == std::string_view::npos) b = sample.size();
    if (b > a) data.push_back(sample.substr(a, b - a));
    a = b + 1;
  }
  const char CANDIDATES[] = {'\t', ',', ';'};  // counted in character order, as all others
  const size_t chunk = std::min<size_t>(10, data.size());
  std::map<char, std::vector<std::pair<size_t, size_t>>> freq;  // char -> [(count on a line, lines)]
  std::map<char, std::pair<size_t, long>> modes;
  std::vector<std::pair<char, std::pair<size_t, long>>> delims;
  // Judged by the first line only: true when every occurrence there is followed by a blank.
  auto skip_space = [&](char d) {
    return _count(data[0], std::string(1, d)) == _count(data[0], std::string(1, d) + " ");
  };
  size_t iteration = 0;
  // Lines are taken ten at a time and the search stops as soon as one candidate stands out. freq
  // keeps growing over the chunks, while modes is computed anew from it each time. An empty sample
  // skips the loop and gives no delimiter.
  for (size_t start = 0, end = chunk; start < data.size(); start = end, end += chunk) {
    ++iteration;
    for (size_t i = start; i < std::min(end, data.size()); ++i)
      for (char c : CANDIDATES) {
        size_t n = static_cast<size_t>(std::count(data[i].begin(), data[i].end(), c));
        auto& v = freq[c];
        auto it = std::find_if(v.begin(), v.end(), [&](auto& p) { return p.first == n; });
        if (it == v.end()) v.emplace_back(n, 1);
        else ++it->second;
      }
    for (char c : CANDIDATES) {
      auto items = freq[c];
      if (items.size() == 1 && items[0].first == 0) continue;
      auto best = items.begin();
      for (auto it = items.begin(); it != items.end(); ++it)
        if (it->second > best->second) best = it;
      long others = 0;
      for (auto it = items.begin(); it != items.end(); ++it)
        if (it != best) others += static_cast<long>(it->second);
      // The score is the number of lines with the commonest count, less the lines with other
      // counts. Nine lines with two commas and one with three give 9 - 1 = 8, or 0.8 of ten lines,
      // under the 0.9 floor; after thirty lines with that one exception it is 28 / 30, about 0.93,
      // which passes.
      modes[c] = {best->first, static_cast<long>(best->second) - others};
    }
    double total = static_cast<double>(std::min(chunk * iteration, data.size()));
    // The demand is lowered step by step until some candidate meets it, and those that meet the
    // same level are added together. Once delims holds two, later chunks add nothing and the fixed
    // order below decides.
    for (double consistency = 1.0; delims.empty() && consistency >= 0.9; consistency -= 0.01)
      for (auto& [c, v] : modes)
        if (v.first > 0 && v.second > 0 && static_cast<double>(v.second) / total >= consistency)
          delims.push_back({c, v});
    if (delims.size() == 1) return {delims[0].first, skip_space(delims[0].first)};
  }
  // Comma goes before tab and tab before semicolon when several candidates fit equally well.
  for (char d : {',', '\t', ';'})
    for (auto& [c, v] : delims)
      if (c == d) return {d, skip_space(d)};
  return {0, false};
}

// Requires i < t.size(). The longer breaks are matched from their UTF-8 lead byte, so a byte 0x85
// inside another character is not taken for U+0085, and a caller may step through valid text byte
// by byte.
bool _is_break(std::string_view t, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(t[i]);
  len = 1;
  if (c == '\n' || c == 0x0b || c == 0x0c || c == 0x1c || c == 0x1d || c == 0x1e) return true;
  if (c == '\r') {
    if (i + 1 < t.size() && t[i + 1] == '\n') len = 2;
    return true;
  }
  if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x85) {
    len = 2;
    return true;
  }
  if (c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(t[i + 2]) == 0xA8 || static_cast<unsigned char>(t[i + 2]) == 0xA9)) {
    len = 3;
    return true;
  }
  return false;
}

}  // namespace

std::string decode_table_bytes(std::string_view bytes) {
  // UTF-8 must be tried first: its rules rarely fit text in a single-byte page, while those pages
  // accept almost any bytes, UTF-8 included.
  if (_valid_utf8(bytes)) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes);
  }
  std::string cyr, lat;
  bool ok1251 = _decode_cp(bytes, CP1251, cyr);
  bool ok1254 = _decode_cp(bytes, CP1254, lat);
  // Windows-1251 wins unless Windows-1254 also decodes the bytes and the words look Latin. If one
  // page has no character for some byte, the other is taken without looking at the words.
  if (ok1251 && !(ok1254 && _looks_latin(cyr))) return cyr;
  if (ok1254) return lat;
  throw ImportReadError("Faylın kodlaşdırması tanınmadı (UTF-8, Windows-1251 və ya Windows-1254 deyil)");
}

bool valid_utf8(std::string_view bytes) { return _valid_utf8(bytes); }
bool decode_cp1251(std::string_view bytes, std::string& out) { return _decode_cp(bytes, CP1251, out); }
bool line_break_at(std::string_view text, size_t i, size_t& len) { return _is_break(text, i, len); }

CsvDialect sniff_dialect(std::string_view sample) {
  QuoteGuess g = _guess_quote_and_delimiter(sample);
  CsvDialect d;
  d.doublequote = g.doublequote;
  d.quotechar = g.quotechar ? g.quotechar : '"';
  d.delimiter = g.delimiter;
  d.skipinitialspace = g.skipinitialspace;
  // The quote character and the doubling found above are kept; only the delimiter and the blank
  // rule come from the line counts.
  if (!d.delimiter) {
    auto [delim, skip] = _guess_delimiter(sample);
    d.delimiter = delim;
    d.skipinitialspace = skip;
  }
  if (!d.delimiter) {
    // None of the candidates anywhere in the sample: a list of one column.
    if (sample.find_first_of(";,\t") == std::string_view::npos) return d;
    throw ImportReadError("Sütun ayırıcısı tapılmadı (nöqtəli vergül, vergül və ya Tab)");
  }
  return d;
}

Rows parse_delimited(std::string_view text, const CsvDialect& d, const ImportLimits& limits) {
  enum State { START_RECORD, START_FIELD, IN_FIELD, IN_QUOTED_FIELD, QUOTE_IN_QUOTED_FIELD };
  Rows rows;
  Row fields;
  std::string field;
  size_t field_chars = 0, cells = 0;
  State st = START_RECORD;
  auto add = [&](char c) {
    // Continuation bytes are not counted, so the limit is in characters: a two-byte letter adds
    // one.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++field_chars > FIELD_LIMIT)
      throw ImportReadError("field larger than field limit (131072)");
    field += c;
  };
  auto save = [&] {
    // cells runs over the whole text, not per row, so many short rows reach the limit as surely as
    // one long row.
    if (++cells > limits.cells) throw ImportFileError(TABLE_TOO_BIG_MSG);
    // clear() follows because a moved-from string has an unspecified value, and the next cell must
    // start empty.
    fields.emplace_back(std::move(field));
    field.clear();
    field_chars = 0;
  };
  auto end_record = [&] {
    if (rows.size() >= limits.rows) throw ImportFileError(TABLE_TOO_BIG_MSG);
    rows.push_back(std::move(fields));
    fields.clear();
  };
  // No delimiter (a one-column list): no character ends a cell.
  auto delim = [&](char c) { return d.delimiter && c == d.delimiter; };
  size_t i = 0;
  while (i < text.size()) {
    // one line, its break dropped
    size_t a = i, blen = 0;
    while (i < text.size() && !_is_break(text, i, blen)) ++i;
    std::string_view line = text.substr(a, i - a);
    // The last line may lack a break. A break at the very end starts no further line, so "a\n"
    // gives one row.
    if (i < text.size()) i += blen;
    for (char c : line) {
      // The state outlives the line, so an open quoted cell goes on into the next one. Since
      // breaks are dropped, a quoted cell with ab on one line and cd on the next reads as abcd.
      switch (st) {
        case START_RECORD:
        case START_FIELD:
          // Leaving START_RECORD on the first character tells a blank line from one that has
          // content. Staying in START_FIELD after a delimiter gives the empty last cell: "a,"
          // makes two cells.
          st = START_FIELD;
          // A quote opens a quoted cell only as its first character; in 5" pipe it is ordinary
          // text.
          if (c == d.quotechar) st = IN_QUOTED_FIELD;
          else if (c == ' ' && d.skipinitialspace) {
          } else if (delim(c)) save();
          else {
            add(c);
            st = IN_FIELD;
          }
          break;
        case IN_FIELD:
          if (delim(c)) {
            save();
            st = START_FIELD;
          } else {
            add(c);
          }
          break;
        case IN_QUOTED_FIELD:
          // With doubling, the next character tells whether this quote closes the cell or is half
          // of a pair. Without it the quote closes the cell at once.
          if (c == d.quotechar) st = d.doublequote ? QUOTE_IN_QUOTED_FIELD : IN_FIELD;
          else add(c);
          break;
        case QUOTE_IN_QUOTED_FIELD:
          if (c == d.quotechar) {
            add(c);
            st = IN_QUOTED_FIELD;
          } else if (delim(c)) {
            save();
            st = START_FIELD;
          } else {
            // Text after a closing quote is joined to the cell: "ab"c reads as abc.
            add(c);
            st = IN_FIELD;
          }
          break;
      }
    }
    // end of the line
    if (st == START_RECORD) {
      // A blank line becomes a row with no cells, so row positions still follow the lines outside
      // quoted cells.
      end_record();
    } else if (st != IN_QUOTED_FIELD) {
      save();
      end_record();
      st = START_RECORD;
    }
  }
  if (st == IN_QUOTED_FIELD) {  // a quote never closed runs to the end of the text
    save();
    end_record();
  }
  return rows;
}

size_t fullest_sheet(const SheetList& sheets) {
  size_t best = 0, best_count = 0;
  for (size_t i = 0; i < sheets.size(); ++i) {
    size_t filled = 0;
    for (const Row& r : sheets[i].rows)
      if (std::any_of(r.begin(), r.end(),
                      [](const Cell& c) { return !c.is_none() && !(c.is_text() && c.text().empty()); }))
        ++filled;
    // Strictly greater, so the earlier sheet wins a tie. A zero or a text of blanks counts as
    // filled.
    if (i == 0 || filled > best_count) {
      best = i;
      best_count = filled;
    }
  }
  return best;
}

Rows read_table_file(const std::string& path, const ImportOptions& opt) {
  std::string low = lower(path);
  if (ends_with(low, ".csv") || ends_with(low, ".txt")) {
    std::string text = decode_table_bytes(_read_file(path, opt.limits));
    CsvDialect d;  // blank text: comma, double quote, doubled quotes
    // Long text is cut at a character count, so the last line of the sample may be incomplete.
    if (!strip(text).empty()) d = sniff_dialect(u8_prefix(text, SAMPLE_CHARS));
    return parse_delimited(text, d, opt.limits);
  }
  SheetList sheets = read_sheets(path, opt);
  if (sheets.empty()) return {};
  return std::move(sheets[fullest_sheet(sheets)].rows);
}

}  // namespace zp
