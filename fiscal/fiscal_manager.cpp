// The manager's settings, client, token hand-off, sending, retries and the
// device shift operations.
#include "fiscal/fiscal_manager.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "net/http_client.h"
#include "store/states.h"
#include "store/zp_store_values.h"
#include "store/zp_store.h"

namespace zp {

using fiscal::FiscalError;
using fiscal::OmnitechClient;

namespace {

std::string text_of(const Rec& m, const char* k) {
  const Rec v = m.is_object() ? m.value(k, Rec()) : Rec();
  return truthy(v) ? py_str(v) : std::string();
}

// The fiscal id a receipt keeps for an accepted document. Never the long id:
// the receipt's check link is made of this id.
std::string fiscal_id(const Rec& doc) {
  for (const char* k : {"short_id", "doc_number"}) {
    std::string v = text_of(doc, k);
    if (!v.empty()) return v;
  }
  return "OK";
}

// The failure's kind and text, as the journal keeps it.
std::string diagnostic(const std::exception& e) {
  std::string cls = "Error";
  if (dynamic_cast<const net::HttpError*>(&e)) cls = "HttpError";
  else if (dynamic_cast<const ValueError*>(&e)) cls = "ValueError";
  else if (dynamic_cast<const Rec::exception*>(&e)) cls = "JsonError";
  return cls + "('" + e.what() + "')";
}

double lines_sum(const Rec& lines) {
  double s = 0.0;
  for (const Rec& l : lines) s += l["itemSum"].get<double>();
  return py_round(s, 2);
}

const char* const REFUND_INPUTS = "_refund_inputs";

std::string tax_mode(const Rec& cfg) {
  std::string m = text_of(cfg, "fiscal_tax");
  return m.empty() ? "edv" : m;
}

Rec dept(const Rec& cfg) { return text_of(cfg, "_dept"); }

}  // namespace

FiscalManager::Sending::Sending(FiscalManager& m, std::string key) : m_(m), key_(std::move(key)) {
  std::unique_lock<std::mutex> l(m_.sending_mu_);
  m_.sending_cv_.wait(l, [&] { return !m_.sending_.count(key_); });
  m_.sending_.insert(key_);
  m_._changed();
}

bool FiscalManager::in_flight(const std::string& key) {
  std::lock_guard<std::mutex> l(sending_mu_);
  return sending_.count(key) > 0;
}

FiscalManager::Sending::~Sending() {
  {
    std::lock_guard<std::mutex> l(m_.sending_mu_);
    m_.sending_.erase(key_);
    if (key_.rfind("refund\n", 0) == 0) ++m_.refunds_done_;
  }
  m_._changed();
  m_.sending_cv_.notify_all();
}

Rec FiscalManager::cfg() { return NoFiscal(store_).cfg(); }

bool FiscalManager::enabled(const Rec& cfg_in) {
  Rec c = fresh(cfg_in);
  return text_of(c, "fiscal_on") == "1" && !strip(c.value("fiscal_ip", "")).empty();
}

bool FiscalManager::own_receipt(const Rec& cfg_in) { return FiscalLink::own_receipt(fresh(cfg_in)); }

double FiscalManager::vat(const Rec& cfg_in) {
  std::string v = fresh(cfg_in).value("fiscal_vat", "");
  if (v.empty()) return 18.0;
  return parse_float(v).value_or(18.0);
}

bool FiscalManager::is_azs(const Rec& cfg) { return cfg.is_object() && cfg.value("fiscal_type", Rec()) == "azsmart"; }

bool FiscalManager::is_mpos(const Rec& cfg) { return cfg.is_object() && cfg.value("fiscal_type", Rec()) == "mpos"; }

namespace {

// A whole-number setting of the record; nothing when unset or unreadable.
std::optional<int64_t> whole_setting(const Rec& cfg, const char* key) {
  const Rec v = cfg.is_object() ? cfg.value(key, Rec()) : Rec();
  if (!v.is_string() || v.get<std::string>().empty()) return std::nullopt;
  return parse_int(v.get<std::string>());
}

}  // namespace

int64_t FiscalManager::vtype(const Rec& cfg) { return whole_setting(cfg, "fiscal_vtype").value_or(6); }

int64_t FiscalManager::vtype_free(const Rec& cfg) {
  return whole_setting(cfg, "fiscal_vtype_free").value_or(vtype(cfg));
}

RegisterClient FiscalManager::client(const Rec& cfg_in) {
  Rec c = fresh(cfg_in);
  const std::string ip = c.value("fiscal_ip", "");
  const std::string port = text_of(c, "fiscal_port");
  if (is_mpos(c))
    return fiscal::MposClient(ip, port.empty() ? Rec(fiscal::MPOS_PORT) : Rec(port), text_of(c, "fiscal_user"),
                              c.value("fiscal_pass", ""), timeout_s_);
  if (is_azs(c))
    return fiscal::AzSmartClient(ip, port.empty() ? Rec(fiscal::AZS_PORT) : Rec(port), text_of(c, "fiscal_merchant"),
                                 timeout_s_);
  return OmnitechClient(ip, port.empty() ? Rec(fiscal::DEFAULT_PORT) : Rec(port), text_of(c, "fiscal_user"),
                        c.value("fiscal_pass", ""), c.value("fiscal_token", ""), timeout_s_,
                        [this](const std::string& tok) {
                          std::lock_guard<std::mutex> g(token_mu_);
                          token_out_.push_back(tok);
                        });
}

void FiscalManager::flush_token() {
  std::string newest;
  {
    std::lock_guard<std::mutex> g(token_mu_);
    if (token_out_.empty()) return;
    newest = token_out_.back();
    token_out_.clear();
  }
  // The token only spares a login later: a disk that refuses it must not
  // turn the answer of a stored sale into a failure.
  try {
    store_.set_meta("fiscal_token", newest);
  } catch (const std::exception& e) {
    std::cerr << "fiscal_token yazılmadı: " << e.what() << std::endl;
  }
}

void FiscalManager::_log_or_keep(const std::string& sale_id, const std::string& kind, const std::string& status,
                                 const std::optional<Rec>& params, const Rec& res, const Rec& err, const Rec& parent,
                                 double total, bool answers_ask) {
  try {
    _log(sale_id, kind, status, params, res, err, parent, total, answers_ask);
  } catch (const std::exception&) {
    // Kept in memory; journal_warning tells the caller.
  }
}

std::optional<std::string> FiscalManager::accepted(const std::string& sale_id, const std::string& kind, bool strict,
                                                   const Rec& parent, double total) {
  try {
    if (auto row = doc_of(sale_id, kind)) return fiscal_id(*row);
  } catch (const std::exception&) {
    if (strict) throw;
  }
  Rec fid;
  try {
    Conn c = store_.db();
    fid = c.scalar("SELECT fiscal_id FROM sales WHERE id = ?", {sale_id});
  } catch (const std::exception&) {
    if (strict) throw;
  }
  if (!truthy(fid)) return std::nullopt;
  // The register took it and the program ended before the journal had it.
  // AzSmart's document id is the fiscal id it prints, so its refunds can name it.
  Rec res{{"short_id", py_str(fid)}};
  if (is_azs(cfg())) res["long_id"] = py_str(fid);
  _log_or_keep(sale_id, kind, "ok", std::nullopt, res, nullptr, parent, total);
  return py_str(fid);
}

bool FiscalManager::registered(const std::string& sale_id) {
  // Records of other tills went through their own registers.
  Conn c = store_.db();
  return truthy(c.scalar(with_syn("SELECT fiscal_id FROM sales WHERE id = ? AND syn IN ({pending}, {accepted})"), {sale_id}));
}

namespace {

// A client's failure to reach the register at all: the document did not go.
bool unreached(const std::string& why) { return why.rfind("Vergi kassasına qoşulmaq olmadı", 0) == 0; }

}  // namespace

Outcome FiscalManager::_send(const std::string& sale_id, const std::string& kind, const Rec& params, const Rec& cfg,
                             const Rec& parent, double total) {
  bool asked = false;
  auto failed = [&](const std::string& err, const std::string& answer) -> Outcome {
    _log_or_keep(sale_id, kind, "fail", params, Rec::object(), err, parent, total, asked);
    const bool refund = kind == "refund";
    return {false, !asked || unreached(answer) ? not_sent(answer, refund) : refused(answer, refund)};
  };
  fiscal::DocResult r;
  try {
    RegisterClient cl = client(cfg);
    // On disk before the register is asked: whatever becomes of the answer,
    // the journal then says that the register may have the document.
    if (!_asking(sale_id, kind, params, parent, total)) return {false, ASKED};
    asked = true;
    r = std::visit([&](auto& c) { return c.document(params, kind == "refund"); }, cl);
  } catch (const fiscal::LostAnswerError& e) {
    // The register may hold it: the row stays asking, saying what became of the answer.
    const std::string why = lost(e.what());
    _log_or_keep(sale_id, kind, "asking", params, Rec::object(), why, parent, total, true);
    return {false, why};
  } catch (const FiscalError& e) {
    return failed(e.what(), e.what());
  } catch (const std::exception& e) {
    return failed(diagnostic(e), std::string("Xəta: ") + e.what());
  }
  Rec res = Rec::object();
  if (!r.long_id.empty()) res["long_id"] = r.long_id;
  if (!r.short_id.empty()) res["short_id"] = r.short_id;
  if (!r.doc_number.empty()) res["doc_number"] = r.doc_number;
  const std::string fid = fiscal_id(res);
  // The sale row first: with its fiscal id there, the next start links the
  // asked document even when the journal never gets the answer.
  try {
    store_.set_fiscal(sale_id, fid);
  } catch (const std::exception& e) {
    std::cerr << "fiscal: accepted " << kind << " " << sale_id << " (" << fid << ") not stored in its sale: "
              << e.what() << std::endl;
    std::lock_guard<std::mutex> g(lock_);
    unfiled_.emplace_back(sale_id, fid);
  }
  // The register's shift had been closed: the one it opened holds this
  // till shift's documents, and the Z owed before it went through.
  if (r.opened_shift) _shift_for_documents(true);
  const Rec warning = r.warning.empty() ? Rec() : Rec(r.warning);
  if (!r.warning.empty()) {
    std::lock_guard<std::mutex> g(lock_);
    warned_[sale_id] = r.warning;
  }
  _log_or_keep(sale_id, kind, "ok", params, res, warning, parent, total, true);
  return {true, fid};
}

std::string FiscalManager::register_warning(const std::string& sale_id) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = warned_.find(sale_id);
  if (it == warned_.end()) return "";
  std::string w = "Vergi kassasının xəbərdarlığı: " + it->second;
  warned_.erase(it);
  return w;
}

