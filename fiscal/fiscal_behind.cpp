// The documents out at the register and the register's Z after them: the
// refunds queued behind a sale being sent and their own sender, the wait of
// a close (or an opening's Z) for whatever is out, and the Z itself, whose
// mark goes on disk right before its request.
#include <algorithm>
#include <chrono>
#include <iostream>

#include "core/pyvalue.h"
#include "core/text.h"
#include "fiscal/fiscal_manager.h"
#include "store/zp_store.h"

namespace zp {

using fiscal::FiscalError;

namespace {

bool already_open(const std::string& why) {
  const std::string low = lower(why);
  for (const char* w : {"already", "artıq", "открыт", "opened", "açıqdır"})
    if (low.find(w) != std::string::npos) return true;
  return false;
}

Outcome plain(const FiscalError& e) { return {false, e.what()}; }

}  // namespace

Outcome FiscalManager::_guarded(const std::function<Outcome()>& fn,
                                const std::function<Outcome(const FiscalError&)>& on_error) {
  try {
    return fn();
  } catch (const FiscalError& e) {
    return on_error(e);
  } catch (const std::exception& e) {
    return {false, std::string("Xəta: ") + e.what()};
  }
}

bool FiscalManager::_queue_behind(const std::string& sale_id, const std::string& refund_id, const Rec& inputs) {
  // Under the senders' lock: the sale's sender, done, either finds the
  // refund here or the refund finds the sale no longer out.
  std::lock_guard<std::mutex> l(sending_mu_);
  if (!sending_.count("sale\n" + sale_id)) return false;
  queued_[sale_id].emplace_back(refund_id, inputs);
  return true;
}

size_t FiscalManager::_docs_out(bool stored) const {
  size_t n = behind_owed_ + (stored ? owed_ : 0);
  for (const auto& [sale, refunds] : queued_) n += refunds.size();
  for (const std::string& k : sending_)
    if (k.rfind("refund\n", 0) == 0 || k.rfind("sale\n", 0) == 0) ++n;
  return n;
}

std::chrono::seconds FiscalManager::doc_wait(const Rec& cfg_in) {
  const Rec c = fresh(cfg_in);
  const int most = is_mpos(c)  ? fiscal::MposClient::MOST_REQUESTS
                   : is_azs(c) ? fiscal::AzSmartClient::MOST_REQUESTS
                               : fiscal::OmnitechClient::MOST_REQUESTS;
  return std::chrono::seconds(static_cast<int64_t>(most) * timeout_s_ + 1);
}

bool FiscalManager::_wait_out(std::unique_lock<std::mutex>& l, std::chrono::seconds each, bool close) {
  const auto now = std::chrono::steady_clock::now();
  auto until = now + z_most_;
  // The close waited before its lock: the Z's own wait goes no further, and
  // not at all for a document it gave up on that has not moved since.
  if (z_wait_) {
    until = std::max(now, z_wait_->until);
    if (z_wait_->stalled_at == docs_done_) until = now;
  }
  std::optional<uint64_t> stalled;
  while (!ending_ && _docs_out(close) > 0) {
    const uint64_t seen = docs_done_;
    const auto step = std::min(until, std::chrono::steady_clock::now() + each);
    // Waited for as long as one of them keeps moving; none moved: the rest stay.
    if (!sending_cv_.wait_until(l, step, [&] { return ending_ || docs_done_ != seen || _docs_out(close) == 0; })) {
      if (docs_done_ == seen && std::chrono::steady_clock::now() < until) stalled = seen;
      break;
    }
  }
  z_wait_ = ZWait{until, stalled};
  return !ending_;
}

bool FiscalManager::before_z() {
  const auto each = doc_wait(Rec());
  std::unique_lock<std::mutex> l(sending_mu_);
  z_wait_.reset();
  return _wait_out(l, each, true);
}

void FiscalManager::owed(bool begins) {
  {
    std::lock_guard<std::mutex> l(sending_mu_);
    if (begins) {
      ++owed_;
    } else {
      owed_ -= std::min<size_t>(1, owed_);
      ++docs_done_;
    }
  }
  if (!begins) sending_cv_.notify_all();
}

void FiscalManager::ending() {
  {
    std::lock_guard<std::mutex> l(sending_mu_);
    ending_ = true;
  }
  sending_cv_.notify_all();
}

bool FiscalManager::_z_turn(const Rec& cfg, bool after_wait) {
  const auto each = doc_wait(cfg);
  std::vector<std::pair<std::string, Rec>> left;
  {
    std::unique_lock<std::mutex> l(sending_mu_);
    if (!after_wait) z_wait_.reset();
    const bool go = _wait_out(l, each, after_wait);
    z_wait_.reset();
    if (!go) return false;
    // Still queued behind a sale not answered yet: after the Z they are the
    // retries'. Those handed to the sender it leaves once it sees the count.
    for (auto& [sale, refunds] : queued_) left.insert(left.end(), refunds.begin(), refunds.end());
    queued_.clear();
    ++z_count_;
    z_out_ = true;
  }
  _left_after_z(left, cfg);
  return true;
}

void FiscalManager::_z_done() {
  {
    std::lock_guard<std::mutex> l(sending_mu_);
    z_out_ = false;
  }
  sending_cv_.notify_all();
}

void FiscalManager::_left_after_z(const std::vector<std::pair<std::string, Rec>>& refunds, const Rec& cfg) {
  for (const auto& [id, inputs] : refunds) {
    try {
      const Rec& in = inputs.at(REFUND_INPUTS);
      _log_or_keep(id, "refund", "fail", inputs, Rec::object(), REFUND_AFTER_Z, in.at("parent_sale").at("id"),
                   refund_sum(in.at("items"), fresh(cfg)));
    } catch (const std::exception& e) {
      // Its row says it waits for its sale; the retries still send it.
      std::cerr << "fiscal: refund " << id << " left after the Z not noted: " << e.what() << std::endl;
    }
  }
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
    ++docs_done_;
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
    ++docs_done_;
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
    size_t next = 0;
    bool after_z = false;
    for (; next < job.refunds.size(); ++next) {
      {
        std::lock_guard<std::mutex> g(behind_mu_);
        if (stopping_) break;
      }
      {
        // The register's Z of their shift went out meanwhile: sent now, they
        // would open a register shift of their own. The retries send them.
        std::lock_guard<std::mutex> g(sending_mu_);
        after_z = z_count_ != job.z_count;
        if (after_z) break;
      }
      const auto& [id, inputs] = job.refunds[next];
      // As the journal holds it; its sender may still be writing it, and the
      // retry waits for that.
      const Rec row{{"sale_id", id}, {"kind", "refund"}, {"status", "fail"}, {"params", to_json(inputs)},
                    {"parent_sale_id", job.sale_id}};
      retry(row, job.cfg);
      // The journal row keeps the register's warning: no cashier waits for it here.
      register_warning(id);
      _behind_done(1);
    }
    if (after_z) _left_after_z({job.refunds.begin() + static_cast<std::ptrdiff_t>(next), job.refunds.end()}, job.cfg);
    _behind_done(job.refunds.size() - next);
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
  ending();
  if (wait) {
    // The mark goes on disk right before the Z's request: the process does
    // not end between them, nor before the register answers. Waited for as
    // long as the longest of the protocols' exchanges, no settings read here.
    const auto most =
        std::chrono::seconds(static_cast<int64_t>(fiscal::OmnitechClient::MOST_REQUESTS) * timeout_s_ + 1);
    std::unique_lock<std::mutex> l(sending_mu_);
    if (z_out_) std::cerr << "fiscal: the end waits for the Z at the register" << std::endl;
    sending_cv_.wait_for(l, most, [&] { return !z_out_; });
  }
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
  return _guarded(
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
        // comes first and this shift's sales start a shift of their own. Its
        // mark is the register's own: a Z that went through leaves its shift
        // closed, and the next opening finds it so.
        if (!_z_turn(cfg, false)) return {false, Z_FIRST_REFUSED + std::string(Z_FIRST_ENDING)};
        const ZTurnOver over{*this};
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

Outcome FiscalManager::close_shift(const Rec& cfg, const std::function<void()>& mark) {
  _shift_for_documents(false);
  std::optional<RegisterClient> cl;
  if (const Outcome bad = _guarded([&]() -> Outcome { return cl.emplace(client(cfg)), Outcome{true, ""}; }, plain);
      !bad.first)
    return bad;
  if (!_z_turn(cfg, true)) return {false, Z_ENDING};
  const ZTurnOver over{*this};
  // On disk right before the request and outside the register's faults:
  // what it raises keeps the Z from going and reaches the caller.
  if (mark) mark();
  return _guarded(
      [&]() -> Outcome {
        try {
          std::visit([](auto& c) { c.close_shift(); }, *cl);
        } catch (const fiscal::LostAnswerError& e) {
          return {false, std::string(Z_UNKNOWN) + " (" + e.what() + ")"};
        }
        return {true, "Vergi kassasında növbə bağlandı (Z-hesabat)"};
      },
      plain);
}

}  // namespace zp
