// The desktop layer on an X11 display: capture through shared memory with
// the cursor from XFixes, input through XTest, the clipboard through a
// thread of its own (desk_x11_clip.cpp), the dialog through a helper run.
// Every part keeps its own connection, so no connection is shared between
// threads; a part whose display went away fails its calls, and the next
// session opens it again (desk_x11_conn.h).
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
#include "platform/posix/desk_x11_conn.h"
#include "platform/processes.h"

namespace zp::desk {

namespace {

class X11Grab : public Desk::Grab {
 public:
  explicit X11Grab(const std::string& display) : c_(std::make_unique<XConn>(display)) {
    if (!c_->get()) return;
    NoSigpipe quiet;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    use_shm_ = XShmQueryVersion(c_->get(), &major, &minor, &pixmaps);
    int ev = 0, er = 0;
    fixes_ = XFixesQueryExtension(c_->get(), &ev, &er);
  }
  ~X11Grab() override { close(); }

  pic::Picture grab(bool cursor) override {
    if (!c_ || !c_->get()) throw CaptureError("ekran tutulmadı (XOpenDisplay)");
    NoSigpipe quiet;
    Display* d = c_->get();
    const Window root = DefaultRootWindow(d);
    XWindowAttributes wa{};
    if (!c_->ok() || !XGetWindowAttributes(d, root, &wa)) throw _failed("XGetWindowAttributes");
    if (wa.width != w_ || wa.height != h_ || !img_) _setup(wa.width, wa.height);
    XImage* img = img_;
    XImage* plain = nullptr;
    if (shm_attached_) {
      if (!XShmGetImage(d, root, img_, 0, 0, AllPlanes)) img = nullptr;
    } else {
      img = plain = XGetImage(d, root, 0, 0, w_, h_, AllPlanes, ZPixmap);
    }
    if (!img || !c_->ok()) {
      if (plain) XDestroyImage(plain);
      throw _failed("XGetImage");
    }
    pic::Picture out = _to_rgb(img);
    if (plain) XDestroyImage(plain);
    if (cursor && fixes_) _draw_cursor(out);
    return out;
  }

  void close() override {
    if (!c_) return;
    NoSigpipe quiet;
    _free();
    c_.reset();
  }

 private:
  // The display that went away is named as such; anything else by its call.
  CaptureError _failed(const char* call) const {
    return CaptureError(c_->ok() ? std::string("ekran tutulmadı (") + call + ")"
                                 : std::string("ekran tutulmadı (X serveri ilə əlaqə kəsildi)"));
  }

