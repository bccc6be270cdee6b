#include "mobile/bridge_client.h"

#include <chrono>
#include <vector>

#include "core/pyvalue.h"
#include "core/text.h"
#include "mobile/mobile_config.h"
#include "net/http_client.h"
#include "online/dvssl.h"

namespace zp::mobile {

namespace {

// Host part of an http(s) address, without port or brackets.
std::string host_of(const std::string& url) {
  size_t at = url.find("://");
  std::string rest = at == std::string::npos ? url : url.substr(at + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t a = rest.rfind('@'); a != std::string::npos) rest = rest.substr(a + 1);
  if (!rest.empty() && rest[0] == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

// The access key must not cross the network in clear: http only to this computer.
bool loopback(const std::string& url) {
  const std::string h = lower_ascii(host_of(url));
  return h == "localhost" || h == "::1" || starts_with(h, "127.");
}

Rec parse_object(const std::string& body) {
  if (starts_with(body, "\xef\xbb\xbf")) throw ValueError("Unexpected UTF-8 BOM");
  Rec v = parse_json(body);
  return v.is_object() ? v : Rec::object();
}

}  // namespace

BridgeError no_connection(const std::string& why) {
  return BridgeError(std::string(mobile_config::SITE) + " ilə əlaqə yoxdur: " + why);
}

Rec _post(const std::string& url, const Rec& body, const PostOptions& opt) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", "ZelmoPlus-Bridge"}};
  req.body = to_json(body, JsonStyle{.ensure_ascii = true});
  const auto ms = std::chrono::milliseconds(static_cast<int64_t>(opt.timeout * 1000));
  req.connect_timeout = ms;
  req.wait_timeout = ms;
  req.max_body = MAX_REPLY;
  req.abort = opt.abort;

  std::vector<net::HttpRequest> attempts;
  if (starts_with(url, "https")) {
    net::HttpRequest first = req;
    first.ssl_ctx = [](ssl_ctx_st* ctx) { dvssl::add_trust(ctx); };
    attempts.push_back(std::move(first));
    net::HttpRequest second = req;
    second.ca_file = opt.ca_file;
    attempts.push_back(std::move(second));
  } else {
    if (!loopback(url)) throw no_connection("https tələb olunur");
    attempts.push_back(req);
  }

  std::string failure;
  for (const net::HttpRequest& a : attempts) {
    net::HttpResponse resp;
    try {
      resp = net::http_request(a);
    } catch (const net::HttpError& e) {
      failure = e.reason();
      if (e.kind() == net::HttpError::Kind::Tls) continue;
      break;
    }
    if (resp.status >= 400) {
      try {
        return parse_object(resp.body);
      } catch (const std::exception&) {
        return Rec{{"ok", false}, {"error", "HTTP " + std::to_string(resp.status)}};
      }
    }
    try {
      return parse_object(resp.body);
    } catch (const std::exception& e) {
      failure = e.what();
      break;
    }
  }
  throw no_connection(failure);
}

}  // namespace zp::mobile
