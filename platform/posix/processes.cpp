// Process start and process-wide streams on POSIX systems.
#include "platform/processes.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/log_buf.h"
#include "platform/run_lock.h"

extern char** environ;

namespace zp::platform {
namespace {

bool _executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The spawn attributes and file actions, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

int _wait_child(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

int start_process(const std::vector<std::string>& argv, const StartOptions& opts) {
  if (argv.empty() || argv[0].empty()) throw ProcessError("No program to start", EINVAL);
  const std::string prog = find_program(argv[0]);
  if (prog.empty()) throw ProcessError("Program not found: " + argv[0], ENOENT);

  SpawnSetup s;
  if (opts.quiet) {
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // None of our own files reach the child, whatever their close-on-exec flag.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  // A server ignores SIGPIPE; the child starts with the usual signals.
  sigset_t none, deflt;
  sigemptyset(&none);
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &deflt);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, prog.c_str(), &s.actions, &s.attr, args.data(), environ);
  if (rc != 0) throw ProcessError("Cannot start " + prog + ": " + std::strerror(rc), rc);
  if (opts.wait) return _wait_child(pid);
  std::thread([pid] { _wait_child(pid); }).detach();
  return 0;
}

ChildEnd run_child(const std::vector<std::string>& argv, const ChildLimits& limits,
                   const std::function<bool(std::string_view)>& on_output) {
  if (argv.empty() || argv[0].empty()) throw ProcessError("No program to start", EINVAL);
  const std::string prog = find_program(argv[0]);
  if (prog.empty()) throw ProcessError("Program not found: " + argv[0], ENOENT);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (!limits.cwd.empty()) {
    struct stat st{};
    if (::stat(limits.cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw ProcessError("Cannot start " + prog + ": no folder " + limits.cwd, ENOENT);
  }
  const bool split = static_cast<bool>(limits.on_errors);
  int out[2], err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) throw ProcessError("Cannot make a pipe", errno);
  if (split && ::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    throw ProcessError("Cannot make a pipe", e);
  }
  auto close_pipes = [&] {
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) ::close(fd);
  };
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    int e = errno;
    close_pipes();
    throw ProcessError("Cannot open the null device", e);
  }
  // The input goes through a socket, whose send can refuse a reader that is
  // gone without a SIGPIPE for the whole process.
  int in[2] = {-1, -1};
  if (!limits.input.empty() && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    int e = errno;
    close_pipes();
    ::close(null_fd);
    throw ProcessError("Cannot make a pipe", e);
  }
  auto close_input = [&] {
    for (int& fd : in)
      if (fd >= 0) ::close(std::exchange(fd, -1));
  };
  // fork rather than posix_spawn: the memory limit must hold before the
  // program's first instruction. Only async-signal-safe calls in the child.
  // The child ends with the thread that waits for it (this one, blocked in
  // here until it ends), as the job object does on Windows: a till killed
  // mid-run leaves no writer working on.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // gone before the signal was asked for
    if (limits.memory_bytes) {
      rlimit rl{static_cast<rlim_t>(limits.memory_bytes), static_cast<rlim_t>(limits.memory_bytes)};
      ::setrlimit(RLIMIT_AS, &rl);
    }
    if (!limits.cwd.empty() && ::chdir(limits.cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in[1] >= 0 ? in[1] : null_fd, 0);
    ::dup2(out[1], 1);
    ::dup2(split ? err[1] : limits.merge_stderr ? out[1] : null_fd, 2);
    ::close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(prog.c_str(), args.data(), environ);
    ::_exit(127);
  }
  int fork_err = errno;
  ::close(out[1]);
  out[1] = -1;
  if (split) {
    ::close(err[1]);
    err[1] = -1;
  }
  ::close(null_fd);
  if (in[1] >= 0) ::close(std::exchange(in[1], -1));
  if (in[0] >= 0) ::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK);
  if (pid < 0) {
    close_input();
    close_pipes();
    throw ProcessError("Cannot start " + prog + ": " + std::strerror(fork_err), fork_err);
  }

  ChildEnd end;
  const bool timed = limits.time.count() > 0;
  const auto until = std::chrono::steady_clock::now() + limits.time;
  auto left_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
  };
  // A stop is looked for between short waits.
  const bool stoppable = limits.stop.stop_possible();
  std::string_view to_send = limits.input;
  auto finish = [&](bool kill_it) {
    close_input();
    close_pipes();
    if (kill_it) ::kill(pid, SIGKILL);
    // A program that closed its output may still run: wait for it within the limit.
    int st = 0;
    for (;;) {
      pid_t r = ::waitpid(pid, &st, (timed || stoppable) && !kill_it ? WNOHANG : 0);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        if (limits.stop.stop_requested()) {
          end.stopped = kill_it = true;
        } else if (!timed || left_ms() > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        } else {
          end.timed_out = kill_it = true;
        }
        ::kill(pid, SIGKILL);
        continue;
      }
      break;
    }
    if (kill_it) return;
    if (WIFEXITED(st)) end.status = WEXITSTATUS(st);
    else end.crashed = WIFSIGNALED(st);
  };
  char buf[65536];
  try {
    bool out_open = true, err_open = split;
    while (out_open || err_open) {
      if (timed && left_ms() <= 0) {
        end.timed_out = true;
        break;
      }
      if (limits.stop.stop_requested()) {
        end.stopped = true;
        break;
      }
      int wait = timed ? static_cast<int>(std::max<long long>(left_ms(), 1)) : -1;
      if (stoppable) wait = wait < 0 ? 50 : std::min(wait, 50);
      pollfd p[3] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}, {in[0], POLLOUT, 0}};
      int n = ::poll(p, 3, wait);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) continue;
      if (in[0] >= 0 && p[2].revents) {
        const ssize_t sent = ::send(in[0], to_send.data(), std::min<size_t>(to_send.size(), 1u << 16), MSG_NOSIGNAL);
        if (sent > 0) to_send.remove_prefix(static_cast<size_t>(sent));
        // All given, or a reader that went: the child sees its input end.
        if (to_send.empty() || (sent < 0 && errno != EAGAIN && errno != EINTR)) close_input();
      }
      if (err_open && p[1].revents) {
        ssize_t got = ::read(err[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) err_open = false;
        else limits.on_errors(std::string_view(buf, static_cast<size_t>(got)));
      }
      if (out_open && p[0].revents) {
        ssize_t got = ::read(out[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          out_open = false;  // every writer has closed its end
        } else if (!on_output(std::string_view(buf, static_cast<size_t>(got)))) {
          end.stopped = true;
          break;
        }
      }
    }
  } catch (...) {
    finish(true);
    throw;
  }
  finish(end.timed_out || end.stopped);
  return end;
}

bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::string find_program(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return _executable_file(name) ? name : "";
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string full = end > start ? path.substr(start, end - start) : std::string(1, '.');
    full.push_back('/');
    full.append(name);
    if (_executable_file(full)) return full;
    start = end + 1;
  }
  return "";
}

std::string program_path() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "";
  buf.resize(static_cast<size_t>(n));
  return buf;
}

namespace {

// The log file's calls for LogBuf: the standard error descriptor.
struct LogFile {
  explicit LogFile(int fd) : fd(fd) {}
  int fd;
  std::mutex mu;
  long long write(const char* p, size_t n) { return ::write(fd, p, n); }
  long long size() {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
  }
  void truncate(long long size) { (void)!::ftruncate(fd, static_cast<off_t>(size)); }
  void lock() { mu.lock(); }
  void unlock() { mu.unlock(); }
};

LogBuf<LogFile>* log_buf = nullptr;

// The terminal as it was before the log took the standard streams; -1 without one.
int terminal_fd = -1;

}  // namespace

bool redirect_std_streams(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (terminal_fd < 0 && ::isatty(STDERR_FILENO)) terminal_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ::fchmod(fd, 0600);  // the log is the owner's alone, whatever the umask
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  bool ok = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
  ::close(fd);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Lives as long as the process: the streams use it up to the last line.
  if (!log_buf) {
    log_buf = new LogBuf<LogFile>(STDERR_FILENO);
    std::atexit([] { log_buf->drain(); });  // a last line without its end
  }
  std::cout.rdbuf(log_buf);
  std::cerr.rdbuf(log_buf);
  std::cout.clear();
  std::cerr.clear();
  return ok;
}

void prepare_process(const std::string&) {
  // Opening the null device takes the lowest free number, so a missing 0, 1
  // or 2 is filled in order.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
  // Window titles and text are written in the locale's character set: an
  // empty or plain locale (a minimal install) would lose every non-ASCII
  // letter. This process's own locale is left as it is.
  locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  const bool utf8 = user && std::strcmp(::nl_langinfo_l(CODESET, user), "UTF-8") == 0;
  if (user) ::freelocale(user);
  if (!utf8) ::setenv("LC_ALL", "C.UTF-8", 1);
}

void end_process(int status) {
  drop_run_marker();
  std::cout.flush();
  std::cerr.flush();
  if (log_buf) log_buf->drain();
  std::fflush(nullptr);
  ::_exit(status);
}

void route_end_signals(std::function<void()> on_end) {
  sigset_t ends;
  sigemptyset(&ends);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&ends, sig);
  ::pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  std::thread([ends, on_end = std::move(on_end)] {
    int sig = 0;
    while (::sigwait(&ends, &sig) != 0) {
    }
    on_end();
    // An end already under way: the requests after the first change nothing.
    for (;;) (void)::sigwait(&ends, &sig);
  }).detach();
}

void fault_point(const char* name) {
  const char* at = std::getenv("ZP_FAULT_POINT");
  if (at && std::strcmp(at, name) == 0) ::raise(SIGKILL);
}

void give_back_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

void tell_terminal(const std::string& line) {
  // Before the log took the streams, or without a log, the line's own
  // output already goes to the terminal.
  const int fd = terminal_fd;
  if (fd < 0) return;
  const std::string out = line + "\n";
  for (size_t at = 0; at < out.size();) {
    const ssize_t n = ::write(fd, out.data() + at, out.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

namespace {

// The start time of process `pid` in clock ticks since boot (the 22nd field
// of /proc/<pid>/stat, counted after the command's closing parenthesis);
// empty where there is no /proc or no such process.
std::string _started(long pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return "";
  size_t at = stat->rfind(')');
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat->find(' ', at + 1);
  if (at == std::string::npos) return "";
  return stat->substr(at + 1, stat->find(' ', at + 1) - at - 1);
}

}  // namespace

std::string process_tag() {
  const long pid = static_cast<long>(::getpid());
  return std::to_string(pid) + " " + _started(pid);
}

ProcessState process_state(const std::string& tag) {
  const size_t gap = tag.find(' ');
  long pid = 0;
  for (size_t i = 0; i < std::min(gap, tag.size()); ++i) {
    if (tag[i] < '0' || tag[i] > '9' || pid > 1'000'000'000) return ProcessState::ended;
    pid = pid * 10 + (tag[i] - '0');
  }
  if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return ProcessState::ended;
  const std::string started = _started(pid);
  if (started.empty() || gap == std::string::npos) return ProcessState::unknown;
  return tag.substr(gap + 1) == started ? ProcessState::running : ProcessState::ended;
}

std::string user_name() {
  const uid_t uid = ::geteuid();
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) return found->pw_name;
  return std::to_string(uid);
}

}  // namespace zp::platform
