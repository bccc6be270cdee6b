// The program log under std::cout and std::cerr. A stream whose write failed
// once writes nothing more, so this buffer never reports a failure: it
// writes whole lines straight to the file, takes back the part of a line
// that a filling disk cut, and once writing works again says how many lines
// were lost and why.
//
// `Sys` holds the log file's calls on this system: `write(p, n)` (bytes
// written, or -1 with errno set), `size()` (the file's length, -1 when it is
// no regular file), `truncate(size)`, and `lock()`/`unlock()` around the
// buffer, which every thread writes into.
#pragma once
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <streambuf>
#include <string>
#include <utility>

namespace zp::platform {

template <class Sys>
class LogBuf : public std::streambuf {
 public:
  // Arguments of the file's calls, `Sys`'s members in order.
  template <class... A>
  explicit LogBuf(A&&... a) : sys_{std::forward<A>(a)...} {}
  // Writes what is held, a last line without its end included.
  void drain() {
    Hold h(sys_);
    _write_lines(true);
  }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    Hold h(sys_);
    held_.append(s, static_cast<size_t>(n));
    // A line without its end waits for it, unless it grows past all reason.
    _write_lines(held_.size() > MAX_HELD);
    return n;
  }
  int sync() override {
    Hold h(sys_);
    _write_lines(false);
    return 0;
  }

 private:
  static constexpr size_t MAX_HELD = 1 << 16;

  struct Hold {
    Sys& s;
    explicit Hold(Sys& s) : s(s) { s.lock(); }
    ~Hold() { s.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
  };

  // Writes `text` whole or not at all; the error number, or 0.
  int _write_whole(const std::string& text) {
    const long long size = sys_.size();
    size_t done = 0;
    while (done < text.size()) {
      const long long n = sys_.write(text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        const int err = n < 0 ? errno : ENOSPC;
        if (done > 0 && size >= 0) sys_.truncate(size);
        return err;
      }
    }
    return 0;
  }
  void _write_lines(bool all) {
    const size_t end = all ? held_.size() : held_.rfind('\n') + 1;  // npos + 1 == 0
    if (end == 0) return;
    std::string out = held_.substr(0, end);
    held_.erase(0, end);
    const size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) + (out.back() != '\n');
    if (lost_ > 0)
      out = "(" + std::to_string(lost_) + " log lines not written: " + std::strerror(lost_errno_) + ")\n" + out;
    if (const int err = _write_whole(out)) {
      lost_ += lines;
      lost_errno_ = err;
      return;
    }
    lost_ = 0;
  }

  Sys sys_;
  std::string held_;
  size_t lost_ = 0;  // lines dropped since the last write that worked
  int lost_errno_ = 0;
};

}  // namespace zp::platform
