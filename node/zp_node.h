// The multi-till centre: the sync server that extra tills talk to, the change
// log its triggers fill, pairing and till authentication, the discovery
// answerer, the firewall rules and the tills overview. The application object
// makes one Main and owns it; the database and the dispatcher behind `api`
// must outlive it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/rec.h"
#include "core/timeutil.h"
#include "store/states.h"

namespace zp {

class Conn;
class DataStore;
namespace net {
class HttpServer;
class HttpExchange;
class UdpSocket;
}  // namespace net

// Error of both roles, with a ready message; "AUTH" marks a refused till.
ZP_DEFINE_ERROR(NodeError);

inline constexpr int PROTO = 1;
inline constexpr int PAGE = 1000;
// The newest form of the pairing proof (pair_key, pair_proof) a centre of
// this program checks, as its /sync/hello says; a centre goes on checking
// the older forms, as it still reads the plain code of older tills.
inline constexpr int PAIR_PROOF = 1;
// Settings the centre owns and shares with its tills, in their fixed order.
extern const std::vector<std::string> SYNC_META;

// The two ports, fixed once at start (ZP_SYNC_PORT, ZP_FIND_PORT).
struct NodePorts {
  uint16_t sync = 18766;
  uint16_t find = 18767;
};
// Reads both variables: set and not empty, they must be whole numbers
// (std::invalid_argument otherwise). Called once by main.
NodePorts ports_from_env();
// The ports this process uses: those set by set_node_ports, else the defaults.
NodePorts node_ports();
void set_node_ports(NodePorts p);

// This computer's IPv4 addresses without loopback, sorted as text.
std::vector<std::string> local_ips();

// The argument vectors of the two firewall rules, TCP first.
std::vector<std::vector<std::string>> firewall_argv(const NodePorts& ports);
// Runs one program with a 10 s limit; its failures are ignored by the caller.
using ProgramRunner = std::function<void(const std::vector<std::string>&)>;
// The platform's runner: netsh exists only on Windows, so elsewhere nothing runs.
ProgramRunner default_firewall_runner();
// Adds both rules again; every failure is ignored.
void _firewall(const NodePorts& ports, const ProgramRunner& run = default_firewall_runner());

// Where find_mains sends its request: 255.255.255.255 and the /24 broadcast of each address.
std::vector<std::string> find_targets(const std::vector<std::string>& ips);
// Searches for centres: [{ip, port, shop, machine}] in the order of first answers.
// Without targets: find_targets(local_ips()).
std::vector<Rec> find_mains(double timeout = 1.5, std::optional<std::vector<std::string>> targets = std::nullopt,
                            NodePorts ports = node_ports());

// A whole number as the program reads one (int(), blanks allowed); ValueError otherwise.
int64_t as_int(const Rec& v);

// Rows of `tbl` whose `key` is one of `keys` (500 per query): objects, or
// arrays in the order of `cols`. Table and column names are the callers' own.
std::vector<Rec> _rows(Conn& c, const std::string& tbl, const std::string& key, const std::vector<std::string>& keys,
                       const std::string& cols = "*", bool dicts = true);

// Hash under which the centre keeps pairing codes and till tokens.
std::string _h(const std::string& value);

// Pairing proves knowledge of the code over the centre's key, so that the
// code itself never crosses the network: pair_key is a slow hash (scrypt)
// of the code's _h, so that guessing the code from a proof takes longer
// than a till waits for its reply; pair_proof is the HMAC-SHA256, keyed by
// it, of `side` ("till" or "centre"), ":" and the pin of the centre's key
// as the till sees it, in hexadecimal.
std::string pair_key(const std::string& code_hash);
std::string pair_proof(const std::string& key, const std::string& side, const std::string& pin);

// What a centre is made with; the defaults are the program's own.
struct NodeConfig {
  NodePorts ports = node_ports();
  std::string bind_address = "0.0.0.0";
  std::function<std::string()> machine;  // the Computer identifier (platform's when empty)
  // The wall clock dates a pairing code's stored end and the overview's
  // ages; spans (a code's life, the minute between log lines) go by `steady`.
  Clocks clocks;
  ProgramRunner firewall;                // (default_firewall_runner when empty)
  // Whether an address lies on a local subnet (net::on_local_subnet when empty):
  // discovery answers no other.
  std::function<bool(const std::string&)> local_peer;
  // Floor rate of reading a sync request once rate_grace has passed: a slow
  // peer is cut off instead of holding a connection.
  size_t min_rate = 8192;
  std::chrono::milliseconds rate_grace{5000};
};

// The dispatcher's entry: runs operation `name` on `data` as `user`
// ({name, role}). The centre answers some of the tills' requests through it.
using ApiEntry = std::function<Rec(const std::string& name, const Rec& data, const Rec& user)>;

class Main {
 public:
  Main(DataStore& store, ApiEntry api, NodeConfig cfg = {});
  ~Main();
  Main(const Main&) = delete;
  Main& operator=(const Main&) = delete;

