// The desktop layer on an X11 display: capture through shared memory with
// the cursor from XFixes, input through XTest, the clipboard through a
// thread of its own (desk_x11_clip.cpp), the dialog through a helper run.
// Every part keeps its own connection, so no connection is shared between
// threads.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <mutex>

#include "platform/desk_forms.h"
#include "platform/desk_records.h"
#include "platform/folders.h"
#include "platform/posix/desk_x11_clip.h"
#include "platform/processes.h"

namespace zp::desk {

namespace {

// Errors of requests (a vanished clipboard requestor, a refused shared-memory
// attach) are answered where they matter; they never end the process.
int _x_error(Display*, XErrorEvent* e) {
  x_last_error = e->error_code;
  return 0;
}

void _install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(_x_error); });
}

class X11Grab : public Desk::Grab {
 public:
  explicit X11Grab(const std::string& display) : d_(XOpenDisplay(display.empty() ? nullptr : display.c_str())) {
    if (!d_) return;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    use_shm_ = XShmQueryVersion(d_, &major, &minor, &pixmaps);
    int ev = 0, er = 0;
    fixes_ = XFixesQueryExtension(d_, &ev, &er);
  }
  ~X11Grab() override { close(); }

  pic::Picture grab(bool cursor) override {
    if (!d_) throw CaptureError("ekran tutulmadı (XOpenDisplay)");
    const Window root = DefaultRootWindow(d_);
    XWindowAttributes wa{};
    XGetWindowAttributes(d_, root, &wa);
    if (wa.width != w_ || wa.height != h_ || !img_) _setup(wa.width, wa.height);
    XImage* img = img_;
    XImage* plain = nullptr;
    if (shm_attached_) {
      if (!XShmGetImage(d_, root, img_, 0, 0, AllPlanes)) img = nullptr;
    } else {
      img = plain = XGetImage(d_, root, 0, 0, w_, h_, AllPlanes, ZPixmap);
    }
    if (!img) throw CaptureError("ekran tutulmadı (XGetImage)");
    pic::Picture out = _to_rgb(img);
    if (plain) XDestroyImage(plain);
    if (cursor && fixes_) _draw_cursor(out);
    return out;
  }

  void close() override {
    _free();
    if (d_) XCloseDisplay(d_);
    d_ = nullptr;
  }

