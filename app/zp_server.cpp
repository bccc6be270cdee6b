/*
 * Serves the web folder over GET and passes POST calls to App::api, turning results and exceptions
 * into JSON answers. Both handlers first check that the request names this server, then reduce the
 * target with url_path. A GET path is resolved by normpath and must stay under the web folder
 * before media_type labels the file. A POST finds its user by token, reads its body either whole
 * or as a streamed upload, and runs the operation named after "/api/". The handlers share the
 * application object, whose store and sessions they use.
 */
#include "app/zp_server.h"

#include "app/upload.h"

#include <iostream>
#include <map>

#include "core/errors.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "sale/zp_logic.h"
#include "store/disk_room.h"
#include "store/sqlite.h"
#include "store/zp_store.h"

namespace zp {

std::string media_type(const std::string& name) {
  // Built once, on the first call. Keys are lower case because the extension is lowered before the
  // lookup: "app.min.JS" is found as "js".
  static const std::map<std::string, std::string> types = {
      {"html", "text/html"},       {"htm", "text/html"},         {"css", "text/css"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"},   {"json", "application/json"},
      {"map", "application/json"}, {"txt", "text/plain"},        {"csv", "text/csv"},
      {"xml", "text/xml"},         {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},         {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"}, {"webp", "image/webp"}, {"bmp", "image/bmp"},
      {"woff", "font/woff"},       {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"otf", "font/otf"},         {"wasm", "application/wasm"}, {"pdf", "application/pdf"},
      {"mp3", "audio/mpeg"},       {"wav", "audio/x-wav"},       {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},        {"webm", "video/webm"},       {"zip", "application/zip"},
      {"webmanifest", "application/manifest+json"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  // Only the last segment is searched, so a dot in a folder name is not taken for an extension.
  size_t slash = name.find_last_of('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  // A name whose only dot is its first character, such as ".profile", has no extension.
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  auto it = types.find(lower_ascii(base.substr(dot + 1)));
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string url_path(std::string_view t) {
  size_t colon = t.find(':');
  // A scheme must start with a letter, so a path such as "/a:b" keeps its colon.
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(t[0]))) {
    bool scheme = true;
    for (char c : t.substr(0, colon))
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) scheme = false;
    if (scheme) t.remove_prefix(colon + 1);
  }
  if (t.substr(0, 2) == "//") {
    size_t e = t.find_first_of("/?#", 2);
    t = e == std::string_view::npos ? std::string_view() : t.substr(e);
  }
  t = t.substr(0, t.find_first_of("?#"));
  size_t last = t.rfind('/');
  // The search starts at the last slash, so "/a;b/c;d" becomes "/a;b/c".
  size_t semi = t.find(';', last == std::string_view::npos ? 0 : last);
  if (semi != std::string_view::npos) t = t.substr(0, semi);
  return std::string(t);
}

std::string normpath(const std::string& path) {
  // A backslash separates folders on Windows; taken as "/" everywhere, so
  // that "..\" never passes the containment test on the till's own system.
  const std::string p = replace_all(path, "\\", "/");
  const bool abs = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  for (const std::string& comp : split(p, '/')) {
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // A ".." removes the folder before it. With none left, a relative path keeps the step and an
      // absolute one drops it: "a/../../b" gives "../b", "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!abs) parts.push_back("..");
      continue;
    }
    parts.push_back(comp);
  }
  std::string out = abs ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out.empty() ? "." : out;
}

// do_POST reads stream_routes back through stream_cap(): a path listed there has its body fed to
// UploadBody piece by piece instead of being read whole and parsed as JSON.
net::HttpServerOptions ZpServer::options() {
  net::HttpServerOptions o;
  o.server_version = "ZelmoPlus";
  o.server_detail = VERSION;
  o.error_headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  // A shop's database copy, uploaded as Base64 for inspection or restore.
  o.stream_routes = {{"/api/backup_info", UPLOAD_MAX}, {"/api/backup_restore", UPLOAD_MAX}};
  return o;
}

// The handlers capture this, so the object must stay at one address while it serves; serve() keeps
// it on the heap for that. http_ is declared after app_ and is therefore destroyed first.
ZpServer::ZpServer(App& app, uint16_t port, net::HttpServerOptions opts)
    : app_(app),
      http_("127.0.0.1", port,
            {{"GET", [this](net::HttpExchange& ex) { do_GET(ex); }},
             {"POST", [this](net::HttpExchange& ex) { do_POST(ex); }}},
            std::move(opts)) {}

void ZpServer::start() { http_.start(); }
void ZpServer::stop() { http_.stop(); }

std::unique_ptr<ZpServer> serve(App& app, uint16_t port) {
  auto s = std::make_unique<ZpServer>(app, port);
  s->start();
  return s;
}

void ZpServer::_send(net::HttpExchange& ex, int code, std::string_view body, const std::string& ctype) {
  ex.send(code,
          {{"Content-Type", ctype},
           {"Content-Length", std::to_string(body.size())},
           {"Cache-Control", "no-store"},
           {"X-Content-Type-Options", "nosniff"}},
          body);
}

// A request without Host is refused. The port compared is the one http_ reports, which matters
// when port 0 was asked for. Clients leave out HTTP's default port, so the bare names count only
// on port 80.
bool ZpServer::_own_host(const net::HttpExchange& ex) const {
  auto host = ex.header("Host");
  if (!host) return false;
  const std::string h = lower_ascii(*host), port = std::to_string(http_.port());
  if (h == "127.0.0.1:" + port || h == "localhost:" + port) return true;
  return port == "80" && (h == "127.0.0.1" || h == "localhost");
}

bool ZpServer::_own_origin(const net::HttpExchange& ex) const {
  auto origin = ex.header("Origin");
  // A missing Origin is accepted, since clients need not send one. A present one must match in
  // full, so the text "null" is refused.
  if (!origin) return true;
  const std::string o = lower_ascii(*origin), port = std::to_string(http_.port());
  if (o == "http://127.0.0.1:" + port || o == "http://localhost:" + port) return true;
  return port == "80" && (o == "http://127.0.0.1" || o == "http://localhost");
}

void ZpServer::do_GET(net::HttpExchange& ex) {
  if (!_own_host(ex)) return _send(ex, 403, "forbidden", "text/plain");
  std::string path = url_path(ex.target());
  // System calls end a file name at a NUL, so the name checked and the name opened could differ.
  if (path.find('\0') != std::string::npos) return _send(ex, 404, "not found", "text/plain");
  if (path == "/") path = "/index.html";
  size_t i = 0;
  while (i < path.size() && path[i] == '/') ++i;
  const std::string root = normpath(app_.web_dir);
  const std::string full = normpath(app_.web_dir + "/" + path.substr(i));
  // The slash after root matters: with root "/srv/web", the path "/srv/web-old/a.txt" would pass a
  // bare prefix test. A request for "/../a.txt" resolves to "/srv/a.txt" and gets 404.
  if (!starts_with(full, root + "/") || !platform::is_regular_file(full))
    return _send(ex, 404, "not found", "text/plain");
  std::string ctype = media_type(full);
  if (starts_with(ctype, "text/") || ends_with(ctype, "javascript")) ctype += "; charset=utf-8";
  // UTF-8 paths (a profile folder "Əli") open through the platform layer.
  const std::optional<std::string> data = platform::read_file(full);
  // The file was there a moment ago, so a failed read is raised as an error and not answered as
  // 404.
  if (!data) throw std::runtime_error("cannot read " + full);
  _send(ex, 200, *data, ctype);
}

void ZpServer::_log_failure(const std::exception& e) noexcept {
  // The text is cut to 500 before either log gets it.
  const std::string what = u8_prefix(error_kind(e) + ": " + e.what(), 500);
  try {
    app_.store.log("xəta", what);
  } catch (const std::exception& x) {
    // The disk that failed the operation fails its log line too; the
    // refusal is answered all the same.
    std::cerr << "Xəta jurnala yazılmadı (" << x.what() << "): " << what << std::endl;
  }
}

void ZpServer::do_POST(net::HttpExchange& ex) {
  if (!_own_host(ex) || !_own_origin(ex)) return _send(ex, 403, "forbidden", "text/plain");
  // Comes after the Host and Origin tests, so a refused request does not reach touch().
  app_.touch();
  const std::string path = url_path(ex.target());
  if (!starts_with(path, "/api/")) return _send(ex, 404, "{}");
  std::string body;
  try {
    const std::string len_text = ex.header("Content-Length").value_or("");
    int64_t length = 0;
    if (!len_text.empty()) {
      auto n = parse_int(len_text);
      if (!n) throw ValueError("invalid literal for int() with base 10: " + py_repr(Rec(len_text)));
      if (*n < 0) throw ValueError("negative Content-Length: " + len_text);
      length = *n;
    }
    const auto stream_cap = http_.options().stream_cap(path);
    // Compared before any of the body is read. Negative lengths were thrown out above, so the cast
    // keeps the value.
    if (static_cast<uint64_t>(length) > stream_cap.value_or(ex.max_body()))
      return _send(ex, 413, to_json(Rec{{"ok", false}, {"error", "Sorğu çox böyükdür"}}));
    User user = app_.sessions.find(ex.header("X-ZP-Token").value_or(""));
    Rec data = Rec::object();
    // The Base64 of the upload takes four characters for three bytes.
    UploadBody upload(app_.store.path, static_cast<uint64_t>(length) / 4 * 3);
    // When the upload is not read, data stays an empty object and the call still goes through the
    // gates in App::api.
    if (stream_cap) {
      // Only an admin's upload is written anywhere; any other caller is
      // refused by the gates, which do not look at the body.
      if (length > 0 && user && user->is_object() && user->value("role", Rec()) == "admin") {
        ex.read_body_stream(static_cast<size_t>(length), *stream_cap,
                            [&](std::string_view piece) { upload.feed(piece); });
        data = upload.finish();
      }
    } else if (length > 0) {
      std::string raw = ex.read_body(static_cast<size_t>(length));
      data = parse_json(raw.empty() ? std::string("{}") : raw);
    }
    const Upload* up = upload.upload();
    // Five characters are "/api/", so "/api/sell" calls "sell". The upload's path is null when no
    // file was received.
    Rec result = app_.api(path.substr(5), data, user, up ? &up->path() : nullptr);
    body = to_json(Rec{{"ok", true}, {"data", std::move(result)}});
  } catch (const net::HttpTimeout&) {
    throw;  // a stalled client gets no answer and leaves no log line
  } catch (const net::HttpBusy&) {
    // Other requests' bodies fill the budget: nothing read, nothing logged.
    return _send(ex, 503, to_json(Rec{{"ok", false}, {"error", "Proqram məşğuldur — bir azdan yenidən cəhd edin"}}));
  } catch (const PermissionError& e) {
    // This handler and the ones after it run from the particular to the general; std::exception
    // must stay last, or it would take the errors that have answers of their own.
    return _send(ex, 401, to_json(Rec{{"ok", false}, {"error", e.what()}}));
  } catch (const VuvovError& e) {
    return _send(ex, 200, to_json(Rec{{"ok", false}, {"error", e.what()}}));
  } catch (const nlohmann::json::exception& e) {
    // A value of an unexpected kind met where no field check names it: the
    // library's own text stays in the log.
    _log_failure(e);
    return _send(ex, 200, to_json(Rec{{"ok", false}, {"error", "Xəta: Sorğunun sahələrindən birinin növü düzgün deyil"}}));
  } catch (const std::exception& e) {
    _log_failure(e);
    // What the till can give back goes before the next sale asks.
    if (disk_full(e)) reserve_met();
    return _send(ex, 200, to_json(Rec{{"ok", false}, {"error", "Xəta: " + disk_failure_text(e)}}));
  }
  // Sent outside the try block, so a failure while sending does not lead to a second answer on the
  // same exchange.
  _send(ex, 200, body);
}

}  // namespace zp
