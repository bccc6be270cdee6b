// Shifts: opening on demand with the register's shift, the close with its Z
// report and 1C export, and sending the register's unsent documents again.
#include <algorithm>
#include <mutex>

#include "core/timeutil.h"
#include "sale/zp_logic.h"
#include "sale/zp_logic_ops.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

const char* const Z_DONE = "Vergi kassasında növbə artıq bağlanıb (Z-hesabat)";

}  // namespace

std::optional<std::string> within_shift(const std::optional<std::string>& at, const std::optional<Rec>& shift) {
  if (!at || !shift) return std::nullopt;
  const Rec& opened = ops::get(*shift, "opened_at");
  const auto start = opened.is_string() ? iso_epoch(opened.get<std::string>()) : std::nullopt;
  const auto when = iso_epoch(*at);
  if (!start || !when || *when < *start) return std::nullopt;
  return at;
}

Rec Vuvov::ensure_shift(const std::string& cashier) {
  // Finding none and opening one must be one transaction: payments and
  // money operations come here without the engine lock.
  std::optional<Rec> open;
  const int64_t sid = store.write([&](Conn& c) -> int64_t {
    open = store.open_shift(&c);
    return open ? 0 : store.start_shift(cashier);
  });
  if (open) return *open;
  Rec cfg = fm->cfg();
  if (fm->enabled(cfg)) {
    // The last close's Z refused or its answer lost: the register's shift
    // may still be that one.
    const std::optional<Rec> last =
        store.db().one("SELECT fiscal_z FROM shifts WHERE closed_at IS NOT NULL ORDER BY id DESC LIMIT 1");
    const bool z_owed = !store.meta(ops::Z_UNKNOWN_KEY, "").empty() || (last && ops::number(ops::get(*last, "fiscal_z")) != 1);
    const auto [ok, msg] = fm->open_shift(cfg, z_owed);
    store.set_shift(sid, Rec{{"fiscal_open", ok ? 1 : 0}});
    // Opened: the register's last shift has its Z by now.
    if (ok && !store.meta(ops::Z_UNKNOWN_KEY, "").empty()) store.set_meta(ops::Z_UNKNOWN_KEY, "");
    _fiscal(ok, msg);
    if (ok && msg == FiscalLink::OPEN_ALREADY) store.log(cashier, msg);
  }
  store.log(cashier, "Növbə №" + sale_label(sid) + " açıldı");
  std::optional<Rec> sh = store.open_shift();
  if (!sh || ops::get(*sh, "id") != Rec(sid)) {
    // Closed again meanwhile: answer the shift that was opened here.
    Conn c = store.db();
    sh = c.one("SELECT * FROM shifts WHERE id = ?", {sid});
  }
  return sh ? *sh : Rec::object();
}

