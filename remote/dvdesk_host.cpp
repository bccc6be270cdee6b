#include "remote/dvdesk_host.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>

#include "core/pyvalue.h"
#include "core/text.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "remote/relay_config.h"

namespace zp::dvdesk {

namespace {

// Text form of a member: missing, null, false, 0 and "" give "".
std::string _text(const Rec& o, const char* key) {
  if (!o.is_object()) return "";
  auto it = o.find(key);
  if (it == o.end() || !truthy(*it)) return "";
  return it->is_string() ? it->get<std::string>() : py_str(*it);
}

Rec _or_null(const std::string& s) { return s.empty() ? Rec(nullptr) : Rec(s); }

std::string _trim_ascii(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return "";
  return std::string(s.substr(a, s.find_last_not_of(ws) - a + 1));
}

// The relay's refusal text, or `fallback` when it gives none.
std::string _refusal(const Rec& reply, const char* fallback) {
  const std::string err = _text(reply, "error");
  return err.empty() ? fallback : err;
}

bool _ok(const Rec& reply) { return reply.is_object() && reply.contains("ok") && truthy(reply["ok"]); }

}  // namespace

std::string op_tag(std::string_view target, std::string_view key) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(target.data()),
       target.size(), md, &len);
  return to_hex(md, len).substr(0, 16);
}

std::string op_tag(const Rec& target) {
  return op_tag(target.is_string() ? target.get<std::string>() : py_str(target), HostOptions::default_op_key());
}

std::string HostOptions::default_op_key() { return ZP_OPERATOR_KEY; }

struct Host::Gate {
  std::mutex m;
  Host* host;
};

Host::Host(std::string data_dir, std::string name_, OnId on_id, OnStatus on_status, OnRequest on_request,
           OnSession on_session, OnFile on_file, bool only_operators, HostOptions opt)
    : path(platform::path_utf8(platform::u8_path(data_dir) / "dvdesk_id.json")),
      name(std::move(name_)),
      on_id_(on_id ? std::move(on_id) : [](const std::string&) {}),
      on_status_(on_status ? std::move(on_status) : [](const std::string&) {}),
      on_request_(on_request ? std::move(on_request) : [](const Rec&, Answer, Answer no) { no(); }),
      on_session_(on_session ? std::move(on_session) : [](bool, const Rec&) {}),
      on_file_(on_file ? std::move(on_file) : [](const std::string&, const std::string&) {}),
      only_operators_(only_operators),
      opt_(std::move(opt)),
      gate_(std::make_shared<Gate>()) {
  gate_->host = this;
}

Host::~Host() {
  stop();
  {
    std::lock_guard g(gate_->m);
    gate_->host = nullptr;
  }
  threads_.close_and_join();
}

void Host::_spawn(std::function<void()> fn) { threads_.spawn(std::move(fn)); }

std::string Host::id() const {
  std::lock_guard g(mu_);
  return id_;
}

std::vector<std::shared_ptr<Session>> Host::sessions() const {
  std::lock_guard g(mu_);
  return sessions_;
}

std::shared_ptr<Chan> Host::ctrl() const {
  std::lock_guard g(mu_);
  return ctrl_;
}

void Host::start() {
  if (running_.exchange(true)) return;
  _spawn([this] { _loop(); });
}

void Host::stop() {
  running_ = false;
  {
    std::lock_guard g(wait_mu_);
  }
  wait_cv_.notify_all();
  std::shared_ptr<Chan> c;
  std::vector<std::shared_ptr<Session>> snap;
  {
    std::lock_guard g(mu_);
    c = ctrl_;
    snap = sessions_;
  }
  if (c) c->close();
  for (auto& s : snap) s->stop();
}

void Host::_wait(double seconds) {
  std::unique_lock lk(wait_mu_);
  wait_cv_.wait_for(lk, std::chrono::duration<double>(seconds), [this] { return !running_; });
}

std::pair<std::string, std::string> Host::_load() const {
  try {
    const auto bytes = platform::read_file(path);
    if (!bytes) return {};
    const Rec v = parse_json(*bytes);
    if (!v.is_object()) return {};
    return {_text(v, "id"), _text(v, "secret")};
  } catch (...) {
    return {};
  }
}

void Host::_save(const std::string& pid, const std::string& sec) const {
  try {
    // The relay's credential: after a cut the file holds the old pair or the new one, never neither.
    platform::write_file_durable(path, ascii_json(Rec{{"id", pid}, {"secret", sec}}), {.owner_only = true});
  } catch (...) {
    log("ID saxlanmadı:", _err_text());
  }
}