 private:
  void _setup(int w, int h) {
    _free();
    w_ = w;
    h_ = h;
    if (!use_shm_) return;
    const int scr = DefaultScreen(d_);
    img_ = XShmCreateImage(d_, DefaultVisual(d_, scr), DefaultDepth(d_, scr), ZPixmap, nullptr, &shm_, w, h);
    if (!img_) return;
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img_->bytes_per_line) * h, IPC_CREAT | 0600);
    if (shm_.shmid >= 0) {
      shm_.shmaddr = img_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      shm_.readOnly = False;
      x_last_error = 0;
      if (shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d_, &shm_)) {
        XSync(d_, False);
        shm_attached_ = x_last_error == 0;
      }
      shmctl(shm_.shmid, IPC_RMID, nullptr);  // goes when both sides detach
    }
    if (!shm_attached_) {
      _free();
      use_shm_ = false;  // a display on another machine: plain requests from now on
      w_ = w;
      h_ = h;
    }
  }

  void _free() {
    if (shm_attached_) {
      XShmDetach(d_, &shm_);
      XSync(d_, False);
    }
    if (img_) {
      if (img_->data && img_->data != reinterpret_cast<char*>(-1)) shmdt(img_->data);
      img_->data = nullptr;
      XDestroyImage(img_);
    }
    img_ = nullptr;
    shm_attached_ = false;
    shm_ = {};
    w_ = h_ = 0;
  }

  pic::Picture _to_rgb(XImage* img) const {
    if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
        img->green_mask == 0xFF00 && img->blue_mask == 0xFF)
      return pic::from_bgrx(reinterpret_cast<const uint8_t*>(img->data), img->width, img->height,
                            static_cast<size_t>(img->bytes_per_line));
    // Any other visual, pixel by pixel.
    pic::Picture out(img->width, img->height, pic::Mode::Rgb, pic::BLACK);
    auto channel = [](unsigned long px, unsigned long mask) {
      if (!mask) return uint8_t(0);
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      const unsigned long max = mask >> shift;
      return static_cast<uint8_t>(((px & mask) >> shift) * 255 / max);
    };
    for (int y = 0; y < img->height; ++y)
      for (int x = 0; x < img->width; ++x) {
        const unsigned long px = XGetPixel(img, x, y);
        out.set(x, y, pic::Colour(channel(px, img->red_mask), channel(px, img->green_mask),
                                  channel(px, img->blue_mask)));
      }
    return out;
  }

  // The cursor image is premultiplied ARGB, one pixel to an unsigned long.
  void _draw_cursor(pic::Picture& p) const {
    XFixesCursorImage* c = XFixesGetCursorImage(d_);
    if (!c) return;
    const int x0 = c->x - c->xhot, y0 = c->y - c->yhot;
    for (int cy = 0; cy < c->height; ++cy) {
      const int y = y0 + cy;
      if (y < 0 || y >= p.height) continue;
      for (int cx = 0; cx < c->width; ++cx) {
        const int x = x0 + cx;
        if (x < 0 || x >= p.width) continue;
        const unsigned long argb = c->pixels[cy * c->width + cx];
        const unsigned a = (argb >> 24) & 0xFF;
        if (!a) continue;
        uint8_t* d = p.row(y) + x * 3;
        const unsigned src[3] = {unsigned((argb >> 16) & 0xFF), unsigned((argb >> 8) & 0xFF), unsigned(argb & 0xFF)};
        for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(std::min(255u, src[i] + d[i] * (255 - a) / 255));
      }
    }
    XFree(c);
  }

  Display* d_;
  bool use_shm_ = false;
  bool shm_attached_ = false;
  bool fixes_ = false;
  XShmSegmentInfo shm_{};
  XImage* img_ = nullptr;
  int w_ = 0, h_ = 0;
};

// Windows virtual-key codes as X keysyms.
KeySym _keysym(int vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 96 && vk <= 105) return XK_KP_0 + (vk - 96);
  if (vk >= 112 && vk <= 135) return XK_F1 + (vk - 112);
  switch (vk) {
    case 8: return XK_BackSpace;
    case 9: return XK_Tab;
    case 12: return XK_Clear;
    case 13: return XK_Return;
    case 16: case 160: return XK_Shift_L;
    case 161: return XK_Shift_R;
    case 17: case 162: return XK_Control_L;
    case 163: return XK_Control_R;
    case 18: case 164: return XK_Alt_L;
    case 165: return XK_ISO_Level3_Shift;  // AltGr
    case 19: return XK_Pause;
    case 20: return XK_Caps_Lock;
    case 27: return XK_Escape;
    case 32: return XK_space;
    case 33: return XK_Prior;
    case 34: return XK_Next;
    case 35: return XK_End;
    case 36: return XK_Home;
    case 37: return XK_Left;
    case 38: return XK_Up;
    case 39: return XK_Right;
    case 40: return XK_Down;
    case 44: return XK_Print;
    case 45: return XK_Insert;
    case 46: return XK_Delete;
    case 91: return XK_Super_L;
    case 92: return XK_Super_R;
    case 93: return XK_Menu;
    case 106: return XK_KP_Multiply;
    case 107: return XK_KP_Add;
    case 108: return XK_KP_Separator;
    case 109: return XK_KP_Subtract;
    case 110: return XK_KP_Decimal;
    case 111: return XK_KP_Divide;
    case 144: return XK_Num_Lock;
    case 145: return XK_Scroll_Lock;
    case 186: return XK_semicolon;
    case 187: return XK_equal;
    case 188: return XK_comma;
    case 189: return XK_minus;
    case 190: return XK_period;
    case 191: return XK_slash;
    case 192: return XK_grave;
    case 219: return XK_bracketleft;
    case 220: return XK_backslash;
    case 221: return XK_bracketright;
    case 222: return XK_apostrophe;
    case 226: return XK_less;
    default: return NoSymbol;
  }
}

