// IPv4 UDP sockets, and this computer's IPv4 addresses. Failures of the
// operating system come as std::system_error.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zp::net {

struct Datagram {
  std::string data;
  std::string ip;
  uint16_t port = 0;
};

class UdpSocket {
 public:
  UdpSocket();  // a new IPv4 socket
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  void reuse_address();
  void allow_broadcast();
  void bind(const std::string& ip, uint16_t port);
  uint16_t local_port() const;
  // Sends one datagram to ip:port.
  void send_to(const std::string& data, const std::string& ip, uint16_t port);
  // One datagram of at most `max` bytes, or nothing when `wait` passes first.
  std::optional<Datagram> receive(size_t max, std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

// Addresses of the host name's IPv4 entries and of the interface that carries
// the default route; each source may fail silently. Unsorted, repeats possible.
std::vector<std::string> host_ipv4_addresses();

// True when `ip` lies in the network of one of this computer's IPv4
// interfaces that are up (loopback included).
bool on_local_subnet(const std::string& ip);

}  // namespace zp::net
