// Label jobs from the settings to the printer, and what both builders share.
#include "print/labels_jobs.h"

#include <cmath>

#include "core/errors.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "platform/printers.h"

namespace zp {

namespace {

// int() of a float: cut toward zero, refused when it is no finite number or leaves 64 bits.
int64_t whole(double v) {
  // NaN fails both comparisons of the range test further down, so without its own check it would
  // reach the cast.
  if (std::isnan(v)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(v)) throw ValueError("cannot convert float infinity to integer");
  const double t = std::trunc(v);
  // 2^63 is exact as a double; everything below it converts.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) throw ValueError("integer out of range: " + py_float(v));
  return static_cast<int64_t>(t);
}

double size_of(const Rec& v) {
  if (!v.is_number()) throw ValueError("label size is not a number: " + py_repr(v));
  return v.get<double>();
}

std::string job_for(const std::vector<Rec>& items, const Rec& cfg) {
  return build(items, label_setting(cfg, "label_lang", "TSPL"), label_num(cfg, "label_w", 30),
               label_num(cfg, "label_h", 20), label_num(cfg, "label_gap", 2), 203,
               label_setting(cfg, "label_kind", "barcode"), style_from_cfg(cfg));
}

}  // namespace

Rec label_num(const Rec& cfg, const char* key, int64_t dflt) {
  auto i = cfg.is_object() ? cfg.find(key) : cfg.end();
  // The default takes the same way through text and parse_float as a stored value, which is why a
  // missing label_w comes back as 30.0. The plain integer default is left for text that fails to
  // parse. "30,5" gives 30.5.
  const Rec v = i != cfg.end() && truthy(*i) ? *i : Rec(dflt);
  auto x = parse_float(replace_all(py_str(v), ",", "."));
  return x ? Rec(*x) : Rec(dflt);
}

std::string label_setting(const Rec& cfg, const char* key, const std::string& dflt) {
  auto i = cfg.is_object() ? cfg.find(key) : cfg.end();
  return i != cfg.end() && truthy(*i) ? py_str(*i) : dflt;
}

LabelDots label_dots(const Rec& w, const Rec& h, double dpi) {
  // At 203 dpi this is about 7.992 dots per millimetre, so 30 x 20 mm gives 239.76 and 159.84, cut
  // to 239 x 159 dots.
  const double dots = dpi / 25.4;
  const double wm = size_of(w), hm = size_of(h);
  return {whole(wm * dots), whole(hm * dots), wm >= 50 && hm >= 35};
}

int64_t label_qty(const Rec& it) {
  auto i = it.find("qty");
  int64_t q = 1;
  if (i == it.end()) {
  } else if (i->is_boolean()) {
    q = i->get<bool>() ? 1 : 0;
  } else if (i->is_number_unsigned()) {
    if (i->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) throw ValueError("integer out of range: " + py_str(*i));
    q = i->get<int64_t>();
  } else if (i->is_number_integer()) {
    q = i->get<int64_t>();
  } else if (i->is_number_float()) {
    q = whole(i->get<double>());
  } else if (i->is_string()) {
    auto n = parse_int(i->get_ref<const std::string&>());
    if (!n) throw ValueError("invalid literal for int() with base 10: " + py_repr(*i));
    q = *n;
  } else {
    throw ValueError(std::string("int() argument must be a string or a real number, not '") + i->type_name() + "'");
  }
  // Zero and negative quantities become one copy, so an item with qty 0 or false still gets a
  // label.
  return q < 1 ? 1 : q;
}

std::string item_text(const Rec& it, const char* key) {
  auto i = it.find(key);
  return i == it.end() || !truthy(*i) ? std::string() : py_str(*i);
}

std::string build(const std::vector<Rec>& items, const std::string& lang, const Rec& w, const Rec& h, const Rec& gap,
                  double dpi, const std::string& kind, const std::optional<LabelStyle>& style) {
  if (items.empty()) throw LabelError("Etiket siyahısı boşdur");
  if (upper(lang) == "ZPL") return build_zpl(items, w, h, gap, dpi, kind, style);
  return build_tspl(items, w, h, gap, dpi, kind, style);
}

int64_t print_labels(const std::vector<Rec>& items, const Rec& cfg) {
  // The whole job is built before the printer is looked up, so an item that fails to build stops
  // the run with nothing sent.
  const std::string job = job_for(items, cfg);
  // Unlike label_setting, this falls back for a missing or null value alone; any other value is
  // turned into text as it stands.
  auto p = cfg.is_object() ? cfg.find("label_printer") : cfg.end();
  platform::send_raw(p == cfg.end() || p->is_null() ? std::string() : py_str(*p), job);
  return static_cast<int64_t>(items.size());
}

std::string preview(const std::vector<Rec>& items, const Rec& cfg) { return u8_encode(u8_decode(job_for(items, cfg))); }

}  // namespace zp