Outcome FiscalManager::send_sale(const Rec& sale, const Rec& cfg_in) {
  const Outcome out = _sale_now(sale, cfg_in);
  _after_sale(text_of(sale, "id"), out.first, cfg_in);
  return out;
}

Outcome FiscalManager::_sale_now(const Rec& sale, const Rec& cfg_in) {
  try {
    const Rec cfg = fresh(cfg_in);
    const std::string id = py_str(sale.at("id"));
    Sending hold(*this, "sale\n" + id);
    // A journal that cannot be read does not hold the sale back: its sale row
    // still tells whether the register has it.
    if (auto fid = accepted(id, "sale", false, nullptr, fiscal::_num(sale.value("total", Rec())))) return {true, *fid};
    auto get = [&](const char* k) { return sale.value(k, Rec()); };
    Rec items = truthy(get("items")) ? get("items") : Rec::array();
    double prepaid = fiscal::_num(get("prepaid_part")) + fiscal::_num(get("gift_part"));
    if (is_mpos(cfg)) {
      double s = 0.0;
      Rec data = fiscal::mpos_sale_data(sale, vtype(cfg), vtype_free(cfg), &s);
      return _send(id, "sale", data, cfg, nullptr, s);
    }
    if (is_azs(cfg)) {
      Rec lines = fiscal::azs_items(items, tax_mode(cfg));
      const double amount = static_cast<double>(fiscal::azs_amount(lines)) / 100;
      Rec card = get("card_part");
      if (card.is_null()) card = fiscal::card_method(get("payment_method")) ? amount : 0.0;
      Rec doc = fiscal::azs_doc(lines, get("cash_part"), card, get("credit_part"), prepaid, upper(id), get("cashier"),
                                dept(cfg));
      return _send(id, "sale", doc, cfg, nullptr, py_round(amount, 2));
    }
    Rec lines = fiscal::doc_items(items, vat(cfg), 1);
    Rec doc = fiscal::build_sale(lines, get("total"), get("cash_part"), get("card_part"), get("credit_part"),
                                 get("cashier"), prepaid);
    Rec& data = doc["data"];
    if (get("cash_part").is_null() && get("card_part").is_null()) {
      Rec pm = get("payment_method");
      auto [cash, card, credit] = fiscal::pay_split(data["sum"], nullptr, nullptr, nullptr, truthy(pm) ? py_str(pm) : "");
      data["cashSum"] = cash;
      data["cashlessSum"] = card;
      data["creditSum"] = credit;
      data["incomingSum"] = py_round(cash + card, 2);
    }
    return _send(id, "sale", doc, cfg, nullptr, data["sum"].get<double>());
  } catch (const std::exception& e) {
    return {false, std::string("Xəta: ") + e.what()};
  }
}

