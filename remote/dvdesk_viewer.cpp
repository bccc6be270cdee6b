#include "remote/dvdesk_viewer.h"

#include <algorithm>
#include <cmath>

#include "core/pyvalue.h"
#include "core/text.h"
#include "graphics/picture_io.h"
#include "remote/dvdesk_host.h"
#include "remote/dvdesk_msg.h"

namespace zp::dvdesk {

namespace {

std::string _digits(const Rec& target) {
  std::u32string out;
  for (char32_t c : u8_decode(py_str(target)))
    if (digit_value(c) >= 0) out += c;
  return u8_encode(out);
}

// A number member; missing, null, false and anything not a number give 0.
double _num(const Rec& o, const char* key) {
  if (!o.is_object()) return 0;
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// Truncated toward zero and clamped; NaN counts as 0.
int _clamped(double v, int lo, int hi) {
  if (std::isnan(v)) return std::clamp(0, lo, hi);
  return static_cast<int>(std::clamp(std::trunc(v), double(lo), double(hi)));
}

// A frame side of "I": a whole number in 1..MAX_FRAME_SIDE.
int64_t _side(const Rec& o, const char* key) {
  auto it = o.find(key);
  double v = 0;
  if (it != o.end() && it->is_number()) v = it->get<double>();
  if (!(v >= 1 && v <= double(MAX_FRAME_SIDE) && v == std::floor(v)))
    throw PayloadError(std::string("ekran ölçüsü səhvdir: ") + key + " " + (it == o.end() ? "None" : py_str(*it)));
  return static_cast<int64_t>(v);
}

}  // namespace

Viewer::Viewer(const Rec& target_, std::string my_id_, std::string name_, ViewerOptions opt)
    : target(_digits(target_)), my_id(std::move(my_id_)), name(std::move(name_)), opt_(std::move(opt)) {
  if (opt_.op_key.empty()) opt_.op_key = HostOptions::default_op_key();
}

Viewer::~Viewer() { close(); }

std::shared_ptr<Chan> Viewer::ch() const {
  std::lock_guard g(ch_mu_);
  return ch_;
}

Rec Viewer::info() const {
  std::lock_guard g(ch_mu_);
  return info_ ? *info_ : Rec::object();
}

Rec Viewer::stats() const {
  std::lock_guard g(ch_mu_);
  return stats_ ? *stats_ : Rec::object();
}

void Viewer::connect() {
  auto chan = std::make_shared<Chan>(_connect(opt_.relay));
  try {
    chan->send_json(Rec{{"op", "view"},
                        {"id", target},
                        {"from", my_id},
                        {"name", u8_prefix(name, 40) + "#" + op_tag(target, opt_.op_key)}});
    const Rec reply = chan->read_json();
    if (!(reply.is_object() && reply.contains("ok") && truthy(reply["ok"]))) {
      const Rec code = reply.is_object() && reply.contains("error") ? reply["error"] : Rec(nullptr);
      throw ConnectionError(view_error_text(code));
    }
  } catch (const ConnectionError&) {
    chan->close();
    throw;
  } catch (const std::exception& e) {
    chan->close();
    throw ConnectionError(e.what());
  }
  {
    std::lock_guard g(ch_mu_);
    ch_ = std::move(chan);
  }
  bye_ = false;
  alive = true;
}

void Viewer::_send(char kind, std::string_view payload) {
  if (!alive) return;
  const std::shared_ptr<Chan> c = ch();
  if (!c) return;
  try {
    c->send(kind, payload);
    ++sent;
  } catch (...) {
    // The receive loop notices a broken link.
  }
}

void Viewer::close() {
  if (alive && !bye_.exchange(true)) _send('X');
  alive = false;
  if (const std::shared_ptr<Chan> c = ch()) c->close();
}

std::optional<pic::Picture> Viewer::snapshot() const {
  std::lock_guard g(lock_);
  return fb_;
}

std::vector<int64_t> Viewer::host_ver() const {
  const Rec i = info();
  const Rec v = i.contains("ver") && truthy(i["ver"]) ? i["ver"] : Rec("0");
  std::vector<int64_t> out;
  for (const std::string& part : split(py_str(v), '.')) {
    // Whole decimal numbers only, as int() takes them: blanks around, one sign.
    const std::string s = strip(part);
    size_t i0 = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (s.size() == i0 || s.size() - i0 > 18 || !std::all_of(s.begin() + i0, s.end(), [](char c) {
          return c >= '0' && c <= '9';
        }))
      return {0};
    const int64_t n = std::stoll(s.substr(i0));
    out.push_back(s[0] == '-' ? -n : n);
  }
  return out;
}

// Control messages.

std::pair<double, double> Viewer::to_full(double x, double y) const {
  const Rec i = info();
  double fw = _num(i, "fw"), fh = _num(i, "fh");
  if (fw == 0) fw = 1;
  if (fh == 0) fh = 1;
  double w = _num(i, "w"), h = _num(i, "h");
  if (w == 0) w = fw;
  if (h == 0) h = fh;
  return {x * w / fw, y * h / fh};
}

void Viewer::mouse(int kind, int button, double x, double y, double wheel) {
  const auto [fx, fy] = to_full(x, y);
  const std::string p = pack_mouse(Mouse{kind, button, _clamped(fx, -32768, 32767), _clamped(fy, -32768, 32767),
                                         _clamped(wheel, -32768, 32767)});
  _send('M', p);
}

void Viewer::key(int64_t vk, bool down) { _send('K', pack_key(Key{static_cast<int>(vk & 0xffff), down})); }

void Viewer::quality(int q) { _send('Q', pack_quality(q)); }

void Viewer::view_size(double w, double h) {
  _send('V', pack_view(ViewSize{_clamped(w, 1, 65535), _clamped(h, 1, 65535)}));
}

void Viewer::clip(const std::optional<std::string>& text) {
  if (!text || text->empty() || u8_len(*text) >= CLIP_MAX_CHARS) return;
  _send('C', pack_text(*text));
}

void Viewer::refresh() { _send('R'); }

void Viewer::request_files(bool pick) { _send('G', pack_get(pick)); }

// The receive loop.

void Viewer::run() {
  std::string why = "Sessiya bitdi.";
  try {
    const std::shared_ptr<Chan> c = ch();
    while (alive && c) {
      if (!_handle(c->recv(), why)) break;
    }
  } catch (const std::exception& e) {
    if (alive) {
      why = "Bağlantı kəsildi: " + _err_text(e);
      log("Viewer xəta:", why);
    }
  }
  alive = false;
  _drop_partial();
  if (const std::shared_ptr<Chan> c = ch()) c->close();
  try {
    on_end(why);
  } catch (...) {
    log("on_end:", _err_text());
  }
}

bool Viewer::_handle(const Message& m, std::string& why) {
  const std::string_view p = m.payload;
  switch (m.kind) {
    case 'I':
      _on_info(p);
      break;
    case 'F':
      _on_strip(p);
      break;
    case 'E':
      // At once: the host steers its quality by these.
      ch()->send('A');
      ++frames;
      on_frame();
      break;
    case 'S':
      try {
        auto s = std::make_shared<const Rec>(parse_json(p));
        std::lock_guard g(ch_mu_);
        stats_ = std::move(s);
      } catch (const std::exception&) {
        // unreadable figures: the last ones stay shown
      }
      break;
    case 'C':
      on_clip(unpack_text(p));
      break;
    case 'n': {
      Rec o;
      try {
        o = parse_json(p);
      } catch (const std::exception&) {
        break;
      }
      const Rec nm = o.is_object() && o.contains("name") ? o["name"] : Rec("");
      on_note("✓ Fayl göndərildi: " + py_str(nm));
      break;
    }
    case 'L': {
      Rec o;
      try {
        o = parse_json(p);
      } catch (const std::exception&) {
        break;
      }
      on_hostfiles(o);
      break;
    }
    case 'g':
      _file_begin(p);
      break;
    case 'h':
      _file_data(p);
      break;
    case 'j':
      _file_end();
      break;
    case 'k':
      _batch_end();
      break;
    case 'X':
      why = "Qarşı tərəf sessiyanı bitirdi.";
      if (!p.empty()) why += "  (" + unpack_text(p) + ")";
      return false;
    default:
      break;
  }
  return true;
}

void Viewer::_on_info(std::string_view p) {
  Rec o;
  try {
    o = parse_json(p);
  } catch (const std::exception& e) {
    throw PayloadError(std::string("mesaj JSON deyil: I (") + e.what() + ")");
  }
  if (!o.is_object()) throw PayloadError("mesaj JSON obyekti deyil: I");
  if (!o.contains("fw") && o.contains("w")) o["fw"] = o["w"];
  if (!o.contains("fh") && o.contains("h")) o["fh"] = o["h"];
  for (const char* k : {"w", "h"}) _side(o, k);
  const int fw = static_cast<int>(_side(o, "fw")), fh = static_cast<int>(_side(o, "fh"));
  {
    auto rec = std::make_shared<const Rec>(o);
    std::lock_guard g(ch_mu_);
    info_ = std::move(rec);
  }
  // Only this thread changes fb_, so the old picture is read without the lock.
  pic::Picture next = fb_ ? pic::resize(*fb_, fw, fh, pic::Filter::Bilinear) : pic::Picture(fw, fh, pic::Mode::Rgb, pic::BLACK);
  if (next.mode != pic::Mode::Rgb) next = pic::convert(next, pic::Mode::Rgb);
  {
    std::lock_guard g(lock_);
    fb_ = std::move(next);
  }
  on_info(o);
}

void Viewer::_on_strip(std::string_view p) {
  const Strip s = unpack_strip(p);
  // Only this thread changes fb_. A strip before the first "I" is dropped.
  if (!fb_) return;
  // The header first: the decoder takes memory for the sides it declares, so
  // a strip larger than the announced frame, or of no readable size, is
  // refused before it is decoded.
  const auto size = pic::probe_size(s.jpeg);
  if (!size) throw PayloadError("zolağın ölçüsü oxunmur");
  if (size->width > fb_->width || size->height > fb_->height)
    throw PayloadError("zolaq çox böyükdür: " + std::to_string(size->width) + "x" + std::to_string(size->height));
  const pic::Picture strip = pic::decode_image(s.jpeg);
  std::lock_guard g(lock_);
  pic::paste(*fb_, strip, s.x, s.y);
}

}  // namespace zp::dvdesk