void Host::_loop() {
  double wait = 2;
  while (running_) {
    std::shared_ptr<Chan> ch;
    try {
      on_status_("Serverə qoşulur…");
      ch = std::make_shared<Chan>(_connect(opt_.relay));
      {
        std::lock_guard g(mu_);
        ctrl_ = ch;
      }
      // A stop that came while connecting missed this link.
      if (!running_) ch->close();
      const auto [pid, psec] = _load();
      ch->send_json(Rec{{"op", "host"}, {"id", _or_null(pid)}, {"secret", _or_null(psec)}, {"name", name}});
      const Rec reply = ch->read_json();
      if (!_ok(reply)) throw ConnectionError(_refusal(reply, "server rədd etdi"));
      for (const char* key : {"id", "secret"})
        if (!reply.contains(key)) throw ConnectionError(std::string("cavabda \"") + key + "\" yoxdur");
      const std::string new_id = reply["id"].is_string() ? reply["id"].get<std::string>() : py_str(reply["id"]);
      const std::string sec = reply["secret"].is_string() ? reply["secret"].get<std::string>() : py_str(reply["secret"]);
      {
        std::lock_guard g(mu_);
        id_ = new_id;
      }
      _save(new_id, sec);
      on_id_(new_id);
      on_status_("ok");
      wait = 2;
      _spawn([this, ch] { _ping(ch); });
      while (running_) {
        const std::string line = _trim_ascii(ch->read_line());
        if (line.empty() || line == "pong") continue;
        const Rec ev = parse_json(line);
        if (ev.is_object() && ev.contains("ev") && ev["ev"] == "request") _ask(ev, sec);
      }
    } catch (const std::exception& e) {
      if (running_) {
        try {
          on_status_("Serverlə əlaqə yoxdur — " + std::to_string(static_cast<int>(wait)) + " san sonra yenidən… (" +
                     u8_prefix(e.what(), 80) + ")");
        } catch (...) {
          log("status:", _err_text());
        }
        if (opt_.sleep) opt_.sleep(wait);
        else _wait(wait);
        wait = std::min(30.0, 2 * wait);
      }
    }
    if (ch) ch->close();
  }
}

void Host::_ping(const std::shared_ptr<Chan>& ch) {
  while (running_ && !ch->closed()) {
    _wait(opt_.ping_every);
    try {
      ch->send_raw("ping\n");
    } catch (...) {
      return;
    }
  }
}

void Host::_ask(const Rec& ev, const std::string& sec) {
  std::string raw;
  if (ev.contains("name") && truthy(ev["name"])) {
    if (!ev["name"].is_string()) throw DvError("sorğunun adı mətn deyil");
    raw = ev["name"].get<std::string>();
  }
  std::string display = raw, tag;
  if (const size_t hash = raw.rfind('#'); hash != std::string::npos) {
    display = raw.substr(0, hash);
    tag = raw.substr(hash + 1);
  }
  bool op = false;
  // An empty key would make a tag that everyone knows.
  if (!tag.empty() && !opt_.op_key.empty()) {
    const std::string want = op_tag(id(), opt_.op_key);
    op = tag.size() == want.size() && CRYPTO_memcmp(tag.data(), want.data(), want.size()) == 0;
  }
  const Rec from = ev.contains("from") && truthy(ev["from"]) ? ev["from"] : Rec("");
  const Rec info{{"from", from}, {"name", display}, {"operator", op}};
  const Rec sid = ev.contains("sid") ? ev["sid"] : Rec(nullptr);

  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Gate> gate = gate_;
  Answer deny = [gate, answered, sid, sec] {
    if (answered->exchange(true)) return;
    std::lock_guard g(gate->m);
    if (Host* h = gate->host) h->_spawn([h, sid, sec] { h->_deny(sid, sec); });
  };
  Answer accept = [gate, answered, sid, sec, info] {
    if (answered->exchange(true)) return;
    std::lock_guard g(gate->m);
    Host* h = gate->host;
    if (!h) return;
    // A yes that comes after the host was stopped (or that it cannot serve) refuses.
    if (!h->running_ || !h->opt_.make_session) h->_spawn([h, sid, sec] { h->_deny(sid, sec); });
    else h->_spawn([h, sid, sec, info] { h->_join(sid, sec, info); });
  };

  if (only_operators_ && !op) {
    log("operator olmayan sorğu rədd edildi:", from, u8_prefix(display, 40));
    deny();
    return;
  }
  on_request_(info, accept, deny);
}

void Host::_deny(const Rec& sid, const std::string& sec) {
  try {
    Chan ch(_connect(opt_.relay));
    try {
      ch.send_json(Rec{{"op", "deny"}, {"sid", sid}, {"id", id()}, {"secret", sec}});
    } catch (...) {
      // the link failed as it opened: the operator's side hears nothing and gives up
    }
    ch.close();
  } catch (...) {
    // no relay to tell: the operator's side gives up on its own
  }
}

void Host::_join(const Rec& sid, const std::string& sec, const Rec& info) {
  std::shared_ptr<Chan> ch;
  try {
    ch = std::make_shared<Chan>(_connect(opt_.relay));
    ch->send_json(Rec{{"op", "join"}, {"sid", sid}, {"id", id()}, {"secret", sec}});
    const Rec reply = ch->read_json();
    if (!_ok(reply)) throw ConnectionError(_refusal(reply, "sessiya alınmadı"));
  } catch (const std::exception& e) {
    if (ch) ch->close();
    on_status_("Qoşulma alınmadı: " + u8_prefix(e.what(), 80));
    return;
  }
  std::shared_ptr<Session> s = opt_.make_session(ch, name, on_file_);
  {
    std::lock_guard g(mu_);
    sessions_.push_back(s);
  }
  // The host may have been stopped while this link was being set up.
  if (!running_) s->stop();
  try {
    on_session_(true, info);
    s->run();
  } catch (...) {
    log("sessiya:", _err_text());
  }
  {
    std::lock_guard g(mu_);
    std::erase(sessions_, s);
  }
  ch->close();
  on_session_(false, info);
}

}  // namespace zp::dvdesk
