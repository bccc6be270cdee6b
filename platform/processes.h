// Starting outside programs, and the few process-wide things the launcher
// needs (its own file, its standard streams, its end). Programs are always
// started from an argument vector, never through a shell, and get none of
// our open files or handles.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace zp::platform {

// The program could not be started; `code` is the operating system's error
// number (errno, or GetLastError on Windows).
struct ProcessError : ZpError {
  ProcessError(const std::string& what, int code) : ZpError(what), code(code) {}
  int code;
};

struct StartOptions {
  // Block until the program ends and give its exit status.
  bool wait = false;
  // Standard input, output and error on the null device instead of ours
  // (browsers would otherwise fill the program log with their chatter).
  bool quiet = false;
};

// Starts argv[0] (a full path, or a bare name looked up on PATH) with argv as
// its arguments. Gives the exit status when waiting, 0 otherwise (a child not
// waited for is reaped in the background). Throws ProcessError when the
// program cannot be started.
int start_process(const std::vector<std::string>& argv, const StartOptions& opts = {});

// What a program run by run_captured left behind.
struct CapturedRun {
  int status = -1;         // exit status; -1 when it was killed at the time limit
  bool timed_out = false;  // still running at the time limit, and killed then
  std::string output;      // standard output, and standard error too unless kept apart
  std::string errors;      // standard error when kept apart
};

struct CaptureOptions {
  std::string cwd;            // working folder; ours when empty
  bool split_errors = false;  // standard error into `errors` instead of `output`
};

// Runs argv like start_process, without a window and with its standard input
// on the null device, waits at most `limit` and captures what it writes.
// Throws ProcessError when the program cannot be started.
CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         const CaptureOptions& opts = {});

// Bounds of a program run by run_child; zero is no bound.
struct ChildLimits {
  std::chrono::milliseconds time{0};  // killed when still running after this
  uint64_t memory_bytes = 0;          // address space (POSIX), committed memory (Windows)
  bool merge_stderr = false;          // standard error into the output too (else the null device)
  std::string cwd;                    // working folder; ours when empty
  // When set, standard error comes here piece by piece (merge_stderr is then ignored).
  std::function<void(std::string_view)> on_errors;
  // Killed as soon as a stop is requested here.
  std::stop_token stop;
  // Given on standard input, which is then closed (the null device when
  // empty); it must stay as it is until run_child returns.
  std::string_view input;
};

// How a program run by run_child ended.
struct ChildEnd {
  int status = -1;         // exit status; -1 when killed here or ended by a crash
  bool crashed = false;    // ended by a signal (POSIX) or an unhandled exception (Windows)
  bool timed_out = false;  // still running at the time limit, and killed then
  bool stopped = false;    // killed because on_output asked to stop, or a stop was requested
};

// Runs argv like start_process, without a window and with its standard input
// on the null device, and hands what it writes to `on_output` piece by piece
// as it comes; returning false stops the program. The program is killed when
// the caller's process ends (Linux: with the calling thread, which waits here). Returns when the program
// has ended and been waited for, also when on_output throws. Throws
// ProcessError when the program cannot be started.
ChildEnd run_child(const std::vector<std::string>& argv, const ChildLimits& limits,
                   const std::function<bool(std::string_view)>& on_output);

// A path that names an existing regular file.
bool is_regular_file(const std::string& path);
// A path that exists (file or folder).
bool path_exists(const std::string& path);
// The full path of a program looked up on PATH (a name holding a path
// separator is taken as it is); empty when it is nowhere to be found.
std::string find_program(const std::string& name);

// The running program's own file, as the system knows it.
std::string program_path();

// Makes `path` (opened for appending) the process's standard output and
// standard error, line-buffered. False, with the streams left as they were,
// when the file cannot be opened.
bool redirect_std_streams(const std::string& path);

// First thing at start: names the process for the taskbar (Windows' explicit
// application user model identifier; nothing elsewhere) and gives it the
// null device as any standard stream it lacks. Where locales name character
// sets (POSIX), a user's locale without UTF-8 gives way to C.UTF-8 for the
// windows the process and the programs it starts open.
void prepare_process(const std::string& app_user_model_id);

// Flushes the standard streams and ends the process at once with `status`,
// without running destructors: background threads end with the process.
// The data folder's marker goes first (run_lock.h).
[[noreturn]] void end_process(int status);

// Hands the requests to end that the system makes of a program it wants
// gone in order to `on_end`, the first one only, on a thread of its own:
// SIGTERM (a service stop, a shutdown), SIGHUP (the terminal or the session
// closed) and SIGINT (Ctrl+C) on POSIX; the console's Ctrl+C, Ctrl+Break
// and close events on Windows, and log-off and shutdown through the
// end-session messages of a hidden window, the shutdown held (with a reason
// the system shows) until the end is done. `on_end` ends the process
// (end_process); later requests are dropped. Call once, first in main,
// before any other thread starts: on POSIX the signals are blocked in every
// thread, which the threads started later inherit, and that one thread
// takes them by sigwait, so nothing runs inside a signal handler. Programs
// started from here get the usual signals back.
void route_end_signals(std::function<void()> on_end);

// A point where a test stops the program as a power cut would: when
// ZP_FAULT_POINT in the environment names `name`, the process is killed here.
void fault_point(const char* name);

// Gives the heap's free memory back to the system, after a step that needed
// much of it for a while.
void give_back_memory();
// Writes `line` on the terminal the program was started from once the
// standard streams go to the log (redirect_std_streams); nothing before
// that, when the streams are the terminal themselves, or without one.
void tell_terminal(const std::string& line);

// This process as a text that names it while it runs on this computer: its
// id and its start time, so a later process given the same id is never
// taken for it.
std::string process_tag();
// Whether the process that `tag` (of process_tag) names still runs here:
// `unknown` when a process of that id runs but its start time cannot be read
// (another user's, where the system will not tell), so it may be another.
enum class ProcessState { running, ended, unknown };
ProcessState process_state(const std::string& tag);
// The name of the user this process runs as (its number where it has none).
std::string user_name();

}  // namespace zp::platform
