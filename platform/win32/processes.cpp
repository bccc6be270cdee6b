// Process start and process-wide streams on Windows. Programs are started
// with CreateProcessW from a command line quoted the way the C runtime
// splits it again, with no handles inherited and no shell in between.
#include "platform/processes.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "platform/log_buf.h"
#include "platform/run_lock.h"
#include "platform/win32/wide.h"

namespace zp::platform {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
void _append_quoted(std::wstring& cmd, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd.push_back(L'"');
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
      cmd.push_back(L'"');
    } else {
      cmd.append(backslashes, L'\\');
      cmd.push_back(arg[i]);
    }
  }
  cmd.push_back(L'"');
}

std::string _error_text(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return _narrow(text);
}

bool _has_separator(const std::string& s) { return s.find_first_of("\\/:") != std::string::npos; }

// The full path of argv[0], or ProcessError.
std::string _program(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) throw ProcessError("No program to start", ERROR_INVALID_PARAMETER);
  const std::string prog = find_program(argv[0]);
  if (prog.empty()) throw ProcessError("Program not found: " + argv[0], ERROR_FILE_NOT_FOUND);
  return prog;
}

// The command line: the program's full path, then each argument quoted.
std::wstring _command_line(const std::wstring& app, const std::vector<std::string>& argv) {
  std::wstring cmd;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) cmd.push_back(L' ');
    _append_quoted(cmd, i == 0 ? app : _wide(argv[i]));
  }
  return cmd;
}

}  // namespace

int start_process(const std::vector<std::string>& argv, const StartOptions& opts) {
  const std::string prog = _program(argv);
  std::wstring app = _wide(prog);
  std::wstring cmd = _command_line(app, argv);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No handle of ours is inherited, so a child never holds the log or a
  // socket open (and `quiet` needs nothing more).
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    DWORD err = GetLastError();
    throw ProcessError("Cannot start " + prog + ": " + _error_text(err), static_cast<int>(err));
  }
  CloseHandle(pi.hThread);
  int status = 0;
  if (opts.wait) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    status = static_cast<int>(code);
  }
  CloseHandle(pi.hProcess);
  return status;
}

