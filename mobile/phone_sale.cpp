// Phone sales and the cancelling of what a phone did.
#include "backoffice/zp_admin.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/timeutil.h"
#include "mobile/handler.h"
#include "mobile/phone_users.h"
#include "mobile/snapshots.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp::mobile {

namespace {

std::string text_of(const Rec& v) { return v.is_null() ? std::string() : py_str(v); }

// Builds the reply for a repeated sale from the stored row, with the same fields as a fresh reply.
// The method is read back from the card amount: anything but 0 means "Kart".
Rec sale_summary(const std::string& cid, const Rec& sale) {
  return Rec{{"t", "ok"},
             {"cid", cid},
             {"what", "sale"},
             {"no", sale_label(sale["no"])},
             {"total", r2(sale["total"])},
             {"m", num(sale["card"]) != 0 ? "Kart" : "Nağd"}};
}

Rec cancel_reply(const std::string& ref, const char* of) {
  return Rec{{"t", "ok"}, {"what", "cancel"}, {"ref", ref}, {"of", of}};
}

}  // namespace

void Handler::_register_kinds() {
  set_kind("sale", _sale);
  set_kind("recv", _recv);
  // The result has two shapes: the bare id, or an object with "id" and "warn" when the log line
  // failed. Whoever takes it must accept both.
  set_kind("newp", [](Handler& h, const PhoneCall& c) {
    const Rec p = c.msg.value("p", Rec());
    std::string warn;
    Rec out = _newp(h, c.au, is_empty(p) ? Rec::object() : p, &warn);
    return warn.empty() ? out : Rec{{"id", std::move(out)}, {"warn", warn}};
  });
  set_kind("inv", _inv);
  set_kind("exp", _exp);
  set_kind("cancel", _cancel);
}

Rec _sale(Handler& h, const PhoneCall& c) {
  DataStore& store = h.store;
  // The id follows from the phone and its client id, so a message sent again finds its own sale
  // here and is answered from it instead of selling twice.
  const std::string sid = _sale_id(c.dev, c.cid);
  if (auto old = store.sale(sid)) return sale_summary(c.cid, *old);

  Rec lines = Rec::array();
  const Rec items = c.msg.value("items", Rec());
  if (items.is_array())
    for (const Rec& item : items) {
      const Rec it = item.is_object() ? item : Rec::object();
      // A quantity that is no number refuses the whole sale, while one of zero or less, or an
      // unknown product, only drops its line. Rounding comes first, so 0.0004 becomes 0 and is
      // dropped.
      const double q = py_round(_num(it.value("q", Rec()), "Say"), 3);
      if (q <= 0) continue;
      const Rec id = it.value("id", Rec());
      const std::string code = is_empty(id) && !id.is_number() ? std::string() : py_str(id);
      if (!store.product(code)) continue;
      lines.push_back(Rec{{"unit_code", code}, {"qty", q}});
    }
  if (lines.empty()) throw ValueError("Səbətdə mal yoxdur");
  const std::string method = c.msg.value("m", Rec()) == "Kart" ? "Kart" : "Nağd";
  std::optional<double> given;
  const Rec g = c.msg.value("given", Rec());
  // An amount given matters for cash only; with a card it is ignored.
  if (method == "Nağd" && !g.is_null() && g != "") {
    try {
      given = r2(_num(g));
    } catch (const ValueError&) {
      // not a number: taken as no amount given, the cash itself
    }
  }
  const auto late = _late_at(c.msg.value("at", Rec()), h.clock());
  const std::string cashier = c.au["name"];
  // The lines carry only codes and quantities, so prices sent by the phone play no part; number
  // and total come from the engine.
  const Rec sold = h.vuvov.phone_sale(sid, lines, method == "Kart", given, cashier, late);
  const int64_t no = sold["no"];
  const double total = sold["total"];
  return Rec{{"t", "ok"}, {"cid", c.cid}, {"what", "sale"}, {"no", sale_label(no)}, {"total", r2(total)}, {"m", method}};
}

