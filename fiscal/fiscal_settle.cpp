// An admin's settle of documents on the unsent list, after a look at the
// register: one document, or every one listed, in one step that either
// settles them all or refuses, changing nothing.
#include <algorithm>
#include <memory>
#include <set>

#include "core/text.h"
#include "core/timeutil.h"
#include "fiscal/fiscal_manager.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

using fiscal::FiscalError;

namespace {

constexpr size_t MAX_FISCAL_ID = 64;

// Why a typed fiscal id cannot be stored; "" when it can.
std::string fiscal_id_fault(const std::string& fid) {
  if (fid.empty()) return "Vergi kassasının göstərdiyi fiskal ID-ni yazın";
  const std::u32string cs = u8_decode(fid);
  if (cs.size() > MAX_FISCAL_ID)
    return "Fiskal ID ən çox " + std::to_string(MAX_FISCAL_ID) + " simvol ola bilər";
  const bool clean = u8_encode(cs) == fid && std::none_of(cs.begin(), cs.end(), [](char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029 || c == 0xfffd;
  });
  return clean ? "" : "Fiskal ID-də yalnız görünən simvollar ola bilər (hərf, rəqəm, işarə)";
}

const char* how_text(FiscalLink::Settle how) {
  switch (how) {
    case FiscalLink::Settle::on_register: return "on_register";
    case FiscalLink::Settle::not_on_register: return "not_on_register";
    case FiscalLink::Settle::not_to_send: return "not_to_send";
  }
  return "";
}

}  // namespace

FiscalManager::Settled FiscalManager::_settle_one(const SettleAsk& ask, const std::string& who, bool azs,
                                                 const std::set<std::string>& batch_ids, Conn& jc, Conn& sc) {
  const std::string& sale_id = ask.sale_id;
  const std::string& kind = ask.kind;
  const Settle how = ask.how;
  const std::string fid = how == Settle::on_register ? strip(ask.fiscal_id) : "";
  if (how == Settle::on_register)
    if (std::string why = fiscal_id_fault(fid); !why.empty()) throw FiscalError(why);
  std::optional<Rec> row;
  if (kind == "sale" || kind == "refund") {
    row = jc.one("SELECT id, status, updated_at FROM docs WHERE sale_id=? AND kind=? ORDER BY id DESC LIMIT 1",
                {sale_id, kind});
  }
  if (!row) throw FiscalError("Vergi jurnalında belə çek yoxdur");
  // Any document on the list leaves it by a person's word: one refused, or a
  // refund waiting for its sale, may have been made on the register by hand
  // or be never to be sent. Only one that may be there can be found missing.
  const Rec& status = (*row)["status"];
  if (status != "asking" && status != "fail") throw FiscalError(NOT_WAITING);
  if (how == Settle::not_on_register && status != "asking") throw FiscalError(NOT_ASKED_ONCE);
  if (how == Settle::on_register) {
    // By the index of fiscal ids, and the journal's of short and long ids.
    const Rec other = sc.scalar("SELECT no FROM sales WHERE fiscal_id = ? AND id <> ? LIMIT 1", {fid, sale_id});
    if (!other.is_null() || batch_ids.count(fid) ||
        !jc.scalar("SELECT 1 FROM docs WHERE status='ok' AND sale_id<>? AND (short_id=? OR long_id=?) LIMIT 1",
                   {sale_id, fid, fid})
             .is_null())
      throw FiscalError("Bu fiskal ID artıq başqa çekə yazılıb" +
                        (other.is_null() ? std::string() : " (çek №" + sale_label(other) + ")") +
                        " — vergi kassasının bu çek üçün göstərdiyi ID-ni yazın");
  }
  const std::optional<Rec> rec = sc.one("SELECT no FROM sales WHERE id = ?", {sale_id});
  const std::string doc = (kind == "refund" ? "qaytarma №" : "çek №") + (rec ? sale_label((*rec)["no"]) : sale_id);
  const std::string line = "Vergi kassası yoxlandı: " + doc +
                           (how == Settle::on_register       ? " vurulub, fiskal ID " + fid
                            : how == Settle::not_on_register ? " vurulmayıb, yenidən göndəriləcək"
                                                             : " vergi kassasına göndərilməyəcək");
  // The row it settles, as it is now: a later start applies it to that row only.
  const Rec entry{{"sale_id", sale_id}, {"kind", kind},       {"how", how_text(how)},
                  {"fiscal_id", fid},   {"who", who},         {"azs", azs},
                  {"row", (*row)["id"]}, {"row_at", (*row)["updated_at"]}};
  return {entry, line};
}

std::string FiscalManager::settle(const std::vector<SettleAsk>& asks, const std::string& who) {
  if (asks.empty()) throw FiscalError("Təsdiqlənəcək çek seçilməyib");
  // Each document held from its senders, in one order for every settle, so
  // two settles of overlapping lists cannot wait for each other.
  std::set<std::string> keys;
  for (const SettleAsk& a : asks) keys.insert(a.kind + "\n" + a.sale_id);
  if (keys.size() != asks.size()) throw FiscalError("Bir çek siyahıda iki dəfə verilib");
  // A typed id is refused before any send under way is waited for.
  for (const SettleAsk& a : asks)
    if (a.how == Settle::on_register)
      if (std::string why = fiscal_id_fault(strip(a.fiscal_id)); !why.empty()) throw FiscalError(why);
  std::vector<std::unique_ptr<Sending>> holds;
  for (const std::string& k : keys) holds.push_back(std::make_unique<Sending>(*this, k));
  // Settled on what the file says: nothing may wait in memory.
  if (std::string why = _kept_reason(); !why.empty()) throw FiscalError(not_asked(why));
  // Every one checked before any is written, and outside the database's
  // writer lock: a refusal changes nothing, and a seller beside a long list
  // waits only for the short write below. The holds keep each document as
  // it was checked.
  std::vector<Settled> done;
  std::vector<Rec> entries;
  std::set<std::string> ids;
  const bool azs = is_azs(cfg());
  {
    Conn jc = _db();
    Conn sc = store_.db();
    for (const SettleAsk& a : asks) {
      done.push_back(_settle_one(a, who, azs, ids, jc, sc));
      entries.push_back(done.back().entry);
      if (a.how == Settle::on_register) ids.insert(done.back().entry["fiscal_id"].get<std::string>());
    }
  }
  // One transaction of the database: the records' fiscal ids, their marks,
  // the action-log lines and the settles themselves, which the next start
  // completes in the journal should the program stop before the journal has them.
  store_.write([&](Conn& k) {
    for (const Settled& d : done) {
      const std::string sale_id = d.entry["sale_id"], how = d.entry["how"];
      if (how == "on_register") DataStore::put_fiscal(k, sale_id, d.entry["fiscal_id"].get<std::string>());
      if (how == "not_to_send") DataStore::drop_fiscal_due(k, sale_id);
      DataStore::put_log(k, who, d.line);
    }
    _record_settles(k, entries);
  });
  std::string warning;
  {
    std::lock_guard<std::mutex> g(lock_);
    try {
      _write_kept([&](Conn& c) {
        for (const Settled& d : done) _settle_journal(c, d.entry);
      });
    } catch (const std::exception& e) {
      // Recorded in the database: the next start writes it.
      warning = not_journalled(disk_failure_text(e));
    }
  }
  if (warning.empty()) _complete_settles();
  return warning;
}

}  // namespace zp
