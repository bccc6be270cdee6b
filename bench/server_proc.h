// The real till program as a child process on a loopback port, for the
// benchmark and the crash test: start, wait until it answers, read its peak
// memory, kill it.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_client.h"

namespace zp::bench {

// A port free on every address, for a program started next to take. It lies
// below the system's range for outgoing connections (32768 and up), so that
// none of those takes it in the meantime, as they soon would on a machine
// busy with connections; it is picked at random, so that processes side by
// side seldom pick alike. A port handed out is also claimed for ten minutes
// by a file of that name in /tmp/zp-test-ports, so that a test process
// beside this one does not hand it out again before the program it was
// picked for has bound it (which may take that program's whole start).
inline bool claim_port(uint16_t port) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Not TMPDIR's: a test may point that at a folder it checks is left empty.
  const fs::path dir = "/tmp/zp-test-ports";
  fs::create_directories(dir, ec);
  const fs::path f = dir / std::to_string(port);
  const int fd = ::open(f.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno != EEXIST) return true;  // no claims here: the bind alone decides
  const auto at = fs::last_write_time(f, ec);
  if (ec || fs::file_time_type::clock::now() - at < std::chrono::minutes(10)) return false;
  fs::last_write_time(f, fs::file_time_type::clock::now(), ec);
  return !ec;
}

inline uint16_t free_port() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> pick(10000, 19999);
  for (int tries = 0; tries < 100; ++tries) {
    const uint16_t port = static_cast<uint16_t>(pick(rng));
    if (!claim_port(port)) continue;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (free) return port;
  }
  // All taken: one the system hands out.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// Whether process `pid` holds the socket listening on TCP `port`.
inline bool holds_listener(pid_t pid, uint16_t port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> mine;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const std::string l = std::filesystem::read_symlink(e.path(), ec).string();
    if (l.rfind("socket:[", 0) == 0) mine.insert(l.substr(8, l.size() - 9));
  }
  std::ifstream f(proc + "/net/tcp");
  std::string line;
  std::getline(f, line);  // the heading
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
    in >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
    const size_t colon = local.find(':');
    if (st == "0A" && colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port &&
        mine.count(inode))
      return true;
  }
  return false;
}

class ServerProc {
 public:
  ServerProc() = default;
  ~ServerProc() { stop(SIGKILL); }
  ServerProc(const ServerProc&) = delete;
  ServerProc& operator=(const ServerProc&) = delete;

  // Starts `binary` on `data_dir` and `port`; output goes to `out_file`.
  // True once the server answers /api/boot (within `wait_s` seconds).
  // `extra` arguments follow the usual ones; `env` ("NAME=value") is added
  // to this process's environment for the child. A port picked free can be
  // taken by another program before the child binds it: then the child is
  // started again on a fresh port, written back to `port`.
  bool start(const std::string& binary, const std::string& data_dir, uint16_t& port, const std::string& out_file,
             double wait_s = 60, std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
    for (int tries = 0; tries < 5; ++tries, port = free_port()) {
      bool taken = false;
      if (_start(binary, data_dir, port, out_file, wait_s, extra, env, taken)) return true;
      if (!taken) return false;
    }
    return false;
  }

  // Peak resident memory in KiB (VmHWM), 0 when unknown.
  long peak_kib() const {
    if (pid_ <= 0) return 0;
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
  }

  // Sends `sig` and reaps the process.
  void stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

  // Waits up to `timeout_s` seconds for the process to end by itself; its
  // exit status, or -1 when it was ended by a signal or did not end in time
  // (it is killed then).
  int wait(double timeout_s = 10) {
    if (pid_ <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    int st = 0;
    while (::waitpid(pid_, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until) {
        stop(SIGKILL);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }

 private:
  // One start on `port`; `taken` tells that another program answers there.
  bool _start(const std::string& binary, const std::string& data_dir, uint16_t port, const std::string& out_file,
              double wait_s, std::vector<std::string> extra, std::vector<std::string> env, bool& taken) {
    port_ = port;
    std::vector<std::string> args{binary,        "--data-dir", data_dir, "--port", std::to_string(port),
                                  "--keepalive", "86400",      "--no-window"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {  // only async-signal-safe calls until exec
      int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s);
    while (std::chrono::steady_clock::now() < until) {
      const bool answers = api_post(port_, "boot", "{}", "", 2000).status == 200;
      if (answers && holds_listener(pid_, port_)) return true;
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        taken = answers;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zp::bench
