// The label form: its sixteen settings with defaults and choices, a picture
// of one label with the edited settings, saving them, and a test label.
// The printer and its language are never taken from the request.
#include <algorithm>
#include <ctime>

#include "backoffice/zp_admin_handlers.h"
#include "core/base64.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/timeutil.h"
#include "graphics/picture_io.h"
#include "print/labels_jobs.h"
#include "print/labels_preview.h"
#include "store/zp_store.h"

namespace zp {

namespace {

// The settings the form edits, in its order.
const std::vector<std::string> _LBL_KEYS = {
    "label_kind",       "label_w",     "label_h",   "label_gap",   "label_name_font", "label_name_lines",
    "label_price_font", "label_bar_h", "label_bar_w", "label_bar_text", "label_align",  "label_azn",
    "label_line_gap",   "label_top",   "label_valign", "label_shop"};

// The gate for request values: overlaying and saving both pass through it, so a request that names
// "label_printer" or "label_lang" changes neither.
bool is_form_key(const std::string& k) { return std::find(_LBL_KEYS.begin(), _LBL_KEYS.end(), k) != _LBL_KEYS.end(); }

// A key that DEFAULTS does not list gives "", which the form then shows as an empty setting.
std::string default_of(const std::string& key) {
  for (const auto& [k, v] : DEFAULTS)
    if (k == key) return v;
  return "";
}

// The request's `cfg`: nothing, or a mapping.
Rec overlay(const Rec& d) {
  // A missing, null or empty `cfg` gives an empty mapping, so callers can loop over the result
  // without a test. Only a non-empty value of another type, such as a text, raises the field
  // error.
  const Rec over = _get(d, "cfg");
  if (truthy(over) && !over.is_object()) throw field_type_error("cfg");
  return truthy(over) ? over : Rec::object();
}

// Stored values of the sixteen keys (defaults for empty ones), the stored
// language and printer, then the overlay's values of the sixteen as text.
Rec _label_cfg(const DataStore& store, const Rec& over = Rec::object()) {
  const Rec all = store.all_meta();
  // A stored value that is empty counts as not set and gives way to the default.
  auto stored = [&](const std::string& k, const std::string& dflt) {
    auto i = all.find(k);
    return i != all.end() && truthy(*i) ? *i : Rec(dflt);
  };
  Rec cfg = Rec::object();
  for (const auto& k : _LBL_KEYS) cfg[k] = stored(k, default_of(k));
  // These two are set outside the sixteen keys, so the overlay loop below cannot reach them;
  // printing code still finds them in the same mapping.
  cfg["label_lang"] = stored("label_lang", "TSPL");
  cfg["label_printer"] = stored("label_printer", "");
  // The overlay is not tested for emptiness as stored values are: a sent "" replaces the stored
  // value and the default does not come back. Numbers become text, the form in which h_label_save
  // stores them.
  for (const auto& [k, v] : over.items())
    if (is_form_key(k)) cfg[k] = py_str(v);
  return cfg;
}

std::string or_empty(const Rec& p, const char* key) {
  auto i = p.find(key);
  return i == p.end() || i->is_null() ? std::string() : py_str(*i);
}

// The product of `unit_code` as a label item, or the built-in sample.
Rec _sample_item(const DataStore& store, const std::string& unit_code = "") {
  // No code and a code without a product end the same way, with the sample below, so a picture can
  // be made before any product is chosen.
  const std::optional<Rec> p = unit_code.empty() ? std::nullopt : store.product(unit_code);
  std::string shop = store.meta("shop_name", "");
  if (shop.empty()) shop = "Mağaza";
  const std::string date = local_time_text(std::time(nullptr), "%d.%m.%Y");
  if (!p)
    return Rec{{"name", "Badamlı 0.5 L"}, {"price", "1.20 AZN"}, {"barcode", "4760000000017"},
               {"qty", 1},                {"store", shop},        {"old", ""},
               {"date", date},            {"unit", "ədəd"},      {"weighed", false},
               {"plu", ""}};
  // The keys match those of the sample above and must stay the same in both. The price gets two
  // decimals, so 1.2 is shown as "1.20 AZN"; a null barcode, unit or code becomes "".
  return Rec{{"name", p->value("name", Rec())},
             {"price", fixed2(num(p->value("price", Rec()), 0)) + " AZN"},
             {"barcode", or_empty(*p, "barcode")},
             {"qty", 1},
             {"store", shop},
             {"old", ""},
             {"date", date},
             {"unit", or_empty(*p, "unit_name")},
             {"weighed", num(p->value("weighted", Rec()), 0) != 0},
             {"plu", or_empty(*p, "code")}};
}

// Turns an option table into [value, caption] arrays, keeping the table's order for the form's
// lists.
Rec pairs(const OptionTable& t) {
  Rec out = Rec::array();
  for (const auto& [v, caption] : t) out.push_back(Rec::array({v, caption}));
  return out;
}

Rec h_label_form(Admin& a, const Rec&, const Rec&) {
  Rec defaults = Rec::object();
  for (const auto& k : _LBL_KEYS) defaults[k] = default_of(k);
  Rec kinds = Rec::array();
  // The kind "geyim" is left out of the choices offered here; a stored value of that kind still
  // comes back in `cfg`.
  for (const auto& [k, caption] : LABEL_KINDS)
    if (k != "geyim") kinds.push_back(Rec::array({k, caption}));
  Rec sizes = Rec::array();
  for (const auto& s : LABEL_SIZES) sizes.push_back(s);
  return Rec{{"cfg", _label_cfg(a.store)},
             {"defaults", defaults},
             {"opts",
              {{"kinds", kinds},
               {"sizes", sizes},
               {"name_fonts", pairs(NAME_FONTS)},
               {"price_fonts", pairs(PRICE_FONTS)},
               {"bar_widths", pairs(BAR_WIDTHS)},
               {"shop_sizes", pairs(SHOP_SIZES)},
               {"line_gaps", pairs(LINE_GAPS)},
               {"top_gaps", pairs(TOP_GAPS)}}}};
}

Rec h_label_preview(Admin& a, const Rec& d, const Rec&) {
  // The edited settings lie over the stored ones for this call only; nothing is written.
  const Rec cfg = _label_cfg(a.store, overlay(d));
  std::pair<pic::Picture, bool> shot;
  try {
    // One item goes in and the first picture is used. at() raises when the list comes back empty,
    // and the handler below turns that into a refusal with a message as well.
    auto pics = preview_images({_sample_item(a.store, _text(d, "unit_code"))}, cfg, 3);
    shot = std::move(pics.at(0));
  } catch (const std::exception& e) {
    throw AdminError(std::string("Önbaxış alınmadı: ") + e.what());
  }
  // The picture is converted to RGB and sent inside the reply as a data URL, so no picture file is
  // involved. `overflow` is the flag that came with the picture.
  const std::string png = pic::encode_png(pic::convert(shot.first, pic::Mode::Rgb));
  return Rec{{"png", "data:image/png;base64," + base64_encode(png)}, {"overflow", shot.second}};
}

// Stored as given: the form's values are not checked here.
Rec h_label_save(Admin& a, const Rec& d, const Rec&) {
  const Rec over = overlay(d);
  Rec saved = Rec::object();
  // All settings go in within one write call, and keys outside the form are passed over without an
  // error. `saved` collects just the values sent.
  a.store.write([&](Conn& c) {
    for (const auto& [k, v] : over.items())
      if (is_form_key(k)) {
        DataStore::put_meta(c, k, py_str(v));
        saved[k] = py_str(v);
      }
  });
  // The normal reply reads the store again after the write, so it carries all sixteen settings
  // with their defaults, not only those in the request.
  return read_after_stored([&] { return Rec{{"cfg", _label_cfg(a.store)}}; }, Rec{{"cfg", saved}});
}

Rec h_label_test(Admin& a, const Rec& d, const Rec&) {
  const Rec cfg = _label_cfg(a.store, overlay(d));
  // The printer comes from the stored settings, since the overlay cannot set it. _label_cfg writes
  // this key on each call, so the lookup finds it even when no printer was ever chosen.
  if (!truthy(cfg["label_printer"])) throw AdminError("Etiket printeri seçilməyib");
  const Rec item = _sample_item(a.store, _text(d, "unit_code"));
  try {
    // Prints with the edited settings without saving them. A LabelError reaches the user as its
    // own message; other exceptions leave the handler unchanged.
    print_labels({item}, cfg);
  } catch (const LabelError& e) {
    throw AdminError(e.what());
  }
  return Rec{{"ok", true}};
}

}  // namespace

void register_label_form_handlers(AdminTable& t) {
  t.add("h_label_form", h_label_form);
  t.add("h_label_preview", h_label_preview);
  t.add("h_label_save", h_label_save);
  t.add("h_label_test", h_label_test);
}

}  // namespace zp
