// DIGI SM-100 scales: the F25 PLU records of DIGI's transfer program, and
// loading them over the network through that program (scale number probe,
// hosts entry, the run itself). Nothing here keeps state between calls.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rec.h"

namespace zp {
using Outcome = std::pair<bool, std::string>;
}

namespace zp::digi {

inline constexpr size_t NAME_LEN = 17;
inline constexpr const char* TOOL = "TWSWTCP.EXE";
inline constexpr int PORT_BASE = 2000;

// ---- F25 records (digi_scale.cpp). Range failures raise ValueError.

// The 17-character Latin name field: Azerbaijani letters to Latin, other
// characters outside 32..126 to blanks, trimmed, cut and padded.
std::string ascii_name(const Rec& name);
// One record as 94 upper-case hex characters.
std::string f25_record(const Rec& plu, const Rec& name, const Rec& price_qepik, const Rec& flag = "22",
                       const Rec& code = nullptr);
// The records of `items` ({plu, name, price_qepik, flag?, code?}) back to back.
std::string build_f25(const Rec& items);

// "S00" and n in two digits; the F25 file "smNNf25.dat".
std::string host_name(int n);

// ---- network upload (digi_scale_net.cpp)

// First guess of the scale's network number: the address's last part when
// it is 10..99, else 99.
int scale_number(const std::string& ip);
// A TCP connection to ip:port opens within `timeout` seconds.
bool port_open(const std::string& ip, int port, double timeout = 0.8);
// The scale's network number: the first guess when its port answers, else
// the lowest of 1..99 whose port (port_base + n) answers.
std::optional<int> detect_number(const std::string& ip, int port_base = PORT_BASE);

// The hosts file at `hosts` maps `host` to `ip` and to nothing else.
bool hosts_ok(const std::string& hosts, const std::string& ip, const std::string& host);
// Writes the entry (elevated on Windows) and checks it; message empty on success.
Outcome hosts_fix(const std::string& hosts, const std::string& ip, const std::string& host);

// The per-user work folder: `base` (LOCALAPPDATA, else home when empty)
// / Dorvane / digi, created; work_dir_path names it without making it.
std::string work_dir(const std::string& base = "");
std::string work_dir_path(const std::string& base = "");
// The transfer program in `dirs` (each walked three levels deep); folders
// named in `skip` (any letter case) are not entered.
std::optional<std::string> find_tool(const std::vector<std::string>& dirs, const std::vector<std::string>& skip = {});

struct UploadEnv {
  std::string hosts;     // the hosts file
  std::string work;      // work folder; work_dir() when empty
  std::chrono::milliseconds limit{300000};
};
// Copies the tool into the work folder, writes smNNf25.dat, runs the tool
// and reads its "error" file. (false, "HOSTS") when the hosts entry is
// missing. One upload at a time in this process.
Outcome upload(const Rec& items, const std::string& ip, const std::string& tool, std::optional<int> n,
               const UploadEnv& env);

}  // namespace zp::digi
