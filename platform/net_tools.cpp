// The parts of the system tools that are the same everywhere.
#include "platform/net_tools.h"

#include <mutex>
#include <string_view>

namespace zp::platform {

namespace {
std::mutex g_mu;
std::string g_hosts;

char _lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool _space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool _same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (_lower(a[i]) != _lower(b[i])) return false;
  return true;
}

// An entry line (not a comment) whose host names, the fields after the
// address, hold `host`. Names compare without letter case, as the resolver does.
bool _names(std::string_view line, const std::string& host) {
  line = line.substr(0, line.find('#'));
  size_t i = 0;
  for (int field = 0;; ++field) {
    while (i < line.size() && _space(line[i])) ++i;
    if (i == line.size()) return false;
    const size_t start = i;
    while (i < line.size() && !_space(line[i])) ++i;
    if (field > 0 && _same_name(line.substr(start, i - start), host)) return true;
  }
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
