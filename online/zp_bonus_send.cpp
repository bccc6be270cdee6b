// The web bonus sender: the signed multipart upload and the loop that sends
// the list when it changed or its last upload is six hours old.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <stdexcept>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "net/http_client.h"
#include "online/zp_bonus.h"
#include "platform/threads.h"
#include "store/sqlite.h"
#include "store/states.h"
#include "store/zp_store.h"

namespace zp {

namespace zp_bonus {

namespace {

// Form encoding as an HTML form sends it: a blank is "+", other bytes but
// letters, digits and "_.-~" are "%XX".
std::string _quote_plus(std::string_view s) { return replace_all(percent_escaped(s, " "), " ", "+"); }

// "----ZelmoPlus" and the hex of a random version-4 UUID.
std::string _boundary() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("RAND_bytes failed");
  // These two lines set the version and variant bits of the UUID and keep the other bits random:
  // 0xab in byte 6 becomes 0x4b, and 0xff in byte 8 becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return "----ZelmoPlus" + to_hex(b, sizeof b);
}

std::string _text(const Rec& v) { return v.is_string() ? v.get<std::string>() : py_str(v); }

Rec _read_reply(std::string body, long status) {
  if (starts_with(body, "\xEF\xBB\xBF")) body.erase(0, 3);
  Rec r;
  try {
    r = parse_json(body);
  } catch (const std::exception&) {
    // Unreadable JSON is turned into null so that it ends in the same error as valid JSON that is
    // not an object.
    r = nullptr;
  }
  if (!r.is_object()) throw std::runtime_error("Sayt cavabı oxunmadı (HTTP " + std::to_string(status) + ")");
  return r;
}

}  // namespace

std::string compress(const Rec& list) {
  const std::string text = to_json(list);
  z_stream z{};
  // Window bits of 31 are 15 for the 32 KB window plus 16, which makes zlib write a gzip header
  // and trailer instead of its own.
  if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // The bound is asked for after the stream is set up, so it counts the gzip wrapper too. That
  // leaves room for the whole output in the single Z_FINISH call below.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // total_out is read while the stream still exists, and deflateEnd runs before the result is
  // tested, so the stream is freed on failure as well.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

Rec _request(const UploadConfig& cfg, const std::string& op, const std::string& machine, const std::string& version,
             const std::string& body, const std::string& shop, double timeout) {
  if (cfg.secret.size() != 32) throw std::runtime_error("Bonus siyahısının imza açarı bu proqramda yoxdur");
  const std::string ts = std::to_string(static_cast<long long>(cfg.clock ? cfg.clock() : std::time(nullptr)));
  // The five bars leave four empty places between the app and the time, in line with the empty d,
  // i, t and s fields of the query. A value put into one of those fields has to appear here too,
  // or the signed text and the request no longer agree.
  const std::string text = op + "|" + machine + "|" + APP + "|||||" + ts + "|" + sha256_hex(body);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), cfg.secret.data(), static_cast<int>(cfg.secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &n);
  const std::string sig = to_hex(md, n);
  const std::pair<const char*, std::string> fields[] = {
      {"op", op}, {"m", machine}, {"a", APP}, {"d", ""},   {"i", ""},     {"t", ""},
      {"s", ""},  {"ts", ts},     {"z", ""},  {"n", u8_prefix(shop, 100)}, {"v", version}};
  std::string query;
  for (const auto& [k, v] : fields) query += (query.empty() ? "" : "&") + std::string(k) + "=" + _quote_plus(v);
  const std::string b = _boundary();
  // The form has two parts: the signature as plain text, then the compressed list as a file. The
  // list must be appended byte for byte, since the signature covers its hash.
  std::string form = "--" + b + "\r\nContent-Disposition: form-data; name=\"sig\"\r\n\r\n" + sig + "\r\n--" + b +
                     "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"part.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  form += body;
  form += "\r\n--" + b + "--\r\n";

  net::HttpRequest req;
  req.method = "POST";
  req.url = cfg.site.base + "/bonus/api.php?" + query;
  req.headers = {{"Content-Type", "multipart/form-data; boundary=" + b},
                 {"X-Sig", sig},
                 {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) ZelmoPlus/" + version}};
  req.body = std::move(form);
  // Seconds become milliseconds, 40 giving 40000. The limit is set for connecting and for waiting
  // separately, not for the whole exchange.
  req.connect_timeout = req.wait_timeout = std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000));
  req.ca_file = cfg.site.ca_file;
  req.max_body = 8u << 20;
  const net::HttpResponse resp = net::http_request(req);
  const Rec r = _read_reply(resp.body, resp.status);
  // Success needs both status 200 and a true "ok"; a 200 reply without it is raised as an error
  // like the rest.
  if (resp.status == 200 && truthy(r.value("ok", Rec()))) return r;
  const Rec e = r.value("error", Rec());
  throw std::runtime_error(truthy(e) ? _text(e) : "HTTP " + std::to_string(resp.status));
}

}  // namespace zp_bonus

