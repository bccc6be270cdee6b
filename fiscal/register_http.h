// What the three register clients share: the document result, the time-out,
// the base address and one POST with the register's failure texts.
#pragma once
#include <string>

#include "core/rec.h"
#include "net/http_client.h"

namespace zp::fiscal {

inline constexpr int TIMEOUT = 12;

// What a register answers for an accepted document; texts, "" when absent.
struct DocResult {
  std::string long_id, short_id, doc_number;
};

inline constexpr const char* OMNITECH_REFUSED =
    "aparat qoşulmanı rədd etdi — aparatda API v2 proqramı açıq deyil və ya port səhvdir";

// The reason text of a failed connection by its OS error number and own text;
// `refused` names the program that should be listening.
std::string connect_reason(int os_errno, const std::string& cause, const std::string& refused = OMNITECH_REFUSED);

// "http://<ip>:<port>" of a non-empty IP. Refuses an address that would
// change the URL's meaning and a port outside 1-65535; no port: `default_port`.
std::string register_base(const std::string& ip, const Rec& port, int default_port);

// One POST; the answer's text (bad UTF-8 replaced). Raises FiscalError when no
// answer came and for an error status without a body.
std::string register_post(const std::string& url, const net::Headers& headers, const std::string& body, int timeout,
                          const std::string& refused);

// True when the lower-cased text holds one of the words.
bool has_any(const std::string& text, std::initializer_list<const char*> words);

}  // namespace zp::fiscal
