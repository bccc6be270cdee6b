// The extra till's role: joining and leaving, the sync loop and its status.
#include "core/errors.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "node/zp_vuvov.h"
#include "platform/machine_id.h"
#include "platform/processes.h"
#include "store/states.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp::zp_node {

namespace {

const char* const NOT_PROVEN = "Mərkəz qoşma kodunu təsdiqləmədi — bu ünvandakı kompüter mağazanın mərkəzi deyil (ünvanı yoxlayın)";
const char* const OLD_CENTRE = "Mərkəzin proqramı köhnədir — əvvəlcə mərkəzi kassanın proqramını yeniləyin";

}  // namespace

Vuvov::Vuvov(DataStore& store_, VuvovConfig cfg) : store(store_), cfg_(std::move(cfg)) {
  state_ = {{"online", false}, {"last_ok", nullptr}, {"err", ""}, {"pending", 0}, {"progress", nullptr}};
  apply_base();
}

Vuvov::~Vuvov() { stop(); }

std::string Vuvov::_machine() const { return cfg_.machine ? cfg_.machine() : platform::machine_id(); }

void Vuvov::_set(const Rec& patch) {
  std::lock_guard lk(state_mu_);
  for (auto& [k, v] : patch.items()) state_[k] = v;
}

Rec Vuvov::_get(const char* key) const {
  std::lock_guard lk(state_mu_);
  return state_.contains(key) ? state_[key] : Rec();
}

void Vuvov::apply_base() { store.node_base = own_base(store); }