  void _setup(int w, int h) {
    _free();
    w_ = w;
    h_ = h;
    if (!use_shm_) return;
    Display* d = c_->get();
    const int scr = DefaultScreen(d);
    img_ = XShmCreateImage(d, DefaultVisual(d, scr), DefaultDepth(d, scr), ZPixmap, nullptr, &shm_, w, h);
    if (!img_) return;
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img_->bytes_per_line) * h, IPC_CREAT | 0600);
    if (shm_.shmid >= 0) {
      shm_.shmaddr = img_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      shm_.readOnly = False;
      x_last_error = 0;
      if (shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm_)) {
        XSync(d, False);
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
      XShmDetach(c_->get(), &shm_);
      XSync(c_->get(), False);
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
    XFixesCursorImage* c = XFixesGetCursorImage(c_->get());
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

  std::unique_ptr<XConn> c_;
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

bool _has_xtest(Display* d) {
  int ev = 0, er = 0, major = 0, minor = 0;
  return XTestQueryExtension(d, &ev, &er, &major, &minor);
}

class X11Desk : public Desk {
 public:
  X11Desk(std::unique_ptr<XConn> input, X11Options opts)
      : opts_(std::move(opts)), in_(std::move(input)), clip_(std::make_shared<X11Clipboard>()) {
    NoSigpipe quiet;
    xtest_ = _has_xtest(in_->get());
    if (opts_.pick_helper.empty()) opts_.pick_helper = {platform::program_path(), PICK_FILES_ARG};
    clip_->start(opts_.display);
  }

  Form form() const override { return Form::x11; }

  // A session begins here: what an earlier display took with it opens again.
  std::unique_ptr<Grab> grabber() override {
    _revive();
    return std::make_unique<X11Grab>(opts_.display);
  }

  void inject_mouse(int kind, int button, int x, int y, int wheel, int, int) override {
    bool ok = false;
    {
      std::lock_guard lock(mu_);
      NoSigpipe quiet;
      Display* d = in_->get();
      ok = in_->ok() && xtest_ && XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
      if (ok && (kind == 1 || kind == 2) && button >= 1 && button <= 3)
        ok = XTestFakeButtonEvent(d, static_cast<unsigned>(button), kind == 1, CurrentTime);
      if (ok && kind == 3 && wheel) {
        // One click of buttons 4 (away from the user) or 5 per notch of 120.
        const unsigned b = wheel > 0 ? 4 : 5;
        const int clicks = std::max(1, std::abs(wheel) / 120);
        for (int i = 0; i < clicks && ok; ++i)
          ok = XTestFakeButtonEvent(d, b, True, CurrentTime) && XTestFakeButtonEvent(d, b, False, CurrentTime);
      }
      if (in_->ok()) XFlush(d);
      ok = ok && in_->ok();
    }
    count_injection(ok, -1, XTEST);
  }

  void inject_key(int vk, bool down) override {
    bool ok = false;
    {
      std::lock_guard lock(mu_);
      NoSigpipe quiet;
      Display* d = in_->get();
      const KeySym sym = _keysym(vk);
      const KeyCode code = sym == NoSymbol || !in_->ok() ? 0 : XKeysymToKeycode(d, sym);
      ok = xtest_ && code && XTestFakeKeyEvent(d, code, down, CurrentTime);
      if (in_->ok()) XFlush(d);
      ok = ok && in_->ok();
    }
    count_injection(ok, -1, XTEST);
  }

  int64_t clip_seq() override { return _clip()->seq(); }
  std::optional<std::string> clip_get() override { return _clip()->get(); }
  bool clip_set(const std::optional<std::string>& text) override { return _clip()->set_text(text.value_or("")); }
  std::vector<std::string> clip_files() override { return _clip()->files(); }
  bool clip_set_files(const std::vector<std::string>& paths) override { return _clip()->set_files(paths); }

  // The dialog runs in a helper process that prints the dialog buffer, so
  // this process never loads the toolkit; a stop ends the helper.
  std::vector<std::string> pick_files_dialog(const std::string& title, std::stop_token stop) override {
    std::vector<std::string> argv = opts_.pick_helper;
    argv.insert(argv.end(), {opts_.display, title, platform::desktop_dir()});
    platform::ChildLimits limits;
    limits.stop = std::move(stop);
    std::string out;
    const platform::ChildEnd end = platform::run_child(argv, limits, [&](std::string_view piece) {
      out += piece;
      return true;
    });
    if (end.stopped) return {};
    return split_dialog_buffer(out, '/');
  }

 private:
  std::shared_ptr<X11Clipboard> _clip() {
    std::lock_guard lock(clip_mu_);
    return clip_;
  }

  void _revive() {
    {
      std::lock_guard lock(mu_);
      if (!in_->answers()) {
        auto c = std::make_unique<XConn>(opts_.display);
        if (c->get()) {
          NoSigpipe quiet;
          xtest_ = _has_xtest(c->get());
          in_ = std::move(c);
        }
      }
    }
    std::lock_guard lock(clip_mu_);
    if (clip_->running()) return;
    // The count goes on from the old one's, so no caller sees it repeat.
    auto c = std::make_shared<X11Clipboard>();
    if (c->start(opts_.display, clip_->seq() + 1)) clip_ = std::move(c);
  }

  X11Options opts_;
  std::mutex mu_;  // in_, xtest_
  std::unique_ptr<XConn> in_;
  bool xtest_ = false;
  std::mutex clip_mu_;  // clip_
  std::shared_ptr<X11Clipboard> clip_;
};

}  // namespace

std::unique_ptr<Desk> open_x11_desk(const X11Options& opts) {
  auto input = std::make_unique<XConn>(opts.display);
  if (!input->get()) return nullptr;
  return std::make_unique<X11Desk>(std::move(input), opts);
}

}  // namespace zp::desk