class X11Desk : public Desk {
 public:
  X11Desk(Display* input, X11Options opts) : in_(input), opts_(std::move(opts)) {
    int ev = 0, er = 0, major = 0, minor = 0;
    xtest_ = XTestQueryExtension(in_, &ev, &er, &major, &minor);
    if (opts_.pick_helper.empty()) opts_.pick_helper = {platform::program_path(), PICK_FILES_ARG};
    clip_.start(opts_.display);
  }
  ~X11Desk() override {
    clip_.stop();
    XCloseDisplay(in_);
  }

  Form form() const override { return Form::x11; }
  std::unique_ptr<Grab> grabber() override { return std::make_unique<X11Grab>(opts_.display); }

  void inject_mouse(int kind, int button, int x, int y, int wheel, int, int) override {
    bool ok = false;
    {
      std::lock_guard lock(mu_);
      ok = xtest_ && XTestFakeMotionEvent(in_, -1, x, y, CurrentTime);
      if (ok && (kind == 1 || kind == 2) && button >= 1 && button <= 3)
        ok = XTestFakeButtonEvent(in_, static_cast<unsigned>(button), kind == 1, CurrentTime);
      if (ok && kind == 3 && wheel) {
        // One click of buttons 4 (away from the user) or 5 per notch of 120.
        const unsigned b = wheel > 0 ? 4 : 5;
        const int clicks = std::max(1, std::abs(wheel) / 120);
        for (int i = 0; i < clicks && ok; ++i)
          ok = XTestFakeButtonEvent(in_, b, True, CurrentTime) && XTestFakeButtonEvent(in_, b, False, CurrentTime);
      }
      XFlush(in_);
    }
    count_injection(ok, -1);
  }

  void inject_key(int vk, bool down) override {
    bool ok = false;
    {
      std::lock_guard lock(mu_);
      const KeySym sym = _keysym(vk);
      const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(in_, sym);
      ok = xtest_ && code && XTestFakeKeyEvent(in_, code, down, CurrentTime);
      XFlush(in_);
    }
    count_injection(ok, -1);
  }

  int64_t clip_seq() override { return clip_.seq(); }
  std::optional<std::string> clip_get() override { return clip_.get(); }
  bool clip_set(const std::optional<std::string>& text) override { return clip_.set_text(text.value_or("")); }
  std::vector<std::string> clip_files() override { return clip_.files(); }
  bool clip_set_files(const std::vector<std::string>& paths) override { return clip_.set_files(paths); }

  // The dialog runs in a helper process that prints the dialog buffer, so
  // this process never loads the toolkit.
  std::vector<std::string> pick_files_dialog(const std::string& title) override {
    std::vector<std::string> argv = opts_.pick_helper;
    argv.insert(argv.end(), {opts_.display, title, platform::desktop_dir()});
    std::string out;
    platform::run_child(argv, {}, [&](std::string_view piece) {
      out += piece;
      return true;
    });
    return split_dialog_buffer(out, '/');
  }

 private:
  Display* in_;
  X11Options opts_;
  bool xtest_ = false;
  std::mutex mu_;
  X11Clipboard clip_;
};

}  // namespace

std::unique_ptr<Desk> open_x11_desk(const X11Options& opts) {
  _install_error_handler();
  Display* d = XOpenDisplay(opts.display.empty() ? nullptr : opts.display.c_str());
  if (!d) return nullptr;
  return std::make_unique<X11Desk>(d, opts);
}

}  // namespace zp::desk