using namespace zp_bonus;

namespace {

// Clears the busy mark however the upload ends.
struct BusyMark {
  std::atomic<bool>& flag;
  ~BusyMark() { flag = false; }
};

}  // namespace

BonusWeb::BonusWeb(DataStore& store_, std::function<std::string()> machine_, std::string version_, BonusWebConfig cfg)
    : store(store_), machine(std::move(machine_)), version(std::move(version_)), cfg_(std::move(cfg)) {}

BonusWeb::~BonusWeb() { stop(); }

std::time_t BonusWeb::_now() const { return cfg_.upload.clock ? cfg_.upload.clock() : std::time(nullptr); }

void BonusWeb::start() {
  // A second call while the thread exists does nothing. stop() is final for the object, because
  // stopping_ is not cleared again.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    platform::name_this_thread("bonus-web");
    _loop();
  });
}

void BonusWeb::stop() {
  {
    // The flag is set under the mutex that nap() holds while it tests the flag. Without the lock
    // the notification could fall between that test and the wait, and the join below would last a
    // whole tick.
    std::lock_guard lk(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BonusWeb::_loop() {
  auto nap = [this](std::chrono::milliseconds d) {
    std::unique_lock lk(stop_mu_);
    // The predicate ends the nap at once when stopping_ is already set and ignores spurious
    // wake-ups.
    stop_cv_.wait_for(lk, d, [this] { return stopping_.load(); });
  };
  nap(cfg_.first_wait);
  while (!stopping_) {
    try {
      send();
    } catch (const std::exception&) {
      // already in bonus_web_err
    }
    nap(cfg_.tick);
  }
}

Rec BonusWeb::state() const {
  int64_t with_phone = 0;
  {
    Conn c = store.db();
    with_phone = c.scalar("SELECT COUNT(*) FROM customers WHERE COALESCE(phone, '') <> ''").get<int64_t>();
  }
  return Rec{{"on", is_on(store)},
             {"last", store.meta("bonus_web_last", "")},
             {"err", store.meta("bonus_web_err", "")},
             {"with_phone", with_phone},
             {"node_vuvov", role(store) == NodeRole::vuvov}};
}

Rec BonusWeb::send(bool force, bool off) {
  const Rec skipped{{"skipped", true}};
  // This look at _busy only saves work; the mark is really claimed by the exchange further down,
  // since two callers can both pass here.
  if (role(store) == NodeRole::vuvov || _busy) return skipped;
  if (!off && !is_on(store)) return skipped;
  Rec list = payload(store);
  // Switching off still uploads, but with no rows, so the site receives an empty list. The rows
  // are cleared before the signature is taken, so _sig describes what was really sent.
  if (off) list["rows"] = Rec::array();
  const std::string sig = change_signature(list);
  std::optional<double> age;
  // The age stays unset when no upload is recorded or its time cannot be read, and the list is
  // then sent.
  if (const auto at = iso_epoch(store.meta("bonus_web_last", ""))) age = static_cast<double>(_now()) - *at;
  {
    std::lock_guard lk(sig_mu_);
    // 21600 seconds are six hours: an unchanged list sent five hours ago (18000) is skipped, one
    // sent seven hours ago (25200) goes out again. _sig lives only in memory, so the first call
    // after a program start does not skip here.
    if (!force && age && *age < 21600 && _sig == sig) return skipped;
  }
  if (_busy.exchange(true)) return skipped;  // another upload took the mark first
  // Built only after the exchange has won the mark; a caller turned away above must not clear the
  // flag of the upload that is running.
  BusyMark mark{_busy};
  try {
    const std::string body = compress(list);
    const std::string shop = truthy(list.value("shop", Rec())) ? list["shop"].get<std::string>() : "";
    const Rec r = _request(cfg_.upload, "bonus", machine(), version, body, shop);
    {
      std::lock_guard lk(sig_mu_);
      // Remembered only once the site has accepted the list, so a failed upload leaves the old
      // signature and a changed list is tried again at the next tick.
      _sig = sig;
    }
    store.set_meta("bonus_web_last", local_time_text(_now(), "%Y-%m-%dT%H:%M:%S"));
    store.set_meta("bonus_web_err", "");
    // The site's own count is passed on when the reply has one; otherwise it is the number of rows
    // sent.
    return Rec{{"ok", true}, {"n", r.contains("n") ? r["n"] : Rec(list["rows"].size())}};
  } catch (const std::exception& e) {
    // The text starts with the local day and time and stays in the store until a later upload
    // succeeds and empties it.
    store.set_meta("bonus_web_err", u8_prefix(local_time_text(_now(), "%d.%m %H:%M") + " — " + e.what(), 300));
    throw;
  }
}

}  // namespace zp
