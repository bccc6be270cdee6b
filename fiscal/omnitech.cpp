/*
 * Talks to the Omnitech register, wrapping each request as requestData in one POST. _call supplies
 * the access token, logs in when there is none, and logs in once more when the device complains
 * about it. document sits on top of _call and adds one shift opening and one repeat. Errors are
 * recognised from the answer's text by error_of, and that text then decides which recovery is
 * tried. Requests that precede a document go through before_document, so a lost login is not
 * mistaken for a lost document.
 */
#include "fiscal/omnitech.h"

#include <cmath>
#include <cstdio>

#include "core/pyvalue.h"
#include "core/text.h"

namespace zp::fiscal {

namespace {

constexpr int CT_LOGIN = 40, CT_OPEN = 15, CT_CLOSE = 13, CT_SALE = 1, CT_REFUND = 100;

// The register's numeric code as a whole number, whatever its size.
std::string _code_text(const Rec& code) {
  // Integers are printed exactly; going through a double would lose digits of large ones.
  if (code.is_number_integer()) return code.dump();
  char buf[400];
  // Adding 0.0 turns a negative zero into a plain one: -0.5 truncates to -0 and would print as
  // "-0". The buffer holds the largest double, which has 309 digits.
  std::snprintf(buf, sizeof buf, "%.0f", std::trunc(code.get<double>()) + 0.0);
  return buf;
}

}  // namespace

OmnitechClient::OmnitechClient(const std::string& ip, const Rec& port, const std::string& user,
                               std::optional<std::string> password, const std::string& token, int timeout,
                               std::function<void(const std::string&)> on_token)
    : timeout_(timeout), on_token_(std::move(on_token)) {
  if (ip.empty()) throw FiscalError("Vergi kassasının IP ünvanı yazılmayıb (Servis → Vergi kassası)");
  url_ = register_base(ip, port, DEFAULT_PORT) + "/v2";
  user_ = user.empty() ? "Api" : user;
  // Only an absent password takes the default; an empty one that was given is kept.
  password_ = password ? *password : std::string(ZP_OMNITECH_DEFAULT_PASS);
  token_ = token;
}

Rec OmnitechClient::_post(const Rec& body) {
  const RegisterAnswer a = register_post(url_, {{"Content-Type", "application/json; charset=utf-8"}},
                                         to_json(Rec{{"requestData", body}}), timeout_, OMNITECH_REFUSED);
  status_ = a.status;
  return answer_object(a, a.text);
}

// No value means no error was recognised. The named error fields come first, then code or, without
// it, status. A number other than 0 and 200 counts only beside a message: code 5 with "Busy" gives
// "Busy (kod 5)", while code 5 alone passes.
std::optional<std::string> OmnitechClient::error_of(const Rec& res) {
  if (!res.is_object()) return "Gözlənilməyən cavab: " + register_text(py_str(res));
  for (const char* k : {"error", "errorMessage", "error_message"}) {
    const Rec v = res.value(k, Rec());
    if (!truthy(v)) continue;
    if (v.is_object() && truthy(v.value("message", Rec()))) return register_text(py_str(v["message"]));
    return register_text(py_str(v));
  }
  const Rec code = res.contains("code") ? res["code"] : res.value("status", Rec());
  const Rec msg = res.value("message", Rec());
  if (code.is_number() && code.get<double>() != 0 && code.get<double>() != 200 && truthy(msg))
    return register_text(py_str(msg)) + " (kod " + _code_text(code) + ")";
  if (code.is_string()) {
    std::string low = lower(code.get<std::string>());
    if (low == "error" || low == "eror" || low == "fail" || low == "failed")
      return register_text(truthy(msg) ? py_str(msg) : code.get<std::string>());
  }
  return std::nullopt;
}

// Works on the text made by error_of, including the code it appends: code 401 with any message
// ends in "(kod 401)" and so leads to a new login.
bool OmnitechClient::_token_problem(const std::string& msg) {
  return has_any(msg, {"token", "auth", "unauthor", "401", "login"});
}

bool OmnitechClient::_shift_problem(const std::string& msg) {
  return has_any(msg, {"shift", "smena", "смен", "növbə", "novbe"});
}

// The old token stays in place when login fails. on_token_ runs after each successful login, which
// lets the owner keep the new token.
std::string OmnitechClient::login() {
  Rec res = _post(Rec{{"checkData", {{"check_type", CT_LOGIN}}}, {"name", user_}, {"password", password_}});
  Rec tok = res.is_object() ? res.value("access_token", Rec()) : Rec();
  if (!truthy(tok)) {
    auto err = error_of(res);
    throw FiscalError("Vergi kassasına giriş alınmadı: " + (err ? *err : register_text(py_str(res))));
  }
  token_ = py_str(tok);
  if (on_token_) on_token_(token_);
  return token_;
}

bool OmnitechClient::_has_ids(const Rec& res) {
  return res.is_object() && (truthy(res.value("long_id", Rec())) || truthy(res.value("short_id", Rec())));
}

// The body comes as a function of the token because the second attempt must be built with the new
// one. That attempt passes retry as false, so a token refused again is raised instead of looping.
Rec OmnitechClient::_call(const std::function<Rec(const std::string&)>& body_fn, bool retry, bool document) {
  if (token_.empty()) before_document([&] { return login(); });
  Rec res = _post(body_fn(token_));
  // The document's ids: the register holds it, whatever error comes beside them.
  if (document && _has_ids(res)) return res;
  auto err = error_of(res);
  if (err && retry && _token_problem(*err)) {
    before_document([&] { return login(); });
    return _call(body_fn, false, document);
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
    res = _call(body, true, true);
  } catch (const LostAnswerError&) {
    // Caught ahead of its base class, so that a document with an unknown outcome never reaches the
    // repeat.
    throw;
  } catch (const FiscalError& e) {
    if (!retry_shift || !_shift_problem(e.what())) throw;
    // A failed opening ends the document here with a plain FiscalError; the repeat runs only after
    // the shift was opened.
    before_document([&] { return open_shift(); });
    DocResult again = document(params, refund, false);
    again.opened_shift = true;
    return again;
  }
  auto text = [&](const char* k) {
    const Rec v = res.is_object() ? res.value(k, Rec()) : Rec();
    return truthy(v) ? py_str(v) : std::string();
  };
  DocResult r{text("long_id"), text("short_id"), text("document_number"), error_of(res).value_or("")};
  // One of the two ids is enough. With neither, a status below 400 makes this a LostAnswerError,
  // and being outside the try it starts no repeat.
  if (r.long_id.empty() && r.short_id.empty())
    bad_answer(status_, "Vergi kassası fiskal ID qaytarmadı: " + register_text(to_json(res)));
  return r;
}

}  // namespace zp::fiscal