Rec Vuvov::close_shift(const std::string& cashier) {
  Rec sh, rep, messages = Rec::array();
  {
    // No sale may be stored between the sums and the closing stamp: it
    // would count in neither this Z report nor the next shift.
    MutexLock g(_lock);
    std::optional<Rec> open = store.open_shift();
    if (!open) throw VuvovError("Açıq növbə yoxdur");
    sh = *open;
    const int64_t sid = sh["id"].get<int64_t>();
    rep = store.shift_report(sid);

    Rec cfg = fm->cfg();
    if (fm->enabled(cfg)) {
      const auto [unsent, check] = fm->waiting();
      if (unsent > 0) messages.push_back("Diqqət: " + std::to_string(unsent) + " vurulmamış çek var");
      if (check > 0)
        messages.push_back("Diqqət: " + std::to_string(check) +
                           " çek vergi kassasında vurulmuş ola bilər — yoxlayın və təsdiqləyin");
      if (ops::number(ops::get(sh, "fiscal_z")) == 1 && !_z_refused.count(sid)) {
        // The register printed this shift's Z, and the close failed after it.
        messages.push_back(Z_DONE);
      } else {
        // Marked before the register is asked: once it prints a Z, no
        // failure here may lead the next close to ask for a second one.
        store.set_shift(sid, Rec{{"fiscal_z", 1}});
        _z_refused.erase(sid);
        const Outcome z = fm->close_shift(cfg);
        const auto& [ok, msg] = z;
        _fiscal(ok, msg);
        if (FiscalLink::z_unknown(z)) {
          // It may be printed: never asked again for this shift, and the
          // next opening closes the register's shift first should it be open.
          store.set_meta(ops::Z_UNKNOWN_KEY, std::to_string(sid));
        } else if (!ok) {
          // Kept while the mark goes back: should that write fail (a full
          // disk), the next close still knows the register printed no Z.
          _z_refused.insert(sid);
          store.set_shift(sid, Rec{{"fiscal_z", 0}});
          _z_refused.erase(sid);
        }
        messages.push_back(msg);
      }
    }

    Outcome exp{true, "1C qovluğu seçilməyib"};
    if (!sync->folder().empty()) exp = sync->export_sales();
    messages.push_back(exp.second);

    store.set_shift(sid, Rec{{"closed_at", now()}});
    const std::string w = store.log_committed(cashier, "Növbə №" + sale_label(sid) + " bağlandı");
    if (!w.empty()) messages.push_back(w);
  }
  // The shift is closed and logged by now; a printer fault must not hide that.
  try {
    print_report(sh, rep, true);
  } catch (const std::exception& e) {
    messages.push_back(std::string("Z-hesabat çap olunmadı: ") + e.what());
  }
  return Rec{{"shift", sh}, {"report", rep}, {"messages", messages}};
}

Outcome Vuvov::_send_due(const Rec& row, const Rec& cfg) {
  try {
    const std::string id = ops::text(ops::get(row, "sale_id"));
    const std::optional<Rec> rec = store.sale(id);
    if (!rec) throw ZpError("qeyd tapılmadı: " + id);
    if (ops::get(row, "kind") != "refund") return fm->send_sale(ops::fiscal_sale(store, *rec, (*rec)["items"]), cfg);
    const std::optional<Rec> sale = store.sale(ops::text(ops::get(*rec, "parent_id")));
    if (!sale) throw ZpError("qaytarılan satış tapılmadı: " + id);
    return fm->send_refund(id, ops::fiscal_parent(*sale), ops::register_items(store, (*rec)["items"]), cfg,
                           ops::text(ops::get(*rec, "cashier")));
  } catch (const std::exception& e) {
    return {false, std::string("Xəta: ") + e.what()};
  }
}

Rec Vuvov::fiscal_retry() {
  Rec cfg = fm->cfg();
  if (!fm->enabled(cfg)) return Rec{{"ok", 0}, {"failed", 0}, {"error", NoFiscal::OFF}};
  int64_t ok_n = 0;
  std::vector<std::string> errors;
  std::vector<Rec> rows = fm->pending();
  // Those the register may hold wait for an admin's settle: none is sent, none failed.
  std::erase_if(rows, [](const Rec& r) { return r.value("status", Rec()) == "asking"; });
  // Refunds after the sales: a refund's sale may go out in this run.
  std::stable_partition(rows.begin(), rows.end(), [](const Rec& r) { return r.value("kind", Rec()) != "refund"; });
  for (const Rec& row : rows) {
    const auto [ok, msg] = row.value("status", Rec()) == "due" ? _send_due(row, cfg) : fm->retry(row, cfg);
    // The journal row keeps the register's warning: no cashier waits for it here.
    fm->register_warning(ops::text(ops::get(row, "sale_id")));
    if (ok) {
      ++ok_n;
      // Sent is sent: a fiscal id the record cannot take now is the
      // manager's to store later, and the other rows still go out.
      Rec unfiled = Rec::array();
      ops::file_fiscal(store, ops::text(ops::get(row, "sale_id")), msg, unfiled);
    } else {
      errors.push_back(msg);
    }
  }
  fm->flush_token();
  _fiscal(errors.empty(), errors.empty() ? "" : errors.front());
  return Rec{{"ok", ok_n},
             {"failed", static_cast<int64_t>(errors.size())},
             {"error", errors.empty() ? "" : errors.front()}};
}

}  // namespace zp
