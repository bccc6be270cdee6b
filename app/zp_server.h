// The till's local web server: the screen's files from the web folder and
// the API route "/api/<name>", on 127.0.0.1 only. It answers only requests
// addressed to itself (Host) and API calls from its own pages (Origin), so
// neither a rebound domain nor another site's page can drive the till.
// The application object must outlive the server.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/zp_app.h"
#include "net/http_server.h"

namespace zp {

// Media type of a file name by its extension ("application/octet-stream" when unknown).
std::string media_type(const std::string& name);

// The path part of a request target: scheme and host, query, fragment and
// the last segment's ";parameters" dropped; percent-escapes left as they are.
std::string url_path(std::string_view target);

// "." and ".." steps resolved and repeated separators folded, on the text
// alone; a backslash counts as a separator like "/".
std::string normpath(const std::string& p);

class ZpServer {
 public:
  static constexpr uint16_t PORT = 18765;
  // Body cap of an upload of a database copy (Base64 of some 384 MiB).
  static constexpr size_t UPLOAD_MAX = 512u << 20;

  // Port 0 asks the system for a free port (see port() after start()).
  ZpServer(App& app, uint16_t port = PORT, net::HttpServerOptions opts = options());
  // The server's defaults: Server header, limits and time-outs.
  static net::HttpServerOptions options();

  // Binds 127.0.0.1 and the port (raising when it cannot) and starts serving.
  void start();
  void stop();
  uint16_t port() const { return http_.port(); }

 private:
  void do_GET(net::HttpExchange& ex);
  void do_POST(net::HttpExchange& ex);
  void _send(net::HttpExchange& ex, int code, std::string_view body,
             const std::string& ctype = "application/json; charset=utf-8");
  // The request names this server (Host) and, when it says, comes from its pages (Origin).
  bool _own_host(const net::HttpExchange& ex) const;
  bool _own_origin(const net::HttpExchange& ex) const;
  // The action-log line of an unexpected failure; the program log when it cannot be written.
  void _log_failure(const std::exception& e) noexcept;

  App& app_;
  net::HttpServer http_;
};

// Builds the server for `app` on 127.0.0.1:`port` and starts it. The server
// stops when the returned object goes, so the caller keeps it for the run.
[[nodiscard]] std::unique_ptr<ZpServer> serve(App& app, uint16_t port = ZpServer::PORT);

}  // namespace zp
