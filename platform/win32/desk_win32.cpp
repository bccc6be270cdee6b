// The desktop layer on Windows: GDI capture into a DIB section kept between
// grabs, SendInput, the system clipboard and the open-file dialog. The
// records and numbers these calls take are worked out in desk_records.cpp.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/desk_forms.h"
#include "platform/desk_records.h"
#include "platform/folders.h"
#include "platform/win32/open_dialog.h"
#include "platform/win32/wide.h"

namespace zp::desk {

namespace rec {

// The input records as SendInput reads them (the union without its hardware member).
struct MOUSEINPUT {
  LONG dx;
  LONG dy;
  DWORD mouseData;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};
struct KEYBDINPUT {
  WORD wVk;
  WORD wScan;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};
union _IU {
  MOUSEINPUT mi;
  KEYBDINPUT ki;
};
struct INPUT {
  DWORD type;
  _IU u;
};

#ifdef _WIN64
static_assert(sizeof(MOUSEINPUT) == 32 && sizeof(KEYBDINPUT) == 24 && sizeof(_IU) == 32);
static_assert(sizeof(INPUT) == 40 && offsetof(INPUT, u) == 8);
static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(CURSORINFO) == 24 && sizeof(ICONINFO) == 32);
static_assert(sizeof(INPUT) == INPUT_SIZE);
#else
static_assert(sizeof(INPUT) == 28);
#endif
// The system's own record must agree, or SendInput refuses ours.
static_assert(sizeof(INPUT) == sizeof(::INPUT));
static_assert(offsetof(INPUT, u) == offsetof(::INPUT, mi));

}  // namespace rec

namespace {

class WinGrab : public Desk::Grab {
 public:
  WinGrab() : scr_(GetDC(nullptr)) {}
  ~WinGrab() override {
    if (!closed_) close();
  }

  pic::Picture grab(bool cursor) override {
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    if (w != w_ || h != h_ || !mem_) _setup(w, h);
    BitBlt(mem_, 0, 0, w_, h_, scr_, 0, 0, SRCCOPY | CAPTUREBLT);
    if (cursor) _draw_cursor();
    if (!bits_) throw CaptureError("ekran tutulmadı (CreateDIBSection)");
    // Copied out: the DIB section is drawn into again by the next grab.
    return pic::from_bgrx(static_cast<const uint8_t*>(bits_), w_, h_, static_cast<size_t>(w_) * 4);
  }

  void close() override {
    _free();
    ReleaseDC(nullptr, scr_);
    closed_ = true;
  }

 private:
  void _setup(int w, int h) {
    _free();
    w_ = w;
    h_ = h;
    mem_ = CreateCompatibleDC(scr_);
    BITMAPINFOHEADER hdr{};
    hdr.biSize = sizeof hdr;
    hdr.biWidth = w;
    hdr.biHeight = -h;  // top row first
    hdr.biPlanes = 1;
    hdr.biBitCount = 32;
    hdr.biCompression = BI_RGB;
    bits_ = nullptr;
    bmp_ = CreateDIBSection(scr_, reinterpret_cast<BITMAPINFO*>(&hdr), DIB_RGB_COLORS, &bits_, nullptr, 0);
    SelectObject(mem_, bmp_);
  }

  // The memory DC goes first, so the bitmap is selected nowhere when deleted.
  void _free() {
    if (mem_) DeleteDC(mem_);
    if (bmp_) DeleteObject(bmp_);
    mem_ = nullptr;
    bmp_ = nullptr;
  }

  void _draw_cursor() {
    CURSORINFO ci{};
    ci.cbSize = sizeof ci;
    if (!GetCursorInfo(&ci) || !(ci.flags & CURSOR_SHOWING) || !ci.hCursor) return;
    DWORD hx = 0, hy = 0;
    ICONINFO ii{};
    if (GetIconInfo(ci.hCursor, &ii)) {
      hx = ii.xHotspot;
      hy = ii.yHotspot;
      if (ii.hbmMask) DeleteObject(ii.hbmMask);
      if (ii.hbmColor) DeleteObject(ii.hbmColor);
    }
    DrawIconEx(mem_, ci.ptScreenPos.x - static_cast<LONG>(hx), ci.ptScreenPos.y - static_cast<LONG>(hy),
               ci.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
  }

  HDC scr_;
  HDC mem_ = nullptr;
  HBITMAP bmp_ = nullptr;
  void* bits_ = nullptr;
  int w_ = 0, h_ = 0;
  bool closed_ = false;
};

void _send_input(rec::INPUT& in) {
  const UINT sent = SendInput(1, reinterpret_cast<::INPUT*>(&in), static_cast<int>(sizeof(rec::INPUT)));
  const DWORD code = sent ? 0 : GetLastError();
  count_injection(sent != 0, static_cast<int64_t>(code));
}

// Up to ten tries 30 ms apart while another program holds the clipboard.
bool _open_clip() {
  for (int i = 0; i < 10; ++i) {
    if (OpenClipboard(nullptr)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

// A movable block holding `data`; null when it cannot be allocated or filled.
HGLOBAL _block(UINT flags, const void* data, size_t n) {
  HGLOBAL h = GlobalAlloc(flags, n);
  if (!h) return nullptr;
  void* p = GlobalLock(h);
  if (!p) {
    GlobalFree(h);
    return nullptr;
  }
  std::memcpy(p, data, n);
  GlobalUnlock(h);
  return h;
}

// Places a block; the clipboard owns it from then on, else it is ours to free.
bool _place(UINT format, HGLOBAL h) {
  if (!h) return false;
  if (SetClipboardData(format, h)) return true;
  GlobalFree(h);
  return false;
}

class WinDesk : public Desk {
 public:
  Form form() const override { return Form::windows; }
  std::unique_ptr<Grab> grabber() override { return std::make_unique<WinGrab>(); }

  void inject_mouse(int kind, int button, int x, int y, int wheel, int sw, int sh) override {
    const MouseRecord m = mouse_record(kind, button, x, y, wheel, sw, sh);
    rec::INPUT in{};
    in.type = INPUT_MOUSE;
    in.u.mi = {m.dx, m.dy, m.data, m.flags, 0, 0};
    _send_input(in);
  }

  void inject_key(int vk, bool down) override {
    rec::INPUT in{};
    in.type = INPUT_KEYBOARD;
    const WORD scan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC) & 0xFF);
    in.u.ki = {static_cast<WORD>(vk), scan, key_flags(vk, down), 0, 0};
    _send_input(in);
  }

  int64_t clip_seq() override { return GetClipboardSequenceNumber(); }

  std::optional<std::string> clip_get() override {
    if (!_open_clip()) return std::nullopt;
    std::optional<std::string> out;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
        out = platform::_narrow(std::wstring(p));
        GlobalUnlock(h);
      }
    }
    CloseClipboard();
    return out;
  }

