// Loading PLUs into a DIGI scale through DIGI's transfer program: the
// scale's network number from its port, the hosts entry the program needs,
// and the program's run in a per-user work folder.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/net_tools.h"
#include "platform/processes.h"
#include "platform/sockets.h"
#include "scale/digi_scale.h"

namespace fs = std::filesystem;

namespace zp::digi {

namespace {

// Finds a scale's network number, checks or writes the hosts entry that goes with it, locates the
// transfer program and runs it once per upload. detect_number tries the number taken from the
// address first and then sweeps the other ports; upload uses the number it is given or works one
// out from the address. upload only reads the hosts file and answers "HOSTS" when the entry is not
// right, so writing it through hosts_fix is a separate step for the caller. Uploads share one work
// folder and are serialized by a static mutex.
std::string _two(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// Bytes below 128 only.
std::string _ascii_only(const std::string& s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) < 128) out.push_back(c);
  return out;
}

// ok tells a file that could not be opened from an empty one, since both return "".
std::string _read(const std::string& path, bool& ok) {
  std::ifstream f(path, std::ios::binary);
  ok = static_cast<bool>(f);
  std::ostringstream ss;
  if (ok) ss << f.rdbuf();
  return ss.str();
}

// Four decimal numbers 0..255 joined by single points, nothing else.
bool _dotted(const std::string& ip) {
  const auto parts = split(ip, '.');
  if (parts.size() != 4) return false;
  for (const auto& p : parts) {
    // The length is capped before std::stoi runs, so the conversion can neither overflow nor meet
    // text it would throw on.
    if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    if (std::stoi(p) > 255) return false;
  }
  return true;
}

bool _listed(const std::string& name, const std::vector<std::string>& skip) {
  for (const auto& s : skip)
    if (iequals_ascii(name, s)) return true;
  return false;
}

// Top-down: a folder's files, then each subfolder; `depth` levels at most below the start.
std::optional<std::string> _walk(const fs::path& dir, int depth, const std::vector<std::string>& skip) {
  std::error_code ec;
  std::vector<fs::path> subs;
  // Errors land in ec instead of being thrown: a folder that cannot be read ends the loop, and the
  // search goes on with what was gathered.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    const std::string name = it->path().filename().string();
    // A directory bearing the tool's name is queued as a subfolder, not returned. A matching file
    // returns at once, ahead of anything in the subfolders.
    if (it->is_directory(e2)) subs.push_back(it->path());
    else if (iequals_ascii(name, TOOL)) return (dir / name).string();
  }
  // find_tool starts at depth 0, so files are looked at on levels 0 to 3. The limit also ends the
  // walk when folder links form a loop.
  if (depth >= 3) return std::nullopt;
  for (const auto& s : subs) {
    if (_listed(s.filename().string(), skip)) continue;
    if (auto found = _walk(s, depth + 1, skip)) return found;
  }
  return std::nullopt;
}

}  // namespace

// The last part of the address is the number when it lies in 10..99; anything else gives 99. An
// address ending in .87 gives 87, while endings .5 and .120, empty text and non-digits all give
// 99.
int scale_number(const std::string& ip) {
  const std::string t = strip(ip);
  const size_t dot = t.rfind('.');
  const std::string last = dot == std::string::npos ? t : t.substr(dot + 1);
  int n = 0;
  if (!last.empty() && last.size() <= 3 && last.find_first_not_of("0123456789") == std::string::npos)
    n = std::stoi(last);
  return n >= 10 && n <= 99 ? n : 99;
}

// The connection is closed at once and nothing is sent. Every exception becomes false, which
// detect_number relies on: one escaping from a worker thread would end the process.
bool port_open(const std::string& ip, int port, double timeout) {
  try {
    auto s = platform::tcp_connect(ip, port, std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000)));
    platform::sock_close(s);
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<int> detect_number(const std::string& ip, int port_base) {
  const int first = scale_number(ip);
  // The likely number is tried alone, so a scale that answers there costs one connection and no
  // threads.
  if (port_open(ip, port_base + first)) return first;
  // Index 0 stays unused. Workers write different elements without a lock, which vector<char>
  // allows; vector<bool> packs its bits and would make this a data race.
  std::vector<char> open(100, 0);
  std::atomic<int> next{1};
  std::vector<std::thread> pool;
  for (int w = 0; w < 50; ++w)
    pool.emplace_back([&] {
      // next++ hands each number from 1 to 99 to exactly one worker, and a worker stops once it
      // draws 100 or more.
      for (int n; (n = next++) <= 99;) open[n] = port_open(ip, port_base + n);
    });
  for (auto& t : pool) t.join();
  // Read only after all joins and in rising order, so with several open ports the lowest number
  // wins, whichever thread was quickest.
  for (int n = 1; n <= 99; ++n)
    if (open[n]) return n;
  return std::nullopt;
}

// True when some line maps host to ip and no line maps it to another address. The scan therefore
// goes on after a match, as a conflicting line further down still makes the answer false.
bool hosts_ok(const std::string& hosts, const std::string& ip, const std::string& host) {
  bool ok = false;
  const std::string text = _read(hosts, ok);
  if (!ok) return false;
  bool found = false;
  for (std::string line : split(text, '\n')) {
    // Without a '#', find gives npos and the whole line is kept. The whitespace split below also
    // drops the carriage return of a CRLF line.
    line = line.substr(0, line.find('#'));
    std::istringstream ss(line);
    std::vector<std::string> f;
    for (std::string w; ss >> w;) f.push_back(w);
    if (f.size() < 2) continue;
    for (size_t i = 1; i < f.size(); ++i) {
      if (!iequals_ascii(f[i], host)) continue;
      if (f[0] != ip) return false;
      found = true;
    }
  }
  return found;
}