Outcome FiscalManager::send_refund(const std::string& refund_id, const Rec& parent_sale, const Rec& items,
                                   const Rec& cfg, const std::string& cashier) {
  try {
    Sending hold(*this, "refund\n" + refund_id);
    const std::string pid = py_str(parent_sale.at("id"));
    Rec inputs{{REFUND_INPUTS, {{"parent_sale", parent_sale}, {"items", items}, {"cashier", cashier}}}};
    // The sale's document is out right now: the cashier does not wait for
    // its answer, the sale's sender sends the refund once it is through.
    const bool queued = _queue_behind(pid, refund_id, inputs);
    std::optional<Rec> doc;
    std::string unread;
    try {
      if (!queued) doc = _parent_after_send(pid);
    } catch (const std::exception& e) {
      unread = e.what();
    }
    if (doc && truthy(doc->value("long_id", Rec()))) return build_refund(refund_id, parent_sale, items, cfg, cashier, *doc);
    // The sale's own document is still waiting, or the journal cannot say:
    // the refund follows the sale in the retries.
    const std::string why = queued ? REFUND_QUEUED : !unread.empty() ? "Xəta: " + unread : refund_wait(pid, doc);
    if (why.empty()) {
      _not_owed(refund_id);
      return {false, NOT_SENT};
    }
    _log_or_keep(refund_id, "refund", "fail", inputs, Rec::object(), why, pid, refund_sum(items, fresh(cfg)));
    return {false, why};
  } catch (const std::exception& e) {
    return {false, std::string("Xəta: ") + e.what()};
  }
}

