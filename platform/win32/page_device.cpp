// Drawn sheets through the graphics interface: a printer device context,
// pictures stretched in as device-independent bitmaps, text in a system font.
#include "platform/printers.h"
#include "platform/win32/wide.h"

#include <stdexcept>
#include <vector>

namespace zp::platform {

// When set, it takes the place of the Windows device: open_page_device returns its result and
// touches no printer.
std::function<std::unique_ptr<PageDevice>(const std::string&)> page_device_hook;

namespace {

// Reads GetLastError itself, so it has to run straight after the failed call, before another API
// call can replace the code.
[[noreturn]] void fail(const char* call) {
  throw std::runtime_error(std::string(call) + ": " + _system_error(GetLastError()));
}

// Owns the device context and the font made for it. A job runs start_job, then start_page, drawing
// and end_page for each sheet, then end_job; abort cancels an open job.
class GdiPageDevice : public PageDevice {
 public:
  explicit GdiPageDevice(HDC dc) : dc_(dc) {}
  ~GdiPageDevice() override {
    // A font still selected into a context must not be deleted, so the first font goes back in and
    // ours is deleted last.
    if (font_) SelectObject(dc_, old_font_);
    DeleteDC(dc_);
    if (font_) DeleteObject(font_);
  }

  PageMeasures measures() override {
    PageMeasures m;
    m.pw = GetDeviceCaps(dc_, PHYSICALWIDTH);
    m.ph = GetDeviceCaps(dc_, PHYSICALHEIGHT);
    m.ox = GetDeviceCaps(dc_, PHYSICALOFFSETX);
    m.oy = GetDeviceCaps(dc_, PHYSICALOFFSETY);
    m.page_w = GetDeviceCaps(dc_, HORZRES);
    m.page_h = GetDeviceCaps(dc_, VERTRES);
    m.dpi = GetDeviceCaps(dc_, LOGPIXELSX);
    return m;
  }

  void start_job(const std::string& title) override {
    const std::wstring name = _wide(title);
    DOCINFOW di{};
    di.cbSize = sizeof di;
    di.lpszDocName = name.c_str();
    if (StartDocW(dc_, &di) <= 0) fail("StartDoc");
    // Set only once StartDoc has succeeded, so abort after a failed start does nothing. A failed
    // EndDoc leaves it set, and abort can still cancel the job.
    in_job_ = true;
  }
  void start_page() override {
    if (StartPage(dc_) <= 0) fail("StartPage");
  }
  void end_page() override {
    if (EndPage(dc_) <= 0) fail("EndPage");
  }
  void end_job() override {
    if (EndDoc(dc_) <= 0) fail("EndDoc");
    in_job_ = false;
  }
  void abort() noexcept override {
    if (in_job_) AbortDoc(dc_);
    in_job_ = false;
  }

  void draw(const PageRaster& r, int left, int top, int right, int bottom) override {
    // Bitmap rows run bottom-up unless the height is negative, and each is padded to 4 bytes.
    const int bpp = r.channels == 3 ? 24 : 8;
    // Rounds the row up to a multiple of 4: 5 pixels of 3 channels are 15 bytes, and (15 + 3) & ~3
    // gives 16.
    const size_t stride = (static_cast<size_t>(r.width) * r.channels + 3) & ~size_t{3};
    std::vector<uint8_t> bits(stride * static_cast<size_t>(r.height));
    for (int y = 0; y < r.height; ++y) {
      const uint8_t* s = r.data + static_cast<size_t>(y) * r.width * r.channels;
      uint8_t* d = bits.data() + stride * y;
      // A 24-bit bitmap stores blue first, so the outer bytes swap: 10, 20, 30 becomes 30, 20, 10.
      if (r.channels == 3)
        for (int x = 0; x < r.width; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
      else
        std::copy(s, s + r.width, d);
    }
    // BITMAPINFO declares room for one colour only; the 8-bit case needs 256 behind the header.
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = r.width;
    bi->bmiHeader.biHeight = -r.height;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = static_cast<WORD>(bpp);
    bi->bmiHeader.biCompression = BI_RGB;
    // One-channel pixels are palette indexes, so entry i is the grey (i, i, i) and the values
    // print unchanged.
    if (bpp == 8) {
      bi->bmiHeader.biClrUsed = 256;
      for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<BYTE>(i);
        bi->bmiColors[i] = RGBQUAD{v, v, v, 0};
      }
    }
    SetStretchBltMode(dc_, HALFTONE);
    // The right and bottom edges are exclusive: left 100 and right 300 give a width of 200.
    if (StretchDIBits(dc_, left, top, right - left, bottom - top, 0, 0, r.width, r.height, bits.data(), bi,
                      DIB_RGB_COLORS, SRCCOPY) == 0)
      fail("StretchDIBits");
  }

  void select_font(const std::string& face, int height) override {
    // A negative height asks for the character height without internal leading; a positive one
    // would mean the whole cell.
    HFONT f = CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, _wide(face).c_str());
    if (!f) fail("CreateFont");
    HGDIOBJ prev = SelectObject(dc_, f);
    // font_ does not own the new font yet, so it is deleted here before the throw.
    if (!prev || prev == HGDI_ERROR) {
      DeleteObject(f);
      fail("SelectObject");
    }
    // The font it replaces is no longer selected, so it can go.
    if (font_)
      DeleteObject(font_);
    else
      old_font_ = prev;
    font_ = f;
  }

  // Measures with the font now selected, so select_font comes first.
  std::pair<int, int> text_extent(const std::string& text) override {
    const std::wstring w = _wide(text);
    SIZE sz{};
    if (!GetTextExtentPoint32W(dc_, w.c_str(), static_cast<int>(w.size()), &sz)) fail("GetTextExtent");
    return {sz.cx, sz.cy};
  }

  void text_out(int x, int y, const std::string& text) override {
    const std::wstring w = _wide(text);
    if (!TextOutW(dc_, x, y, w.c_str(), static_cast<int>(w.size()))) fail("TextOut");
  }

 private:
  HDC dc_;
  HFONT font_ = nullptr;
  // The context's own first font, kept at the first select_font only; later calls replace just
  // font_.
  HGDIOBJ old_font_ = nullptr;
  bool in_job_ = false;
};

}  // namespace

std::unique_ptr<PageDevice> open_page_device(const std::string& name) {
  if (page_device_hook) return page_device_hook(name);
  const std::wstring w = _wide(name);
  HDC dc = CreateDCW(L"WINSPOOL", w.c_str(), nullptr, nullptr);
  if (!dc) throw LabelError("Printer açılmadı: " + name + "\n" + _system_error(GetLastError()));
  return std::make_unique<GdiPageDevice>(dc);
}

}  // namespace zp::platform
