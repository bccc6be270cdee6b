// A small desktop window toolkit for the remote-help viewer: one top-level
// window with a toolbar of labels and buttons over a canvas that shows one
// RGB picture, one-shot timers, full screen, and the window's events. GTK 3
// on X11 here, plain Win32 on Windows. Every call and every handler runs on
// the thread that runs run_loop.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graphics/picture.h"

namespace zp::ui {

// Colours as "#rgb" or "#rrggbb".
struct Style {
  std::string bg, fg, active_bg, active_fg;
  std::string font = "Segoe UI";  // falls back to the system's sans font
  int points = 9;
  bool bold = false;
  int padx = 0, pady = 0;  // inner margin of buttons
};

// What a canvas or window event carries; unused fields stay 0.
struct Event {
  double x = 0, y = 0;  // canvas pixels
  int button = 0;       // 1 left, 2 middle, 3 right
  int wheel = 0;        // +-120 a notch, positive away from the user
  int vk = 0;           // Windows virtual-key code, 0 when it has none
  std::string key;      // key name such as "F11"
  bool ctrl = false;
};

using Widget = int;
using Timer = int;

class Window {
 public:
  virtual ~Window() = default;

  virtual Widget label(const std::string& text, const Style& s) = 0;
  virtual Widget button(const std::string& text, const Style& s, std::function<void()> action) = 0;
  // Places a widget in the toolbar: from the left edge rightwards, or from
  // the right edge leftwards, in the order of placing; pad is the space
  // left and right, pady above and below.
  virtual void place(Widget w, bool right, int padx, int pady) = 0;
  virtual void unplace(Widget w) = 0;
  virtual void set_text(Widget w, const std::string& text) = 0;
  virtual void set_fg(Widget w, const std::string& colour) = 0;
  virtual void set_bg(Widget w, const std::string& colour) = 0;

  // Clears the canvas and shows the picture with its corner at (x, y).
  virtual void show(const pic::Picture& p, int x, int y) = 0;
  virtual std::pair<int, int> canvas_size() = 0;
  virtual void focus_canvas() = 0;

  virtual Timer after(int ms, std::function<void()> fn) = 0;
  virtual void cancel(Timer t) = 0;
  virtual void set_full(bool on) = 0;
  virtual void destroy() = 0;

  // Clipboard text; nothing when it holds no text or cannot be read.
  virtual std::optional<std::string> clip_text() = 0;
  virtual void clip_put(const std::string& text) = 0;
  // Full paths of the files on the clipboard, empty when it holds none.
  virtual std::vector<std::string> clip_files() = 0;
  // Modal open dialog for several files owned by this window; empty when cancelled.
  virtual std::vector<std::string> open_files(const std::string& title) = 0;

  // Handlers, set once before the loop runs. on_key returns true when the
  // toolkit must not handle the key any further.
  std::function<void(const Event&)> on_move, on_wheel, on_resize;
  std::function<void(const Event&, int kind)> on_button;  // kind 1 pressed, 2 released
  std::function<bool(const Event&, bool down)> on_key;
  std::function<void()> on_close;  // the window manager asks to close
};

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

// The window with its toolbar across the top and the canvas below it.
// Throws std::runtime_error when there is no display.
std::unique_ptr<Window> open_window(const std::string& title, const Geometry& g, const std::string& bg,
                                    const std::string& bar_bg);
// The primary screen's size in pixels.
std::pair<int, int> screen_size();
void run_loop();
void quit_loop();

// Windows virtual-key code of a GDK key value, 0 when there is none.
int vk_of_keyval(unsigned keyval);
// Wheel units of GDK scroll deltas: 120 a notch, positive away from the user.
int wheel_of_delta(double dy);

}  // namespace zp::ui
