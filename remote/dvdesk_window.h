// The operator's viewer window over a connected Viewer: toolbar, status line,
// the host's screen fitted into the canvas, input to the host, clipboard
// exchange and file actions. The logic here knows no toolkit: it drives a
// ui::Window on the window thread, and the Viewer's threads only leave
// values in the window state for the next redraw.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rec.h"
#include "graphics/picture.h"
#include "platform/toolkit.h"
#include "remote/dvdesk_threads.h"

namespace zp::dvdesk {

// The session as the window uses it; ViewerPeer (dvdesk_window_peer.h)
// serves it from a Viewer. Sends never fail and never wait for the host.
class WindowPeer {
 public:
  struct Hooks {
    std::function<void()> frame;
    std::function<void(const Rec&)> info;
    std::function<void(const std::string&)> end, clip, note;
    std::function<void(const Rec&)> hostfiles;
  };
  using Progress = std::function<void(uint64_t done, uint64_t total, const std::string& name)>;

  virtual ~WindowPeer() = default;
  virtual void set_hooks(Hooks h) = 0;
  // Starts the receive loop on a thread of its own.
  virtual void start() = 0;
  virtual void close() = 0;
  virtual void quality(int q) = 0;
  virtual void refresh() = 0;
  virtual void view_size(double w, double h) = 0;
  virtual void mouse(int kind, int button, double x, double y, double wheel) = 0;
  virtual void key(int64_t vk, bool down) = 0;
  virtual void clip(const std::string& text) = 0;
  // One batch, one after the other; errors of a file reach the caller.
  virtual void send_files(const std::vector<std::string>& paths, bool paste, const Progress& progress) = 0;
  virtual void request_files(bool pick) = 0;
  virtual std::vector<int64_t> host_ver() const = 0;
  virtual std::optional<pic::Picture> snapshot() const = 0;
  virtual int64_t frames() const = 0;
  virtual Rec stats() const = 0;
  virtual std::string target() const = 0;
};

// How a frame is drawn on the canvas: scaled by k, its corner at (ox, oy).
struct Fit {
  double k = 1.0;
  int nw = 0, nh = 0, ox = 0, oy = 0;
};
// A frame of iw x ih fitted into a canvas of cw x ch (both at least 1);
// within 3% of fitting it is drawn pixel for pixel.
Fit fit(int iw, int ih, int cw, int ch);

// True for host engines that open their own file dialog on request.
bool host_can_pick(const std::vector<int64_t>& ver);

// Window texts built from the session's records.
std::string info_text(const Rec& info, const std::string& target);
std::string status_text(const std::optional<std::string>& note, int64_t frames, const Rec& stats);
std::string hostfiles_button_text(const Rec& hf);
std::string hostfiles_note(const Rec& hf);
std::string progress_note(uint64_t done, uint64_t total, const std::string& rel);
std::string error_note(const std::string& what);
std::string paste_note(size_t n);

inline constexpr const char* PICK_NOTE_NEW =
    "📂 Qarşı tərəfdə fayl seçmə pəncərəsi açıldı — faylları seçib «Aç» basın";
inline constexpr const char* PICK_NOTE_OLD =
    "Qarşı tərəfin proqramı köhnədir: orada faylı seçib Ctrl+C basın — sonra «Kopyalanmış faylları al» "
    "düyməsi çıxacaq";
inline constexpr const char* FETCH_NOTE = "⬇ Fayllar alınır…";
inline constexpr const char* CLIP_IN_NOTE = "📋 Qarşı tərəfdən kopyalandı";
inline constexpr const char* CLIP_OUT_NOTE = "📋 Mətn qarşı tərəfə köçürüldü (orada Ctrl+V)";
inline constexpr const char* WIN_BG = "#0b0f0d";
inline constexpr const char* BAR_BG = "#141b17";
inline constexpr const char* QUALITY_ON = "#16a34a";
inline constexpr const char* QUALITY_OFF = "#1f2a24";
inline constexpr const char* END_COLOUR = "#f87171";

// The window's geometry on a screen of sw x sh pixels.
ui::Geometry window_geometry(int sw, int sh);

// The window state shared by the window thread, the receive thread and the
// file threads; each call is one access under the one lock.
struct WindowState {
  bool dirty = false;
  double k = 1.0;
  int ox = 0, oy = 0;
  double last_move = 0;
  bool full = false;
  bool closed = false;
  std::optional<std::string> clip_local, clip_remote;
  std::optional<std::string> note;
  std::string note_txt;
  double note_t = 0;
  std::optional<ui::Timer> vs;
  std::optional<Rec> info;
  std::optional<std::string> end;
  std::optional<std::string> clip_in;
  std::optional<Rec> hostfiles;
  double clip_t = 0;
  double stat_t = 0;
};

class ViewerWindow {
 public:
  using Clock = std::function<double()>;  // steady-clock seconds: the window's throttles and notes

  // `win` and `peer` must outlive this object; the window's handlers point here.
  ViewerWindow(ui::Window& win, WindowPeer& peer, Clock now = nullptr);
  // Ends the session and waits for file batches still using the peer.
  ~ViewerWindow();
  ViewerWindow(const ViewerWindow&) = delete;
  ViewerWindow& operator=(const ViewerWindow&) = delete;

  // Builds the toolbar, binds the events, starts the session's loop, the
  // redraw and the first view-size report.
  void open();

  void set_q(int q);
  void toggle_full();
  void close();
  void frame();
  void report_size();
  void on_cfg();
  void render();

  std::pair<double, double> to_remote(double x, double y);
  void on_move(const ui::Event& e);
  void on_btn(const ui::Event& e, int kind);
  void on_wheel(const ui::Event& e);
  bool on_key(const ui::Event& e, bool down);

  void send_file();
  void send_paths(const std::vector<std::string>& paths, bool paste);
  void get_host_files();
  void pick_host_files();

  // One access to the state under its lock.
  template <class F>
  auto st(F f) {
    std::lock_guard g(sh_->mu);
    return f(sh_->st);
  }

  ui::Widget lbl = 0, stl = 0, hf_btn = 0;
  std::vector<std::pair<int, ui::Widget>> qbtns;

 private:
  ui::Widget _btn(const std::string& text, std::function<void()> action);
  void _pass(double t);
  void _draw();

  // File threads keep the state alive past the window.
  struct Shared {
    std::mutex mu;
    WindowState st;
  };

  ui::Window& win_;
  WindowPeer& peer_;
  Clock now_;
  std::shared_ptr<Shared> sh_ = std::make_shared<Shared>();
  bool hf_placed_ = false;
  OwnedThreads batches_;  // last: joined before the rest goes
};

}  // namespace zp::dvdesk
