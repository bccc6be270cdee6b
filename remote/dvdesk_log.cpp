#include "remote/dvdesk_log.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "platform/folders.h"
#include "platform/files.h"

namespace zp::dvdesk {

namespace fs = std::filesystem;

namespace {

std::mutex _dir_mu;
std::string _log_dir;

// The bare name of a function out of its full signature:
// "void zp::dvdesk::Chan::send(char, std::string_view)" gives "send".
std::string _func_name(std::string_view sig) {
  if (size_t lam = sig.find("::<lambda"); lam != std::string_view::npos) sig = sig.substr(0, lam);
  // Drop the parameter list (and anything after it) by matching the last ')'.
  if (size_t close = sig.rfind(')'); close != std::string_view::npos) {
    int depth = 0;
    for (size_t i = close + 1; i-- > 0;) {
      if (sig[i] == ')') ++depth;
      else if (sig[i] == '(' && --depth == 0) {
        sig = sig.substr(0, i);
        break;
      }
    }
  }
  // Template arguments of the function itself.
  if (!sig.empty() && sig.back() == '>') {
    int depth = 0;
    for (size_t i = sig.size(); i-- > 0;) {
      if (sig[i] == '>') ++depth;
      else if (sig[i] == '<' && --depth == 0) {
        sig = sig.substr(0, i);
        break;
      }
    }
  }
  if (size_t c = sig.rfind("::"); c != std::string_view::npos) sig = sig.substr(c + 2);
  if (size_t b = sig.rfind(' '); b != std::string_view::npos) sig = sig.substr(b + 1);
  return std::string(sig);
}

}  // namespace

void set_log_dir(const std::string& dir) {
  std::lock_guard g(_dir_mu);
  _log_dir = dir;
}

std::string log_dir() {
  std::lock_guard g(_dir_mu);
  return _log_dir;
}

std::string log_path() {
  std::string dir = log_dir();
  if (dir.empty()) {
    std::string base = platform::env_text("LOCALAPPDATA");
    if (base.empty()) base = platform::home_dir();
    dir = platform::path_utf8(platform::u8_path(base) / "Dorvane" / "Radud");
  }
  return platform::path_utf8(platform::u8_path(dir) / "dvdesk.log");
}

std::string log_text(const Rec& v) { return py_str(v); }

void log_line(const std::vector<std::string>& parts) noexcept {
  try {
    std::string line = local_time_text(std::time(nullptr), "%Y-%m-%d %H:%M:%S ");
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) line += ' ';
      line += parts[i];
    }
    line += '\n';
    const fs::path file = platform::u8_path(log_path());
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return;
    if (auto size = fs::file_size(file, ec); !ec && size >= LOG_MAX_BYTES) {
      fs::path old = file;
      old += ".1";
      fs::rename(file, old, ec);
    }
    // Text mode: CR LF on Windows. One write for the whole line. Appended, never
    // rewritten: a cut costs at most the last lines, so no sync on each one.
    std::ofstream out(file, std::ios::app);
    if (!out) return;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  } catch (...) {
    // a log that cannot be written is lost: logging never fails its caller
  }
}

std::string _err_text(const std::exception& e) {
  std::string text = error_kind(e) + ": " + u8_prefix(e.what(), 200);
  if (auto* dv = dynamic_cast<const DvError*>(&e))
    text += " [" + _func_name(dv->where.function_name()) + ":" + std::to_string(dv->where.line()) + "]";
  return text;
}

std::string _err_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return _err_text(e);
  } catch (...) {
    return caught_text();
  }
}

std::string pretty_id(std::string_view id) {
  // Digits of any script count, as the relay's own IDs are plain ASCII.
  std::u32string digits;
  for (char32_t c : u8_decode(id))
    if (digit_value(c) >= 0) digits += c;
  std::u32string out;
  for (size_t i = 0; i < digits.size(); i += 3) {
    if (i) out += U' ';
    out += digits.substr(i, 3);
  }
  return u8_encode(out);
}

std::string pretty_id(const Rec& id) {
  if (id.is_null()) return "";
  return pretty_id(std::string_view(py_str(id)));
}

}  // namespace zp::dvdesk
