#include "fiscal/register_http.h"

#include <cerrno>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "fiscal/fiscal_doc.h"

namespace zp::fiscal {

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
  const Rec& pv = truthy(port) ? port : Rec(default_port);
  std::optional<int64_t> p;
  if (pv.is_number_integer()) p = pv.get<int64_t>();
  else if (pv.is_string()) p = parse_int(pv.get<std::string>());
  if (!p || *p < 1 || *p > 65535) throw FiscalError("Vergi kassasının portu 1 ilə 65535 arasında tam ədəd olmalıdır");
  return "http://" + host + ":" + std::to_string(*p);
}

void bad_answer(long status, const std::string& text) {
  if (status >= 400) throw FiscalError(text + " (HTTP " + std::to_string(status) + ")");
  throw LostAnswerError(text);
}

Rec answer_object(const RegisterAnswer& a, const std::string& json) {
  Rec res = Rec::object();
  if (!strip(json).empty()) {
    try {
      res = parse_json(json);
    } catch (const ValueError&) {
      bad_answer(a.status, "Vergi kassasının cavabı oxunmadı: " + u8_prefix(a.text, 200));
    }
  }
  if (!res.is_object()) bad_answer(a.status, "Gözlənilməyən cavab: " + u8_prefix(a.text, 200));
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
  net::HttpResponse res;
  try {
    res = net::http_request(req);
  } catch (const net::HttpError& e) {
    if (e.sent()) {
      const bool late = e.kind() == net::HttpError::Kind::Timeout;
      throw LostAnswerError("Sorğu vergi kassasına getdi, cavabı gəlmədi (" + url + "): " +
                            (late ? "aparat " + std::to_string(timeout) + " saniyədə cavab vermədi"
                                  : "aparat cavab vermədən bağlantını kəsdi"));
    }
    int code = e.os_errno();
    if (code == 0 && e.kind() == net::HttpError::Kind::Timeout) code = ETIMEDOUT;
    throw FiscalError("Vergi kassasına qoşulmaq olmadı (" + url + "): " + connect_reason(code, e.reason(), refused));
  }
  RegisterAnswer a{res.status, u8_encode(u8_decode(res.body))};
  if (a.status >= 400 && strip(a.text).empty())
    throw FiscalError("Vergi kassası xəta qaytardı (HTTP " + std::to_string(a.status) + ")");
  return a;
}

bool has_any(const std::string& text, std::initializer_list<const char*> words) {
  std::string low = lower(text);
  for (const char* w : words)
    if (low.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace zp::fiscal
