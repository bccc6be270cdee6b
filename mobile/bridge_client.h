// The bridge service's transport: one JSON object POSTed to one address, a
// JSON object back. Stateless; any number of calls may run at once.
#pragma once
#include <functional>
#include <string>

#include "core/errors.h"
#include "core/rec.h"

namespace zp::mobile {

// The bridge's error: a ready message for the screen and nothing else.
ZP_DEFINE_ERROR(BridgeError);

// Largest reply body read.
inline constexpr size_t MAX_REPLY = size_t{64} << 20;

struct PostOptions {
  double timeout = 25;  // seconds, for the connection and each read
  // CA file of the second TLS attempt (the common public authorities).
  std::string ca_file = "/etc/ssl/certs/ca-certificates.crt";
  // True ends a call in flight (the bridge is stopping).
  std::function<bool()> abort;
};

// The "no route to the service" error with `why` as its reason.
BridgeError no_connection(const std::string& why);

// Posts `body` (ASCII-escaped JSON) and gives the reply object. Over https
// it tries the program's trust first, then `ca_file`, moving on only after
// a TLS failure; plain http is allowed to loopback addresses only. An error
// status without a JSON body reads as {"ok": false, "error": "HTTP <code>"}.
// Raises BridgeError when no reply came.
Rec _post(const std::string& url, const Rec& body, const PostOptions& opt = {});

}  // namespace zp::mobile
