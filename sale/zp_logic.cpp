// The sale engine object, the tax register's state and the receipt hooks.
#include "sale/zp_logic.h"

#include "core/pyvalue.h"
#include "core/text.h"
#include "sale/zp_logic_ops.h"
#include "store/zp_store.h"

namespace zp {

namespace {
const char* const FISCAL_OFF = "Vergi kassası: söndürülüb";
const char* const FISCAL_OK = "Vergi kassası: qoşulub";

Rec _state(const char* level, const std::string& text) { return Rec{{"level", level}, {"text", text}}; }
}  // namespace

// Built once on first use and shared by every caller; cfg() both queries and fills its result from
// this list, so a new setting needs adding here alone.
const std::vector<std::string>& NoFiscal::cfg_keys() {
  static const std::vector<std::string> keys = {
      "fiscal_on",   "fiscal_ip",       "fiscal_port", "fiscal_user",  "fiscal_pass",       "fiscal_vat",
      "fiscal_own_receipt", "fiscal_token", "fiscal_type", "fiscal_merchant", "fiscal_tax", "fiscal_vtype",
      "fiscal_vtype_free", "business_name"};
  return keys;
}

Rec NoFiscal::cfg() {
  // Every sale reads these: one statement instead of one per key.
  const Rec stored = store_.metas(cfg_keys());
  // A setting that is absent or not stored as text reads as "", so every key is present in the
  // result.
  auto text = [&](const std::string& k) {
    return stored.contains(k) && stored[k].is_string() ? stored[k].get<std::string>() : std::string();
  };
  Rec c = Rec::object();
  for (const std::string& k : cfg_keys())
    if (k != "business_name") c[k] = text(k);
  // The business name goes out under `_dept`, cut by u8_prefix with a limit of 60, and not under
  // its own key.
  c["_dept"] = u8_prefix(text("business_name"), 60);
  return c;
}

// A missing key yields null, which differs from "1", so anything but the text "1" means no.
bool FiscalLink::own_receipt(const Rec& cfg) {
  return cfg.is_object() && cfg.value("fiscal_own_receipt", Rec()) == "1";
}

Outcome FiscalLink::test(const Rec&) { return {false, NoFiscal::OFF}; }

// Splits pending() by status: five rows with two "asking" give {3, 2}. A row that is not an object
// counts as unsent.
std::pair<size_t, size_t> FiscalLink::waiting() {
  const std::vector<Rec> rows = pending();
  size_t check = 0;
  for (const Rec& r : rows) check += r.is_object() && r.value("status", Rec()) == "asking";
  return {rows.size() - check, check};
}

std::string FiscalLink::settle(const std::vector<SettleAsk>&, const std::string&) {
  throw VuvovError(NoFiscal::OFF);
}

std::string FiscalLink::monitoring_url(const Rec& short_id) {
  if (!truthy(short_id)) return "";
  return std::string(ZP_FISCAL_MONITOR_URL) + "#/index?doc=" + py_str(short_id);
}

// Null collaborators are replaced here by the do-nothing ones, so the other methods use `sync`,
// `fm` and `printer` without null checks. The default for `sync` is this object's own member and
// is not to be deleted.
Vuvov::Vuvov(DataStore& s, std::string dir, OneCLink* sync_, std::unique_ptr<FiscalLink> fm_,
             std::unique_ptr<ReceiptPrinter> printer_)
    : store(s),
      sync(sync_ ? sync_ : &_no_sync),
      data_dir(std::move(dir)),
      fm(fm_ ? std::move(fm_) : std::make_unique<NoFiscal>(s)),
      printer(printer_ ? std::move(printer_) : std::make_unique<NoPrinter>()),
      _fiscal_state(_state("off", FISCAL_OFF)) {
  // The callback holds `this` and reads the setting when the printer asks, so a changed feed needs
  // no restart.
  if (printer->loaded()) printer->set_feed_source([this] { return _receipt_feed(); });
}

// A failure keeps its text as "err". On success the text is dropped for the plain connected line,
// unless it is one of the two open-shift notices.
void Vuvov::_fiscal(bool ok, const std::string& msg) {
  // A shift found open elsewhere stays on the status line until the next answer.
  const bool open_before = msg == FiscalLink::OPEN_ALREADY || msg == FiscalLink::OPEN_FOR_DOCUMENTS;
  Rec st = !ok ? _state("err", msg) : open_before ? _state("warn", msg) : _state("ok", FISCAL_OK);
  std::lock_guard<std::mutex> g(_fiscal_mu);
  _fiscal_state = std::move(st);
}

Rec Vuvov::fiscal_state() const {
  std::lock_guard<std::mutex> g(_fiscal_mu);
  return _fiscal_state;
}

// The most pressing state wins: register off, Z owed, waiting documents, lost Z answer, then the
// last recorded answer. With 2 unsent and 1 to check, the "warn" text names both counts, and an
// owed Z puts its own text in front and raises the level to "err".
Rec Vuvov::fiscal_status() {
  Rec cfg = fm->cfg();
  if (!fm->enabled(cfg)) return _state("off", FISCAL_OFF);
  const auto [unsent, check] = fm->waiting();
  Rec st = fiscal_state();
  // The register is enabled but has not answered since the start; only the local copy changes.
  if (st["level"] == "off") st = _state("ok", FISCAL_OK);
  std::string text;
  if (unsent > 0) text = "Vurulmamış çek: " + std::to_string(unsent);
  if (check > 0)
    text += (text.empty() ? "Yoxlanılmalı çek: " : ", yoxlanılmalı çek: ") + std::to_string(check) +
            " (vergi kassasında vurulmuş ola bilər)";
  // The register's old shift still lacks its Z: this shift's sales join it.
  if (const std::string owed = store.meta(ops::Z_OWED_KEY, ""); !owed.empty())
    return _state("err", text.empty() ? owed : owed + "; " + text);
  if (!text.empty()) return _state("warn", text);
  if (!store.meta(ops::Z_UNKNOWN_KEY, "").empty()) return _state("warn", FiscalLink::Z_UNKNOWN);
  return st;
}

std::string Vuvov::_printer() const { return store.meta("printer", ""); }

std::string Vuvov::_receipt_feed() const { return store.meta("receipt_feed", "12"); }

void Vuvov::print_sale(const Rec& s, bool drawer) {
  if (!printer->loaded() || _printer().empty()) return;
  printer->print_sale(s, drawer);
}

ReceiptLayout Vuvov::receipt_lines(const Rec& s) { return printer->receipt_lines(s, MetaView(store)); }

ReceiptLayout Vuvov::receipt_lines(const Rec& s, const MetaView& meta) { return printer->receipt_lines(s, meta); }

Rec Vuvov::sample_sale() { return printer->sample_sale(); }

std::string Vuvov::receipt_preview(const Rec& over) { return printer->receipt_preview(over); }

// Unlike print_sale, this raises when it cannot print. The printer name is read through `meta`, so
// a printer chosen but not yet saved is the one tested.
Rec Vuvov::print_test(const Rec& over) {
  if (!printer->loaded()) throw VuvovError(ReceiptPrinter::MISSING);
  const MetaView meta(store, truthy(over) ? over : Rec());
  if (meta.get("printer", "").empty()) throw VuvovError("Çek printeri seçilməyib");
  printer->print_test(meta);
  return Rec{{"ok", true}};
}

void Vuvov::print_a4(const Rec& s) {
  std::string name = store.meta("a4_printer", "");
  // With no A4 printer set, the receipt printer's name is used; the refusal comes when both are
  // empty.
  if (name.empty()) name = _printer();
  if (!printer->loaded() || name.empty()) throw VuvovError("A4 printer seçilməyib (İdarə → Etiketlər → A4 printer)");
  printer->print_a4(s, name);
}

void Vuvov::print_report(const Rec& sh, const Rec& rep, bool z) {
  if (!printer->loaded() || _printer().empty()) return;
  printer->print_report(sh, rep, z);
}

}  // namespace zp
