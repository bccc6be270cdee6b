// The system tools the scale link leans on: the hosts file, one ping and
// the 32-bit PowerShell.
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace zp::platform {

// The hosts file: %WINDIR%\System32\drivers\etc\hosts on Windows ("C:\Windows"
// when WINDIR is unset), /etc/hosts elsewhere, unless set_hosts_path named
// another (the option --hosts-file).
std::string hosts_path();
void set_hosts_path(const std::string& path);

// `text` without the entries that name `host` among their host names (any
// letter case), then "ip    host". Comments and every other line stay as they
// are. Lines end with CR LF.
std::string hosts_with_entry(const std::string& text, const std::string& ip, const std::string& host);

// Puts "ip    host" in the hosts file at `path`, dropping the name's other
// entries. The new file replaces the old in one step, with its owner and
// mode, so a failed write leaves the old file whole. Windows: an elevated
// PowerShell (the user is asked for consent), waited for at most `limit`.
// `ip` and `host` must be checked by the caller (digits, points, letters).
// Raises std::runtime_error with the system's text when it cannot run.
void hosts_set(const std::string& path, const std::string& ip, const std::string& host,
               std::chrono::milliseconds limit);

// The arguments of one ping of `ip` waiting at most `timeout_ms`:
// "-n 1 -w ms" on Windows, "-c 1 -W s" elsewhere (whole seconds, at least 1).
std::vector<std::string> ping_args(const std::string& ping, const std::string& ip, int timeout_ms);

// The 32-bit Windows PowerShell (SysWOW64, else System32 on a 32-bit
// Windows); empty where there is none.
std::string powershell32();

}  // namespace zp::platform
