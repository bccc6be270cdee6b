#include "remote/dvdesk_msg.h"

#include <algorithm>
#include <cmath>

#include "core/pyvalue.h"
#include "core/text.h"
#include "remote/dvdesk_link.h"

namespace zp::dvdesk {

namespace {

[[noreturn]] void _bad_size(char kind, size_t n) {
  throw PayloadError(std::string("mesajın ölçüsü səhvdir: ") + kind + " " + std::to_string(n) + " bayt");
}

void _need(char kind, std::string_view p, size_t n) {
  if (p.size() != n) _bad_size(kind, p.size());
}

Rec _object(char kind, std::string_view p) {
  Rec v;
  try {
    v = parse_json(p);
  } catch (const std::exception& e) {
    throw PayloadError(std::string("mesaj JSON deyil: ") + kind + " (" + e.what() + ")");
  }
  if (!v.is_object()) throw PayloadError(std::string("mesaj JSON obyekti deyil: ") + kind);
  return v;
}

// Members: missing or null give the default; a value of the wrong kind is refused.
int64_t _int(const Rec& o, const char* key, int64_t def = 0) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return def;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18) return static_cast<int64_t>(d);
  }
  throw PayloadError(std::string("sahə tam ədəd deyil: ") + key);
}

std::string _str(const Rec& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number() || it->is_boolean()) return py_str(*it);
  throw PayloadError(std::string("sahə mətn deyil: ") + key);
}

std::vector<std::string> _strs(const Rec& o, const char* key) {
  std::vector<std::string> out;
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return out;
  if (!it->is_array()) throw PayloadError(std::string("sahə siyahı deyil: ") + key);
  for (const Rec& v : *it) {
    if (!v.is_string()) throw PayloadError(std::string("sahə siyahı deyil: ") + key);
    out.push_back(v.get<std::string>());
  }
  return out;
}

void _put16(std::string& out, int v) {
  out += static_cast<char>((v >> 8) & 0xff);
  out += static_cast<char>(v & 0xff);
}

unsigned _u16(std::string_view p, size_t at) {
  return (static_cast<unsigned char>(p[at]) << 8) | static_cast<unsigned char>(p[at + 1]);
}

int _i16(std::string_view p, size_t at) { return static_cast<int16_t>(static_cast<uint16_t>(_u16(p, at))); }

int _clamp16(int v) { return std::clamp(v, -32768, 32767); }

void _byte(char kind, int v) {
  if (v < 0 || v > 255) throw PayloadError(std::string("bayt həddindən kənardır: ") + kind + " " + std::to_string(v));
}

}  // namespace

std::string pack_info(const Info& m) {
  return ascii_json(Rec{{"w", m.w}, {"h", m.h}, {"fw", m.fw}, {"fh", m.fh}, {"name", m.name}, {"ver", m.ver}});
}

Info unpack_info(std::string_view p) {
  const Rec o = _object('I', p);
  Info m;
  m.w = _int(o, "w");
  m.h = _int(o, "h");
  m.fw = _int(o, "fw", m.w);
  m.fh = _int(o, "fh", m.h);
  m.name = _str(o, "name");
  m.ver = _str(o, "ver");
  return m;
}

std::string pack_stats(const Stats& m) {
  return ascii_json(Rec{{"rx", m.rx},         {"inj", m.inj},   {"err", m.err}, {"frames", m.frames},
                        {"rtt", m.rtt},       {"kbps", m.kbps}, {"lvl", m.lvl}, {"fw", m.fw},
                        {"fh", m.fh}});
}

Stats unpack_stats(std::string_view p) {
  const Rec o = _object('S', p);
  return Stats{_int(o, "rx"),   _int(o, "inj"), _int(o, "err"), _int(o, "frames"), _int(o, "rtt"),
               _int(o, "kbps"), _int(o, "lvl"), _int(o, "fw"),  _int(o, "fh")};
}

std::string pack_listing(const Listing& m) {
  return ascii_json(Rec{{"n", m.n}, {"names", m.names}});
}

Listing unpack_listing(std::string_view p) {
  const Rec o = _object('L', p);
  return Listing{_int(o, "n"), _strs(o, "names")};
}

std::string pack_host_file(const HostFile& m) {
  return ascii_json(Rec{{"rel", m.rel}, {"size", m.size}, {"total", m.total}});
}

