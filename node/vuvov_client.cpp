// The till's side of the sync protocol: one request, its reply or its failure.
#include <cmath>

#include "core/pyvalue.h"
#include "core/text.h"
#include "core/version.h"
#include "net/http_client.h"
#include "net/tls.h"
#include "node/node_zip.h"
#include "node/zp_vuvov.h"
#include "store/zp_store.h"

namespace zp::zp_node {

namespace {

// 512 MiB, applied twice: to the body as received and again to its inflated size.
constexpr size_t MAX_REPLY = 512u << 20;

std::string https(std::string url) {
  if (lower_ascii(url.substr(0, 7)) == "http://") url = "https://" + url.substr(7);
  return url;
}

}  // namespace

std::string main_url_of(const std::string& host, uint16_t sync_port) {
  if (lower_ascii(host.substr(0, 4)) == "http") return https(host);
  if (host.find(':') != std::string::npos) return "https://" + host;
  return "https://" + host + ":" + std::to_string(sync_port);
}

Rec _post(const std::string& url, const std::string& path, const Rec& data, const PostOptions& o) {
  std::string base = https(url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // An empty address, which is what leave() stores in main_url, has no scheme and stops here
  // before any request is built.
  if (lower_ascii(base.substr(0, 8)) != "https://") throw SyncCommError("Mərkəzin ünvanı yoxdur", "");
  net::HttpRequest req;
  req.method = "POST";
  req.url = base + path;
  req.body = to_json(data);
  req.headers = {{"Content-Type", "application/json"}, {"Accept-Encoding", "gzip"}};
  // Bodies up to 4096 bytes go as plain JSON. The header has to be added together with the
  // compression, since it is what tells the centre to inflate.
  if (req.body.size() > 4096) {
    req.body = gzip(req.body, 5);
    req.headers.emplace_back("Content-Encoding", "gzip");
  }
  for (const auto& [k, v] : o.headers) req.headers.emplace_back(k, v);
  // Rounded up, so a small positive timeout never turns into 0 ms; 1.5 s becomes 1500 ms.
  const auto ms = std::chrono::milliseconds(static_cast<int64_t>(std::ceil(o.timeout * 1000)));
  req.connect_timeout = ms;
  req.wait_timeout = ms;
  req.verify = false;  // a self-signed centre: its key is pinned instead
  req.pinned_key = o.pin;
  req.abort = o.abort;
  req.max_body = MAX_REPLY;
  req.want_peer_cert = o.peer_pin != nullptr;

  net::HttpResponse res;
  try {
    res = net::http_request(req);
  } catch (const net::HttpError& e) {
    throw SyncCommError(e.what(), e.reason());
  }
  // Filled before the status and the reply are judged, in the same "sha256//" form that later goes
  // into `pin`. Without a certificate it becomes empty, which join() refuses.
  if (o.peer_pin) *o.peer_pin = res.peer_cert_pem.empty() ? "" : "sha256//" + net::public_key_pin(res.peer_cert_pem);
  // Callers recognise this failure by its exact text: _fail() and customer_add() both compare with
  // "AUTH".
  if (res.status == 403) throw NodeError("AUTH");
  std::string body = res.body;
  Rec reply;
  try {
    // Passing the cap raises NodeError, caught first for its own message; damaged gzip or bad JSON
    // goes to the general handler.
    if (res.header("Content-Encoding").value_or("") == "gzip") body = gunzip(body, MAX_REPLY);
    reply = parse_json(body.empty() ? std::string("{}") : body);
  } catch (const NodeError&) {
    throw SyncCommError("Mərkəzin cavabı çox böyükdür", "", false);
  } catch (const std::exception& e) {
    throw SyncCommError(e.what(), "", false);
  }
  if (!reply.is_object()) throw std::runtime_error("the centre's reply is not an object");
  // Only a literal true counts as success. An empty body was read as {} above, so it fails here
  // with the general message.
  if (!(reply.contains("ok") && reply["ok"] == true)) {
    const Rec err = reply.value("error", Rec());
    throw NodeError(err.is_string() && !err.get<std::string>().empty() ? err.get<std::string>()
                                                                       : std::string("Mərkəz cavab vermədi"));
  }
  if (reply.contains("data")) return reply["data"];
  return reply;
}

std::string Vuvov::url() const { return store.meta("main_url", ""); }

std::map<std::string, std::string> Vuvov::hdr() const {
  return {{"X-ZP-Node", store.meta("node_no", "") + ":" + store.meta("node_token", "")}};
}

std::string Vuvov::app_version() { return VERSION; }

Rec Vuvov::call(const std::string& path, const Rec& data, double timeout) {
  // Works on a copy, so the status added below does not reach the caller's record; anything but an
  // object is replaced by an empty one.
  Rec body = data.is_object() ? data : Rec::object();
  // The count last stored by pending(), not a fresh query, which is why push() refreshes it before
  // calling.
  body["status"] = Rec{{"version", app_version()}, {"pending", _get("pending")}};
  PostOptions o;
  o.headers = hdr();
  o.pin = store.meta("main_pin", "");
  o.timeout = timeout;
  // stop() sets stopping_ before it joins the loop's thread, so a request in progress can learn
  // that it should end.
  o.abort = [this] { return stopping_.load(); };
  // Never send the till's token to a centre whose key was not pinned.
  if (o.pin.empty()) throw NodeError("AUTH");
  return _post(url(), path, body, o);
}

}  // namespace zp::zp_node