Outcome hosts_fix(const std::string& hosts, const std::string& ip, const std::string& host) {
  // Both values become part of a line in the hosts file. These checks let through no blank, line
  // break or '#', which would change how that line is read.
  if (!_dotted(ip)) return {false, "hosts faylı yazılmadı: IP ünvanı düzgün deyil"};
  if (host.empty() || host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") !=
                          std::string::npos)
    return {false, "hosts faylı yazılmadı: ad düzgün deyil"};
  try {
    platform::hosts_set(hosts, ip, host, std::chrono::seconds(120));
  } catch (const std::exception& e) {
    return {false, std::string("hosts faylı yazılmadı: ") + e.what()};
  }
  // A write that did not throw is not yet success: the file is read again, and a line still giving
  // host another address ends as a failure too.
  if (hosts_ok(hosts, ip, host)) return {true, ""};
  return {false, "hosts faylı dəyişmədi (icazə verilmədi?)"};
}

std::string work_dir_path(const std::string& base_in) {
  std::string base = base_in;
  if (base.empty()) base = platform::env_text("LOCALAPPDATA");
  if (base.empty()) base = platform::home_dir();
  return (fs::path(base) / "Dorvane" / "digi").string();
}

std::string work_dir(const std::string& base_in) {
  const std::string wd = work_dir_path(base_in);
  platform::make_dirs_durable(wd);
  return wd;
}

// Folders are tried in the given order and the first hit ends the search, so the order is a
// preference.
std::optional<std::string> find_tool(const std::vector<std::string>& dirs, const std::vector<std::string>& skip) {
  for (const auto& d : dirs) {
    std::error_code ec;
    if (d.empty() || !fs::is_directory(d, ec)) continue;
    if (auto found = _walk(fs::path(d), 0, skip)) return found;
  }
  return std::nullopt;
}

Outcome upload(const Rec& items, const std::string& ip, const std::string& tool, std::optional<int> n_in,
               const UploadEnv& env) {
  // The work folder and its file names are shared: one upload at a time.
  static std::mutex mu;
  std::lock_guard lk(mu);
  if (!items.is_array() || items.empty()) return {false, "Çəki malı yoxdur"};
  // A missing number and 0 both fall back to the number derived from the address.
  const int n = n_in && *n_in ? *n_in : scale_number(ip);
  const std::string host = host_name(n);
  // This is a marker, not text for the user: Scale::send compares the message with this exact
  // word.
  if (!hosts_ok(env.hosts, ip, host)) return {false, "HOSTS"};
  const fs::path wd = env.work.empty() ? fs::path(work_dir()) : fs::path(env.work);
  if (!env.work.empty()) platform::make_dirs_durable(platform::path_utf8(wd));
  const fs::path exe = wd / TOOL;
  try {
    // Copied afresh before every run, so a copy a cut left short never runs: no sync needed.
    if (fs::absolute(tool).string() != fs::absolute(exe).string()) {
      // Reached only when the paths differ, because copy_file reports an error when source and
      // target are the same file.
      fs::copy_file(tool, exe, fs::copy_options::overwrite_existing);
      fs::last_write_time(exe, fs::last_write_time(tool));
    }
    const std::string data = build_f25(items);
    const std::string f25 = "sm" + _two(n) + "f25.dat";
    try {
      platform::write_file_durable(platform::path_utf8(wd / f25), data);
    } catch (const std::system_error&) {
      throw std::runtime_error(f25 + " yazılmadı");
    }
    // A result left by an earlier run would otherwise be taken for this one's. If the program then
    // writes none, code stays empty and the upload counts as failed.
    fs::remove(wd / "error");
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  platform::CapturedRun run;
  try {
    platform::CaptureOptions opts;
    opts.cwd = wd.string();
    opts.split_errors = true;
    run = platform::run_captured({exe.string(), "f25", _two(n)}, env.limit, opts);
  } catch (const std::exception& e) {
    return {false, std::string(TOOL) + " işə düşmədi: " + e.what()};
  }
  if (run.timed_out)
    return {false, "Tərəzi cavab vermədi (vaxt bitdi) — tərəzinin açıq və şəbəkədə olduğunu yoxlayın"};
  // Dropping non-ASCII bytes keeps text in a local code page from spoiling the UTF-8 message, and
  // lets the cut to 200 bytes below never split a character.
  const std::string out = strip(_ascii_only(run.output + run.errors));
  bool read_ok = false;
  const std::string code = strip(_ascii_only(_read((wd / "error").string(), read_ok)));
  const std::string low = lower_ascii(out);
  // Success needs both signs: a result file holding just "0" and neither word in the output. A "0"
  // beside "Connect failed" is still a failure.
  if (code == "0" && low.find("error") == std::string::npos && low.find("failed") == std::string::npos)
    return {true, std::to_string(items.size()) + " PLU tərəziyə yazıldı (" + ip + ")"};
  std::string hint = low.find("connect") != std::string::npos ? "tərəziyə qoşulmaq alınmadı — IP, kabel və tərəzinin açıq olmasını yoxlayın"
                     : low.find("getservbyname") != std::string::npos ? "şəbəkə xidməti tapılmadı (services faylı)"
                                                                        : "tərəzi xəta qaytardı";
  std::string msg = hint + ". Kod: " + (code.empty() ? "?" : code);
  if (!out.empty()) msg += " • " + (out.size() > 200 ? out.substr(out.size() - 200) : out);
  return {false, msg};
}

}  // namespace zp::digi
