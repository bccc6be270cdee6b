// The helped computer's desktop as remote help reaches it: screen capture,
// mouse and key input, clipboard text and file lists, the file-pick dialog.
// One form serves the whole process, picked the first time it is needed:
// the Windows desktop on Windows, an X11 display here when one opens, else
// the simple form (a test picture, input that is only counted, a clipboard
// kept in memory, no dialog).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/picture.h"

namespace zp::desk {

inline constexpr const char* VER = "1.3";
inline constexpr const char* PICK_TITLE = "Dorvane Kömək — göndəriləcək faylları seçin";

// Input injection counters of the process, never reset: calls made, calls
// the system took, and the system's code of the last refusal (-1 when it
// gave none, 0 until the first).
struct InjCounters {
  std::atomic<int64_t> n{0};
  std::atomic<int64_t> ok{0};
  std::atomic<int64_t> err{0};
};
inline InjCounters INJ;

// Where refused injections are logged (the engine points it at its log);
// the parts of one line, written separated by blanks.
using DeskLog = void (*)(const std::vector<std::string>& parts);
void set_desk_log(DeskLog log);

enum class Form { simple, x11, windows };

// The screen could not be captured ("ekran tutulmadı (...)").
struct CaptureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One form of the layer; the free functions below use the process's one.
class Desk {
 public:
  // Capture of the primary screen for one session, used by one thread.
  class Grab {
   public:
    virtual ~Grab() = default;
    virtual pic::Picture grab(bool cursor) = 0;
    virtual void close() = 0;
  };

  virtual ~Desk() = default;
  virtual Form form() const = 0;
  virtual std::unique_ptr<Grab> grabber() = 0;
  virtual void inject_mouse(int kind, int button, int x, int y, int wheel, int sw, int sh) = 0;
  virtual void inject_key(int vk, bool down) = 0;
  virtual int64_t clip_seq() = 0;
  virtual std::optional<std::string> clip_get() = 0;
  virtual bool clip_set(const std::optional<std::string>& text) = 0;
  virtual std::vector<std::string> clip_files() = 0;
  virtual bool clip_set_files(const std::vector<std::string>& paths) = 0;
  // Ends early, as if cancelled, when `stop` is requested (the session that
  // asked for it is over).
  virtual std::vector<std::string> pick_files_dialog(const std::string& title, std::stop_token stop) = 0;
};

// The simple form; each object has its own clipboard.
std::unique_ptr<Desk> make_simple_desk();

// The process's form, picked on the first call.
Desk& desk();
// True when the process's form is a real desktop (Windows, or X11 standing
// in for it): clipboard file lists and the dialog work.
bool WIN();

// Capture of the primary screen; made, asked for frames and closed by one thread.
class Grabber {
 public:
  Grabber();
  // The whole primary screen as RGB, first row on top, with the cursor drawn in when asked.
  pic::Picture grab(bool cursor = true);
  void close();

 private:
  std::unique_ptr<Desk::Grab> impl_;
};

// kind 0 move, 1 press, 2 release, 3 wheel; button 1 left, 2 middle, 3 right;
// (x, y) on the primary screen of sw x sh pixels.
void inject_mouse(int kind, int button, int x, int y, int wheel, int sw, int sh);
// A Windows virtual-key code pressed or released.
void inject_key(int vk, bool down);
// Changes whenever the clipboard's contents change, whoever changes them.
int64_t clip_seq();
std::optional<std::string> clip_get();
bool clip_set(const std::optional<std::string>& text);
std::vector<std::string> clip_files();
bool clip_set_files(const std::vector<std::string>& paths);
// Full paths of the chosen files, empty when cancelled; blocks until the dialog
// closes, or until `stop` is requested.
std::vector<std::string> pick_files_dialog(const std::string& title = PICK_TITLE, std::stop_token stop = {});

}  // namespace zp::desk