double FiscalManager::refund_sum(const Rec& items, const Rec& cfg) {
  if (is_mpos(cfg)) return fiscal::mpos_sum(fiscal::mpos_items(items, vtype(cfg), vtype_free(cfg)));
  if (is_azs(cfg)) return py_round(static_cast<double>(fiscal::azs_amount(fiscal::azs_items(items, tax_mode(cfg)))) / 100, 2);
  return lines_sum(fiscal::doc_items(items, vat(cfg), 0));
}

Outcome FiscalManager::build_refund(const std::string& refund_id, const Rec& parent_sale, const Rec& items,
                                    const Rec& cfg_in, const std::string& cashier, const Rec& doc) {
  const Rec cfg = fresh(cfg_in);
  Rec lines;
  double s = 0.0;
  if (is_mpos(cfg)) {
    lines = fiscal::mpos_items(items, vtype(cfg), vtype_free(cfg));
    s = fiscal::mpos_sum(lines);
  } else if (is_azs(cfg)) {
    lines = fiscal::azs_items(items, tax_mode(cfg));
    s = static_cast<double>(fiscal::azs_amount(lines)) / 100;
  } else {
    lines = fiscal::doc_items(items, vat(cfg), 0);
    s = lines_sum(lines);
  }
  // The sale's card and credit parts, scaled to the share this refund gives back.
  double ptotal = fiscal::_num(parent_sale.value("total", Rec()));
  if (ptotal == 0) ptotal = s;
  double f = ptotal == 0 ? 1.0 : std::min(1.0, s / ptotal);
  const Rec card_v = parent_sale.value("card_part", Rec());
  double card = !card_v.is_null() ? fiscal::_num(card_v) * f
                                  : (fiscal::card_method(parent_sale.value("payment_method", Rec())) ? s : 0.0);
  double credit = fiscal::_num(parent_sale.value("credit_part", Rec())) * f;
  Rec name = cashier.empty() ? parent_sale.value("cashier", Rec()) : Rec(cashier);
  const Rec& parent = parent_sale.at("id");
  if (is_mpos(cfg)) {
    Rec data = fiscal::mpos_refund_data(doc.at("long_id"), lines, card, credit, truthy(name) ? py_str(name) : "");
    return _send(refund_id, "refund", data, cfg, parent, s);
  }
  if (is_azs(cfg)) {
    Rec params = fiscal::azs_doc(lines, nullptr, card, credit, 0.0, replace_all(upper(refund_id), "-", ""),
                                 name.is_null() ? Rec("") : name, dept(cfg), doc.at("long_id"));
    return _send(refund_id, "refund", params, cfg, parent, py_round(s, 2));
  }
  Rec params = fiscal::build_refund(lines, nullptr, card, credit, name, doc);
  return _send(refund_id, "refund", params, cfg, parent, s);
}

