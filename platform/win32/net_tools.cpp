// The system tools on Windows: the hosts file through an elevated
// PowerShell, Windows' own ping, the 32-bit PowerShell of WOW64.
#include "platform/net_tools.h"

#include <stdexcept>

#include "core/base64.h"
#include "platform/folders.h"
#include "platform/processes.h"

namespace zp::platform {

namespace {
std::string _windir() {
  std::string w = env_text("WINDIR");
  return w.empty() ? "C:\\Windows" : w;
}

// A PowerShell single-quoted string.
std::string _ps_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

// UTF-16LE of ASCII text, as -EncodedCommand wants it.
std::string _utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}
}  // namespace

std::string _default_hosts_path() { return _windir() + "\\System32\\drivers\\etc\\hosts"; }

void hosts_set(const std::string& path, const std::string& ip, const std::string& host,
               std::chrono::milliseconds limit) {
  const std::string script = "$p = " + _ps_quote(path) + "\r\n" +
                             "$l = @(Get-Content -LiteralPath $p) | Where-Object { $_ -notmatch " +
                             _ps_quote(host + "(\\s|$)") + " }\r\n" + "$l += " + _ps_quote(ip + "    " + host) +
                             "\r\n" + "Set-Content -LiteralPath $p -Value $l -Encoding ASCII\r\n";
  const std::string launch =
      "Start-Process powershell -Verb RunAs -Wait -WindowStyle Hidden -ArgumentList "
      "'-NoProfile','-EncodedCommand','" + base64_encode(_utf16le(script)) + "'";
  CapturedRun r = run_captured({"powershell", "-NoProfile", "-Command", launch}, limit);
  if (r.timed_out) throw std::runtime_error("PowerShell did not finish in time");
}

std::vector<std::string> ping_args(const std::string& ping, const std::string& ip, int timeout_ms) {
  return {ping, "-n", "1", "-w", std::to_string(timeout_ms), ip};
}

std::string powershell32() {
  const std::string wow = _windir() + "\\SysWOW64\\WindowsPowerShell\\v1.0\\powershell.exe";
  if (is_regular_file(wow)) return wow;
  return _windir() + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
}

}  // namespace zp::platform
