// What the three register clients share: the document result, the time-out,
// the base address and one POST with the register's failure texts.
#pragma once
#include <string>

#include "core/rec.h"
#include "fiscal/fiscal_doc.h"
#include "net/http_client.h"

namespace zp::fiscal {

inline constexpr int TIMEOUT = 12;
// A register's answer is a few hundred bytes of JSON: past this it is no answer.
inline constexpr size_t MAX_ANSWER = 4u << 20;
// The most characters of the register's text a person is shown.
inline constexpr size_t SHOWN_MAX = 200;

// What a register answers for an accepted document; texts, "" when absent.
struct DocResult {
  std::string long_id, short_id, doc_number;
  // The register's own error text that came with the ids: the document is
  // registered, the text is a warning for the cashier.
  std::string warning;
  // The register's shift was closed: the client opened one for the document.
  bool opened_shift = false;
};

inline constexpr const char* OMNITECH_REFUSED =
    "aparat qoşulmanı rədd etdi — aparatda API v2 proqramı açıq deyil və ya port səhvdir";

// The reason text of a failed connection by its OS error number and own text;
// `refused` names the program that should be listening.
std::string connect_reason(int os_errno, const std::string& cause, const std::string& refused = OMNITECH_REFUSED);

struct RegisterAnswer {
  long status = 0;
  std::string text;  // bad UTF-8 replaced
};

// The register's answer was lost after the request went out: it timed out,
// the connection broke or closed, or what came cannot be read. The register
// may have done what it was asked; a document is then never sent again
// until a person settles it.
struct LostAnswerError : FiscalError {
  using FiscalError::FiscalError;
};

// The register's text as a person may see it: control characters out, white
// space made single blanks, at most SHOWN_MAX characters. A web page (a
// proxy's or another server's) is never shown: it is named, with `status`
// when one is given.
std::string register_text(std::string_view text, long status = 0);

// The error text of an answer object: the first of `keys` that holds a
// value, else the answer's whole text, as register_text gives it.
std::string error_text(const Rec& res, const RegisterAnswer& a, std::initializer_list<const char*> keys);

// A failure of what the register answered: an HTTP error status shows the
// request refused (the status is added unless `text` ends with it), anything
// else leaves the outcome unknown.
[[noreturn]] void bad_answer(long status, const std::string& text);

// The answer object in `json` (the answer's text or a part of it); an empty
// one is {}. What does not read as an object goes to bad_answer.
Rec answer_object(const RegisterAnswer& a, const std::string& json);

// Runs a request that goes before the document (a login, a shift opening):
// when its answer is lost the document has not gone out, a plain failure.
template <class F>
decltype(auto) before_document(F&& f) {
  try {
    return f();
  } catch (const LostAnswerError& e) {
    throw FiscalError(e.what());
  }
}

// "http://<ip>:<port>" of a non-empty IP. Refuses an address that would
// change the URL's meaning and a port outside 1-65535; no port: `default_port`.
std::string register_base(const std::string& ip, const Rec& port, int default_port);

// One POST, straight to the register whatever proxy the environment names,
// its answer bounded by MAX_ANSWER and the whole exchange by `timeout`
// seconds. Raises FiscalError when no connection was made and for an error
// status without a body, LostAnswerError when no whole answer came to the
// request.
RegisterAnswer register_post(const std::string& url, const net::Headers& headers, const std::string& body,
                             int timeout, const std::string& refused);

// True when the lower-cased text holds one of the words.
bool has_any(const std::string& text, std::initializer_list<const char*> words);

}  // namespace zp::fiscal