Outcome FiscalManager::retry(const Rec& rec, const Rec& cfg) {
  const Outcome out = _retry_now(rec, cfg);
  if (text_of(rec, "kind") == "sale") _after_sale(text_of(rec, "sale_id"), out.first, cfg);
  return out;
}

bool FiscalManager::_queue_behind(const std::string& sale_id, const std::string& refund_id, const Rec& inputs) {
  // Under the senders' lock: the sale's sender, done, either finds the
  // refund here or the refund finds the sale no longer out.
  std::lock_guard<std::mutex> l(sending_mu_);
  if (!sending_.count("sale\n" + sale_id)) return false;
  queued_[sale_id].emplace_back(refund_id, inputs);
  return true;
}

size_t FiscalManager::_refunds_out() const {
  size_t n = behind_owed_;
  for (const auto& [sale, refunds] : queued_) n += refunds.size();
  for (const std::string& k : sending_)
    if (k.rfind("refund\n", 0) == 0) ++n;
  return n;
}

void FiscalManager::_before_z() {
  // A refund may need a login before its document, each bounded by the time-out.
  const auto each = std::chrono::seconds(2 * timeout_s_ + 1);
  std::unique_lock<std::mutex> l(sending_mu_);
  while (_refunds_out() > 0) {
    const uint64_t seen = refunds_done_;
    // Waited for as long as one of them keeps moving; none moved: the rest stay.
    if (!sending_cv_.wait_for(l, each, [&] { return refunds_done_ != seen || _refunds_out() == 0; })) break;
  }
  // Those still queued are in the journal as waiting for their sale.
  queued_.clear();
  ++z_count_;
}

