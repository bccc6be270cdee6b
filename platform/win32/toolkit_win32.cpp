// The viewer's toolkit on plain Win32: a top-level window whose toolbar is
// laid out by hand (static labels, owner-drawn buttons for the colours) over
// a canvas child painted with SetDIBitsToDevice. Keys arrive as the virtual
// keys Windows gives, left and right modifiers told apart.
#include "platform/win32/wide.h"

#include <commdlg.h>
#include <windowsx.h>

#include <map>
#include <stdexcept>

#include "platform/screen.h"
#include "platform/toolkit.h"
#include "platform/win32/open_dialog.h"

namespace zp::ui {

namespace {

constexpr wchar_t MAIN_CLASS[] = L"ZpViewerWindow";
constexpr wchar_t CANVAS_CLASS[] = L"ZpViewerCanvas";
constexpr int BAR_H = 32;
int g_open_windows = 0;

COLORREF _colour(const std::string& c) {
  std::string h = c.size() > 1 && c[0] == '#' ? c.substr(1) : c;
  if (h.size() == 3) h = {h[0], h[0], h[1], h[1], h[2], h[2]};
  if (h.size() != 6) return RGB(0, 0, 0);
  const unsigned long v = std::stoul(h, nullptr, 16);
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// Left and right modifiers from the key's scan code and extended flag.
int _side_vk(WPARAM vk, LPARAM lp) {
  const UINT scan = (static_cast<UINT>(lp) >> 16) & 0xFF;
  const bool ext = (lp >> 24) & 1;
  switch (vk) {
    case VK_SHIFT: return static_cast<int>(MapVirtualKeyW(scan, MAPVK_VSC_TO_VK_EX));
    case VK_CONTROL: return ext ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU: return ext ? VK_RMENU : VK_LMENU;
    default: return static_cast<int>(vk);
  }
}

class Win32Window : public Window {
 public:
  struct Item {
    HWND hwnd = nullptr;
    Style style;
    HFONT font = nullptr;
    HBRUSH brush = nullptr;
    std::function<void()> action;
    bool placed = false, right = false, pressed = false;
    int padx = 0, pady = 0;
    std::string text;
  };

  Win32Window(const std::string& title, const Geometry& g, const std::string& bg, const std::string& bar_bg)
      : bg_(_colour(bg)), bar_bg_(_colour(bar_bg)) {
    _register();
    hwnd_ = CreateWindowExW(0, MAIN_CLASS, platform::_wide(title).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                            g.x, g.y, g.w, g.h, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd_) throw std::runtime_error("Pəncərə açılmadı " + platform::_system_error(GetLastError()));
    cv_ = CreateWindowExW(0, CANVAS_CLASS, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, BAR_H, g.w, g.h - BAR_H, hwnd_,
                          nullptr, GetModuleHandleW(nullptr), this);
    bar_brush_ = CreateSolidBrush(bar_bg_);
    bg_brush_ = CreateSolidBrush(bg_);
    ++g_open_windows;
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
  }

  ~Win32Window() override {
    for (auto& [id, it] : items_) {
      if (it.font) DeleteObject(it.font);
      if (it.brush) DeleteObject(it.brush);
    }
    DeleteObject(bar_brush_);
    DeleteObject(bg_brush_);
  }

  Widget label(const std::string& text, const Style& s) override {
    return _add(L"STATIC", text, s, SS_LEFT | SS_CENTERIMAGE, {});
  }

  Widget button(const std::string& text, const Style& s, std::function<void()> action) override {
    return _add(L"BUTTON", text, s, BS_OWNERDRAW, std::move(action));
  }

  void place(Widget w, bool right, int padx, int pady) override {
    Item& it = items_.at(w);
    if (it.placed) return;
    it.placed = true;
    it.right = right;
    it.padx = padx;
    it.pady = pady;
    order_.push_back(w);
    ShowWindow(it.hwnd, SW_SHOW);
    _layout();
  }

  void unplace(Widget w) override {
    Item& it = items_.at(w);
    if (!it.placed) return;
    it.placed = false;
    std::erase(order_, w);
    ShowWindow(it.hwnd, SW_HIDE);
    _layout();
  }

  void set_text(Widget w, const std::string& text) override {
    Item& it = items_.at(w);
    it.text = text;
    SetWindowTextW(it.hwnd, platform::_wide(text).c_str());
    _layout();
  }

  void set_fg(Widget w, const std::string& colour) override {
    items_.at(w).style.fg = colour;
    InvalidateRect(items_.at(w).hwnd, nullptr, TRUE);
  }

  void set_bg(Widget w, const std::string& colour) override {
    Item& it = items_.at(w);
    it.style.bg = colour;
    if (it.brush) DeleteObject(it.brush);
    it.brush = CreateSolidBrush(_colour(colour));
    InvalidateRect(it.hwnd, nullptr, TRUE);
  }

  void show(const pic::Picture& p, int x, int y) override {
    // Bottom-up rows of BGR, each padded to 4 bytes.
    const int stride = (p.width * 3 + 3) & ~3;
    pix_.assign(static_cast<size_t>(stride) * p.height, 0);
    for (int r = 0; r < p.height; ++r) {
      const uint8_t* s = p.row(r);
      uint8_t* d = pix_.data() + static_cast<size_t>(p.height - 1 - r) * stride;
      for (int c = 0; c < p.width; ++c) {
        const uint8_t* px = s + static_cast<size_t>(c) * p.channels();
        d[c * 3 + 0] = p.channels() == 3 ? px[2] : px[0];
        d[c * 3 + 1] = p.channels() == 3 ? px[1] : px[0];
        d[c * 3 + 2] = px[0];
      }
    }
    pw_ = p.width;
    ph_ = p.height;
    px_ = x;
    py_ = y;
    InvalidateRect(cv_, nullptr, FALSE);
  }

  std::pair<int, int> canvas_size() override {
    RECT r{};
    GetClientRect(cv_, &r);
    return {r.right - r.left, r.bottom - r.top};
  }

  void focus_canvas() override { SetFocus(cv_); }

  Timer after(int ms, std::function<void()> fn) override {
    const Timer id = ++next_timer_;
    timers_[id] = std::move(fn);
    SetTimer(hwnd_, static_cast<UINT_PTR>(id), static_cast<UINT>(ms), nullptr);
    return id;
  }

  void cancel(Timer t) override {
    if (timers_.erase(t)) KillTimer(hwnd_, static_cast<UINT_PTR>(t));
  }

  void set_full(bool on) override {
    if (on == full_) return;
    full_ = on;
    if (on) {
      saved_style_ = GetWindowLongPtrW(hwnd_, GWL_STYLE);
      GetWindowRect(hwnd_, &saved_rect_);
      MONITORINFO mi{};
      mi.cbSize = sizeof mi;
      GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi);
      SetWindowLongPtrW(hwnd_, GWL_STYLE, (saved_style_ & ~WS_OVERLAPPEDWINDOW) | WS_POPUP);
      const RECT& m = mi.rcMonitor;
      SetWindowPos(hwnd_, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                   SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    } else {
      SetWindowLongPtrW(hwnd_, GWL_STYLE, saved_style_);
      const RECT& r = saved_rect_;
      SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_FRAMECHANGED | SWP_NOOWNERZORDER | SWP_NOZORDER);
    }
  }

  void destroy() override {
    if (hwnd_) DestroyWindow(hwnd_);
  }

  std::optional<std::string> clip_text() override { return desk::clip_get(); }
  void clip_put(const std::string& text) override { desk::clip_set(text); }
  std::vector<std::string> clip_files() override { return desk::clip_files(); }
  std::vector<std::string> open_files(const std::string& title) override {
    return desk::open_files_dialog(hwnd_, title, "");
  }

 private:
  static void _register() {
    static bool done = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = _main_proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
      wc.lpszClassName = MAIN_CLASS;
      RegisterClassExW(&wc);
      wc.lpfnWndProc = _canvas_proc;
      wc.lpszClassName = CANVAS_CLASS;
      wc.style = CS_DBLCLKS;
      RegisterClassExW(&wc);
      return true;
    }();
    (void)done;
  }

