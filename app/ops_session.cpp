// Sessions and the operations the screen needs before anyone logs in.
#include <openssl/rand.h>

#include <cstdio>
#include <iostream>

#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "rights/zp_rights.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

// The program's own outside links; set per build.
#ifndef ZP_OPEN_URL_SITE
#define ZP_OPEN_URL_SITE "https://zelmoplus.az"
#endif
#ifndef ZP_OPEN_URL_CHAT
#define ZP_OPEN_URL_CHAT "https://wa.me/"
#endif
#ifndef ZP_OPEN_URL_PHONE
#define ZP_OPEN_URL_PHONE "tel:+994125550000"
#endif

namespace zp {

const std::vector<std::string> OPEN_URLS = {ZP_OPEN_URL_SITE, ZP_OPEN_URL_CHAT, ZP_OPEN_URL_PHONE};

std::string new_token() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw ZpError("RAND_bytes failed");
  return to_hex(b, sizeof b);
}

namespace {

struct UrlParts {
  std::string scheme, host;
};

// Scheme and host of "scheme://host/..." or "scheme:opaque" (the host being
// the opaque part up to its path, query or fragment).
std::optional<UrlParts> url_parts(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  if (!(scheme[0] >= 'a' && scheme[0] <= 'z')) return std::nullopt;
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  return UrlParts{std::string(scheme), std::string(rest.substr(0, end))};
}

Rec op_login(App& app, const ApiCall& c) {
  const Rec pin = field(c.data, "pin", "");
  std::optional<Rec> row;
  app.pins.check([&] {
    row = app.store.user_by_pin(pin.is_string() ? pin : Rec(py_str(pin)));
    return row.has_value();
  });
  if (!row) throw VuvovError("PIN səhvdir");
  User user = std::make_shared<const Rec>(std::move(*row));
  const std::string token = new_token();
  Rec reply = {{"token", token},
               {"user",
                {{"name", user->value("name", Rec())},
                 {"role", user->value("role", Rec())},
                 {"rights", zp_rights::for_user(app.store, user->value("role", Rec()))}}}};
  // A log line that cannot be written (a full disk) keeps nobody out: the
  // program log notes it instead.
  try {
    app.store.log(py_str(user->value("name", Rec(""))), "Giriş");
  } catch (const std::exception& e) {
    std::cerr << "Giriş jurnala yazılmadı: " << e.what() << std::endl;
  }
  app.sessions.put(token, std::move(user));
  return reply;
}

Rec op_logout(App& app, const ApiCall& c) {
  app.sessions.drop(c.user);
  return Rec::object();
}

Rec op_boot(App& app, const ApiCall&) {
  Rec r = {{"version", VERSION}};
  for (const char* k : {"theme", "accent", "font_size", "shop_name", "cart_color"}) r[k] = app.store.meta(k, "");
  return r;
}

Rec op_ping(App&, const ApiCall&) { return {{"ok", true}}; }

Rec op_open_url(App& app, const ApiCall& c) {
  const std::string url = field_text(c.data, "url");
  if (!url_allowed(url)) throw VuvovError("Bu ünvan açılmır");
  app.open_link(url);
  return {{"ok", true}};
}

}  // namespace

bool url_allowed(const std::string& url) {
  for (unsigned char ch : url)
    if (ch <= 0x20 || ch == 0x7f || ch == '\\') return false;
  auto got = url_parts(url);
  if (!got) return false;
  for (const std::string& p : OPEN_URLS) {
    bool at_boundary = url == p || (starts_with(url, p) && (p.back() == '/' || url[p.size()] == '/' ||
                                                            url[p.size()] == '?' || url[p.size()] == '#'));
    if (!at_boundary) continue;
    auto want = url_parts(p);
    if (want && want->scheme == got->scheme && want->host == got->host) return true;
  }
  return false;
}

void register_session_ops(ApiTable& t) {
  t.add({"login", OpGroup::Public, op_login});
  t.add({"boot", OpGroup::Public, op_boot});
  t.add({"ping", OpGroup::Public, op_ping});
  t.add({"open_url", OpGroup::Public, op_open_url});
  t.add({"logout", OpGroup::Till, op_logout});
}

}  // namespace zp