void FiscalManager::_after_sale(const std::string& sale_id, bool accepted, const Rec& cfg) {
  std::vector<std::pair<std::string, Rec>> refunds;
  uint64_t z_count = 0;
  {
    std::lock_guard<std::mutex> l(sending_mu_);
    auto it = queued_.find(sale_id);
    if (it == queued_.end()) return;
    refunds = std::move(it->second);
    queued_.erase(it);
    z_count = z_count_;
    // Counted out of the queue and into the sender's hands in one step: a
    // close waiting for them never sees them nowhere.
    if (accepted) behind_owed_ += refunds.size();
    ++refunds_done_;
  }
  sending_cv_.notify_all();
  // Not through: the journal keeps them waiting for the retries.
  if (!accepted) return;
  // Sent by a thread of their own: the sale's caller has its answer now.
  {
    std::lock_guard<std::mutex> l(behind_mu_);
    if (!stopping_) {
      try {
        if (!sender_.joinable()) sender_ = std::thread([this] { _send_behind(); });
        behind_.push_back(Behind{sale_id, refunds, cfg, z_count});
        behind_cv_.notify_all();
        return;
      } catch (const std::exception& e) {
        std::cerr << "fiscal: refunds behind sale " << sale_id << " left to the retries: " << e.what() << std::endl;
      }
    }
  }
  _behind_done(refunds.size());
}

void FiscalManager::_behind_done(size_t n) {
  {
    std::lock_guard<std::mutex> l(sending_mu_);
    behind_owed_ -= std::min(n, behind_owed_);
    ++refunds_done_;
  }
  sending_cv_.notify_all();
}

void FiscalManager::_send_behind() {
  std::unique_lock<std::mutex> l(behind_mu_);
  for (;;) {
    behind_cv_.wait(l, [&] { return stopping_ || !behind_.empty(); });
    // What is left waits in the journal for the retries.
    if (stopping_) return;
    Behind job = std::move(behind_.front());
    behind_.pop_front();
    busy_behind_ = true;
    l.unlock();
    size_t left = job.refunds.size();
    for (const auto& [id, inputs] : job.refunds) {
      {
        std::lock_guard<std::mutex> g(behind_mu_);
        if (stopping_) break;
      }
      {
        // The register's Z of their shift went out meanwhile: sent now, they
        // would open a register shift of their own. The retries send them.
        std::lock_guard<std::mutex> g(sending_mu_);
        if (z_count_ != job.z_count) break;
      }
      // As the journal holds it; its sender may still be writing it, and the
      // retry waits for that.
      const Rec row{{"sale_id", id}, {"kind", "refund"}, {"status", "fail"}, {"params", to_json(inputs)},
                    {"parent_sale_id", job.sale_id}};
      retry(row, job.cfg);
      // The journal row keeps the register's warning: no cashier waits for it here.
      register_warning(id);
      --left;
      _behind_done(1);
    }
    _behind_done(left);
    flush_token();
    l.lock();
    busy_behind_ = false;
    behind_cv_.notify_all();
  }
}

void FiscalManager::_drain_behind() {
  std::unique_lock<std::mutex> l(behind_mu_);
  behind_cv_.wait(l, [&] { return stopping_ || (behind_.empty() && !busy_behind_); });
}

void FiscalManager::end(bool wait) {
  bool idle = false;
  {
    std::unique_lock<std::mutex> l(behind_mu_);
    stopping_ = true;
    behind_cv_.notify_all();
    if (!wait) return;
    if (busy_behind_)
      std::cerr << "fiscal: the end waits for the refund at the register, at most " << timeout_s_ << " s" << std::endl;
    // The refund in hand is answered within the client's own time-outs; one
    // still out after that stays asking, for an admin to settle.
    idle = behind_cv_.wait_for(l, std::chrono::seconds(timeout_s_), [&] { return !busy_behind_; });
  }
  // No sender starts once stopping_ is set.
  if (idle && sender_.joinable()) sender_.join();
}

FiscalManager::~FiscalManager() {
  end();
  if (sender_.joinable()) sender_.join();
}

