// The extra till: joining a centre and leaving it, the sync client, and the
// loop "node-vuvov" that pushes unsent records and pulls the centre's
// changes. The application object makes one and owns it; the database must
// outlive it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/rec.h"
#include "node/zp_node.h"

namespace zp {

class Conn;

namespace zp_node {

// A request that got no usable reply: no connection, a broken one, a wait
// past its limit, or a reply that could not be read. `reason` is the
// system's text when there is one.
struct SyncCommError : ZpError {
  SyncCommError(const std::string& msg, std::string why, bool no_link = true)
      : ZpError(msg), reason(std::move(why)), connection(no_link) {}
  std::string reason;
  // True when the centre could not be reached or stopped answering; false
  // for a reply that came but could not be read.
  bool connection;
};

// Till header value and the pin of the centre's key for one request.
struct PostOptions {
  std::map<std::string, std::string> headers;
  std::string pin;  // "sha256//..." required of the server when not empty
  double timeout = 8;
  std::function<bool()> abort;
  std::string* peer_pin = nullptr;  // receives the server key's pin
};

// Sends one request to the centre and gives its data (see the sync protocol).
// Raises NodeError for the centre's refusals ("AUTH" for 403), SyncCommError
// for transport failures and unreadable replies.
Rec _post(const std::string& url, const std::string& path, const Rec& data, const PostOptions& o = {});

// The centre's address as typed: an http:// address is taken as https://.
std::string main_url_of(const std::string& host, uint16_t sync_port);

struct VuvovConfig {
  NodePorts ports = node_ports();
  std::function<std::string()> machine;                      // platform's identifier when empty
  std::function<std::string(const std::string&)> backup;     // makes a backup of that kind, raises on failure
  std::function<std::vector<Rec>()> find;                    // find_mains() when empty
};

class Vuvov {
 public:
  explicit Vuvov(DataStore& store, VuvovConfig cfg = {});
  ~Vuvov();
  Vuvov(const Vuvov&) = delete;
  Vuvov& operator=(const Vuvov&) = delete;

  DataStore& store;

  void apply_base();
  Rec join(const Rec& host, const std::string& code, const Rec& name);
  Rec leave();
  // Starts the loop when the role is "vuvov"; a loop still running is reused.
  void start();
  // Ends the loop: wakes it, aborts a transfer in flight and joins it.
  void stop();
  void kick();
  // Forgets the pull position; the loop applies it at its next cycle.
  void resync();
  Rec status() const;
  int64_t pending();

  std::string url() const;
  std::map<std::string, std::string> hdr() const;
  static std::string app_version();
  Rec call(const std::string& path, const Rec& data, double timeout = 8);

  // One cycle (push, then pull) under the sync lock; failures go to the caller.
  void cycle();
  void push();
  void pull();
  void _apply(const Rec& r);

  // Look-ups through the centre while online; a failed request gives nothing.
  // Another till's sale and its refunds, mirrored here: true when stored.
  bool fetch_sale(int64_t no);
  // A product this till lacks, stored with its barcodes; the local find of `q` after.
  std::optional<Rec> fetch_product(const std::string& q);
  // Customers by card, code or text, stored as a pull stores them.
  void fetch_customer(const std::string& q);
  // Changes the shop's quick list at the centre (tried even while offline).
  Rec quick_toggle(const std::string& unit_code, const Rec& user);
  // A new customer made at the centre, or here under a K code when the centre
  // cannot make it.
  Rec customer_add(const Rec& data, const Rec& user);

 private:
  friend struct VuvovProbe;
  // Stock effect, bonus effect of the unsent sales, on c.
  std::pair<std::map<std::string, double>, std::map<std::string, double>> _unsynced(Conn& c);
  void _apply_customers(Conn& c, const Rec& rows, const std::map<std::string, double>& bonus);
  void _fail(const std::string& msg);
  Rec _customer_add_here(const Rec& data);
  void _loop();
  void _set(const Rec& patch);
  Rec _get(const char* key) const;
  void _reset_position();
  void _push_and_mark(const Rec& body, bool keep_unlisted_note);
  std::string _machine() const;

  VuvovConfig cfg_;
  mutable std::mutex state_mu_;
  Rec state_;
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool wake_ = false;
  std::atomic<bool> run_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> resync_due_{false};
  int fails_ = 0;
  std::mutex lock_;  // one cycle at a time
  std::mutex thread_mu_;
  std::thread thread_;
  std::atomic<bool> loop_alive_{false};
  // Steady-clock time of the last comparison of counts with the centre; none yet.
  std::atomic<double> check_at_{-std::numeric_limits<double>::infinity()};
};

}  // namespace zp_node
}  // namespace zp
