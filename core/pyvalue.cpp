/*
 * Turns a parsed value into text in two styles, a literal form and JSON, and judges whether it
 * counts as true or empty. py_str() and py_repr() call each other: the first writes scalars, the
 * second quotes strings and walks lists and maps. to_json() runs the recursive writer _json() with
 * one JsonStyle handed down to every level. Both styles take finite floats from py_float(), so a
 * number reads the same in either.
 */
#include "core/pyvalue.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/errors.h"

namespace zp {

// to_chars() without a precision gives the fewest digits that read back as the same double; the
// rest only places the point. 125.5 arrives as "1.255e+02": digits "1255", exp10 2, decpt 3, hence
// "125.5". Zero arrives as "0e+00" and leaves as "0.0".
std::string py_float(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view t(buf, r.ptr - buf);
  std::string sign;
  // The sign is set aside so that digits holds nothing but digits; -0.0 keeps its minus this way.
  if (t[0] == '-') sign = "-", t.remove_prefix(1);
  size_t e = t.find('e');
  std::string digits;
  for (char c : t.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = std::stoi(std::string(t.substr(e + 1)));
  int decpt = exp10 + 1;  // digits before the point
  std::string out = sign;
  // 0.0001 has decpt -3 and stays plain, 0.00001 has decpt -4 and becomes "1e-05"; 1e15 has decpt
  // 16 and stays plain, 1e16 has 17 and becomes "1e+16".
  if (decpt <= -4 || decpt > 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    out += eb;
  } else if (decpt <= 0) {
    out += "0." + std::string(-decpt, '0') + digits;
  } else if (decpt >= static_cast<int>(digits.size())) {
    // Zeros fill up to the point, and ".0" keeps a whole float apart from an integer: 1500.0 has
    // digits "15" and decpt 4, so two zeros follow.
    out += digits + std::string(decpt - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, decpt) + "." + digits.substr(decpt);
  }
  return out;
}

// Single quotes are the rule; double quotes are taken only when the text has a single quote and no
// double one, so it's becomes "it's" without a backslash. With both kinds inside, the single ones
// are escaped.
static void _repr_str(const std::string& s, std::string& out) {
  bool has_sq = s.find('\'') != std::string::npos, has_dq = s.find('"') != std::string::npos;
  char q = (has_sq && !has_dq) ? '"' : '\'';
  out.push_back(q);
  for (unsigned char c : s) {
    if (c == static_cast<unsigned char>(q) || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      // Bytes from 0x80 up land here unchanged, so UTF-8 letters stay readable.
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back(q);
}

// Scalars go on to py_str(), which sends lists and maps back here. Each value type must be handled
// by one of the two, or they would call each other without end.
std::string py_repr(const Rec& v) {
  switch (v.type()) {
    case Rec::value_t::string: {
      std::string out;
      _repr_str(v.get_ref<const std::string&>(), out);
      return out;
    }
    case Rec::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& x : v) {
        if (!first) out += ", ";
        first = false;
        out += py_repr(x);
      }
      return out + "]";
    }
    case Rec::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        std::string k;
        _repr_str(it.key(), k);
        out += k + ": " + py_repr(it.value());
      }
      return out + "}";
    }
    default:
      return py_str(v);
  }
}

std::string py_str(const Rec& v) {
  switch (v.type()) {
    case Rec::value_t::null: return "None";
    case Rec::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Rec::value_t::number_integer: return std::to_string(v.get<int64_t>());
    case Rec::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
    case Rec::value_t::number_float: return py_float(v.get<double>());
    case Rec::value_t::string: return v.get<std::string>();
    case Rec::value_t::binary: return "b''";
    case Rec::value_t::discarded: return "";
    default: return py_repr(v);
  }
}

// NaN differs from 0.0 and so counts as true. Types without a case of their own, such as binary,
// count as false.
bool truthy(const Rec& v) {
  switch (v.type()) {
    case Rec::value_t::null: return false;
    case Rec::value_t::boolean: return v.get<bool>();
    case Rec::value_t::number_integer: return v.get<int64_t>() != 0;
    case Rec::value_t::number_unsigned: return v.get<uint64_t>() != 0;
    case Rec::value_t::number_float: return v.get<double>() != 0.0;
    case Rec::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Rec::value_t::array:
    case Rec::value_t::object: return !v.empty();
    default: return false;
  }
}