  Widget _add(const wchar_t* cls, const std::string& text, const Style& s, DWORD style, std::function<void()> action) {
    const Widget id = ++next_widget_;
    Item& it = items_[id];
    it.style = s;
    it.text = text;
    it.action = std::move(action);
    it.hwnd = CreateWindowExW(0, cls, platform::_wide(text).c_str(), WS_CHILD | style, 0, 0, 10, 10, hwnd_,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    HDC dc = GetDC(hwnd_);
    const int height = -MulDiv(s.points, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(hwnd_, dc);
    // CreateFont picks a similar face when this one is missing.
    it.font = CreateFontW(height, 0, 0, 0, s.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS,
                          platform::_wide(s.font).c_str());
    SendMessageW(it.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(it.font), FALSE);
    it.brush = CreateSolidBrush(_colour(s.bg.empty() ? "#000" : s.bg));
    return id;
  }

  SIZE _extent(const Item& it) {
    HDC dc = GetDC(it.hwnd);
    HGDIOBJ old = SelectObject(dc, it.font);
    const std::wstring w = platform::_wide(it.text.empty() ? " " : it.text);
    SIZE sz{};
    GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &sz);
    SelectObject(dc, old);
    ReleaseDC(it.hwnd, dc);
    if (it.text.empty()) sz.cx = 0;
    return sz;
  }

  void _layout() {
    RECT r{};
    GetClientRect(hwnd_, &r);
    int left = 0, right = r.right;
    for (Widget id : order_) {
      Item& it = items_.at(id);
      const SIZE sz = _extent(it);
      const int w = static_cast<int>(sz.cx) + 2 * it.style.padx;
      const int h = std::min<int>(BAR_H - 2 * it.pady, static_cast<int>(sz.cy) + 2 * it.style.pady);
      const int y = (BAR_H - h) / 2;
      int x = 0;
      if (it.right) {
        right -= it.padx + w;
        x = right;
        right -= it.padx;
      } else {
        left += it.padx;
        x = left;
        left += w + it.padx;
      }
      MoveWindow(it.hwnd, x, y, w, h, TRUE);
    }
    MoveWindow(cv_, 0, BAR_H, r.right, std::max<int>(0, r.bottom - BAR_H), TRUE);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }

  void _draw_button(const DRAWITEMSTRUCT* d) {
    Item& it = items_.at(static_cast<Widget>(d->CtlID));
    const bool active = (d->itemState & ODS_SELECTED) != 0;
    HBRUSH b = active ? CreateSolidBrush(_colour(it.style.active_bg)) : it.brush;
    FillRect(d->hDC, &d->rcItem, b);
    if (active) DeleteObject(b);
    SetBkMode(d->hDC, TRANSPARENT);
    SetTextColor(d->hDC, _colour(active ? it.style.active_fg : it.style.fg));
    HGDIOBJ old = SelectObject(d->hDC, it.font);
    RECT rc = d->rcItem;
    const std::wstring w = platform::_wide(it.text);
    DrawTextW(d->hDC, w.c_str(), static_cast<int>(w.size()), &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(d->hDC, old);
  }

  static Event _at(LPARAM lp) {
    Event e;
    e.x = GET_X_LPARAM(lp);
    e.y = GET_Y_LPARAM(lp);
    return e;
  }

  // Keys reach whichever child has the focus; every one comes here.
  bool _key(UINT msg, WPARAM wp, LPARAM lp) {
    if (!on_key) return false;
    Event e;
    e.vk = _side_vk(wp, lp);
    if (wp >= VK_F1 && wp <= VK_F24) e.key = "F" + std::to_string(wp - VK_F1 + 1);
    e.ctrl = GetKeyState(VK_CONTROL) < 0;
    return on_key(e, msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN);
  }

  // Both window classes carry the object in their creation parameter.
  static Win32Window* _self(HWND h, UINT msg, LPARAM lp) {
    if (msg == WM_NCCREATE)
      SetWindowLongPtrW(h, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  }

  static LRESULT CALLBACK _main_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Win32Window* self = _self(h, msg, lp);
    if (!self) return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
      case WM_SIZE:
        if (self->cv_) self->_layout();
        return 0;
      case WM_ERASEBKGND: {
        RECT r{};
        GetClientRect(h, &r);
        r.bottom = BAR_H;
        FillRect(reinterpret_cast<HDC>(wp), &r, self->bar_brush_);
        return 1;
      }
      case WM_CTLCOLORSTATIC: {
        for (auto& [id, it] : self->items_) {
          if (it.hwnd != reinterpret_cast<HWND>(lp)) continue;
          SetTextColor(reinterpret_cast<HDC>(wp), _colour(it.style.fg));
          SetBkColor(reinterpret_cast<HDC>(wp), _colour(it.style.bg));
          return reinterpret_cast<LRESULT>(it.brush);
        }
        break;
      }
      case WM_DRAWITEM:
        self->_draw_button(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
      case WM_COMMAND: {
        const auto it = self->items_.find(static_cast<Widget>(LOWORD(wp)));
        if (HIWORD(wp) == BN_CLICKED && it != self->items_.end() && it->second.action) {
          std::function<void()> fn = it->second.action;  // the action may change the toolbar
          fn();
        }
        SetFocus(self->cv_);
        return 0;
      }
      case WM_TIMER: {
        KillTimer(h, wp);
        const auto it = self->timers_.find(static_cast<Timer>(wp));
        if (it != self->timers_.end()) {
          std::function<void()> fn = std::move(it->second);
          self->timers_.erase(it);
          fn();
        }
        return 0;
      }
      case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP:
        if (self->_key(msg, wp, lp)) return 0;
        break;
      case WM_CLOSE:
        if (self->on_close) self->on_close();
        return 0;
      case WM_DESTROY:
        self->hwnd_ = nullptr;
        self->timers_.clear();
        if (--g_open_windows == 0) PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }

  static LRESULT CALLBACK _canvas_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Win32Window* self = _self(h, msg, lp);
    if (!self) return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        FillRect(dc, &ps.rcPaint, self->bg_brush_);
        if (self->pw_ > 0 && self->ph_ > 0) {
          BITMAPINFO bi{};
          bi.bmiHeader.biSize = sizeof bi.bmiHeader;
          bi.bmiHeader.biWidth = self->pw_;
          bi.bmiHeader.biHeight = self->ph_;
          bi.bmiHeader.biPlanes = 1;
          bi.bmiHeader.biBitCount = 24;
          bi.bmiHeader.biCompression = BI_RGB;
          SetDIBitsToDevice(dc, self->px_, self->py_, static_cast<DWORD>(self->pw_), static_cast<DWORD>(self->ph_), 0,
                            0, 0, static_cast<UINT>(self->ph_), self->pix_.data(), &bi, DIB_RGB_COLORS);
        }
        EndPaint(h, &ps);
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;
      case WM_SIZE:
        if (self->on_resize) self->on_resize(Event{});
        return 0;
      case WM_MOUSEMOVE:
        if (self->on_move) self->on_move(_at(lp));
        return 0;
      case WM_LBUTTONDOWN: case WM_MBUTTONDOWN: case WM_RBUTTONDOWN:
      case WM_LBUTTONDBLCLK: case WM_MBUTTONDBLCLK: case WM_RBUTTONDBLCLK:
      case WM_LBUTTONUP: case WM_MBUTTONUP: case WM_RBUTTONUP: {
        Event e = _at(lp);
        const bool left = msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP || msg == WM_LBUTTONDBLCLK;
        const bool mid = msg == WM_MBUTTONDOWN || msg == WM_MBUTTONUP || msg == WM_MBUTTONDBLCLK;
        e.button = left ? 1 : mid ? 2 : 3;
        const bool up = msg == WM_LBUTTONUP || msg == WM_MBUTTONUP || msg == WM_RBUTTONUP;
        if (up)
          ReleaseCapture();
        else
          SetCapture(h);
        if (self->on_button) self->on_button(e, up ? 2 : 1);
        return 0;
      }
      case WM_MOUSEWHEEL: {
        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};  // screen coordinates
        ScreenToClient(h, &pt);
        Event e;
        e.x = pt.x;
        e.y = pt.y;
        e.wheel = GET_WHEEL_DELTA_WPARAM(wp);
        if (self->on_wheel) self->on_wheel(e);
        return 0;
      }
      case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP:
        if (self->_key(msg, wp, lp)) return 0;
        break;
      case WM_GETDLGCODE:
        return DLGC_WANTALLKEYS;
      default:
        break;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }

  HWND hwnd_ = nullptr;
  HWND cv_ = nullptr;
  COLORREF bg_, bar_bg_;
  HBRUSH bar_brush_ = nullptr, bg_brush_ = nullptr;
  std::map<Widget, Item> items_;
  std::vector<Widget> order_;
  std::map<Timer, std::function<void()>> timers_;
  Widget next_widget_ = 0;
  Timer next_timer_ = 0;
  std::vector<uint8_t> pix_;
  int pw_ = 0, ph_ = 0, px_ = 0, py_ = 0;
  bool full_ = false;
  LONG_PTR saved_style_ = 0;
  RECT saved_rect_{};
};

}  // namespace

std::unique_ptr<Window> open_window(const std::string& title, const Geometry& g, const std::string& bg,
                                    const std::string& bar_bg) {
  return std::make_unique<Win32Window>(title, g, bg, bar_bg);
}

std::pair<int, int> screen_size() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

void run_loop() {
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void quit_loop() { PostQuitMessage(0); }

}  // namespace zp::ui
