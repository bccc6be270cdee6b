// Expenses entered on a phone: by card straight into the ledger, in cash
// through the back office's money operation, drawer first, then the safe.
#include <openssl/rand.h>

#include "backoffice/zp_admin.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "mobile/handler.h"
#include "sale/zp_logic.h"
#include "store/states.h"
#include "store/zp_store.h"

namespace zp::mobile {

namespace {

std::string cleaned(const Rec& v, size_t max) {
  return is_empty(v) ? std::string() : u8_prefix(squeeze_spaces(py_str(v)), max);
}

}  // namespace

Rec _exp(Handler& h, const PhoneCall& c) {
  DataStore& store = h.store;
  // The amount is rounded before it is tested, so 0.004 becomes 0 and is refused.
  const double amount = r2(_num(c.msg.value("a", Rec()), "Məbləğ"));
  if (amount <= 0) throw ValueError("Məbləği yazın");
  std::string cat = cleaned(c.msg.value("cat", Rec()), 40);
  if (cat.empty()) cat = "Digər";
  const std::string party = cleaned(c.msg.value("party", Rec()), 60);
  const std::string note_text = cleaned(c.msg.value("note", Rec()), 140);
  std::string text = party;
  // Party "Bazar" with note "çay" gives "📱 Bazar · çay"; with both empty, the strip below leaves
  // the sign alone.
  if (!note_text.empty()) text += (text.empty() ? "" : " · ") + note_text;
  const std::string note = strip("📱 " + text);
  // Any value other than exactly "Kart" is taken as cash.
  const bool card = c.msg.value("m", Rec()) == "Kart";
  const auto late = _late_at(c.msg.value("at", Rec()), h.clock());
  const std::string who = c.au["name"];

  // Both branches must fill ref: it goes out as the reply's "id", and _cancel finds the money row
  // by it.
  std::string ref;
  if (card) {
    unsigned char b[6];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes");
    // Six bytes give twelve hex digits.
    ref = to_hex(b, sizeof b);
    const auto at = within_shift(late, store.open_shift());
    // An expense is stored as a negative delta; _cancel turns the sign back for its reply. The
    // phone's time is used only when within_shift gives one, otherwise the present.
    _write(store,
        "INSERT INTO money (at, account, delta, kind, category, note, who, shift_id, ref) VALUES (?,?,?,?,?,?,?,?,?)",
        {at ? *at : now(), "kart", -amount, "expense", cat, note, who, nullptr, ref});
  } else {
    std::string failure;
    // The safe is tried only when the drawer throws, and if both fail, the error carries the
    // safe's message.
    for (const Account account : {Account::drawer, Account::safe}) {
      try {
        const Rec r = h.adm.money_op(Rec{{"op", "expense"},
                                         {"amount", amount},
                                         {"account", stored(account)},
                                         {"category", cat},
                                         {"note", note}},
                                     c.au);
        ref = py_str(r["ref"]);
        break;
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    if (ref.empty()) throw ValueError("Xərc yazılmadı: " + failure);
    // money_op is given no time, so a late expense gets its time afterwards, found by the new ref.
    if (const auto at = within_shift(late, store.open_shift())) {
      _write(store, "UPDATE money SET at = ? WHERE ref = ?", {*at, ref});
    }
  }
  store.log(who, "Telefondan xərc: " + cat + " " + fixed2(amount) + " ₼ (" + (card ? "Kart" : "Nağd") + ")");
  return Rec{{"t", "ok"}, {"cid", c.cid}, {"what", "exp"}, {"id", ref}, {"total", amount}, {"cat", cat}};
}

}  // namespace zp::mobile
