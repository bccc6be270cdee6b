// A host session against a scripted viewer over a socket pair, on a clock
// that runs twenty times faster than real time, with a desktop that records
// what the session does to it.
#pragma once
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <thread>

#include "graphics/picture.h"
#include "remote/dvdesk_msg.h"
#include "remote/dvdesk_session.h"
#include "tests/testutil.h"

namespace zp::dvdesk::testing {

using namespace std::chrono_literals;

class FastClock : public Clock {
 public:
  static constexpr double SPEED = 20;
  double now() override {
    return 1000 + SPEED * std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, double deadline,
                  const std::function<bool()>& pred) override {
    const double real = std::max(0.0, (deadline - now()) / SPEED);
    return cv.wait_for(lk, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(real)),
                       pred);
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Pictures from a function of the grab's number (0 first); grabs and cursor flags counted.
struct ScriptGrab : desk::Desk::Grab {
  std::function<pic::Picture(int)> make;
  std::atomic<int>* count;
  std::atomic<int>* without_cursor;
  pic::Picture grab(bool cursor) override {
    if (!cursor) ++*without_cursor;
    return make((*count)++);
  }
  void close() override {}
};

struct RecDesk : desk::Desk {
  std::mutex mu;
  std::vector<std::pair<int, bool>> keys;
  std::vector<std::vector<int>> mice;
  std::optional<std::string> text = std::string();
  std::vector<std::string> files;
  int64_t seq = 0;
  std::vector<std::string> picked;
  bool pick_waits = false;  // the dialog stays open until its stop comes (10 s at most)
  std::atomic<int> dialogs{0}, dialogs_stopped{0};

  desk::Form form() const override { return desk::Form::simple; }
  std::unique_ptr<Grab> grabber() override { return nullptr; }
  void inject_mouse(int k, int b, int x, int y, int w, int sw, int sh) override {
    std::lock_guard lk(mu);
    mice.push_back({k, b, x, y, w, sw, sh});
  }
  void inject_key(int vk, bool down) override {
    std::lock_guard lk(mu);
    keys.emplace_back(vk, down);
  }
  std::atomic<int> seq_looks{0};  // how often the clipboard's count was read
  int64_t clip_seq() override {
    ++seq_looks;
    std::lock_guard lk(mu);
    return seq;
  }
  std::optional<std::string> clip_get() override {
    std::lock_guard lk(mu);
    return text;
  }
  bool clip_set(const std::optional<std::string>& t) override {
    std::lock_guard lk(mu);
    text = t;
    files.clear();
    ++seq;
    return true;
  }
  std::vector<std::string> clip_files() override {
    std::lock_guard lk(mu);
    return files;
  }
  bool clip_set_files(const std::vector<std::string>& p) override {
    std::lock_guard lk(mu);
    files = p;
    text.reset();
    ++seq;
    return true;
  }
  std::vector<std::string> pick_files_dialog(const std::string&, std::stop_token stop) override {
    ++dialogs;
    std::unique_lock lk(mu);
    if (pick_waits) {
      std::condition_variable_any cv;
      cv.wait_for(lk, stop, std::chrono::seconds(10), [] { return false; });
      if (stop.stop_requested()) ++dialogs_stopped;
    }
    return picked;
  }
};

// A flat grey picture; `mark` >= 0 puts a black 8x8 square in tile `mark` of the top row.
inline pic::Picture flat(int w, int h, int mark = -1) {
  pic::Picture p(w, h, pic::Mode::Rgb, pic::Colour{128});
  if (mark >= 0) pic::fill_rect(p, mark * 64 + 4, 4, mark * 64 + 11, 11, pic::BLACK);
  return p;
}

struct Harness {
  zp::testing::TempDir dir{"dvsession"};
  RecDesk desk;
  std::atomic<int> grabs{0}, quiet{0};
  std::function<pic::Picture(int)> pictures = [](int) { return flat(256, 128); };
  std::shared_ptr<Chan> host_ch, viewer;
  std::unique_ptr<HostSession> s;
  std::vector<std::pair<std::string, std::string>> got_files;
  std::mutex files_mu;
  std::thread runner, watchdog;
  std::atomic<bool> done{false};

  Harness() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    for (int fd : sv) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    host_ch = std::make_shared<Chan>(std::make_unique<Link>(sv[0], nullptr));
    viewer = std::make_shared<Chan>(std::make_unique<Link>(sv[1], nullptr));
    set_log_dir(dir.path().string());
  }
  SessionOptions options() {
    SessionOptions o;
    o.clock = std::make_shared<FastClock>();
    o.desk = &desk;
    o.grabber = [this] {
      auto g = std::make_unique<ScriptGrab>();
      g->make = pictures;
      g->count = &grabs;
      g->without_cursor = &quiet;
      return g;
    };
    o.recv_dir = dir.file("recv");
    o.paste_root = dir.file("paste");
    o.clip_poll = 0.6;
    return o;
  }
  void make() {
    s = std::make_unique<HostSession>(host_ch, "Dükan", [this](const std::string& n, const std::string& p) {
      std::lock_guard lk(files_mu);
      got_files.emplace_back(n, p);
    }, options());
  }
  void start() {
    if (!s) make();
    runner = std::thread([this] { s->run(); });
    // A stuck test fails instead of hanging.
    watchdog = std::thread([this] {
      zp::testing::wait_until([this] { return done.load(); }, 120s);
      viewer->close();
    });
  }
  ~Harness() {
    done = true;
    if (s) s->stop();
    if (runner.joinable()) runner.join();
    if (watchdog.joinable()) watchdog.join();
    set_log_dir("");
  }
  // The next message not of a kind in `skip`.
  Message next(const std::string& skip = "S") {
    for (;;) {
      Message m = viewer->recv();
      if (skip.find(m.kind) == std::string::npos) return m;
    }
  }
  // Waits until the reader has taken `n` messages.
  void sync(int64_t n) {
    zp::testing::wait_until([&] { return s->rx.load() >= n; });
    ASSERT_GE(s->rx.load(), n);
  }
  std::string log_text() {
    std::ifstream f(dir.file("dvdesk.log"));
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace zp::dvdesk::testing
