#include "store/sql_like.h"

namespace zp {

namespace {

unsigned char fold_ascii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Length of the UTF-8 character starting at s[i] (at least 1), as SQLite
// steps over characters: a lead byte and the continuation bytes after it.
size_t char_len(std::string_view s, size_t i) {
  size_t n = 1;
  if (static_cast<unsigned char>(s[i]) >= 0xc0)
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xc0) == 0x80) ++n;
  return n;
}

bool match(std::string_view p, size_t pi, std::string_view t, size_t ti) {
  while (pi < p.size()) {
    unsigned char c = static_cast<unsigned char>(p[pi]);
    if (c == '%') {
      // Runs of "%" and "_" after a "%": each "_" still needs a character.
      while (pi < p.size() && (p[pi] == '%' || p[pi] == '_')) {
        if (p[pi] == '_') {
          if (ti >= t.size()) return false;
          ti += char_len(t, ti);
        }
        ++pi;
      }
      if (pi == p.size()) return true;
      for (; ti <= t.size(); ti += (ti < t.size() ? char_len(t, ti) : 1)) {
        if (match(p, pi, t, ti)) return true;
        if (ti == t.size()) break;
      }
      return false;
    }
    if (ti >= t.size()) return false;
    if (c == '_') {
      ti += char_len(t, ti);
      ++pi;
      continue;
    }
    if (c < 0x80) {
      if (fold_ascii(c) != fold_ascii(static_cast<unsigned char>(t[ti]))) return false;
      ++pi, ++ti;
      continue;
    }
    // A character outside ASCII must match byte for byte.
    size_t n = char_len(p, pi);
    if (t.substr(ti, n) != p.substr(pi, n) || char_len(t, ti) != n) return false;
    pi += n, ti += n;
  }
  return ti == t.size();
}

}  // namespace

bool sql_like(std::string_view pattern, std::string_view text) { return match(pattern, 0, text, 0); }

}  // namespace zp