Outcome FiscalManager::_retry_now(const Rec& rec, const Rec& cfg) {
  try {
    const std::string sale_id = text_of(rec, "sale_id");
    const std::string kind = text_of(rec, "kind");
    // Never asked: its document is built anew from the record, by the sale engine.
    if (text_of(rec, "status") == "due") return {false, NOT_ASKED_YET};
    Sending hold(*this, kind + "\n" + sale_id);
    // Nothing goes out while an earlier outcome is still only in memory.
    if (std::string why = _kept_reason(); !why.empty()) return {false, not_journalled(why)};
    // Another retry may have sent it while this one waited, or the register
    // took it just before the program ended.
    const Rec parent = rec.value("parent_sale_id", Rec());
    const double total = fiscal::_num(rec.value("total", Rec()));
    if (auto fid = accepted(sale_id, kind, true, parent, total)) return {true, *fid};
    // Settled as never to be sent (or discarded) since the row was listed;
    // a refund queued behind its sale comes without its row's id.
    const Rec row_id = rec.value("id", Rec());
    const Rec settled =
        row_id.is_null()
            ? _db().scalar("SELECT status IN ('skip','del') FROM docs WHERE sale_id=? AND kind=? ORDER BY id DESC LIMIT 1",
                           {sale_id, kind})
            : _db().scalar("SELECT 1 FROM docs WHERE id=? AND status IN ('skip','del')", {row_id});
    if (settled == 1) return {false, NOT_TO_SEND};
    const std::string stored = text_of(rec, "params");
    Rec params = stored.empty() ? Rec::object() : parse_json(stored);
    if (kind == "refund" && params.is_object() && params.contains(REFUND_INPUTS))
      return refund_waiting(sale_id, params[REFUND_INPUTS], cfg);
    return _send(sale_id, kind, params, cfg, parent, total);
  } catch (const std::exception& e) {
    return {false, std::string("Xəta: ") + e.what()};
  }
}

Outcome FiscalManager::refund_waiting(const std::string& refund_id, const Rec& in, const Rec& cfg) {
  const Rec& parent_sale = in.at("parent_sale");
  const std::string pid = py_str(parent_sale.at("id"));
  auto doc = _parent_after_send(pid);
  if (doc && truthy(doc->value("long_id", Rec())))
    return build_refund(refund_id, parent_sale, in.at("items"), cfg, text_of(in, "cashier"), *doc);
  double s = refund_sum(in.at("items"), fresh(cfg));
  // Still waiting, or never to be sent when the sale will not be.
  const char* why = refund_wait(pid, doc);
  _log_or_keep(refund_id, "refund", *why ? "fail" : "skip", std::nullopt, Rec::object(), *why ? why : NOT_SENT, pid,
               s);
  if (!*why) _not_owed(refund_id);
  return {false, *why ? why : NOT_SENT};
}

std::optional<Rec> FiscalManager::_parent_after_send(const std::string& sale_id) {
  // A refund decided while its sale's document is out would read "not
  // registered" from a sale whose answer comes seconds later.
  { Sending wait(*this, "sale\n" + sale_id); }
  return parent_of(sale_id);
}

void FiscalManager::_not_owed(const std::string& record_id) {
  try {
    store_.clear_fiscal_due(record_id);
    _changed();
  } catch (const std::exception&) {
    // Still marked; a journal row or the next retry tells what it is.
  }
}

const char* FiscalManager::refund_wait(const std::string& parent_id, const std::optional<Rec>& parent_doc) {
  // Accepted by an admin's word: the register's document id that the refund
  // names is more than a person can enter.
  const std::string res = parent_doc ? text_of(*parent_doc, "response") : "";
  if (!res.empty() && parse_json(res).contains("settled_by")) return SETTLED_NO_DOC;
  if (sale_pending(parent_id)) return REFUND_QUEUED;
  // The register holds the sale, but its journal row is gone (a power cut
  // while the row was only in memory).
  if (registered(parent_id)) return NO_PARENT_DOC;
  return "";
}

namespace {

template <class Fn>
Outcome guarded(Fn fn, const std::function<Outcome(const FiscalError&)>& on_error) {
  try {
    return fn();
  } catch (const FiscalError& e) {
    return on_error(e);
  } catch (const std::exception& e) {
    // A register fault never blocks the till's own shift.
    return {false, std::string("Xəta: ") + e.what()};
  }
}

Outcome plain(const FiscalError& e) { return {false, e.what()}; }

}  // namespace

