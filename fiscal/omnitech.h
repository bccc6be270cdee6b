// The client of the Omnitech register's JSON protocol: one POST address,
// a login token, the device shift and one document at a time.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "core/rec.h"
#include "fiscal/fiscal_doc.h"
#include "fiscal/register_http.h"

namespace zp::fiscal {

inline constexpr int DEFAULT_PORT = 8989;

class OmnitechClient {
 public:
  // Refuses an empty or malformed address and a port outside 1-65535.
  // No password given: the build's default one.
  OmnitechClient(const std::string& ip, const Rec& port = DEFAULT_PORT, const std::string& user = "Api",
                 std::optional<std::string> password = std::nullopt, const std::string& token = "",
                 int timeout = TIMEOUT, std::function<void(const std::string&)> on_token = nullptr);

  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }

  static std::optional<std::string> error_of(const Rec& res);
  std::string login();
  Rec open_shift();
  Rec close_shift();
  DocResult document(const Rec& params, bool refund = false, bool retry_shift = true);
  // The most requests one document() makes, each bounded by the time-out: a
  // login, the document, a login and the document again for a refused
  // token; then a shift to open (with its own login and try again) and the
  // document once more (the same).
  static constexpr int MOST_REQUESTS = 10;

 private:
  friend struct OmnitechClientProbe;
  Rec _post(const Rec& body);
  static bool _token_problem(const std::string& msg);
  static bool _shift_problem(const std::string& msg);
  static bool _has_ids(const Rec& res);
  // The answer object; an error raises, unless `document` and the answer
  // carries the document's ids.
  Rec _call(const std::function<Rec(const std::string&)>& body_fn, bool retry = true, bool document = false);
  Rec shift(int check_type);
  std::string url_, user_, password_, token_;
  int timeout_;
  long status_ = 0;  // of the last answer
  std::function<void(const std::string&)> on_token_;
};

}  // namespace zp::fiscal
