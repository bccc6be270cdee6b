// The system tools on Windows: the hosts file through an elevated
// PowerShell, Windows' own ping, the 32-bit PowerShell of WOW64.
#include "platform/net_tools.h"

#include <stdexcept>

#include "core/base64.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/processes.h"
#include "platform/win32/wide.h"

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

// UTF-16LE bytes, as -EncodedCommand wants them.
std::string _utf16le(const std::string& utf8) {
  const std::wstring w = _wide(utf8);
  std::string out;
  for (wchar_t c : w) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  return out;
}
}  // namespace

std::string _default_hosts_path() { return _windir() + "\\System32\\drivers\\etc\\hosts"; }

void hosts_set(const std::string& path, const std::string& ip, const std::string& host,
               std::chrono::milliseconds limit) {
  // Anyone may read the hosts file; only the elevated step writes. It copies
  // our new text beside the file, flushes it to disk and swaps it in with one
  // ReplaceFile, which keeps the file's rights, so a failure or a power cut
  // leaves the old file whole.
  const auto text = read_file(path);
  if (!text) throw std::runtime_error(_system_error(GetLastError()));
  const std::string fresh = make_temp_file("zp-hosts-", ".txt");
  struct Remove {
    std::string p;
    ~Remove() { DeleteFileW(_wide(p).c_str()); }
  } remove{fresh};
  write_private_file(fresh, hosts_with_entry(*text, ip, host));
  const std::string script =
      "$ErrorActionPreference = 'Stop'\r\n"
      "$p = " + _ps_quote(path) + "\r\n" +
      "$t = $p + '.' + [guid]::NewGuid().ToString('N') + '.tmp'\r\n"
      "try {\r\n"
      "  Copy-Item -LiteralPath " + _ps_quote(fresh) + " -Destination $t\r\n" +
      "  $s = [System.IO.File]::Open($t, 'Open', 'ReadWrite')\r\n"
      "  try { $s.Flush($true) } finally { $s.Close() }\r\n"
      "  [System.IO.File]::Replace($t, $p, $null)\r\n"
      "} finally {\r\n"
      "  if (Test-Path -LiteralPath $t) { Remove-Item -LiteralPath $t -Force }\r\n"
      "}\r\n";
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
