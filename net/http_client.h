// An HTTP(S) client over libcurl: one request per call, one connection per
// request. Each wait is bounded (connecting, and every pause in the data),
// and the exchange as a whole when the caller says so; a caller may abort a
// transfer from another thread, trust its own CA file or SSL context, or pin
// the server's key. The environment's proxy is used unless `direct`.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace zp::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent as given; nothing is added but Content-Length
  std::string body;
  // Longest wait for the connection (TLS included) and for any byte after it.
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds wait_timeout{30000};
  // Longest time for the whole exchange, connecting included (0: no limit).
  std::chrono::milliseconds total_timeout{0};
  // Straight to the server, whatever proxy the environment names
  // (http_proxy, all_proxy, ...): for devices on the shop's own network.
  bool direct = false;
  // Server certificate checks: the CA file (system store when empty), or an
  // SSL context hook that sets its own trust. `verify` false skips the chain
  // check; a pinned key ("sha256//<base64>") is required either way.
  std::string ca_file;
  std::string pinned_key;
  bool verify = true;
  std::function<void(ssl_ctx_st*)> ssl_ctx;
  // Asked often during the transfer; true ends it (HttpError, aborted()).
  std::function<bool()> abort;
  // When set, the body goes here piece by piece instead of into the reply;
  // false from it ends the transfer like an abort.
  std::function<bool(std::string_view)> on_data;
  // Called once with the final reply's status before its first body byte;
  // false ends the transfer like an abort.
  std::function<bool(long)> on_status;
  // Follow redirects, to https addresses only.
  bool follow_https_redirects = false;
  // "first-" or "first-last" bytes of the resource.
  std::string range;
  // The reply body may not be longer (0: no limit).
  size_t max_body = 0;
  // Capture the server's certificate (TLS only) into HttpResponse::peer_cert_pem.
  bool want_peer_cert = false;
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // names as the server sent them
  std::string body;
  std::string peer_cert_pem;
  // First header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

// The request did not end in a reply: no connection, a broken one, a wait
// past its limit, a reply still coming at the total limit (TooSlow), an
// abort, a refused certificate, an over-long body or a reply head too large
// to read (HeadTooLarge).
class HttpError : public std::runtime_error {
 public:
  enum class Kind { Connect, Timeout, TooSlow, Aborted, Tls, TooLarge, HeadTooLarge, Other };
  HttpError(Kind kind, std::string reason, int os_errno = 0, bool sent = false);
  Kind kind() const { return kind_; }
  // Some of the request went out on a connection: the server may have read
  // it and acted on it, whatever became of the reply.
  bool sent() const { return sent_; }
  // The system's description (the OS error text where one was recorded).
  const std::string& reason() const { return reason_; }
  int os_errno() const { return os_errno_; }
  bool aborted() const { return kind_ == Kind::Aborted; }

 private:
  Kind kind_;
  std::string reason_;
  int os_errno_;
  bool sent_;
};

// Sends one request and reads its reply; raises HttpError when no reply came.
// Error statuses are replies, not errors. Safe to call from several threads.
HttpResponse http_request(const HttpRequest& req);

}  // namespace zp::net
