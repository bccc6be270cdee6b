// Phone messages: the dispatcher that applies one opened message and builds
// its reply, and the helpers the kinds share. Runs on the bridge thread only,
// one message at a time. The kinds' operations are added by their own files.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/rec.h"

namespace zp {
class Admin;
class DataStore;
class Vuvov;
}

namespace zp::mobile {

// A failure whose message goes to the phone unchanged.
ZP_DEFINE_ERROR(_Err);
// A refusal: no user, no right, not the owner.
ZP_DEFINE_ERROR(PhoneDenied);

// Replies kept for repeats, and ids of completed messages kept beyond them.
inline constexpr size_t DONE_KEEP = 300;
inline constexpr int64_t DONE_IDS_KEEP = 100000;

// What a kind's operation is given.
struct PhoneCall {
  const std::string& dev;  // the phone
  const Rec& user;         // the user row {id, name, role}
  const Rec& au;           // the acting user {name, role, term}
  const std::string& cid;
  const Rec& msg;
};

class Handler {
 public:
  // The database, the sale engine and the back office must outlive the handler.
  Handler(DataStore& store, Vuvov& vuvov, Admin& adm);

  // The reply to one message from phone `dev`. Failures of the message
  // become "err" replies; a database failure before dispatch is raised.
  Rec handle(const std::string& dev, const Rec& msg);

  // A kind's operation. "sale", "recv", "inv", "exp" give the whole reply;
  // "newp" the new product's id; "cancel" a reply without "cid".
  using KindFn = std::function<Rec(Handler&, const PhoneCall&)>;
  void set_kind(const std::string& kind, KindFn fn) { kinds_[kind] = std::move(fn); }

  DataStore& store;
  Vuvov& vuvov;
  Admin& adm;
  // Wall-clock seconds since 1970 (tests set their own).
  std::function<double()> clock;

 private:
  // `fresh` is cleared when the reply is one kept from before.
  Rec _dispatch(const std::string& dev, const Rec& msg, const std::string& cid, const Rec& kind, bool& fresh);
  // Keeps an "ok" reply for repeats (mb_done) and its key for good; in
  // memory until the disk takes it, with the next reply it keeps.
  void _remember(const std::string& key, const Rec& reply);
  std::optional<Rec> _unwritten(const std::string& key);
  bool _done_before(const std::string& key);
  // The phone's requests (sale, goods receipt, new product, count, expense, cancel).
  void _register_kinds();
  std::map<std::string, KindFn> kinds_;
  std::mutex unwritten_mu_;
  std::map<std::string, Rec> unwritten_;  // done, its reply not on the disk yet; under unwritten_mu_
};

// The client id: letters and digits only, at most 24 characters.
std::string _clean_cid(const Rec& v);
// Letters and digits (of any script) of the value's text, at most `max` of them.
std::string _alnum(const Rec& v, size_t max);
// One statement in a transaction of its own, under the database's lock.
void _write(DataStore& store, const std::string& sql, const std::vector<Rec>& params);
// Completed messages are kept per phone: the key of (phone, client id) in
// mb_done and mb_seen. Keys of the bare client id were written before that.
std::string _done_key(const std::string& dev, const std::string& cid);
// The id of the phone's sale of a client id, and the id a sale had when it
// was keyed by the client id alone.
std::string _sale_id(const std::string& dev, const std::string& cid);
std::string _old_sale_id(const std::string& cid);
// An "ok" reply phone `dev`, acting as `au`, got for client id `cid`.
struct Done {
  Rec reply;
  bool old = false;  // kept under the bare client id
};
std::optional<Done> _done_reply(DataStore& store, const std::string& dev, const std::string& cid, const Rec& au);
// {name: "📱 " + user name, role, term}.
Rec _adm_user(const Rec& user, const std::string& term);
// A finite number from a JSON number or decimal text (comma or point, blanks
// ignored); ValueError `what` + " düzgün deyil" otherwise.
double _num(const Rec& v, const std::string& what = "Rəqəm");
// The phone's ISO time as local "YYYY-MM-DDTHH:MM:SS" when it lies more than
// 120 s back; nothing otherwise. `now` is the present (seconds since 1970).
std::optional<std::string> _late_at(const Rec& v, double now);
std::optional<std::string> _late_at(const Rec& v);

// The phone's requests, each as the dispatcher calls it (see Handler::KindFn).
Rec _sale(Handler& h, const PhoneCall& c);
Rec _cancel(Handler& h, const PhoneCall& c);
Rec _recv(Handler& h, const PhoneCall& c);
Rec _inv(Handler& h, const PhoneCall& c);
Rec _exp(Handler& h, const PhoneCall& c);
// A new product from the phone's product map; gives its unit code. `warn`
// (when given) gets what failed after the product was stored (its log
// line); without it that goes to the program's log alone.
std::string _newp(Handler& h, const Rec& au, const Rec& p, std::string* warn = nullptr);
// The product a receipt line's new-product block names, made when missing.
std::string _find_or_create(Handler& h, const Rec& au, const Rec& block, const Rec& line);

}  // namespace zp::mobile
