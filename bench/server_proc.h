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

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_client.h"

namespace zp::bench {

// A port the system has just handed out on 127.0.0.1 (free at that moment).
inline uint16_t free_port() {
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

class ServerProc {
 public:
  ServerProc() = default;
  ~ServerProc() { stop(SIGKILL); }
  ServerProc(const ServerProc&) = delete;
  ServerProc& operator=(const ServerProc&) = delete;

  // Starts `binary` on `data_dir` and `port`; output goes to `out_file`.
  // True once the server answers /api/boot (within `wait_s` seconds).
  // `extra` arguments follow the usual ones; `env` ("NAME=value") is added
  // to this process's environment for the child.
  bool start(const std::string& binary, const std::string& data_dir, uint16_t port, const std::string& out_file,
             double wait_s = 60, std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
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
      if (api_post(port_, "boot", "{}", "", 2000).status == 200) return true;
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zp::bench