Rec Vuvov::join(const Rec& host_in, const std::string& code, const Rec& name_in) {
  if (role(store) == NodeRole::main) throw NodeError("Bu kompüter mərkəzdir — əlavə vuvov ola bilməz");
  const std::string host = strip(host_in.is_null() ? std::string() : py_str(host_in));
  if (host.empty()) throw NodeError("Mərkəz tapılmadı — IP ünvanını yazın");
  const std::string u = main_url_of(host, cfg_.ports.sync);
  const std::string name = name_in.is_null() ? std::string() : py_str(name_in);

  // The answerer's key first; then the pairing, pinned to that key, carries
  // a proof of the code bound to it instead of the code, and the reply must
  // prove the same: a computer that does not know the code learns nothing
  // from the request and cannot become this till's centre. A centre whose
  // hello names no proof reads only the code: it is sent nothing, since each
  // proof it took for a wrong code would spend one of the code's tries.
  auto reach = [&](const std::function<void()>& step) {
    try {
      step();
    } catch (const SyncCommError& e) {
      throw NodeError("Mərkəzə qoşulmaq olmadı (" + host + "): " + (e.reason.empty() ? e.what() : e.reason));
    }
  };
  std::string pin;
  reach([&] {
    PostOptions hello;
    hello.timeout = 8;
    hello.peer_pin = &pin;
    const Rec h = _post(u, "/sync/hello", Rec::object(), hello);
    if (pin.empty()) throw NodeError(NOT_PROVEN);
    const Rec form = h.is_object() ? h.value("pair_proof", Rec()) : Rec();
    if (!form.is_number_integer() || form.get<int64_t>() < PAIR_PROOF) throw NodeError(OLD_CENTRE);
  });

  // The wipe below needs a copy to go back to: no copy, no join (the code stays valid).
  try {
    if (!cfg_.backup) throw std::runtime_error("no backup service");
    cfg_.backup("vuvov_qosulmadan_evvel");
  } catch (const std::exception& e) {
    throw NodeError(std::string("Ehtiyat nüsxə alınmadı — qoşulma dayandırıldı: ") + e.what());
  }

  Rec r;
  const std::string key = pair_key(_h(strip(code)));
  reach([&] {
    PostOptions o;
    o.timeout = 8;
    o.pin = pin;
    r = _post(u, "/sync/pair",
              Rec{{"proof", pair_proof(key, "till", pin)}, {"machine", _machine()}, {"name", name},
                  {"version", app_version()}},
              o);
  });
  if (!r.is_object() || r.value("proof", Rec()) != pair_proof(key, "centre", pin)) throw NodeError(NOT_PROVEN);
  const int64_t no = as_int(r.value("no", Rec()));
  const int64_t base = no * NODE_BASE;
  const std::string machine = r.contains("machine") && !r["machine"].is_null() ? py_str(r["machine"]) : "";
  const std::string token = py_str(r.value("token", Rec("")));
  const Rec shop = r.value("shop", Rec());

  // Rejoining the same centre under the same number: what it never got goes
  // there now, under the new token, and what it did not take stays unsent.
  const bool same = !machine.empty() && machine == store.meta("main_machine", "") &&
                    std::to_string(no) == store.meta("node_no", "");
  if (same) {
    std::lock_guard cyc(lock_);
    store.set_meta("node_token", token);
    store.set_meta("main_url", u);
    store.set_meta("main_pin", pin);
    try {
      for (int i = 0; i < 50 && pending() + [&] {
                                   Conn c = store.db();
                                   return c.scalar(with_syn("SELECT (SELECT COUNT(*) FROM shifts WHERE syn = "
                                                            "{pending}) + (SELECT COUNT(*) FROM money WHERE syn = "
                                                            "{pending})"))
                                       .get<int64_t>();
                                 }() > 0;
           ++i)
        push();
    } catch (const std::exception&) {
      // what could not go stays unsent and goes with the loop
    }
  }

  store.write([&](Conn& c) {
    if (!same) {
      const std::string unsent = with_syn(
          "SELECT (SELECT COUNT(*) FROM sales WHERE syn = {pending}) AS s, (SELECT COUNT(*) FROM shifts WHERE "
          "syn = {pending}) AS h, (SELECT COUNT(*) FROM money WHERE syn = {pending}) AS m, (SELECT COUNT(*) FROM "
          "cust_debt WHERE syn = {pending}) AS d, (SELECT COUNT(*) FROM customers WHERE syn = {pending}) AS k");
      const Rec n = c.one(unsent).value();
      int64_t total = 0;
      for (const char* k : {"s", "h", "m", "d", "k"}) total += n[k].get<int64_t>();
      if (total > 0)
        DataStore::put_log(c, "kassalar", "Göndərilməmiş qeydlər tarixçəyə keçdi: " + py_str(n["s"]) + " satış, " +
                                  py_str(n["h"]) + " növbə, " + py_str(n["m"]) + " pul, " + py_str(n["d"]) +
                                  " borc, " + py_str(n["k"]) + " müştəri");
    }
    for (const char* t : {"products", "barcodes", "groups"}) c.execute(std::string("DELETE FROM ") + t);
    if (same) {
      c.execute(with_syn("DELETE FROM customers WHERE syn <> {pending}"));
      c.execute("DELETE FROM bonus");
      c.execute(with_syn("DELETE FROM cust_debt WHERE syn <> {pending}"));
      c.execute(with_syn("UPDATE sales SET syn = {history} WHERE syn NOT IN ({pending}, {history})"));
      c.execute(with_syn("UPDATE shifts SET syn = {history} WHERE syn <> {pending}"));
      c.execute(with_syn("UPDATE money SET syn = {history} WHERE syn <> {pending}"));
    } else {
      for (const char* t : {"customers", "bonus", "cust_debt"}) c.execute(std::string("DELETE FROM ") + t);
      c.execute(with_syn("UPDATE sales SET syn = {history} WHERE syn <> {history}"));
      c.execute(with_syn("UPDATE shifts SET syn = {history}"));
      c.execute(with_syn("UPDATE money SET syn = {history}"));
    }
    if (!c.one("SELECT 1 FROM sqlite_sequence WHERE name = 'shifts'"))
      c.execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('shifts', ?)", {base});
    else
      c.execute("UPDATE sqlite_sequence SET seq = ? WHERE name = 'shifts' AND seq < ?", {base, base});
    c.execute("UPDATE shifts SET closed_at = ? WHERE closed_at IS NULL", {now()});
    // The role goes in with the wipe: a till cut off here starts either as
    // it was or as the centre's extra till, never as an empty lone one.
    const std::pair<const char*, std::string> role_meta[] = {
        {"node_role", stored(NodeRole::vuvov)},
        {"node_no", std::to_string(no)},
        {"node_token", token},
        {"main_url", u},
        {"main_pin", pin},
        {"main_machine", machine},
        {"main_shop", shop.is_null() ? std::string() : py_str(shop)},
        {"node_ver", "0"},
        {"node_cursor", ""},
        {"node_full_ver", "0"},
        {"onec_enabled", "0"},
        {"node_name", u8_prefix(name, 40)},
    };
    for (const auto& [key, value] : role_meta) DataStore::put_meta(c, key, value);
    DataStore::put_log(c, "kassalar", "Mərkəzə qoşuldu: vuvov " + std::to_string(no) + " (" + u + ")");
    platform::fault_point("node_join_writing");
  });
  platform::fault_point("node_join_written");
  apply_base();
  _set({{"progress", {{"done", 0}, {"total", 0}}}, {"err", ""}});
  start();
  kick();
  return Rec{{"no", no}, {"shop", shop}};
}

Rec Vuvov::leave() {
  store.set_meta("node_role", stored(NodeRole::lone));
  store.set_meta("node_token", "");
  store.set_meta("main_url", "");
  apply_base();
  store.log("kassalar", "Mərkəzdən ayrıldı");
  run_ = false;
  return Rec{{"ok", true}};
}

