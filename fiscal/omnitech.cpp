#include "fiscal/omnitech.h"

#include <cerrno>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "net/http_client.h"

namespace zp::fiscal {

namespace {

constexpr int CT_LOGIN = 40, CT_OPEN = 15, CT_CLOSE = 13, CT_SALE = 1, CT_REFUND = 100;

int read_port(const Rec& port) {
  std::optional<int64_t> p;
  if (port.is_number_integer()) p = port.get<int64_t>();
  else if (port.is_string()) p = parse_int(port.get<std::string>());
  if (!p || *p < 1 || *p > 65535) throw FiscalError("Vergi kassasının portu 1 ilə 65535 arasında tam ədəd olmalıdır");
  return static_cast<int>(*p);
}

bool has_any(const std::string& text, std::initializer_list<const char*> words) {
  std::string low = lower(text);
  for (const char* w : words)
    if (low.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string connect_reason(int e, const std::string& cause) {
  if (e == 10061 || e == 111) return "aparat qoşulmanı rədd etdi — aparatda API v2 proqramı açıq deyil və ya port səhvdir";
  if (e == 10060 || e == 110 || lower(cause).find("timed out") != std::string::npos)
    return "aparat cavab vermir — sönülü ola bilər, ya da IP ünvanı səhvdir / şəbəkədə deyil";
  if (e == 10065 || e == 10051 || e == 113 || e == 101)
    return "aparata yol yoxdur — kompüter ilə aparat eyni şəbəkədə deyil";
  return cause;
}

OmnitechClient::OmnitechClient(const std::string& ip, const Rec& port, const std::string& user,
                               std::optional<std::string> password, const std::string& token, int timeout,
                               std::function<void(const std::string&)> on_token)
    : timeout_(timeout), on_token_(std::move(on_token)) {
  if (ip.empty()) throw FiscalError("Vergi kassasının IP ünvanı yazılmayıb (Servis → Vergi kassası)");
  std::string host = strip(ip);
  // The address goes into a URL: nothing that could change its meaning.
  if (host.empty() || host.find_first_of(" \t\r\n/?#@\\") != std::string::npos)
    throw FiscalError("Vergi kassasının IP ünvanı düzgün deyil: " + ip);
  int p = read_port(truthy(port) ? port : Rec(DEFAULT_PORT));
  url_ = "http://" + host + ":" + std::to_string(p) + "/v2";
  user_ = user.empty() ? "Api" : user;
  password_ = password ? *password : std::string(ZP_OMNITECH_DEFAULT_PASS);
  token_ = token;
}

Rec OmnitechClient::_post(const Rec& body) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = url_;
  req.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  req.body = to_json(Rec{{"requestData", body}});
  req.connect_timeout = std::chrono::seconds(timeout_);
  req.wait_timeout = std::chrono::seconds(timeout_);
  net::HttpResponse res;
  try {
    res = net::http_request(req);
  } catch (const net::HttpError& e) {
    int code = e.os_errno();
    if (code == 0 && e.kind() == net::HttpError::Kind::Timeout) code = ETIMEDOUT;
    throw FiscalError("Vergi kassasına qoşulmaq olmadı (" + url_ + "): " + connect_reason(code, e.reason()));
  }
  std::string text = u8_encode(u8_decode(res.body));
  std::string bare = strip(text);
  if (res.status >= 400 && bare.empty())
    throw FiscalError("Vergi kassası xəta qaytardı (HTTP " + std::to_string(res.status) + ")");
  if (bare.empty()) return Rec::object();
  try {
    return parse_json(text);
  } catch (const ValueError&) {
    throw FiscalError("Vergi kassasının cavabı oxunmadı: " + u8_prefix(text, 200));
  }
}

std::optional<std::string> OmnitechClient::error_of(const Rec& res) {
  if (!res.is_object()) return "Gözlənilməyən cavab: " + u8_prefix(py_str(res), 200);
  for (const char* k : {"error", "errorMessage", "error_message"}) {
    const Rec v = res.value(k, Rec());
    if (!truthy(v)) continue;
    if (v.is_object() && truthy(v.value("message", Rec()))) return py_str(v["message"]);
    return py_str(v);
  }
  const Rec code = res.contains("code") ? res["code"] : res.value("status", Rec());
  const Rec msg = res.value("message", Rec());
  if (code.is_number() && code.get<double>() != 0 && code.get<double>() != 200 && truthy(msg))
    return py_str(msg) + " (kod " + std::to_string(static_cast<int64_t>(code.get<double>())) + ")";
  if (code.is_string()) {
    std::string low = lower(code.get<std::string>());
    if (low == "error" || low == "eror" || low == "fail" || low == "failed")
      return truthy(msg) ? py_str(msg) : code.get<std::string>();
  }
  return std::nullopt;
}

bool OmnitechClient::_token_problem(const std::string& msg) {
  return has_any(msg, {"token", "auth", "unauthor", "401", "login"});
}

bool OmnitechClient::_shift_problem(const std::string& msg) {
  return has_any(msg, {"shift", "smena", "смен", "növbə", "novbe"});
}

std::string OmnitechClient::login() {
  Rec res = _post(Rec{{"checkData", {{"check_type", CT_LOGIN}}}, {"name", user_}, {"password", password_}});
  Rec tok = res.is_object() ? res.value("access_token", Rec()) : Rec();
  if (!truthy(tok)) {
    auto err = error_of(res);
    throw FiscalError("Vergi kassasına giriş alınmadı: " + (err ? *err : u8_prefix(py_str(res), 200)));
  }
  token_ = py_str(tok);
  if (on_token_) on_token_(token_);
  return token_;
}

Rec OmnitechClient::_call(const std::function<Rec(const std::string&)>& body_fn, bool retry) {
  if (token_.empty()) login();
  Rec res = _post(body_fn(token_));
  auto err = error_of(res);
  if (err && retry && _token_problem(*err)) {
    login();
    return _call(body_fn, false);
  }
  if (err) throw FiscalError(*err);
  return res;
}

Rec OmnitechClient::shift(int check_type) {
  return _call([&](const std::string& t) { return Rec{{"checkData", {{"check_type", check_type}}}, {"access_token", t}}; });
}

Rec OmnitechClient::open_shift() { return shift(CT_OPEN); }
Rec OmnitechClient::close_shift() { return shift(CT_CLOSE); }

DocResult OmnitechClient::document(const Rec& params, bool refund, bool retry_shift) {
  auto body = [&](const std::string& t) {
    Rec check = Rec{{"check_type", refund ? CT_REFUND : CT_SALE}};
    if (!refund) check["payment_change"] = 0;
    return Rec{{"access_token", t},
               {"checkData", check},
               {"tokenData", {{"operationId", "createDocument"}, {"parameters", params}, {"version", refund ? 1 : 2}}}};
  };
  Rec res;
  try {
    res = _call(body);
  } catch (const FiscalError& e) {
    if (!retry_shift || !_shift_problem(e.what())) throw;
    open_shift();
    return document(params, refund, false);
  }
  auto text = [&](const char* k) {
    const Rec v = res.is_object() ? res.value(k, Rec()) : Rec();
    return truthy(v) ? py_str(v) : std::string();
  };
  DocResult r{text("long_id"), text("short_id"), text("document_number")};
  if (r.long_id.empty() && r.short_id.empty())
    throw FiscalError("Vergi kassası fiskal ID qaytarmadı: " + u8_prefix(to_json(res), 200));
  return r;
}

}  // namespace zp::fiscal
