/*
 * Wraps one IPv4 datagram socket per object, opened by the constructor and closed by the
 * destructor, and looks up the host's own addresses and networks. Two helpers convert between text
 * addresses and socket structures at the edges. Failed socket calls throw with the errno text,
 * whereas the lookups at the end return what they found, or false.
 */
#include "net/udp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zp::net {
namespace {

std::system_error sys_error(const char* what) { return std::system_error(errno, std::generic_category(), what); }

// Takes numeric dotted addresses only; a host name such as "localhost" throws. EINVAL is given
// outright because inet_pton sets no errno for malformed text.
sockaddr_in addr_of(const std::string& ip, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1)
    throw std::system_error(EINVAL, std::generic_category(), "bad address " + ip);
  return sa;
}

std::string text_of(const in_addr& a) {
  char b[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, b, sizeof b);
  return b;
}

}  // namespace

UdpSocket::UdpSocket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw sys_error("socket");
}

UdpSocket::~UdpSocket() { ::close(fd_); }

void UdpSocket::reuse_address() {
  int one = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) throw sys_error("SO_REUSEADDR");
}

void UdpSocket::allow_broadcast() {
  int one = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) < 0) throw sys_error("SO_BROADCAST");
}

void UdpSocket::bind(const std::string& ip, uint16_t port) {
  sockaddr_in sa = addr_of(ip, port);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) throw sys_error("bind");
}

// After a bind to port 0 this tells which port the system chose.
uint16_t UdpSocket::local_port() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) < 0) throw sys_error("getsockname");
  return ntohs(sa.sin_port);
}

void UdpSocket::send_to(const std::string& data, const std::string& ip, uint16_t port) {
  sockaddr_in sa = addr_of(ip, port);
  if (::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
    throw sys_error("sendto");
}

// Waits with poll, then reads once. An empty datagram still comes back as a Datagram with empty
// data, distinct from the nothing of a time-out.
std::optional<Datagram> UdpSocket::receive(size_t max, std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  int r = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (r < 0) {
    // A signal ends the wait early and looks like a time-out to the caller.
    if (errno == EINTR) return std::nullopt;
    throw sys_error("poll");
  }
  if (r == 0) return std::nullopt;
  Datagram d;
  d.data.resize(max);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // A longer datagram is cut and its rest lost: with max 100, one of 150 bytes yields 100.
  ssize_t n = ::recvfrom(fd_, d.data.data(), max, 0, reinterpret_cast<sockaddr*>(&sa), &len);
  if (n < 0) throw sys_error("recvfrom");
  d.data.resize(static_cast<size_t>(n));
  d.ip = text_of(sa.sin_addr);
  d.port = ntohs(sa.sin_port);
  return d;
}

std::vector<std::string> host_ipv4_addresses() {
  std::vector<std::string> out;
  char host[256] = {};
  // The byte held back keeps `host` zero-terminated even if the name is cut.
  if (::gethostname(host, sizeof host - 1) == 0) {
    addrinfo hints{};
    // No socket type is set, so one address may be listed once per type.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) == 0) {
      for (addrinfo* a = res; a; a = a->ai_next)
        out.push_back(text_of(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr));
      ::freeaddrinfo(res);
    }
  }
  // Connecting a UDP socket sends nothing; it only picks the route.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    sockaddr_in sa = addr_of("10.255.255.255", 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      socklen_t len = sizeof sa;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) out.push_back(text_of(sa.sin_addr));
    }
    ::close(fd);
  }
  return out;
}

bool on_local_subnet(const std::string& ip) {
  in_addr a{};
  if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    // Entries may lack an address or mask, and other families would be misread by the casts below.
    if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    const uint32_t net = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    const uint32_t mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    found = (a.s_addr & mask) == (net & mask);
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace zp::net
