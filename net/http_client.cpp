// The libcurl client.
#include "net/http_client.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace zp::net {

namespace {

// libcurl's global setup must come before its other calls, so the first request does it and
// requests from other threads wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// What the callbacks and http_request share during one transfer. It refers to the request and the
// reply, so both must outlive the transfer. When a callback refuses, libcurl reports only a
// general code; the flags here keep the real reason.
struct Transfer {
  const HttpRequest& req;
  HttpResponse& resp;
  CURL* curl;
  bool status_told = false;
  bool replied = false;  // a reply head began
  Clock::time_point last_move = Clock::now();
  // No real byte count is -1, so the first progress call counts as movement and starts the wait
  // afresh.
  curl_off_t last_dl = -1, last_ul = -1;
  bool stalled = false, aborted = false, too_large = false;
  size_t head_bytes = 0;  // of the current reply head
  bool head_done = false, head_too_large = false;
};

// A reply head past this is no server's honest answer (below libcurl's own
// bound of the whole head, which refuses one line past its bound before it
// reaches us).
constexpr size_t MAX_HEAD = 256 * 1024;

size_t on_body(char* p, size_t size, size_t n, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  const size_t len = size * n;
  t.last_move = Clock::now();
  // Told once, with the first body bytes, so the caller can refuse before it gets data. A reply
  // without a body doesn't come here; its status is found only in the returned HttpResponse.
  if (t.req.on_status && !t.status_told) {
    t.status_told = true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (!t.req.on_status(status)) {
      t.aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // With on_data set the body goes to the caller alone: resp.body stays empty and max_body is not
  // applied.
  if (t.req.on_data) {
    if (!t.req.on_data(std::string_view(p, len))) {
      t.aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  // Tested before the append, so the body never grows past the limit, and 0 means no limit. With a
  // limit of 100 and 90 bytes held, a piece of 20 is refused whole.
  if (t.req.max_body && t.resp.body.size() + len > t.req.max_body) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.resp.body.append(p, len);
  return len;
}

size_t on_header(char* p, size_t size, size_t n, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  const size_t len = size * n;
  std::string_view line(p, len);
  const bool status_line = line.rfind("HTTP/", 0) == 0;
  // One transfer can bring several heads. MAX_HEAD bounds each on its own, and the caller sees the
  // headers of the last.
  if (status_line) {
    t.replied = true;
    t.head_done = false;
    t.head_bytes = 0;
    t.resp.headers.clear();  // a new reply head (after 100 Continue or a redirect)
  }
  if ((t.head_bytes += len) > MAX_HEAD) {
    t.head_too_large = true;
    // Any result other than len makes libcurl stop the transfer.
    return 0;
  }
  // The blank line ends the head; after it, an out-of-memory code is no longer put down to a long
  // header line.
  if (line == "\r\n" || line == "\n") t.head_done = true;
  else if (auto colon = line.find(':'); !status_line && colon != std::string_view::npos)
    t.resp.headers.emplace_back(strip(std::string(line.substr(0, colon))), strip(std::string(line.substr(colon + 1))));
  return len;
}

// libcurl calls this also while no data moves, about once a second, which is what lets an abort or
// a stall be noticed during silence. A nonzero result ends the transfer.
int on_progress(void* ud, curl_off_t, curl_off_t dl, curl_off_t, curl_off_t ul) {
  auto& t = *static_cast<Transfer*>(ud);
  if (t.req.abort && t.req.abort()) {
    t.aborted = true;
    return 1;
  }
  const auto at = Clock::now();
  // Movement in either direction restarts the wait, so a long upload doesn't count as a stall
  // while its bytes still go out.
  if (dl != t.last_dl || ul != t.last_ul) {
    t.last_dl = dl;
    t.last_ul = ul;
    t.last_move = at;
  } else if (t.last_dl >= 0 && at - t.last_move > t.req.wait_timeout) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

CURLcode on_ssl_ctx(CURL*, void* ctx, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  // Called without a test, because http_request installs this hook only when req.ssl_ctx is set.
  t.req.ssl_ctx(static_cast<ssl_ctx_st*>(ctx));
  return CURLE_OK;
}

struct CurlDel {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDel {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Sorts libcurl's codes into the kinds callers can act on. A server that closes early or sends
// only part of a reply counts as Connect, like one that can't be reached.
HttpError::Kind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return HttpError::Kind::Tls;
    default:
      return HttpError::Kind::Other;
  }
}

}  // namespace

// The base class is initialised first and copies the reason, so the later move into reason_
// doesn't empty what() as well.
HttpError::HttpError(Kind kind, std::string reason, int os_errno, bool sent)
    : std::runtime_error(reason), kind_(kind), reason_(std::move(reason)), os_errno_(os_errno), sent_(sent) {}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // Names match whatever their case, as in HTTP; when a name occurs more than once, the first
  // value is given.
  for (const auto& [k, v] : headers)
    if (lower_ascii(k) == lower_ascii(std::string(name))) return v;
  return std::nullopt;
}

HttpResponse http_request(const HttpRequest& req) {
  global_init();
  std::unique_ptr<CURL, CurlDel> h(curl_easy_init());
  if (!h) throw HttpError(HttpError::Kind::Other, "curl_easy_init failed");
  CURL* c = h.get();
  HttpResponse resp;
  Transfer t{req, resp, c};
  char errbuf[CURL_ERROR_SIZE] = "";

  curl_slist* list = nullptr;
  for (const auto& [k, v] : req.headers) {
    // libcurl takes "Name:" with nothing after it as an order to leave that header out; "Name;"
    // sends it with an empty value.
    const std::string line = v.empty() ? k + ";" : k + ": " + v;
    list = curl_slist_append(list, line.c_str());
  }
  // Never "Expect: 100-continue": our servers answer at once.
  if (!req.body.empty()) list = curl_slist_append(list, "Expect:");
  // libcurl doesn't copy the list, so it has to stay until the transfer is over.
  std::unique_ptr<curl_slist, SlistDel> hdrs(list);

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which don't go well with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs.get());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  // CUSTOMREQUEST changes only the word sent. Without NOBODY libcurl would wait for the body whose
  // length a HEAD reply may announce but doesn't send.
  if (req.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    // The body isn't copied, so it must not change during the transfer. The explicit size lets it
    // hold zero bytes, and an empty POST or PUT comes here too, so that it goes out with a length
    // of 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  if (!req.range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, req.range.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  // Whole seconds for libcurl's own stall check; the progress hook keeps the finer limit.
  const long stall_s = static_cast<long>((req.wait_timeout.count() + 999) / 1000);
  // Less than 1 byte a second for stall_s seconds ends the transfer. The wait is rounded up, 1500
  // ms to 2 s, so it is no shorter than the hook's limit; the least is 1, because 0 would turn the
  // check off.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_s > 0 ? stall_s : 1L);
  if (req.total_timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()));
  // An empty proxy is none, the environment's settings included.
  if (req.direct) curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (req.follow_https_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // A redirect to plain http is not followed: it ends as an unsupported protocol, which kind_of
    // reports as Connect.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  if (!req.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, req.ca_file.c_str());
#ifdef _WIN32
  // The system's own store there, not a bundle file.
  else if (!req.ssl_ctx) curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  if (!req.pinned_key.empty()) curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, req.pinned_key.c_str());
  if (!req.verify) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (req.ssl_ctx) {
    // Gives the caller's hook the TLS context before the handshake, so it can set it up itself.
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
  }
  if (req.want_peer_cert) curl_easy_setopt(c, CURLOPT_CERTINFO, 1L);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // Header bytes or body bytes written: 0 of both while connecting.
    long head_out = 0;
    curl_off_t body_out = 0;
    curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &head_out);
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &body_out);
    // A single byte is enough, since the server may then have begun to act on the request. A
    // caller needs to know this before it repeats one that changes data.
    const bool sent = head_out > 0 || body_out > 0;
    // The callbacks' flags come before rc, since their refusals would otherwise end as Other.
    if (t.aborted) throw HttpError(HttpError::Kind::Aborted, "aborted", 0, sent);
    if (t.too_large) throw HttpError(HttpError::Kind::TooLarge, "reply too large", 0, sent);
    // libcurl's own refusal of a head line too long for its buffer ("out of
    // memory" before 8.6) while the head is still coming.
#if LIBCURL_VERSION_NUM >= 0x080600
    const bool refused_line = rc == CURLE_TOO_LARGE || rc == CURLE_OUT_OF_MEMORY;
#else
    const bool refused_line = rc == CURLE_OUT_OF_MEMORY;
#endif
    // libcurl's own refusal counts as a long head only between the status line and the blank line.
    // At other times the same code goes on to the general error below.
    if (t.head_too_large || (t.replied && !t.head_done && refused_line))
      throw HttpError(HttpError::Kind::HeadTooLarge, "reply head too large", 0, sent);
    if (t.stalled) throw HttpError(HttpError::Kind::Timeout, "timed out", 0, sent);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      // A reply still coming met the total limit; no reply, or one that
      // paused, was a wait like any other.
      const bool coming = t.replied && Clock::now() - t.last_move < req.wait_timeout;
      // With a total limit of 60 s and a wait limit of 10 s, a reply whose last bytes came 2 s
      // before the end is TooSlow, while one silent for the last 12 s is a Timeout.
      if (req.total_timeout.count() > 0 && coming) throw HttpError(HttpError::Kind::TooSlow, "reply too slow", 0, sent);
      throw HttpError(HttpError::Kind::Timeout, "timed out", 0, sent);
    }
    long os = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os);
    std::string reason;
    // A failed connection is told in the system's words when it left an error number; otherwise
    // libcurl's detailed text is used, or its general text for rc when there is none.
    if (os != 0 && kind_of(rc) == HttpError::Kind::Connect) reason = std::strerror(static_cast<int>(os));
    else reason = *errbuf ? errbuf : curl_easy_strerror(rc);
    throw HttpError(kind_of(rc), reason, static_cast<int>(os), sent);
  }
  // rc speaks only of the transfer, so a 404 or 500 arrives here as a normal reply and the caller
  // has to look at the status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  if (req.want_peer_cert) {
    curl_certinfo* ci = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CERTINFO, &ci) == CURLE_OK && ci && ci->num_of_certs > 0) {
      // Entry 0 is the server's own certificate, ahead of its issuers. The 5 characters of "Cert:"
      // are skipped and the rest is copied, because the list belongs to the handle, which is freed
      // on return.
      for (curl_slist* l = ci->certinfo[0]; l; l = l->next)
        if (std::strncmp(l->data, "Cert:", 5) == 0) resp.peer_cert_pem = l->data + 5;
    }
  }
  return resp;
}

}  // namespace zp::net
