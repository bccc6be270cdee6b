// Module-level parts of the centre: shared settings, ports, role, addresses,
// firewall rules, the centre search and the hash of codes and tokens.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "net/udp.h"
#include "node/zp_node.h"
#include "platform/processes.h"

namespace zp {

// Filled during static initialisation, so initialisers of globals in other source files must not
// read it.
const std::vector<std::string> SYNC_META = {
    "shop_name", "shop_address", "shop_voen", "shop_phone", "receipt_footer", "receipt_header",
    "receipt_qr", "receipt_qr_text", "receipt_show_cashier", "receipt_show_barcode", "receipt_logo",
    "receipt_logo_w", "max_discount", "admin_for_refund", "admin_for_delete", "kassir_quick", "bonus_pct",
    "bonus_min", "debt_on", "scale_prefixes", "scale_code_len", "scale_weight_len", "refund_pin", "rights",
    "quick_list", "show_stock", "bonus_web", "bonus_web_key", "receipt_app_ad", "bonus_list",
};

namespace {

// Guards g_ports: both numbers are read and replaced together, so a reader never gets one old and
// one new port.
std::mutex g_ports_mu;
NodePorts g_ports;

// Unset and empty variables both give the default. 0 passes as a port, while "70000" or "abc"
// throws with the variable's name in the message.
uint16_t port_from_env(const char* name, uint16_t dflt) {
  const char* v = std::getenv(name);
  if (!v || !*v) return dflt;
  auto n = parse_int(v);
  // The range is checked before the cast, which would otherwise wrap: 65536 would turn into port
  // 0.
  if (!n || *n < 0 || *n > 65535) throw std::invalid_argument(std::string(name) + " is not a port number: " + v);
  return static_cast<uint16_t>(*n);
}

}  // namespace

// Only reads the environment; the result takes effect for node_ports() once it is handed to
// set_node_ports.
NodePorts ports_from_env() {
  return NodePorts{port_from_env("ZP_SYNC_PORT", 18766), port_from_env("ZP_FIND_PORT", 18767)};
}

NodePorts node_ports() {
  std::lock_guard lk(g_ports_mu);
  return g_ports;
}

// Reaches later node_ports() calls only; copies already taken, such as the one in a NodeConfig,
// keep their old numbers.
void set_node_ports(NodePorts p) {
  std::lock_guard lk(g_ports_mu);
  g_ports = p;
}

std::vector<std::string> local_ips() {
  std::vector<std::string> ips;
  for (auto& a : net::host_ipv4_addresses())
    if (a.rfind("127.", 0) != 0) ips.push_back(a);
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(ips.begin(), ips.end());
  ips.erase(std::unique(ips.begin(), ips.end()), ips.end());
  return ips;
}

std::vector<std::vector<std::string>> firewall_argv(const NodePorts& ports) {
  std::vector<std::vector<std::string>> out;
  const std::pair<const char*, const char*> rules[] = {{"ZelmoPlus Merkez TCP", "TCP"}, {"ZelmoPlus Merkez UDP", "UDP"}};
  for (const auto& [name, proto] : rules) {
    // Tills sync over TCP and search over UDP, so each protocol opens just its own port.
    const uint16_t port = std::string(proto) == "TCP" ? ports.sync : ports.find;
    // Open to the local subnet only: "any profile" would otherwise mean every network.
    out.push_back({"netsh", "advfirewall", "firewall", "add", "rule", std::string("name=") + name, "dir=in",
                   "action=allow", std::string("protocol=") + proto, "localport=" + std::to_string(port),
                   "profile=any", "remoteip=localsubnet"});
  }
  return out;
}

ProgramRunner default_firewall_runner() {
#ifdef _WIN32
  return [](const std::vector<std::string>& argv) { platform::run_captured(argv, std::chrono::seconds(10)); };
#else
  return [](const std::vector<std::string>&) {};
#endif
}

void _firewall(const NodePorts& ports, const ProgramRunner& run) {
  for (const auto& argv : firewall_argv(ports)) {
    // The try sits inside the loop so that a failed TCP rule does not keep the UDP rule from being
    // tried.
    try {
      run(argv);
    } catch (...) {
      // no rights, no program, too slow: the rules are simply not added
    }
  }
}

std::vector<std::string> find_targets(const std::vector<std::string>& ips) {
  std::vector<std::string> out = {"255.255.255.255"};
  for (const auto& ip : ips) {
    size_t last = ip.rfind('.');
    if (last == std::string::npos) continue;
    std::string b = ip.substr(0, last) + ".255";
    if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
  }
  return out;
}

std::vector<Rec> find_mains(double timeout, std::optional<std::vector<std::string>> targets, NodePorts ports) {
  using Clock = std::chrono::steady_clock;
  std::vector<Rec> found;
  try {
    net::UdpSocket s;
    s.allow_broadcast();
    // A given but empty target list sends nothing, yet the wait below still runs its full time.
    for (const auto& t : targets ? *targets : find_targets(local_ips())) {
      try {
        s.send_to("ZPFIND?", t, ports.find);
      } catch (const std::system_error&) {
        // an unreachable network: ask the others
      }
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    // The deadline is tested only between receives, so a search of 1.5 s can last up to about 1.8
    // s.
    while (Clock::now() < deadline) {
      auto d = s.receive(1024, std::chrono::milliseconds(300));
      if (!d) continue;
      if (d->data.rfind("ZPHERE ", 0) != 0) continue;
      Rec a;
      try {
        // Skips the 7 characters of "ZPHERE ", trailing blank included; text that does not parse
        // drops this answer only.
        a = parse_json(std::string_view(d->data).substr(7));
      } catch (const std::exception&) {
        continue;
      }
      if (!a.is_object()) continue;
      auto val = [&](const char* k) { return a.contains(k) ? a[k] : Rec(); };
      Rec port = val("port");
      // The address comes from the datagram's sender, not from the reply's text; a missing or
      // empty port falls back to this computer's own sync port.
      Rec e = {{"ip", d->ip},
               {"port", is_empty(port) ? Rec(ports.sync) : port},
               {"shop", is_empty(val("shop")) ? Rec("") : val("shop")},
               {"machine", is_empty(val("machine")) ? Rec("") : val("machine")}};
      // A repeated answer from one address overwrites its entry in place, which keeps the order of
      // first answers. A centre answering from two addresses is listed twice.
      auto it = std::find_if(found.begin(), found.end(), [&](const Rec& f) { return f["ip"] == d->ip; });
      if (it != found.end()) *it = std::move(e);
      else found.push_back(std::move(e));
    }
  } catch (const std::system_error&) {
    // the search ends early; what came so far stands
  }
  return found;
}

std::string _h(const std::string& value) {
  // sizeof counts the closing zero byte, hence 9 for 8 characters. Another prefix would change
  // every hash, and those already stored would no longer match.
  static_assert(sizeof(ZP_NODE_HASH_PREFIX) == 9, "the hash prefix is 8 characters");
  const std::string text = std::string(ZP_NODE_HASH_PREFIX) + value;
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return to_hex(d, sizeof d);
}

// The salt is fixed, so till and centre derive the same key from the same code hash without
// exchanging anything more. Memory is 128 * 8 * 16384 bytes = 16 MiB, within the 32 MiB limit
// passed along; above that limit scrypt fails and this throws.
std::string pair_key(const std::string& code_hash) {
  static const char SALT[] = "zelmoplus pairing";
  unsigned char k[32];
  // N 2^14, r 8: 16 MiB and some tens of milliseconds for each guess.
  if (EVP_PBE_scrypt(code_hash.data(), code_hash.size(), reinterpret_cast<const unsigned char*>(SALT), sizeof SALT - 1,
                     1u << 14, 8, 1, 32u << 20, k, sizeof k) != 1)
    throw std::runtime_error("scrypt failed");
  // Raw bytes, not hexadecimal: the key may contain zero bytes, so it must be handled by its
  // length and not as a C string.
  return std::string(reinterpret_cast<const char*>(k), sizeof k);
}

// The side is part of the signed text, so "till:" and "centre:" proofs over the same key and pin
// differ and one cannot be sent back as the other. The pin binds the proof to one server key.
std::string pair_proof(const std::string& key, const std::string& side, const std::string& pin) {
  const std::string msg = side + ":" + pin;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
            msg.size(), md, &n))
    throw std::runtime_error("HMAC failed");
  // HMAC sets n to 32 for SHA-256, so the proof is 64 hexadecimal digits; the rest of md is left
  // out.
  return to_hex(md, n);
}

}  // namespace zp
