// Shifts: opening on demand with the register's shift, the close with its Z
// report and 1C export, and sending the register's unsent documents again.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/timeutil.h"
#include "sale/zp_logic.h"
#include "sale/zp_logic_ops.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

const char* const Z_DONE = "Vergi kassasında növbə artıq bağlanıb (Z-hesabat)";
const char* const Z_NOT_MADE = "Z-hesabat vurulmadı: ";
// How often a Z the register's shift still owes is tried again before a sale.
constexpr auto Z_AGAIN = std::chrono::minutes(1);

}  // namespace

std::optional<std::string> within_shift(const std::optional<std::string>& at, const std::optional<Rec>& shift) {
  if (!at || !shift) return std::nullopt;
  const Rec& opened = ops::get(*shift, "opened_at");
  const auto start = opened.is_string() ? iso_epoch(opened.get<std::string>()) : std::nullopt;
  const auto when = iso_epoch(*at);
  if (!start || !when || *when < *start) return std::nullopt;
  return at;
}

Rec Vuvov::ensure_shift(const std::string& cashier, Rec* notes) {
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
    // may still be that one. Only this till's own shifts tell: a centre
    // holds its extra tills' too.
    const std::optional<Rec> last = store.last_closed_shift();
    const bool z_owed = !store.meta(ops::Z_UNKNOWN_KEY, "").empty() || (last && ops::number(ops::get(*last, "fiscal_z")) != 1);
    {
      std::lock_guard<std::mutex> g(_z_mu);
      _z_tried = steady_now();
    }
    _register_opened(sid, fm->open_shift(cfg, z_owed), cashier, notes);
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

std::string Vuvov::_z_owed() {
  std::optional<std::string> kept;
  {
    std::lock_guard<std::mutex> g(_z_mu);
    kept = _z_owed_kept;
  }
  if (!kept) return store.meta(ops::Z_OWED_KEY, "");
  try {
    store.set_meta(ops::Z_OWED_KEY, *kept);
    std::lock_guard<std::mutex> g(_z_mu);
    if (_z_owed_kept == kept) _z_owed_kept.reset();
  } catch (const std::exception&) {
    // Still kept: the disk takes it at a later try.
  }
  return *kept;
}

void Vuvov::_register_opened(int64_t sid, const Outcome& o, const std::string& cashier, Rec* notes) {
  const auto& [ok, msg] = o;
  const std::string owed = _z_owed();
  // Opened: the register's last shift has its Z by now. Its old shift still
  // open on the register, the sales join it until a Z goes through: said on
  // every sale and the status line meanwhile.
  const bool failed = FiscalLink::z_first_failed(o);
  const std::string owed_now = ok ? "" : failed ? msg : owed;
  const bool said = ok ? msg == FiscalLink::Z_FIRST_DONE || msg == FiscalLink::Z_TAKEN_LATE : failed;
  _fiscal(ok, msg);
  try {
    // One transaction: what the register answered is stored whole or not at all.
    store.write([&](Conn&) {
      if (sid) store.set_shift(sid, Rec{{"fiscal_open", ok ? 1 : 0}});
      if (ok && !store.meta(ops::Z_UNKNOWN_KEY, "").empty()) store.set_meta(ops::Z_UNKNOWN_KEY, "");
      if (owed_now != owed) store.set_meta(ops::Z_OWED_KEY, owed_now);
      // A shift opened elsewhere is the action log's: the status line says it.
      if (ok && (msg == FiscalLink::OPEN_ALREADY || msg == FiscalLink::OPEN_FOR_DOCUMENTS)) store.log(cashier, msg);
      // A try again that ends as the last one did is not logged again.
      if (said && (ok || msg != owed)) store.log(cashier, msg);
    });
  } catch (const std::exception& e) {
    // The register has done it whatever the disk says: kept in memory, a Z
    // it took is not asked for again while the till runs.
    {
      std::lock_guard<std::mutex> g(_z_mu);
      _z_owed_kept = owed_now;
    }
    if (notes) notes->push_back("Vergi kassasının cavabı yadda saxlanılmadı: " + disk_failure_text(e));
  }
  if (said && notes) notes->push_back(msg);
}

bool Vuvov::_z_again(const std::string& cashier, const Rec& cfg, Rec& warnings) {
  if (_z_owed().empty()) return true;
  // The opening of this shift, just now in this call, took the time-out on the Z.
  bool answered = std::none_of(warnings.begin(), warnings.end(), [](const Rec& w) {
    return w.is_string() && w.get_ref<const std::string&>().rfind(FiscalLink::Z_FIRST_LOST, 0) == 0;
  });
  bool now_try = false;
  {
    std::lock_guard<std::mutex> g(_z_mu);
    const auto at = steady_now();
    if (!_z_tried || at - *_z_tried >= Z_AGAIN) {
      _z_tried = at;
      now_try = true;
    }
  }
  if (now_try) {
    const std::optional<Rec> sh = store.open_shift();
    const Outcome o = fm->z_again(cfg);
    fm->flush_token();
    // A close may have come between: the answer still counts, with no shift to mark.
    _register_opened(sh ? ops::get(*sh, "id").get<int64_t>() : 0, o, cashier, &warnings);
    // The register took the time-out on the Z: the sale does not wait a
    // second one, and the retry sends it.
    answered = !FiscalLink::z_first_lost(o);
  }
  const std::string owed = _z_owed();
  if (!owed.empty() && std::find(warnings.begin(), warnings.end(), Rec(owed)) == warnings.end()) warnings.push_back(owed);
  return answered;
}

Rec Vuvov::close_shift(const std::string& cashier) {
  if (!store.open_shift()) throw VuvovError("Açıq növbə yoxdur");
  // The sales and refunds out at the register go before its Z. Waited for
  // outside the engine lock: other cashiers sell meanwhile, and what they
  // store counts in this shift, on the till and on the register.
  if (fm->enabled(fm->cfg()) && !fm->before_z()) throw VuvovError(FiscalLink::Z_ENDING);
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
      // Unless the register printed this shift's Z and the close failed after it.
      std::string z_said = Z_DONE;
      if (ops::number(ops::get(sh, "fiscal_z")) != 1 || _z_refused.count(sid)) {
        // Marked right before the register is asked, after any wait: once it
        // prints a Z, no failure here may lead the next close to ask for a
        // second one, and a Z never asked leaves no mark.
        bool marked = false;
        Outcome z = fm->close_shift(cfg, [&] {
          store.set_shift(sid, Rec{{"fiscal_z", 1}});
          marked = true;
        });
        // The program ends: no Z went, and the shift stays open.
        if (!marked) {
          if (z.second == FiscalLink::Z_ENDING) throw VuvovError(FiscalLink::Z_ENDING);
        } else {
          _z_refused.erase(sid);
        }
        // Refused, or the register not reached: nothing printed it.
        if (!z.first && !FiscalLink::z_unknown(z)) z.second = Z_NOT_MADE + z.second;
        const auto& [ok, msg] = z;
        _fiscal(ok, msg);
        if (ok && !store.meta(ops::Z_OWED_KEY, "").empty()) store.set_meta(ops::Z_OWED_KEY, "");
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
        z_said = msg;
      }
      // Counted after the Z: the refunds queued behind sales went out before
      // it, and those that could not stay for the retries.
      const auto [unsent, check] = fm->waiting();
      if (unsent > 0) messages.push_back("Diqqət: " + std::to_string(unsent) + " vurulmamış çek var");
      if (check > 0)
        messages.push_back("Diqqət: " + std::to_string(check) +
                           " çek vergi kassasında vurulmuş ola bilər — yoxlayın və təsdiqləyin");
      messages.push_back(z_said);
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
    messages.push_back("Z-hesabat çap olunmadı: " + disk_failure_text(e));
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
  int64_t ok_n = 0, waiting = 0;
  std::vector<std::string> errors;
  // What a person must do for the ones that wait for one.
  std::string todo;
  std::vector<Rec> rows = fm->pending();
  // Those the register may hold wait for an admin's settle: none is sent, none failed.
  std::erase_if(rows, [](const Rec& r) { return r.value("status", Rec()) == "asking"; });
  // Refunds left when a Z went wait for the next till shift: sent with no
  // shift open, they would open a register shift of their own.
  if (!store.open_shift()) {
    const auto before = rows.size();
    std::erase_if(rows, [](const Rec& r) { return r.value("error", Rec()) == FiscalLink::REFUND_AFTER_Z; });
    waiting += static_cast<int64_t>(before - rows.size());
  }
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
    } else if (msg == FiscalLink::NOT_TO_SEND || msg == FiscalLink::SETTLED) {
      // An admin settled it meanwhile: nothing was sent, nothing failed.
    } else if (msg == FiscalLink::REFUND_QUEUED) {
      // Its sale is not through yet: it goes after it, nothing failed.
      ++waiting;
    } else if (msg == FiscalLink::REFUND_BY_HAND) {
      // Nothing a retry can do: it waits for a person, and says for what.
      ++waiting;
      todo = msg;
    } else {
      errors.push_back(msg);
    }
  }
  fm->flush_token();
  _fiscal(errors.empty(), errors.empty() ? "" : errors.front());
  Rec res{{"ok", ok_n}, {"failed", static_cast<int64_t>(errors.size())}, {"error", errors.empty() ? "" : errors.front()}};
  if (waiting > 0) res["waiting"] = waiting;
  if (!todo.empty()) res["todo"] = todo;
  return res;
}

}  // namespace zp
