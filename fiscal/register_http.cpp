/*
 * Carries requests to the registers and turns what comes back, or fails to, into objects, readable
 * texts and two kinds of error. The split between them is the main rule: FiscalError means the
 * request was not delivered or was refused, LostAnswerError that it went out and its outcome is
 * unknown. Callers repeat documents on the strength of that difference. register_post delivers the
 * raw answer, answer_object reads it, and bad_answer picks the error kind from the HTTP status.
 */
#include "fiscal/register_http.h"

#include <cerrno>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "fiscal/fiscal_doc.h"

namespace zp::fiscal {

// Windows and Linux numbers of the same failure are listed side by side. The time-out case also
// looks for "timed out" in the cause, for errors that bring no known number.
std::string connect_reason(int e, const std::string& cause, const std::string& refused) {
  if (e == 10061 || e == 111) return refused;
  if (e == 10060 || e == 110 || lower(cause).find("timed out") != std::string::npos)
    return "aparat cavab vermir — sönülü ola bilər, ya da IP ünvanı səhvdir / şəbəkədə deyil";
  if (e == 10065 || e == 10051 || e == 113 || e == 101)
    return "aparata yol yoxdur — kompüter ilə aparat eyni şəbəkədə deyil";
  return cause;
}

std::string register_base(const std::string& ip, const Rec& port, int default_port) {
  std::string host = strip(ip);
  // The address goes into a URL: nothing that could change its meaning.
  if (host.empty() || host.find_first_of(" \t\r\n/?#@\\") != std::string::npos)
    throw FiscalError("Vergi kassasının IP ünvanı düzgün deyil: " + ip);
  // An empty, null or zero port takes the default instead of being refused. The conditional yields
  // a temporary, which the reference keeps alive to the end of the function.
  const Rec& pv = truthy(port) ? port : Rec(default_port);
  std::optional<int64_t> p;
  // Whole numbers and strings holding one are accepted; a fraction type such as 5544.0 leaves p
  // empty and is refused.
  if (pv.is_number_integer()) p = pv.get<int64_t>();
  else if (pv.is_string()) p = parse_int(pv.get<std::string>());
  if (!p || *p < 1 || *p > 65535) throw FiscalError("Vergi kassasının portu 1 ilə 65535 arasında tam ədəd olmalıdır");
  return "http://" + host + ":" + std::to_string(*p);
}

namespace {

// A page of markup rather than the register's text.
bool _web_page(std::string_view text) {
  // The text must begin with markup, so JSON that merely quotes a tag inside a string is not taken
  // for a page.
  const std::string head = lower(strip(u8_prefix(text, 1024)));
  if (head.empty() || head[0] != '<') return false;
  for (const char* tag : {"<html", "<!doctype html", "<head", "<body", "<title"})
    if (head.find(tag) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string register_text(std::string_view text, long status) {
  if (_web_page(text)) {
    std::string page = "veb səhifə gəldi, arada proxy və ya başqa proqram ola bilər";
    return status ? page + " (HTTP " + std::to_string(status) + ")" : page;
  }
  std::string out;
  size_t n = 0;
  // White space is only remembered here and written when a visible character follows, so leading
  // and trailing blanks vanish and runs shrink to one: "  a \n b " becomes "a b".
  bool gap = false;
  // What a person reads is at the start; a long answer is not decoded whole.
  for (char32_t c : u8_decode(u8_prefix(text, 16 * 1024))) {
    // This test must precede the control character test, since tabs and line ends are below 0x20
    // and dropping them would join words.
    if (is_unicode_space(c)) {
      gap = n > 0;
      continue;
    }
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) continue;
    const size_t blank = gap ? 1 : 0;
    // A pending blank counts with the character after it. At 199 characters one more fits, but a
    // blank plus a character does not. The mark is added only when something visible was cut off.
    if (n + blank >= SHOWN_MAX) {
      out += "…";
      break;
    }
    if (gap) out += ' ';
    out += u8_encode(c);
    n += blank + 1;
    gap = false;
  }
  return out;
}

// Never returns an empty text: a chosen value that cleans to nothing falls back to the whole
// answer, and an empty answer to a fixed sentence.
std::string error_text(const Rec& res, const RegisterAnswer& a, std::initializer_list<const char*> keys) {
  std::string msg;
  for (const char* k : keys)
    if (truthy(res.value(k, Rec()))) {
      msg = register_text(py_str(res[k]), a.status);
      break;
    }
  if (msg.empty()) msg = register_text(a.text, a.status);
  return msg.empty() ? "Vergi kassası boş cavab qaytardı" : msg;
}

void bad_answer(long status, const std::string& text) {
  if (status >= 400) {
    const std::string tail = " (HTTP " + std::to_string(status) + ")";
    // register_text may already have added the status to a web page's text; the check keeps it
    // from appearing twice.
    throw FiscalError(ends_with(text, tail) ? text : text + tail);
  }
  throw LostAnswerError(text);
}

// An empty answer passes as {}, so callers must check for the fields they need. Valid JSON that is
// no object, such as a list, is refused like broken JSON.
Rec answer_object(const RegisterAnswer& a, const std::string& json) {
  Rec res = Rec::object();
  if (!strip(json).empty()) {
    try {
      res = parse_json(json);
    } catch (const ValueError&) {
      bad_answer(a.status, "Vergi kassasının cavabı oxunmadı: " + register_text(a.text, a.status));
    }
  }
  if (!res.is_object()) bad_answer(a.status, "Gözlənilməyən cavab: " + register_text(a.text, a.status));
  return res;
}

RegisterAnswer register_post(const std::string& url, const net::Headers& headers, const std::string& body,
                             int timeout, const std::string& refused) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = headers;
  req.body = body;
  req.connect_timeout = std::chrono::seconds(timeout);
  req.wait_timeout = std::chrono::seconds(timeout);
  // A device on the shop's network is never behind the office's proxy, and
  // one that streams without end must not hold the sale or fill the memory.
  req.direct = true;
  req.total_timeout = std::chrono::seconds(timeout);
  req.max_body = MAX_ANSWER;
  net::HttpResponse res;
  try {
    res = net::http_request(req);
  } catch (const net::HttpError& e) {
    using Kind = net::HttpError::Kind;
    // Once the request was sent the register may have acted on it, so every failure from here is a
    // lost answer. Failures before that are plain and fall through below.
    if (e.sent()) {
      const std::string s = std::to_string(timeout);
      const std::string why = e.kind() == Kind::Timeout    ? "aparat " + s + " saniyədə cavab vermədi"
                              : e.kind() == Kind::TooSlow  ? "aparatın cavabı " + s + " saniyədə bitmədi"
                              : e.kind() == Kind::TooLarge ? "aparatın cavabı " + std::to_string(MAX_ANSWER >> 20) +
                                                                 " MB-dan böyükdür"
                              : e.kind() == Kind::HeadTooLarge ? "aparatın cavabı oxunmadı — başlıqları həddən "
                                                                 "artıq böyükdür"
                                                               : "aparat cavab vermədən bağlantını kəsdi";
      throw LostAnswerError("Sorğu vergi kassasına getdi, cavabı gəlmədi (" + url + "): " + why);
    }
    int code = e.os_errno();
    // A time-out before sending may carry no OS number; this gives connect_reason one to go by.
    if (code == 0 && (e.kind() == Kind::Timeout || e.kind() == Kind::TooSlow)) code = ETIMEDOUT;
    throw FiscalError("Vergi kassasına qoşulmaq olmadı (" + url + "): " + connect_reason(code, e.reason(), refused));
  }
  RegisterAnswer a{res.status, u8_encode(u8_decode(res.body))};
  // An error status with a body is returned, because the body may hold the register's own
  // explanation.
  if (a.status >= 400 && strip(a.text).empty())
    throw FiscalError("Vergi kassası xəta qaytardı (HTTP " + std::to_string(a.status) + ")");
  return a;
}

// Only the text is lower-cased, so the words must be given in lower case. They match inside longer
// words too.
bool has_any(const std::string& text, std::initializer_list<const char*> words) {
  std::string low = lower(text);
  for (const char* w : words)
    if (low.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace zp::fiscal