void Vuvov::start() {
  std::lock_guard lk(thread_mu_);
  if (stopping_ || role(store) != NodeRole::vuvov) return;
  run_ = true;
  if (loop_alive_) return;  // a loop still in its wait after a leave goes on
  if (thread_.joinable()) thread_.join();
  loop_alive_ = true;
  thread_ = std::thread([this] { _loop(); });
}

void Vuvov::stop() {
  {
    std::lock_guard lk(wake_mu_);
    stopping_ = true;
    run_ = false;
  }
  wake_cv_.notify_all();
  std::thread t;
  {
    std::lock_guard lk(thread_mu_);
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

void Vuvov::kick() {
  {
    std::lock_guard lk(wake_mu_);
    wake_ = true;
  }
  wake_cv_.notify_all();
}

void Vuvov::_reset_position() {
  store.set_meta("node_ver", "0");
  store.set_meta("node_cursor", "");
  store.set_meta("node_full_ver", "0");
}

void Vuvov::resync() {
  _set({{"progress", {{"done", 0}, {"total", 0}}}});
  bool alive;
  {
    std::lock_guard lk(thread_mu_);
    alive = loop_alive_;
    if (alive) resync_due_ = true;
  }
  if (!alive) {
    std::lock_guard cyc(lock_);
    _reset_position();
  }
  kick();
}

int64_t Vuvov::pending() {
  Conn c = store.db();
  const int64_t n = c.scalar(with_syn("SELECT COUNT(*) FROM sales WHERE syn = {pending}")).get<int64_t>();
  _set({{"pending", n}});
  return n;
}

Rec Vuvov::status() const {
  Rec s;
  {
    std::lock_guard lk(state_mu_);
    s = state_;
  }
  const std::string no = store.meta("node_no", "0");
  s["role"] = "vuvov";
  s["no"] = no.empty() ? 0 : parse_int(no).value_or(0);
  s["main_url"] = url();
  s["sync_meta"] = SYNC_META;
  s["main_shop"] = store.meta("main_shop", "");
  s["label"] = "Vuvov " + store.meta("node_no", "");
  return s;
}

void Vuvov::cycle() {
  std::lock_guard lk(lock_);
  if (resync_due_.exchange(false)) _reset_position();
  push();
  pull();
}

void Vuvov::_loop() {
  for (;;) {
    double wait = 5;
    try {
      {
        std::lock_guard lk(thread_mu_);
        if (!run_ || stopping_ || role(store) != NodeRole::vuvov) {
          loop_alive_ = false;
          return;
        }
      }
      try {
        cycle();
        fails_ = 0;
        _set({{"online", true}, {"last_ok", now()}, {"err", ""}});
        wait = _get("progress").is_null() ? 3 : 0.5;
      } catch (const NodeError& e) {
        _fail(e.what());
      } catch (const SyncCommError& e) {
        _fail("Mərkəzlə əlaqə yoxdur: " + (e.reason.empty() ? std::string(e.what()) : e.reason));
      } catch (const std::exception& e) {
        wait = 10;
        if (!stopping_) {
          store.log("kassalar", "Eyniləşmə xətası: " + u8_prefix(error_kind(e) + "(" + py_repr(Rec(e.what())) + ")", 300));
          _fail(std::string("Xəta: ") + e.what());
        }
      }
    } catch (const std::exception&) {
      // the role could not be read or the log written: try again after the wait
    }
    std::unique_lock lk(wake_mu_);
    wake_cv_.wait_for(lk, std::chrono::duration<double>(wait), [this] { return wake_ || stopping_.load(); });
    wake_ = false;
  }
}

void Vuvov::_fail(const std::string& msg) {
  ++fails_;
  _set({{"online", false}, {"err", msg == "AUTH" ? std::string("Bu vuvov mərkəzdən ayrılıb — yenidən qoşun") : msg}});
  if (fails_ % 3 != 0 || msg == "AUTH") return;
  // A moved centre counts only when it names the remembered computer and
  // shows the key pinned at pairing.
  const std::string machine = store.meta("main_machine", "");
  if (machine.empty()) return;
  const std::string pin = store.meta("main_pin", "");
  if (pin.empty()) return;
  for (const Rec& m : cfg_.find ? cfg_.find() : find_mains()) {
    if (py_str(m.value("machine", Rec(""))) != machine) continue;
    const std::string cand = "https://" + py_str(m["ip"]) + ":" + py_str(m["port"]);
    try {
      PostOptions o;
      o.pin = pin;
      o.timeout = 2;
      _post(cand, "/sync/hello", Rec::object(), o);
    } catch (const std::exception&) {
      continue;
    }
    store.set_meta("main_url", cand);
    return;
  }
}

}  // namespace zp_node