  bool clip_set(const std::optional<std::string>& text) override {
    const std::string data = utf16le(text.value_or("")) + std::string(2, '\0');
    if (!_open_clip()) return false;
    EmptyClipboard();
    const bool placed = _place(CF_UNICODETEXT, _block(GMEM_MOVEABLE, data.data(), data.size()));
    CloseClipboard();
    return placed;
  }

  std::vector<std::string> clip_files() override {
    if (!IsClipboardFormatAvailable(CF_HDROP)) return {};
    if (!_open_clip()) return {};
    std::vector<std::string> out;
    if (auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP))) {
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        const UINT len = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring buf(len + 1, L'\0');
        DragQueryFileW(drop, i, buf.data(), len + 1);
        out.push_back(platform::_narrow(std::wstring(buf.c_str())));
      }
    }
    CloseClipboard();
    return out;
  }

  bool clip_set_files(const std::vector<std::string>& paths) override {
    const std::string block = drop_files_block(paths);
    if (!_open_clip()) return false;
    EmptyClipboard();
    const bool placed = _place(CF_HDROP, _block(GHND, block.data(), block.size()));
    // Marked for copying, never moving, whatever the list gave.
    const UINT effect_fmt = RegisterClipboardFormatW(L"Preferred DropEffect");
    const DWORD copy = DROPEFFECT_COPY_VALUE;
    _place(effect_fmt, _block(GHND, &copy, sizeof copy));
    CloseClipboard();
    return placed;
  }

  // The dialog belongs to this process and closes only by its user's hand.
  std::vector<std::string> pick_files_dialog(const std::string& title, std::stop_token) override {
    return open_files_dialog(nullptr, title, platform::desktop_dir());
  }

 private:
  static constexpr DWORD DROPEFFECT_COPY_VALUE = 1;
};

static_assert(OFN_EXPLORER + OFN_FILEMUSTEXIST + OFN_PATHMUSTEXIST + OFN_ALLOWMULTISELECT + OFN_NOCHANGEDIR ==
              0x81A08);
static_assert(GHND == 0x42 && GMEM_MOVEABLE == 2 && (SRCCOPY | CAPTUREBLT) == 0x40CC0020);

// Physical pixels for capture and input: per-monitor awareness through
// shcore when it exists, else the older call; never an error.
void _dpi_aware() {
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (auto set = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
      set(2);  // per monitor; a refusal leaves the process as it was
      return;
    }
  }
  SetProcessDPIAware();
}

}  // namespace

std::vector<std::string> open_files_dialog(void* owner, const std::string& title, const std::string& start) {
  static constexpr wchar_t FILTER[] = L"B\u00fct\u00fcn fayllar\0*.*\0";  // the list ends with an empty entry
  std::wstring buf(65536, L'\0');
  const std::wstring wtitle = platform::_wide(title);
  const std::wstring wstart = platform::_wide(start);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = static_cast<HWND>(owner);
  ofn.lpstrFilter = FILTER;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buf.data();
  ofn.nMaxFile = static_cast<DWORD>(buf.size());
  ofn.lpstrInitialDir = wstart.empty() ? nullptr : wstart.c_str();
  ofn.lpstrTitle = wtitle.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&ofn)) return {};
  return split_dialog_buffer(platform::_narrow(buf), '\\');
}

std::unique_ptr<Desk> make_windows_desk() {
  static std::once_flag once;
  std::call_once(once, _dpi_aware);
  return std::make_unique<WinDesk>();
}

}  // namespace zp::desk
