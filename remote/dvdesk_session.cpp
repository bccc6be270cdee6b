#include "remote/dvdesk_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "graphics/picture_io.h"
#include "platform/changed_rects.h"
#include "platform/files.h"
#include "remote/dvdesk_msg.h"
#include "remote/dvdesk_paths.h"

namespace zp::dvdesk {

namespace fs = std::filesystem;

namespace {

constexpr int MAX_INFLIGHT = 2;
constexpr double SLOT_WAIT = 3.0;
constexpr double DROP_AFTER = 8.0;
constexpr double CURSOR_QUIET = 1.5;
constexpr double STATS_EVERY = 2.0;
constexpr size_t TEXT_LIMIT = 1000000;  // characters; longer clipboard text stays home

class SteadyClock : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, double deadline,
                  const std::function<bool()>& pred) override {
    const auto d = std::chrono::duration<double>(std::max(0.0, deadline - now()));
    return cv.wait_for(lk, std::chrono::duration_cast<std::chrono::nanoseconds>(d), pred);
  }
};

std::string _last_name(const std::string& path) {
  return platform::path_utf8(platform::u8_path(path).filename());
}

size_t _chars(const std::string& utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::shared_ptr<Clock> steady_clock_source() { return std::make_shared<SteadyClock>(); }

SessionFactory host_sessions(SessionOptions opt) {
  return [opt](std::shared_ptr<Chan> ch, const std::string& name, const OnFile& on_file) -> std::shared_ptr<Session> {
    return std::make_shared<HostSession>(std::move(ch), name, on_file, opt);
  };
}

HostSession::HostSession(std::shared_ptr<Chan> ch_, std::string name_, OnFile on_file, SessionOptions opt)
    : ch(std::move(ch_)),
      name(std::move(name_)),
      on_file_(on_file ? std::move(on_file) : OnFile([](const std::string&, const std::string&) {})),
      opt_(std::move(opt)),
      clock_(opt_.clock ? opt_.clock : steady_clock_source()),
      desk_(opt_.desk ? *opt_.desk : desk::desk()) {}

HostSession::~HostSession() {
  alive = false;
  ended_.request_stop();
  ch->close();
  threads_.close_and_join();
  files_.close_and_join();
}

void HostSession::stop() {
  // X goes before the flag falls, or the frame loop could close the link first.
  try {
    ch->send('X');
  } catch (...) {
    // the link is closed already: nobody is left to say goodbye to
  }
  alive = false;
  ended_.request_stop();
  nap_cv_.notify_all();
  ch->close();
}

int HostSession::inflight() const {
  std::lock_guard lk(mu_);
  return inflight_;
}

std::vector<std::string> HostSession::host_files() const {
  std::lock_guard lk(clip_mu_);
  return host_files_;
}

void HostSession::set_host_files(std::vector<std::string> v) {
  std::lock_guard lk(clip_mu_);
  host_files_ = std::move(v);
}

std::optional<std::string> HostSession::clip_last() const {
  std::lock_guard lk(clip_mu_);
  return clip_last_;
}

std::optional<int64_t> HostSession::clip_seq_mine() const {
  std::lock_guard lk(clip_mu_);
  return clip_seq_mine_;
}

void HostSession::_nap(double s) {
  std::unique_lock lk(nap_mu_);
  clock_->wait_until(lk, nap_cv_, _now() + s, [this] { return !alive.load(); });
}

void HostSession::_spawn(std::function<void()> fn) { threads_.spawn(std::move(fn)); }

std::pair<int, int> HostSession::_frame_size(int w, int h) const {
  const double scale = LEVELS[static_cast<size_t>(std::clamp(level.load(), 0, 4))].second;
  const auto [vw, vh] = split(view.load());
  double k = 1.0;
  if (vw > 50 && vh > 50) k = std::min({1.0, double(vw) / w, double(vh) / h});
  k *= scale;
  return {std::max(64, static_cast<int>(w * k)), std::max(48, static_cast<int>(h * k))};
}

void HostSession::_send_info() {
  const auto [w, h] = split(size.load());
  const auto [fw, fh] = split(fsize.load());
  ch->send('I', pack_info(Info{w, h, fw, fh, name, VER}));
}

void HostSession::run() {
  std::unique_ptr<desk::Desk::Grab> grab;
  try {
    grab = opt_.grabber ? opt_.grabber() : desk_.grabber();
    std::optional<pic::Picture> cur = grab->grab(true);
    size = pair_of(cur->width, cur->height);
    const auto [fw0, fh0] = _frame_size(cur->width, cur->height);
    fsize = pair_of(fw0, fh0);
    _send_info();
    _spawn([this] { _reader(); });
    _spawn([this] { _stats(); });
    _spawn([this] { _clip_watch(); });

    std::optional<pic::Picture> prev;
    while (alive) {
      const double t0 = _now();
      {
        std::unique_lock lk(mu_);
        if (inflight_ >= MAX_INFLIGHT) {
          clock_->wait_until(lk, cv_, _now() + SLOT_WAIT, [this] { return inflight_ < MAX_INFLIGHT; });
          if (inflight_ >= MAX_INFLIGHT) {
            if (!sent_at_.empty() && _now() - sent_at_.front() > DROP_AFTER) {
              inflight_ = 0;
              sent_at_.clear();
              prev.reset();
            }
            continue;
          }
        }
      }
      if (!cur) cur = grab->grab(_now() - last_input.load() > CURSOR_QUIET);
      if (force.exchange(false)) prev.reset();
      const auto fs = _frame_size(cur->width, cur->height);
      if (pair_of(cur->width, cur->height) != size.load() || pair_of(fs.first, fs.second) != fsize.load()) {
        size = pair_of(cur->width, cur->height);
        fsize = pair_of(fs.first, fs.second);
        _send_info();
        prev.reset();
      }
      pic::Picture frame = (fs == std::pair{cur->width, cur->height})
                               ? std::move(*cur)
                               : pic::resize(*cur, fs.first, fs.second, pic::Filter::Bilinear);
      const auto rects = desk::changed_rects(prev ? &*prev : nullptr, frame);
      if (!rects.empty()) {
        const int q = LEVELS[static_cast<size_t>(std::clamp(level.load(), 0, 4))].first;
        for (const auto& r : rects) {
          std::string jpeg = pic::encode_jpeg(pic::crop(frame, r.x, r.y, r.w, r.h), q);
          bytes += static_cast<int64_t>(jpeg.size());
          ch->send('F', pack_strip(Strip{r.x, r.y, r.w, r.h, std::move(jpeg)}));
        }
        ch->send('E');
        {
          std::lock_guard lk(mu_);
          ++inflight_;
          sent_at_.push_back(_now());
        }
        ++frames;
        prev = std::move(frame);
      }
      cur.reset();
      _nap(std::max(0.02, 0.05 - (_now() - t0)));
    }
  } catch (const std::exception& e) {
    if (alive) {
      log("HostSession xəta:", _err_text(e));
      try {
        ch->send('X', pack_bye(e.what()));
      } catch (...) {
        // the link is failing already: the operator's side sees it close
      }
    }
  }
  alive = false;
  ended_.request_stop();
  nap_cv_.notify_all();
  if (grab) {
    try {
      grab->close();
    } catch (...) {
      log("ekran:", _err_text());
    }
  }
  ch->close();
  threads_.close_and_join();
}

void HostSession::_on_ack() {
  {
    std::lock_guard lk(mu_);
    if (!sent_at_.empty()) {
      const double t = sent_at_.front();
      sent_at_.erase(sent_at_.begin());
      rtt = 0.7 * rtt.load() + 0.3 * (_now() - t);
    }
    inflight_ = std::max(0, inflight_ - 1);
  }
  cv_.notify_all();
  if (mode.load() != 3) return;
  const int was = level.load();
  if (rtt.load() > 0.45 && was > 0) {
    level = was - 1;
  } else if (rtt.load() < 0.12 && was < 3) {
    level = was + 1;
  }
  if (level.load() != was) {
    rtt = 0.25;
    force = true;
  }
}

void HostSession::_stats() {
  int64_t last_b = 0;
  double last_t = _now();
  while (alive) {
    _nap(STATS_EVERY);
    if (!alive) return;
    const double t = _now();
    const int64_t b = bytes.load();
    const double kbps = double(b - last_b) * 8 / 1000 / std::max(0.1, t - last_t);
    last_b = b;
    last_t = t;
    const auto [fw, fh] = split(fsize.load());
    Stats s{rx.load(), desk::INJ.ok.load(), desk::INJ.err.load(), frames.load(),
            static_cast<int64_t>(std::nearbyint(rtt.load() * 1000)), static_cast<int64_t>(std::nearbyint(kbps)),
            level.load(), fw, fh};
    try {
      ch->send('S', pack_stats(s));
    } catch (...) {
      return;
    }
  }
}

void HostSession::_clip_watch() {
  int64_t seq;
  try {
    seq = desk_.clip_seq();
  } catch (...) {
    return;
  }
  while (alive) {
    _nap(opt_.clip_poll);
    if (!alive) return;
    try {
      const int64_t n = desk_.clip_seq();
      if (n == seq) continue;
      seq = n;
      if (clip_seq_mine() == n) continue;
      std::vector<std::string> files = desk_.clip_files();
      if (!files.empty()) {
        Listing l{static_cast<int64_t>(files.size()), {}};
        for (size_t i = 0; i < files.size() && i < 5; ++i) l.names.push_back(_last_name(files[i]));
        set_host_files(std::move(files));
        ch->send('L', pack_listing(l));
        continue;
      }
      const std::optional<std::string> t = desk_.clip_get();
      if (!t || t->empty() || _chars(*t) >= TEXT_LIMIT) continue;
      {
        std::lock_guard lk(clip_mu_);
        if (clip_last_ == t) continue;
        clip_last_ = t;
      }
      ch->send('C', pack_text(*t));
    } catch (...) {
      // a busy clipboard is looked at again on the next turn; a dead link ends the loop
    }
  }
}

// One transfer to the operator at a time: a second request waits for the
// one before it, so the operator's side never sees two files' messages mixed.
void HostSession::_send_host_files() {
  std::lock_guard lk(xfer_mu_);
  _send_locked();
}

void HostSession::_send_locked() {
  std::vector<TransferItem> items;
  try {
    items = walk_items(host_files());
  } catch (...) {
    return;
  }
  try {
    const auto total = static_cast<int64_t>(items.size());
    for (const auto& it : items) {
      if (!alive) return;
      ch->send('g', pack_host_file(HostFile{it.rel, static_cast<int64_t>(it.size), total}));
      std::ifstream f(platform::u8_path(it.full), std::ios::binary);
      if (!f) throw std::runtime_error("açılmadı: " + it.full);
      std::string buf(FILE_CHUNK, '\0');
      while (alive) {
        f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto got = static_cast<size_t>(f.gcount());
        if (f.bad()) throw std::runtime_error("oxunmadı: " + it.full);
        if (got == 0) break;
        ch->send('h', std::string_view(buf.data(), got));
        if (got < buf.size()) break;
      }
      f.close();
      ch->send('j');
    }
    ch->send('k', pack_host_done(HostDone{total, false}));
  } catch (const std::exception& e) {
    log("host faylları:", _err_text(e));
  }
}

void HostSession::_pick_and_send() {
  std::lock_guard lk(xfer_mu_);
  std::vector<std::string> chosen;
  try {
    chosen = desk_.pick_files_dialog(desk::PICK_TITLE, ended_.get_token());
  } catch (const std::exception& e) {
    log("fayl seçimi:", _err_text(e));
    chosen.clear();
  }
  if (chosen.empty()) {
    try {
      ch->send('k', pack_host_done(HostDone{0, true}));
    } catch (...) {
      // the link is failing already: the session ends with it
    }
    return;
  }
  set_host_files(std::move(chosen));
  _send_locked();
}

}  // namespace zp::dvdesk