ChildEnd run_child(const std::vector<std::string>& argv, const ChildLimits& limits,
                   const std::function<bool(std::string_view)>& on_output) {
  const std::string prog = _program(argv);
  std::wstring app = _wide(prog);
  std::wstring cmd = _command_line(app, argv);
  // The job ends the child with us, holds its memory limit and keeps a crash
  // from waiting on an error-report window.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) throw ProcessError("Cannot make a job object", static_cast<int>(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (limits.memory_bytes) {
    info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    info.ProcessMemoryLimit = static_cast<SIZE_T>(limits.memory_bytes);
  }
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) {
    DWORD err = GetLastError();
    CloseHandle(job);
    throw ProcessError("Cannot make a pipe", static_cast<int>(err));
  }
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  // Standard error on a pipe of its own when the caller keeps it apart.
  const bool split = static_cast<bool>(limits.on_errors);
  HANDLE erd = nullptr, ewr = nullptr;
  if (split) {
    if (!CreatePipe(&erd, &ewr, &sa, 0)) {
      DWORD err = GetLastError();
      CloseHandle(rd);
      CloseHandle(wr);
      CloseHandle(job);
      throw ProcessError("Cannot make a pipe", static_cast<int>(err));
    }
    SetHandleInformation(erd, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  // The input on a pipe of its own, its reading end the child's.
  HANDLE ird = nullptr, iwr = nullptr;
  if (!limits.input.empty()) {
    if (!CreatePipe(&ird, &iwr, &sa, 0)) {
      DWORD err = GetLastError();
      CloseHandle(rd);
      CloseHandle(wr);
      if (erd) CloseHandle(erd);
      if (ewr) CloseHandle(ewr);
      if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
      CloseHandle(job);
      throw ProcessError("Cannot make a pipe", static_cast<int>(err));
    }
    SetHandleInformation(iwr, HANDLE_FLAG_INHERIT, 0);
  }
  // Only the pipes' child ends and the null device reach the child.
  HANDLE inherit[4] = {wr, nul};
  SIZE_T n_inherit = 2;
  if (split) inherit[n_inherit++] = ewr;
  if (ird) inherit[n_inherit++] = ird;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  InitializeProcThreadAttributeList(attrs, 1, 0, &size);
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, n_inherit * sizeof(HANDLE),
                            nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = ird ? ird : nul;
  si.StartupInfo.hStdOutput = wr;
  si.StartupInfo.hStdError = split ? ewr : limits.merge_stderr ? wr : nul;
  const std::wstring cwd = _wide(limits.cwd);
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so no instruction runs outside the limit.
  BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                           cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
  DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  CloseHandle(wr);
  if (ewr) CloseHandle(ewr);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (ird) CloseHandle(ird);
  if (ok && !AssignProcessToJobObject(job, pi.hProcess)) {
    err = GetLastError();
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ok = FALSE;
  }
  if (!ok) {
    CloseHandle(rd);
    if (erd) CloseHandle(erd);
    if (iwr) CloseHandle(iwr);
    CloseHandle(job);
    throw ProcessError("Cannot start " + prog + ": " + _error_text(err), static_cast<int>(err));
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  // Written on a thread of its own: a child that reads slowly never holds up
  // its output. A child that ends breaks the pipe, and the writes stop.
  struct Feed {
    HANDLE pipe;
    std::string_view left;
    static DWORD WINAPI run(void* p) {
      auto* f = static_cast<Feed*>(p);
      while (!f->left.empty()) {
        DWORD put = 0;
        const DWORD n = static_cast<DWORD>(std::min<size_t>(f->left.size(), 1u << 16));
        if (!WriteFile(f->pipe, f->left.data(), n, &put, nullptr) || put == 0) break;
        f->left.remove_prefix(put);
      }
      CloseHandle(f->pipe);
      return 0;
    }
  } feed{iwr, limits.input};
  HANDLE feeder = nullptr;
  if (iwr && !(feeder = CreateThread(nullptr, 0, &Feed::run, &feed, 0, nullptr))) CloseHandle(iwr);

  ChildEnd end;
  const bool timed = limits.time.count() > 0;
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(limits.time.count());
  auto finish = [&](bool kill_it) {
    CloseHandle(rd);
    if (erd) CloseHandle(erd);
    if (kill_it) TerminateJobObject(job, 1);
    DWORD wait = timed ? static_cast<DWORD>(until > GetTickCount64() ? until - GetTickCount64() : 0) : INFINITE;
    if (!kill_it && WaitForSingleObject(pi.hProcess, wait) != WAIT_OBJECT_0) {
      end.timed_out = kill_it = true;
      TerminateJobObject(job, 1);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(job);
    if (feeder) {
      WaitForSingleObject(feeder, INFINITE);
      CloseHandle(feeder);
    }
    if (kill_it) return;
    // an exception code (0xC0000005 and the like) is a crash, not a status
    if (code >= 0xC0000000u) end.crashed = true;
    else end.status = static_cast<int>(code);
  };
  char buf[65536];
  // Standard error drained whenever it has bytes, so the child never blocks on it.
  auto drain_errors = [&] {
    DWORD avail = 0;
    while (erd && PeekNamedPipe(erd, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
      DWORD got = 0;
      if (!ReadFile(erd, buf, sizeof buf, &got, nullptr) || got == 0) break;
      limits.on_errors(std::string_view(buf, got));
    }
  };
  try {
    for (;;) {
      drain_errors();
      DWORD avail = 0;
      if (!PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr)) break;  // the child closed its end
      if (avail > 0) {
        DWORD got = 0;
        if (!ReadFile(rd, buf, sizeof buf, &got, nullptr) || got == 0) break;
        if (!on_output(std::string_view(buf, got))) {
          end.stopped = true;
          break;
        }
        continue;
      }
      if (timed && GetTickCount64() >= until) {
        end.timed_out = true;
        break;
      }
      if (limits.stop.stop_requested()) {
        end.stopped = true;
        break;
      }
      if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) {
        // Gone: take what is left in the pipe on the next rounds.
        DWORD more = 0;
        if (!PeekNamedPipe(rd, nullptr, 0, nullptr, &more, nullptr) || more == 0) break;
      }
    }
    drain_errors();
  } catch (...) {
    finish(true);
    throw;
  }
  finish(end.timed_out || end.stopped);
  return end;
}

bool is_regular_file(const std::string& path) {
  DWORD a = GetFileAttributesW(_wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool path_exists(const std::string& path) { return GetFileAttributesW(_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string find_program(const std::string& name) {
  if (name.empty()) return "";
  if (_has_separator(name)) return is_regular_file(name) ? name : "";
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = SearchPathW(nullptr, _wide(name).c_str(), L".exe", static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      return _narrow(buf);
    }
    buf.resize(n + 1);
  }
}

std::string program_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      return _narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

namespace {

// The log file's calls for LogBuf: the standard error descriptor.
struct LogFile {
  explicit LogFile(int fd) : fd(fd) { InitializeCriticalSection(&cs); }
  int fd;
  CRITICAL_SECTION cs;
  long long write(const char* p, size_t n) { return _write(fd, p, static_cast<unsigned>(n)); }
  long long size() {
    struct _stat64 st{};
    return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFREG) ? st.st_size : -1;
  }
  void truncate(long long size) { (void)_chsize_s(fd, size); }
  void lock() { EnterCriticalSection(&cs); }
  void unlock() { LeaveCriticalSection(&cs); }
};

LogBuf<LogFile>* log_buf = nullptr;

// The console as it was before the log took the standard streams; null without one.
HANDLE terminal = nullptr;

}  // namespace

bool redirect_std_streams(const std::string& path) {
  FILE* f = _wfopen(_wide(path).c_str(), L"ab");
  if (!f) return false;
  if (!terminal) {
    DWORD mode = 0;
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    if (h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode)) terminal = h;
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  int fd = _fileno(f);
  bool ok = _dup2(fd, _fileno(stdout)) == 0 && _dup2(fd, _fileno(stderr)) == 0;
  std::fclose(f);
  if (ok) {
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
  }
  // The C runtime here has no line buffering: write through instead.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // Lives as long as the process: the streams use it up to the last line.
  if (!log_buf) {
    log_buf = new LogBuf<LogFile>(_fileno(stderr));
    std::atexit([] { log_buf->drain(); });  // a last line without its end
  }
  std::cout.rdbuf(log_buf);
  std::cerr.rdbuf(log_buf);
  std::cout.clear();
  std::cerr.clear();
  return ok;
}

void prepare_process(const std::string& app_user_model_id) {
  // Looked up at run time: the call is missing on the oldest systems.
  using SetAppId = HRESULT(WINAPI*)(PCWSTR);
  if (HMODULE shell = LoadLibraryW(L"shell32.dll")) {
    auto fn = reinterpret_cast<SetAppId>(reinterpret_cast<void*>(GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")));
    if (fn) fn(_wide(app_user_model_id).c_str());
  }
  struct Std {
    DWORD id;
    FILE* stream;
    const wchar_t* mode;
  };
  const Std streams[] = {{STD_INPUT_HANDLE, stdin, L"r"}, {STD_OUTPUT_HANDLE, stdout, L"w"}, {STD_ERROR_HANDLE, stderr, L"w"}};
  for (const auto& s : streams) {
    HANDLE h = GetStdHandle(s.id);
    if (h != nullptr && h != INVALID_HANDLE_VALUE && _fileno(s.stream) >= 0) continue;
    FILE* got = _wfreopen(L"NUL:", s.mode, s.stream);
    if (got) SetStdHandle(s.id, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(got))));
  }
}

void end_process(int status) {
  drop_run_marker();
  std::cout.flush();
  std::cerr.flush();
  if (log_buf) log_buf->drain();
  std::fflush(nullptr);
  std::_Exit(status);
}

namespace {

std::function<void()>* end_handler = nullptr;
std::atomic<bool> end_taken{false};

// The first request to end runs the end, which ends the process; any
// request, the first too, then waits here for that: returning would let the
// system end the process at once.
[[noreturn]] void _take_end() {
  if (!end_taken.exchange(true) && end_handler) (*end_handler)();
  for (;;) ::Sleep(INFINITE);
}

BOOL WINAPI _on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  _take_end();
}

constexpr const wchar_t* SESSION_CLASS = L"ZelmoPlusSessionEnd";

// A log-off or a shutdown asks the windows of the process first: the query
// is granted and the shutdown held with a reason, so the system waits for
// the end, shows why, and lets the user cut it short; a query that another
// program refused lets go again. The session's end itself is a request to
// end like a signal's.
LRESULT CALLBACK _on_session_message(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      ::ShutdownBlockReasonCreate(w, L"Zelmo + satışı başa çatdırır və bağlanır");
      return TRUE;
    case WM_ENDSESSION:
      if (!wp) {
        ::ShutdownBlockReasonDestroy(w);
        return 0;
      }
      _take_end();
    default:
      return ::DefWindowProcW(w, msg, wp, lp);
  }
}

// A hidden top-level window (one only for messages gets no broadcast) with
// its own message loop, for the whole life of the process.
DWORD WINAPI _session_window(void*) {
  const HINSTANCE self = ::GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = _on_session_message;
  wc.hInstance = self;
  wc.lpszClassName = SESSION_CLASS;
  if (!::RegisterClassW(&wc)) return 1;
  if (!::CreateWindowExW(0, SESSION_CLASS, L"Zelmo +", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, self, nullptr))
    return 1;
  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) ::DispatchMessageW(&m);
  return 0;
}

}  // namespace

// A console program that loads user32 (this one does, for its windows and
// printing) gets no log-off or shutdown event in its console handler: those
// come to its windows as end-session messages, hence the hidden window.
void route_end_signals(std::function<void()> on_end) {
  end_handler = new std::function<void()>(std::move(on_end));  // lives as long as the process
  ::SetConsoleCtrlHandler(_on_console_event, TRUE);
  if (HANDLE t = ::CreateThread(nullptr, 0, _session_window, nullptr, 0, nullptr)) ::CloseHandle(t);
  else std::cerr << "No window for the session's end (error " << ::GetLastError()
                 << "): a log-off or shutdown will not end the program in order" << std::endl;
}

void fault_point(const char* name) {
  const char* at = std::getenv("ZP_FAULT_POINT");
  if (at && std::strcmp(at, name) == 0) ::TerminateProcess(::GetCurrentProcess(), 137);
}

void give_back_memory() { ::HeapCompact(::GetProcessHeap(), 0); }

void tell_terminal(const std::string& line) {
  // Before the log took the streams, or without a log, the line's own
  // output already goes to the console.
  HANDLE h = terminal;
  if (!h) return;
  const std::wstring w = _wide(line + "\r\n");
  DWORD done = 0;
  ::WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
}

namespace {

// When the process behind `h` started, in 100 ns steps since 1601; 0 when unknown.
unsigned long long _started(HANDLE h) {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(h, &created, &ended, &kernel, &user)) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::string process_tag() {
  return std::to_string(GetCurrentProcessId()) + " " + std::to_string(_started(GetCurrentProcess()));
}

ProcessState process_state(const std::string& tag) {
  const size_t gap = tag.find(' ');
  unsigned long pid = 0;
  for (size_t i = 0; i < (gap == std::string::npos ? tag.size() : gap); ++i) {
    if (tag[i] < '0' || tag[i] > '9' || pid > 1'000'000'000) return ProcessState::ended;
    pid = pid * 10 + (tag[i] - '0');
  }
  if (pid == 0) return ProcessState::ended;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // A process this user may not ask about (a service's, another user's)
  // runs under that id, whether it is the one the tag names or not.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED ? ProcessState::unknown : ProcessState::ended;
  DWORD code = 0;
  const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  const unsigned long long started = _started(h);
  CloseHandle(h);
  if (!alive) return ProcessState::ended;
  if (started == 0 || gap == std::string::npos) return ProcessState::unknown;
  return tag.substr(gap + 1) == std::to_string(started) ? ProcessState::running : ProcessState::ended;
}

std::string user_name() {
  wchar_t name[257];
  DWORD n = 257;
  if (!GetUserNameW(name, &n) || n == 0) return "";
  return _narrow(std::wstring(name, n - 1));
}

}  // namespace zp::platform
