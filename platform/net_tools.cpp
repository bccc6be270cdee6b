// The parts of the system tools that are the same everywhere.
#include "platform/net_tools.h"

#include <mutex>

namespace zp::platform {

namespace {
std::mutex g_mu;
std::string g_hosts;

char _lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool _space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// `host` at some place of `line`, followed by white space or the end.
bool _names(const std::string& line, const std::string& host) {
  if (host.empty()) return false;
  for (size_t i = 0; i + host.size() <= line.size(); ++i) {
    size_t k = 0;
    while (k < host.size() && _lower(line[i + k]) == _lower(host[k])) ++k;
    if (k == host.size() && (i + k == line.size() || _space(line[i + k]))) return true;
  }
  return false;
}
}  // namespace

std::string _default_hosts_path();

std::string hosts_path() {
  std::lock_guard lk(g_mu);
  return g_hosts.empty() ? _default_hosts_path() : g_hosts;
}

void set_hosts_path(const std::string& path) {
  std::lock_guard lk(g_mu);
  g_hosts = path;
}

std::string hosts_with_entry(const std::string& text, const std::string& ip, const std::string& host) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!_names(line, host)) out += line + "\r\n";
  }
  return out + ip + "    " + host + "\r\n";
}

}  // namespace zp::platform