  DataStore& store;
  ApiEntry api;

  // Makes this computer the centre; gives the tills overview.
  Rec enable();
  // Opens the sync server and the discovery answerer once (serialised).
  void start();
  // Stops both and joins their threads (the program's end, tests).
  void stop();
  bool running() const;
  // The bound sync port (the system's choice when 0 was asked for), 0 when not running.
  uint16_t sync_port() const;

  void install_triggers();

  Rec pair_code();
  Rec pair(const Rec& req, const std::string& ip);
  int64_t auth(const std::optional<std::string>& header) const;
  void seen(int64_t no, const std::string& ip, const Rec& status);

  // Records pushed by till `no`, each stored once; gives what the centre holds.
  Rec push(int64_t no, const Rec& d);
  // The change feed: a delta after `since`, or a page of a full load.
  Rec pull(int64_t no, const Rec& d);

  // Read for a till on demand: a sale by receipt number with its refunds, a
  // product with its barcodes, customers by card, code or text.
  Rec sale(const Rec& d);
  Rec product(const Rec& d);
  Rec customer(const Rec& d);
  // Run through this computer's API as the till's user.
  Rec quick(const Rec& d, int64_t no);
  Rec customer_add(int64_t no, const Rec& d);

  Rec state() const;
  Rec remove(const Rec& no);
  Rec rename(const Rec& no, const Rec& name);

  // A path answered for an authenticated till: (till number, request) -> data.
  using Route = std::function<Rec(Main&, int64_t, const Rec&)>;
  // Paths answered by other parts of the centre; set before start().
  std::map<std::string, Route> routes;

 private:
  friend struct MainProbe;
  // Trims the change log once the top version has crossed a multiple of 500.
  void _prune(int64_t top);
  std::vector<Rec> _customers(Conn& c, const std::optional<std::vector<std::string>>& codes);
  // One sync request (the server's handler).
  void _handle(net::HttpExchange& ex);
  void _udp_loop();
  Rec _hello() const;
  Rec _discovery() const;
  // Whether the stored code (its hash) is still within its life; pair_mu_ held.
  bool _code_live(const std::string& stored) const;
  // Gives the code `stored` the life its stored end `until` leaves, at most
  // the full 600 s; pair_mu_ held.
  void _code_life(const std::string& stored, int64_t until) const;
  std::string _machine() const;
  void _send(net::HttpExchange& ex, const Rec& obj, int status);
  // Reads, inflates and parses a body of n declared bytes, refusing one
  // past `cap`, or past `inflated_cap` once inflated.
  Rec _body(net::HttpExchange& ex, size_t n, size_t cap, size_t inflated_cap);
  // True when nothing was logged for `ip` within the last minute (and notes it).
  bool _log_due(const std::string& ip);
  void _tls_identity(std::string& cert, std::string& key);
  // The pin of this centre's key, "sha256//" and its base64 digest.
  std::string _key_pin();

  NodeConfig cfg_;
  mutable std::mutex start_mu_;
  mutable std::mutex pair_mu_;  // a pairing code is checked and used up by one request at a time
  std::string pair_key_of_, pair_key_;  // pair_key of the stored code's hash, made once per code (pair_mu_)
  // The steady-clock end of the life of the code whose hash is code_of_ (pair_mu_).
  mutable std::string code_of_;
  mutable double code_end_ = 0;
  std::unique_ptr<net::HttpServer> httpd_;
  std::unique_ptr<net::UdpSocket> udp_;
  std::thread udp_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> _pair_fail{0};
  std::atomic<int64_t> prune_seen_{-1};  // top version of the last prune check
  std::mutex log_mu_;
  std::map<std::string, double> logged_at_;  // address -> when its last failure was logged
};

}  // namespace zp
