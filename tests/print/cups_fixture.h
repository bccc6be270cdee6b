// A private CUPS scheduler for printing tests: its own server root in a
// temporary folder, listening on 127.0.0.1 only, with raw queues whose device
// is a socket listener inside the test (SocketSink). The scheduler is the
// process's CUPS server from construction on (CUPS_SERVER and libcups).
// Test targets that use it depend on zp_socket_backend.
#pragma once
#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/server_proc.h"
#include "tests/testutil.h"

namespace zp::testing {

// A TCP listener on 127.0.0.1 that keeps the bytes of each connection as one job.
class SocketSink {
 public:
  SocketSink() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 16) != 0)
      throw std::runtime_error("sink: cannot listen");
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SocketSink() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }

  // The jobs received so far, waiting up to `timeout` until there are `n`.
  std::vector<std::string> jobs(size_t n = 0, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, timeout, [&] { return jobs_.size() >= n; });
    return jobs_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    jobs_.clear();
  }

 private:
  void serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string got;
      char buf[8192];
      ssize_t n;
      while ((n = read(c, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
      close(c);
      std::lock_guard lk(mu_);
      jobs_.push_back(std::move(got));
      cv_.notify_all();
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> jobs_;
};

// A cupsd of the test's own on 127.0.0.1:port.
class CupsServer {
 public:
  CupsServer() : dir_("zp-cups") {
    namespace fs = std::filesystem;
    const fs::path root = dir_.path();
    fs::permissions(root, fs::perms(0755));  // backends run as user lp
    for (const char* d : {"spool", "spool/tmp", "cache", "state", "log", "bin", "bin/backend"})
      fs::create_directories(root / d);
    fs::create_directory_symlink("/usr/lib/cups/daemon", root / "bin/daemon");
    fs::copy_file(ZP_BINARY_DIR "/tests/print/zp_socket_backend", root / "bin/backend/socket");
    fs::permissions(root / "bin/backend/socket", fs::perms(0755));
    port_ = bench::free_port();
    const std::string r = root.string();
    std::ofstream(root / "cups-files.conf")
        << "ServerRoot " << r << "\nServerBin " << r << "/bin\nRequestRoot " << r << "/spool\nTempDir " << r
        << "/spool/tmp\nCacheDir " << r << "/cache\nStateDir " << r << "/state\nErrorLog " << r
        << "/log/error_log\nAccessLog " << r << "/log/access_log\nPageLog " << r << "/log/page_log\nSystemGroup root\nSandboxing Relaxed\n";
    std::ofstream(root / "cupsd.conf") << "Listen 127.0.0.1:" << port_
                                       << "\nBrowsing No\nWebInterface No\nLogLevel warn\nDefaultAuthType None\n"
                                          "DefaultEncryption Never\nMaxJobs 0\nPreserveJobHistory No\n"
                                          "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                          "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                          "</Policy>\n";
    const std::string conf = r + "/cupsd.conf", files = r + "/cups-files.conf";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setenv("CUPS_SERVER", server().c_str(), 1);
    cupsSetServer(server().c_str());
    if (!wait_until([this] { return accepting(); }, std::chrono::seconds(60)))
      throw std::runtime_error("cupsd did not start: " + log());
  }
  ~CupsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

  // A raw queue (no driver) on `device_uri`, enabled and accepting jobs.
  void add_queue(const std::string& name, const std::string& device_uri) {
    lp("lpadmin -p " + sh_quote(name) + " -v " + sh_quote(device_uri) + " -E");
  }
  void set_default(const std::string& name) { lp("lpadmin -d " + sh_quote(name)); }
  // A CUPS client command run against this server; its output (errors included).
  std::string lp(const std::string& cmd, int* status = nullptr) const {
    return run("CUPS_SERVER=" + server() + " " + cmd + " 2>&1", status);
  }
  // Jobs not yet completed, as lpstat -o lists them. The scheduler marks a job
  // done a moment after its device took the last byte: asked again within
  // `settle` until none is left.
  std::string pending_jobs(std::chrono::milliseconds settle = std::chrono::seconds(10)) const {
    std::string out;
    wait_until(
        [&] {
          out = lp("lpstat -o");
          return out.empty();
        },
        settle);
    return out;
  }
  std::string log() const {
    std::ifstream f(dir_.file("log/error_log"));
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  bool accepting() const {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }

  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zp::testing
