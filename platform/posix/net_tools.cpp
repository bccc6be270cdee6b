// The system tools on POSIX systems: /etc/hosts written in place, iputils ping.
#include "platform/net_tools.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zp::platform {

std::string _default_hosts_path() { return "/etc/hosts"; }

void hosts_set(const std::string& path, const std::string& ip, const std::string& host, std::chrono::milliseconds) {
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(std::strerror(errno));
  out << hosts_with_entry(text, ip, host);
  out.flush();
  if (!out) throw std::runtime_error(std::strerror(errno ? errno : EIO));
}

std::vector<std::string> ping_args(const std::string& ping, const std::string& ip, int timeout_ms) {
  const int secs = timeout_ms <= 1000 ? 1 : (timeout_ms + 999) / 1000;
  return {ping, "-c", "1", "-W", std::to_string(secs), ip};
}

std::string powershell32() { return ""; }

}  // namespace zp::platform