// Containers are ruled out first: an empty list is false for truthy() but not empty here.
bool is_empty(const Rec& v) {
  if (v.is_array() || v.is_object()) return false;
  return !truthy(v);
}

namespace {

// Code point of the UTF-8 sequence that starts with a byte >= 0x80 at i (i
// advanced past it); a broken sequence gives U+FFFD for its first byte.
uint32_t _next_cp(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // n is the number of continuation bytes the lead byte announces, 1 to 3, or -1 when it cannot
  // start a sequence.
  int n = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (n < 0 || i + n >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the lead byte's payload bits: 5, 4 or 3 of them for n = 1, 2, 3. For C9 99 that is 9,
  // and 9 << 6 | 0x19 gives U+0259.
  uint32_t cp = c & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      // Only the first byte is given up, so the byte that broke the sequence is read again as a
      // possible start.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  // Smallest code point that needs n continuation bytes. Anything below it is an overlong form,
  // such as C0 80 for U+0000, and is refused like surrogates and values past U+10FFFF.
  static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += n + 1;
  return cp;
}

void _u_escape(uint32_t unit, std::string& out) {
  char b[8];
  std::snprintf(b, sizeof b, "\\u%04x", unit);
  out += b;
}

void _json_str(const std::string& s, std::string& out, bool ascii) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (ascii && c >= 0x7f) {
      // _next_cp() takes only bytes from 0x80 up, so DEL is stepped over by hand.
      uint32_t cp = c == 0x7f ? (++i, 0x7fu) : _next_cp(s, i);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        _u_escape(0xD800 + (cp >> 10), out);
        _u_escape(0xDC00 + (cp & 0x3FF), out);
      } else {
        _u_escape(cp, out);
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) _u_escape(c, out);
        else out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

void _json(const Rec& v, std::string& out, const JsonStyle& st) {
  const char* item_sep = st.compact ? "," : ", ";
  const char* key_sep = st.compact ? ":" : ": ";
  switch (v.type()) {
    case Rec::value_t::null: out += "null"; break;
    case Rec::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Rec::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case Rec::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case Rec::value_t::number_float: {
      double d = v.get<double>();
      // NaN and the infinities are caught first because py_float() spells them "nan" and "inf".
      if (std::isnan(d)) out += "NaN";
      else if (std::isinf(d)) out += d < 0 ? "-Infinity" : "Infinity";
      else out += py_float(d);
      break;
    }
    case Rec::value_t::string: _json_str(v.get_ref<const std::string&>(), out, st.ensure_ascii); break;
    case Rec::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& x : v) {
        if (!first) out += item_sep;
        first = false;
        _json(x, out, st);
      }
      out.push_back(']');
      break;
    }
    case Rec::value_t::object: {
      // Iterators are collected instead of members, so sorting neither copies values nor changes
      // the order inside v.
      std::vector<Rec::const_iterator> members;
      for (auto it = v.begin(); it != v.end(); ++it) members.push_back(it);
      // Byte order of UTF-8 is code point order.
      if (st.sort_keys)
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
      out.push_back('{');
      bool first = true;
      for (const auto& it : members) {
        if (!first) out += item_sep;
        first = false;
        _json_str(it.key(), out, st.ensure_ascii);
        out += key_sep;
        _json(it.value(), out, st);
      }
      out.push_back('}');
      break;
    }
    // Binary and discarded values have no JSON form and are written as null.
    default: out += "null";
  }
}

}  // namespace

std::string to_json(const Rec& v, const JsonStyle& style) {
  std::string out;
  _json(v, out, style);
  return out;
}

std::string to_json(const Rec& v) { return to_json(v, JsonStyle{}); }

std::string to_json_compact(const Rec& v) { return to_json(v, JsonStyle{.compact = true}); }

}  // namespace zp