namespace {

bool already_open(const std::string& why) {
  const std::string low = lower(why);
  for (const char* w : {"already", "artıq", "открыт", "opened", "açıqdır"})
    if (low.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

void FiscalManager::_shift_for_documents(bool opened) {
  try {
    if (opened || !store_.meta(SHIFT_FOR_DOCUMENTS, "").empty()) store_.set_meta(SHIFT_FOR_DOCUMENTS, opened ? "1" : "");
  } catch (const std::exception& e) {
    std::cerr << "fiscal: the register's shift opened for documents not noted: " << e.what() << std::endl;
  }
}

Outcome FiscalManager::z_again(const Rec& cfg) {
  // Since the Z owed, a document found the register's shift closed and
  // opened one: that Z went through, and the shift is this till shift's.
  if (!store_.meta(SHIFT_FOR_DOCUMENTS, "").empty()) return {true, Z_TAKEN_LATE};
  return open_shift(cfg, true);
}

Outcome FiscalManager::open_shift(const Rec& cfg, bool z_owed) {
  // A new till shift: a register shift opened for documents was the last one's.
  const bool for_documents = !store_.meta(SHIFT_FOR_DOCUMENTS, "").empty();
  _shift_for_documents(false);
  return guarded(
      [&]() -> Outcome {
        RegisterClient cl = client(cfg);
        try {
          std::visit([](auto& c) { c.open_shift(); }, cl);
          return {true, "Vergi kassasında növbə açıldı"};
        } catch (const FiscalError& e) {
          if (!already_open(e.what())) throw;
        }
        // Open though this till's last Z went through: opened for a document
        // this till sent since, or elsewhere (by hand, or another program),
        // so no Z is taken on a guess; the cashier is told which.
        if (!z_owed) return {true, for_documents ? OPEN_FOR_DOCUMENTS : OPEN_ALREADY};
        // The register's shift outlived the till's last close (its Z refused
        // or its answer lost): what it holds belongs to that shift, so its Z
        // comes first and this shift's sales start a shift of their own.
        _before_z();
        try {
          std::visit([](auto& c) { c.close_shift(); }, cl);
        } catch (const fiscal::LostAnswerError& e) {
          return {false, Z_FIRST_LOST + std::string(Z_UNKNOWN) + " (" + e.what() + ")"};
        } catch (const FiscalError& e) {
          return {false, Z_FIRST_REFUSED + std::string(e.what()) +
                             " — vergi kassasında Z-hesabatı vurun, sonra növbəni yenidən açın"};
        }
        std::visit([](auto& c) { c.open_shift(); }, cl);
        return {true, Z_FIRST_DONE};
      },
      plain);
}

Outcome FiscalManager::close_shift(const Rec& cfg) {
  _shift_for_documents(false);
  return guarded(
      [&]() -> Outcome {
        RegisterClient cl = client(cfg);
        _before_z();
        try {
          std::visit([](auto& c) { c.close_shift(); }, cl);
        } catch (const fiscal::LostAnswerError& e) {
          return {false, std::string(Z_UNKNOWN) + " (" + e.what() + ")"};
        }
        return {true, "Vergi kassasında növbə bağlandı (Z-hesabat)"};
      },
      plain);
}

Outcome FiscalManager::test(const Rec& cfg) {
  return guarded(
      [&]() -> Outcome {
        Rec c = fresh(cfg);
        if (is_azs(c)) return {true, std::get<fiscal::AzSmartClient>(client(c)).test()};
        if (is_mpos(c)) return {true, std::get<fiscal::MposClient>(client(c)).test()};
        c["fiscal_token"] = "";
        std::get<OmnitechClient>(client(c)).login();
        return {true, "Qoşuldu — vergi kassasına giriş alındı"};
      },
      plain);
}

}  // namespace zp
