// The web bonus: customers see their bonus balance on the maker's site by a
// hash of their phone's last nine digits and a 4-digit code of this shop.
// Receipts carry the code and a link; the sender uploads the signed list of
// balances. The database object must outlive a BonusWeb.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/rec.h"
#include "online/zp_update.h"

namespace zp {

class DataStore;

namespace zp_bonus {

inline constexpr const char* APP = "zelmoplus";
inline constexpr int TICK = 180;
// Start of every receipt's bonus link.
std::string qr_base();
// The key that signs uploads, built into the program (empty: none, and then
// nothing is uploaded).
std::string cloud_secret();

// The last nine decimal digits (of any script) of a phone; "" with fewer.
std::string phone9(const Rec& phone);
// SHA-256 hex of "DVB1|" + phone9; "" when phone9 is "".
std::string phone_hash(const Rec& phone);
// The web bonus is switched on: bonus_web "1", or unset with bonus_pct above 0.
bool is_on(const DataStore& store);
// The shop key (hex); made once and stored when missing or short and `create`.
std::string web_key(DataStore& store, bool create = true);
// The customer's 4-digit bonus code; "" when this computer has no shop key.
std::string code(DataStore& store, const Rec& customer_code);
// (bonus code, link) for a receipt's customer; two empty texts for none.
std::pair<std::string, std::string> receipt_info(DataStore& store, const Rec& cu);

// The list of balances the site gets: shop fields and one row per phone hash.
Rec payload(DataStore& store);
// SHA-256 of bytes, 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);
// SHA-256 hex of the list's sorted, ASCII-escaped JSON text.
std::string change_signature(const Rec& list);
// The list's JSON text as one gzip member at level 6.
std::string compress(const Rec& list);

// What an upload needs of the world; tests replace it.
struct UploadConfig {
  zp_update::Site site;
  std::string secret = cloud_secret();  // 32 bytes
  std::function<std::time_t()> clock;   // the current time; the system's when unset
};

// One signed upload of `body` (the compressed list); the reply's object.
// std::runtime_error with the site's error, "HTTP n" or "Sayt cavabı
// oxunmadı (HTTP n)"; net::HttpError when no reply came.
Rec _request(const UploadConfig& cfg, const std::string& op, const std::string& machine, const std::string& version,
             const std::string& body, const std::string& shop = "", double timeout = 40);

}  // namespace zp_bonus

struct BonusWebConfig {
  zp_bonus::UploadConfig upload;
  std::chrono::milliseconds first_wait{60000};
  std::chrono::milliseconds tick{std::chrono::seconds(zp_bonus::TICK)};
};

class BonusWeb {
 public:
  BonusWeb(DataStore& store, std::function<std::string()> machine, std::string version, BonusWebConfig cfg = {});
  // Stops the loop and joins it.
  ~BonusWeb();
  BonusWeb(const BonusWeb&) = delete;
  BonusWeb& operator=(const BonusWeb&) = delete;

  DataStore& store;
  const std::function<std::string()> machine;
  const std::string version;

  // The loop "bonus-web": a first look after a minute, then every TICK
  // seconds after the last one ended.
  void start();
  void stop();
  // {on, last, err, with_phone, node_vuvov}
  Rec state() const;
  // {skipped: true} or {ok: true, n}; a failed upload is recorded in
  // bonus_web_err and raised.
  Rec send(bool force = false, bool off = false);

 private:
  void _loop();
  std::time_t _now() const;

  BonusWebConfig cfg_;
  std::atomic<bool> _busy{false};
  mutable std::mutex sig_mu_;
  std::optional<std::string> _sig;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zp
