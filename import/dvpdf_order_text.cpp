/*
 * Cleans cell texts and reads printed numbers for the other stages. clean works in steps that
 * build on each other: CJK characters become spaces, brackets are tidied, edges trimmed, and then
 * bracketed repeats dropped. _num strips currency marks, settles the decimal sign and accepts the
 * text just when all of it is a number.
 */
#include <algorithm>

#include "core/text.h"
#include "import/dvpdf_cells.h"
#include "import/dvpdf_order_util.h"

namespace zp::dvpdf::order {

std::string re_sub(const Regex& re, std::string_view s,
                   const std::function<std::string(const Regex::Match&, std::string_view)>& f) {
  std::string out;
  size_t at = 0;
  // Matches are found in the original text, so what f returns is not searched again. f also gets
  // that text because it reads its groups out of it.
  for (const Regex::Match& m : re.find_all(s)) {
    out.append(s.substr(at, m.start() - at));
    out += f(m, s);
    at = m.end();
  }
  out.append(s.substr(at));
  return out;
}

const std::vector<std::pair<std::string, std::string>>& CUR() {
  static const std::vector<std::pair<std::string, std::string>> T = {
      {"¥", "CNY"}, {"RMB", "CNY"}, {"CNY", "CNY"}, {"元", "CNY"}, {"$", "USD"}, {"USD", "USD"}, {"€", "EUR"},
      {"EUR", "EUR"}, {"₺", "TRY"}, {"TRY", "TRY"}, {"₽", "RUB"}, {"RUB", "RUB"}, {"₼", "AZN"}, {"AZN", "AZN"}};
  return T;
}

namespace {

bool is_cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// Python's str.strip(chars) for a set of code points.
std::string strip_set(std::string_view s, std::u32string_view set) {
  // Trimming goes by code point: the middle dot that clean passes takes two bytes in UTF-8.
  std::u32string u = u8_decode(s);
  size_t a = 0, b = u.size();
  while (a < b && set.find(u[a]) != std::u32string_view::npos) ++a;
  while (b > a && set.find(u[b - 1]) != std::u32string_view::npos) --b;
  return u8_encode(std::u32string_view(u).substr(a, b - a));
}

}  // namespace

std::string clean(std::string_view text) {
  if (text.empty()) return "";
  std::u32string u = u8_decode(text);
  // A space instead of nothing keeps the words on either side apart.
  for (char32_t& c : u)
    if (is_cjk(c)) c = U' ';
  std::string s = u8_encode(u);

  static const Regex GROUP("\\(([^()]*)\\)"), ALNUM("[A-Za-z0-9]"), SPACES("\\s+"), HYPHEN("(\\w)- (\\w)"),
      REPEAT("\\s*\\(([^()]+)\\)");
  s = re_sub(GROUP, s, [](const Regex::Match& m, std::string_view in) -> std::string {
    std::string inside = m.str(in, 1);
    return found(ALNUM, inside) ? "(" + strip(inside) + ")" : " ";
  });
  s = re_sub(SPACES, s, [](const Regex::Match&, std::string_view) { return std::string(" "); });
  // Separators left behind by blanked text go here: "红色/Red" has become "  /Red" and ends as
  // "Red".
  s = strip_set(s, U" /-\u00b7,");
  s = re_sub(HYPHEN, s, [](const Regex::Match& m, std::string_view in) {
    return m.str(in, 1) + "-" + m.str(in, 2);
  });
  // The words outside brackets, in capitals. "Red (RED)" loses its bracket below, while "Navy
  // (Dark Blue)" keeps it, since the whole inside must equal a single word.
  std::vector<std::string> ref = split_spaces(upper(re_sub(GROUP, s, [](const Regex::Match&, std::string_view) {
    return std::string();
  })));
  s = strip(re_sub(REPEAT, s, [&](const Regex::Match& m, std::string_view in) {
    std::string inside = upper(strip(m.str(in, 1)));
    return std::find(ref.begin(), ref.end(), inside) != ref.end() ? std::string() : m.str(in, 0);
  }));
  // The count of one protects "(A) x (B)", which would otherwise lose its outer brackets.
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')' && std::count(s.begin(), s.end(), '(') == 1)
    s = strip(std::string_view(s).substr(1, s.size() - 2));
  // A text that was all CJK comes back trimmed instead of empty.
  return s.empty() ? strip(text) : s;
}

std::optional<double> _num(std::string_view text) {
  std::string s(text);
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  for (const char* mark : {"¥", "$", "€", "₼", "₺", "₽", "RMB"}) s = replace_all(s, mark, "");
  s = strip(s);
  // A bracketed text such as "(38)" is no number.
  if (s.empty() || s[0] == '(') return std::nullopt;
  // "12,50" is twelve and a half, "1,000" a thousand
  static const Regex NUM("^-?\\d+(\\.\\d+)?$"), CENTS("^[^,.]*,\\d{1,2}$");
  Regex::Match m;
  s = decimal_point(std::move(s), CENTS.search(s, m));
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  if (!NUM.search(s, m)) return std::nullopt;
  return read_decimal(std::string_view(s).substr(0, m.end(0)));
}

}  // namespace zp::dvpdf::order