// The kept reply of the earlier message decides the path: its "what" picks the branch, and its
// "doc" or "id" finds the row. Something already undone is answered with "already" where the
// branch can tell, so a repeat is not an error.
Rec _cancel(Handler& h, const PhoneCall& c) {
  DataStore& store = h.store;
  const std::string ref = _clean_cid(c.msg.value("ref", Rec()));
  if (ref.empty()) throw ValueError("Ləğv ediləcək sənəd göstərilməyib");
  const bool admin = c.user.value("role", Rec()) == "admin";
  // Ownership is compared by the acting user's name, the same name _sale and _exp store with their
  // rows. The admin right comes from the user row instead.
  const std::string me = c.au["name"];
  // Only this phone's own messages are found.
  const auto done = _done_reply(store, c.dev, ref, c.au);
  const Rec member = done ? done->reply : Rec();
  if (!member.is_object() || member.value("t", Rec()) != "ok")
    throw ValueError("Bu sənəd kompüterdə tapılmadı — ləğv ediləcək bir şey yoxdur");
  const Rec what = member.value("what", Rec());

  if (what == "sale") {
    // A reply kept under the bare client id belongs to a sale keyed the old way, so the two must
    // be looked up in the same style.
    const std::string sid = done->old ? _old_sale_id(ref) : _sale_id(c.dev, ref);
    const auto sale = store.sale(sid);
    if (!sale) throw ValueError("Satış kompüterdə tapılmadı");
    // Prepared ahead because two places give it: the look just below, and a refund that refund_all
    // declines.
    Rec already = cancel_reply(ref, "sale");
    already["no"] = sale_label((*sale)["no"]);
    already["already"] = true;
    // Any refunded quantity counts, so a sale refunded in part is also answered as already
    // cancelled.
    if (!store.refunded_qty(sid).empty()) return already;
    if (!admin) {
      if (text_of((*sale)["cashier"]) != me) throw PhoneDenied("Yalnız öz satışınızı ləğv edə bilərsiniz");
      const auto at = iso_epoch(text_of((*sale)["created_at"]));
      // Seconds become minutes: 1800 seconds are an age of 30. A sale exactly CANCEL_MIN old may
      // still be cancelled.
      const double age = at ? (h.clock() - *at) / 60 : 0;
      if (age > CANCEL_MIN)
        throw PhoneDenied(std::to_string(CANCEL_MIN) + " dəqiqədən köhnə satışı yalnız Admin ləğv edə bilər");
    }
    // A refund at the till since the first look would make this one a second.
    if (!h.vuvov.refund_all(sid, me)) return already;
    Rec r = cancel_reply(ref, "sale");
    r["no"] = sale_label((*sale)["no"]);
    r["total"] = r2((*sale)["total"]);
    return r;
  }

  if (what == "recv" || what == "inv") {
    const char* of = what == "recv" ? "recv" : "inv";
    const Rec d = member.value("doc", Rec());
    // A number is read through double, so 12 and 12.0 name the same document; other values go
    // through user_id.
    const int64_t doc_id = d.is_number() ? static_cast<int64_t>(d.get<double>()) : user_id(d);
    std::optional<Rec> doc;
    {
      // The block ends the connection's life before the back office is called to change the
      // document.
      Conn conn = store.db();
      doc = conn.one("SELECT * FROM docs WHERE id = ?", {doc_id});
    }
    if (!doc) throw ValueError("Sənəd kompüterdə tapılmadı");
    if (!admin && text_of((*doc)["user"]) != me) throw PhoneDenied("Yalnız öz sənədinizi ləğv edə bilərsiniz");
    Rec r = cancel_reply(ref, of);
    r["no"] = text_of((*doc)["no"]);
    if ((*doc)["status"] == "cancelled") {
      r["already"] = true;
      return r;
    }
    if (what == "inv") {
      // A count can be withdrawn only as a draft; once approved, even an admin is refused here. A
      // receipt has no such limit and goes to h_doc_cancel.
      if ((*doc)["status"] != "draft") throw ValueError("Bu sayım artıq təsdiqlənib — ləğv üçün Admin ilə əlaqə saxlayın");
      h.adm.h_doc_delete(Rec{{"id", doc_id}}, c.au);
    } else {
      h.adm.h_doc_cancel(Rec{{"id", doc_id}}, c.au);
    }
    return r;
  }

  if (what == "exp") {
    const Rec idv = member.value("id", Rec());
    const std::string mref = idv.is_null() ? std::string() : py_str(idv);
    std::optional<Rec> row;
    store.write([&](Conn& conn) {
      // Only rows still "done" are seen, so an expense cancelled earlier gives no row and is
      // answered as "already".
      row = conn.one("SELECT * FROM money WHERE ref = ? AND status = 'done' ORDER BY id", {mref});
    });
    Rec r = cancel_reply(ref, "exp");
    if (!row) {
      r["already"] = true;
      return r;
    }
    if (!admin && text_of((*row)["who"]) != me) throw PhoneDenied("Yalnız öz xərcinizi ləğv edə bilərsiniz");
    // This mirrors _exp: a card expense was written straight into the ledger and is undone there
    // by its ref, a cash one goes back through the back office by row id.
    if ((*row)["account"] == "kart") {
      _write(store, "UPDATE money SET status = 'cancelled' WHERE ref = ?", {mref});
    } else {
      h.adm.h_money_cancel(Rec{{"id", (*row)["id"]}}, c.au);
    }
    // The stored delta is negative, so -12.5 is reported as 12.5.
    const double amount = -num((*row)["delta"]);
    store.log(me, "Telefondan xərc ləğvi: " + text_of((*row)["category"]) + " " + fixed2(amount) + " ₼");
    r["total"] = r2(amount);
    return r;
  }
  // Reached by kept replies of other kinds, which have no way back from the phone.
  throw ValueError("Bu sənəd növü ləğv edilmir");
}

}  // namespace zp::mobile
