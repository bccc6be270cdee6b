#include "remote/zp_remote.h"

#include <algorithm>
#include <cmath>

#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "remote/dvdesk_log.h"
#include "remote/dvdesk_session.h"
#include "store/zp_store.h"

namespace zp {

namespace {

constexpr const char* WHO = "Uzaqdan kömək";
constexpr const char* DEFAULT_NAME = "Dorvane";
constexpr const char* ACCEPTED = "qoşulma qəbul edildi • ";
constexpr const char* REFUSED = "qoşulma rədd edildi • ";

// The request record's "name", or the default for a missing or empty one.
std::string _name_of(const Rec& info) {
  if (!info.is_object()) return DEFAULT_NAME;
  auto it = info.find("name");
  if (it == info.end() || !truthy(*it)) return DEFAULT_NAME;
  return it->is_string() ? it->get<std::string>() : py_str(*it);
}

}  // namespace

Remote::Remote(DataStore& store_, std::string data_dir_, RemoteOptions opt)
    : store(store_), data_dir(std::move(data_dir_)), opt_(std::move(opt)) {
  if (!opt_.host.make_session) {
    dvdesk::SessionOptions so;
    so.db_path = store.path;
    opt_.host.make_session = dvdesk::host_sessions(so);
  }
  if (!opt_.ask)
    opt_.ask = [](const std::string& name, platform::NativeQuestion& box) { return _ask_native(name, box); };
  if (!opt_.now) opt_.now = steady_seconds;
}

// Remote help ends before the database goes: the host is dropped, open
// questions answered No, and every thread of ours (the host's teardown
// included) joined.
Remote::~Remote() {
  try {
    stop();
  } catch (...) {
    log_caught("remote help: stop");
  }
  threads_.close_and_join();
}

void Remote::_spawn(std::function<void()> fn) { threads_.spawn(std::move(fn)); }

void Remote::_log(const std::string& what) {
  try {
    store.log(WHO, what);
  } catch (...) {
    log_caught("remote help: action log");
  }
}

std::string Remote::_pretty(const std::string& pid) {
  if (pid.empty()) return "";
  try {
    return dvdesk::pretty_id(pid);
  } catch (...) {
    return pid;
  }
}

bool Remote::_current(uint64_t gen) const {
  std::lock_guard g(mu_);
  return gen == gen_ && host_;
}

std::optional<Remote::Pending> Remote::_take_pending() {
  std::lock_guard g(mu_);
  std::optional<Pending> p = std::move(pending_);
  pending_.reset();
  return p;
}

Rec Remote::_state_locked(double now) const {
  Rec ask = nullptr;
  if (pending_)
    ask = Rec{{"name", pending_->name}, {"left", static_cast<int64_t>(std::max(0.0, std::trunc(pending_->until - now)))}};
  return Rec{{"on", static_cast<bool>(host_)},
             {"id", id_},
             {"pretty", _pretty(id_)},
             {"status", status_},
             {"session", session_ ? Rec{{"name", *session_}} : Rec(nullptr)},
             {"ask", ask}};
}

Rec Remote::state() {
  std::optional<Pending> expired;
  {
    std::lock_guard g(mu_);
    // Only the very question that ran out is taken: a newer one stays.
    if (pending_ && opt_.now() > pending_->until) {
      expired = std::move(pending_);
      pending_.reset();
    }
  }
  if (expired) {
    try {
      expired->no();
    } catch (...) {
      log_caught("remote help: refusal");
    }
    _log(REFUSED + expired->name);
  }
  std::lock_guard g(mu_);
  return _state_locked(opt_.now());
}

Rec Remote::start() {
  {
    std::lock_guard lk(lock_);
    uint64_t gen;
    {
      std::lock_guard g(mu_);
      if (host_) return _state_locked(opt_.now());
    }
    dvdesk::set_log_dir(data_dir);
    const std::string name = u8_prefix([&] {
      std::string n = store.meta("shop_name", "");
      return n.empty() ? std::string("Zelmo +") : n;
    }(), 40);
    {
      std::lock_guard g(mu_);
      status_ = "Serverə qoşulur…";
      gen = ++gen_;
    }
    auto host = std::make_shared<dvdesk::Host>(
        data_dir, name,
        [this, gen](const std::string& pid) {
          std::lock_guard g(mu_);
          if (gen == gen_) id_ = pid;
        },
        [this, gen](const std::string& t) {
          std::lock_guard g(mu_);
          if (gen == gen_) status_ = t == "ok" ? std::string() : t;
        },
        [this, gen](const Rec& info, dvdesk::Answer ok, dvdesk::Answer no) {
          _on_request(gen, info, std::move(ok), std::move(no));
        },
        [this, gen](bool on, const Rec& info) {
          std::lock_guard g(mu_);
          if (gen != gen_) return;
          if (on) session_ = _name_of(info);
          else session_.reset();
        },
        [this](const std::string& name, const std::string&) { _log("Fayl gəldi: " + name); }, true, opt_.host);
    {
      std::lock_guard g(mu_);
      host_ = host;
    }
    try {
      host->start();
    } catch (...) {
      std::lock_guard g(mu_);
      host_.reset();
      throw;
    }
  }
  store.log(WHO, "icazə verildi");
  return state();
}

Rec Remote::stop() {
  std::shared_ptr<dvdesk::Host> host;
  std::optional<Pending> pending;
  std::vector<std::shared_ptr<platform::NativeQuestion>> boxes;
  {
    std::lock_guard lk(lock_);
    std::lock_guard g(mu_);
    host = std::move(host_);
    host_.reset();
    ++gen_;
    id_.clear();
    session_.reset();
    status_.clear();
    pending = std::move(pending_);
    pending_.reset();
    boxes = boxes_;
  }
  // Nobody connects once remote help is stopped: open boxes are answered No.
  for (auto& b : boxes) b->answer_no();
  if (pending) {
    try {
      pending->no();
    } catch (...) {
      log_caught("remote help: refusal");
    }
  }
  if (host) {
    // The host's teardown (its links closed, its threads joined) goes on a thread of ours.
    _spawn([host = std::move(host)]() mutable {
      host->stop();
      host.reset();
    });
    store.log(WHO, "dayandırıldı");
  }
  return state();
}

Rec Remote::end_session() {
  std::shared_ptr<dvdesk::Host> host;
  {
    std::lock_guard g(mu_);
    host = host_;
  }
  if (host)
    for (auto& s : host->sessions()) s->stop();
  {
    std::lock_guard g(mu_);
    session_.reset();
  }
  return state();
}

Rec Remote::answer(bool accept) {
  if (std::optional<Pending> p = _take_pending()) {
    (accept ? p->ok : p->no)();
    store.log(WHO, (accept ? ACCEPTED : REFUSED) + p->name);
  }
  return state();
}

void Remote::_on_request(uint64_t gen, const Rec& info, dvdesk::Answer ok, dvdesk::Answer no) {
  const std::string name = _name_of(info);
  // The control link goes on reading while the question is open.
  _spawn([this, gen, name, ok = std::move(ok), no = std::move(no)] { _ask(gen, name, ok, no); });
}

void Remote::_ask(uint64_t gen, const std::string& name, dvdesk::Answer ok, dvdesk::Answer no) {
  auto refuse = [&] {
    no();
    _log(REFUSED + name);
  };
  auto box = std::make_shared<platform::NativeQuestion>();
  {
    // Registered under the same lock as stop's sweep, so stop answers every open box.
    std::lock_guard g(mu_);
    if (gen != gen_ || !host_) return refuse();
    boxes_.push_back(box);
  }
  std::optional<bool> yes;
  try {
    yes = opt_.ask(name, *box);
  } catch (...) {
    log_caught("remote help: question");
  }
  {
    std::lock_guard g(mu_);
    std::erase(boxes_, box);
  }
  if (!yes) {
    // A newer question replaces the one on the screen, which is dropped
    // unanswered: nobody refused it.
    {
      std::lock_guard g(mu_);
      if (gen == gen_ && host_) {
        pending_ = Pending{name, opt_.now() + ASK_SECONDS, ok, no};
        return;
      }
    }
    return refuse();
  }
  // A Yes after remote help was stopped (or restarted) refuses.
  if (*yes && _current(gen)) {
    ok();
    _log(ACCEPTED + name);
  } else {
    refuse();
  }
}

}  // namespace zp
