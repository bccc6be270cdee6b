// The real program started as a child process for the launcher's tests.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace zp::testing {

// The program on `data` and `port`, its output appended to `out`; its pid.
// `env` ("NAME=value") is added to this process's environment; `prefix`
// runs it through another program (setpriv, to be another user); it ends
// `keepalive` seconds after the last request.
inline pid_t spawn(const std::string& data, uint16_t port, const std::string& out,
                   const std::vector<std::string>& env = {}, const std::vector<std::string>& prefix = {},
                   int keepalive = 600) {
  std::vector<std::string> args = prefix;
  args.insert(args.end(), {ZP_BINARY_DIR "/zelmoplus", "--data-dir", data, "--port", std::to_string(port),
                           "--keepalive", std::to_string(keepalive), "--no-window"});
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars = env;
  for (auto& e : vars) envp.push_back(e.data());
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) ::dup2(fd, 1), ::dup2(fd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

#ifdef ZP_FOLDER_SHIM
// The variables that preload the folder shim, with `more` of its own.
inline std::vector<std::string> shim_env(std::vector<std::string> more) {
  more.insert(more.begin(), {"ZP_NO_PING=1", "LD_PRELOAD=" ZP_FOLDER_SHIM});
  // A sanitizer's runtime wants to come first; the shim comes after it.
  const char* given = std::getenv("ASAN_OPTIONS");
  more.push_back(std::string("ASAN_OPTIONS=") + (given ? std::string(given) + ":" : "") + "verify_asan_link_order=0");
  return more;
}
#endif

// Its exit status once it ended within `s` seconds, else -1.
inline int ended(pid_t pid, double s) {
  int st = 0;
  if (!wait_until([&] { return ::waitpid(pid, &st, WNOHANG) == pid; },
                  std::chrono::milliseconds(static_cast<int>(s * 1000))))
    return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace zp::testing