HostFile unpack_host_file(std::string_view p) {
  const Rec o = _object('g', p);
  return HostFile{_str(o, "rel"), _int(o, "size"), _int(o, "total")};
}

std::string pack_host_done(const HostDone& m) {
  return ascii_json(m.cancel ? Rec{{"n", m.n}, {"cancel", true}} : Rec{{"n", m.n}});
}

HostDone unpack_host_done(std::string_view p) {
  const Rec o = _object('k', p);
  return HostDone{_int(o, "n"), o.contains("cancel") && truthy(o["cancel"])};
}

std::string pack_note(const std::string& name) { return ascii_json(Rec{{"ok", true}, {"name", name}}); }

std::string unpack_note(std::string_view p) { return _str(_object('n', p), "name"); }

std::string pack_put_file(const PutFile& m) {
  return ascii_json(
      Rec{{"name", m.name}, {"rel", m.rel}, {"size", m.size}, {"batch", m.batch}, {"paste", m.paste}});
}

PutFile unpack_put_file(std::string_view p) {
  const Rec o = _object('f', p);
  return PutFile{_str(o, "name"), _str(o, "rel"), _int(o, "size"), _str(o, "batch"),
                 o.contains("paste") && truthy(o["paste"])};
}

std::string pack_paste(const Paste& m) { return ascii_json(Rec{{"batch", m.batch}, {"tops", m.tops}}); }

Paste unpack_paste(std::string_view p) {
  const Rec o = _object('P', p);
  return Paste{_str(o, "batch"), _strs(o, "tops")};
}

std::string pack_strip(const Strip& m) {
  for (int v : {m.x, m.y, m.w, m.h})
    if (v < 0 || v > 65535) throw PayloadError("zolaq həddindən kənardır: " + std::to_string(v));
  std::string out;
  out.reserve(8 + m.jpeg.size());
  for (int v : {m.x, m.y, m.w, m.h}) _put16(out, v);
  out += m.jpeg;
  return out;
}

Strip unpack_strip(std::string_view p) {
  if (p.size() < 8) _bad_size('F', p.size());
  return Strip{static_cast<int>(_u16(p, 0)), static_cast<int>(_u16(p, 2)), static_cast<int>(_u16(p, 4)),
               static_cast<int>(_u16(p, 6)), std::string(p.substr(8))};
}

std::string pack_mouse(const Mouse& m) {
  _byte('M', m.kind);
  _byte('M', m.button);
  std::string out;
  out += static_cast<char>(m.kind);
  out += static_cast<char>(m.button);
  for (int v : {m.x, m.y, m.wheel}) _put16(out, _clamp16(v));
  return out;
}

Mouse unpack_mouse(std::string_view p) {
  _need('M', p, 8);
  return Mouse{static_cast<unsigned char>(p[0]), static_cast<unsigned char>(p[1]), _i16(p, 2), _i16(p, 4),
               _i16(p, 6)};
}

std::string pack_key(const Key& m) {
  std::string out;
  _put16(out, m.code & 0xffff);
  out += static_cast<char>(m.down ? 1 : 0);
  return out;
}

Key unpack_key(std::string_view p) {
  _need('K', p, 3);
  return Key{static_cast<int>(_u16(p, 0)), p[2] != 0};
}

std::string pack_view(const ViewSize& m) {
  std::string out;
  _put16(out, std::clamp(m.w, 1, 65535));
  _put16(out, std::clamp(m.h, 1, 65535));
  return out;
}

ViewSize unpack_view(std::string_view p) {
  _need('V', p, 4);
  return ViewSize{static_cast<int>(_u16(p, 0)), static_cast<int>(_u16(p, 2))};
}

std::string pack_quality(int mode) {
  _byte('Q', mode);
  return std::string(1, static_cast<char>(mode));
}

int unpack_quality(std::string_view p) { return p.empty() ? QUALITY_AUTO : static_cast<unsigned char>(p[0]); }

std::string pack_text(std::string_view text) { return std::string(text); }

std::string unpack_text(std::string_view p) { return u8_encode(u8_decode(p)); }

std::string pack_bye(std::string_view text) { return std::string(text.substr(0, BYE_TEXT_MAX)); }

std::string pack_get(bool pick) { return pick ? "pick" : ""; }

bool unpack_get_pick(std::string_view p) { return p == "pick"; }

}  // namespace zp::dvdesk
