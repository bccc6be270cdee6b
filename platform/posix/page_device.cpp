// Drawn sheets on Linux: the queue's default media at 300 dpi, each sheet
// drawn by the picture layer and the job sent as one PDF, a page per sheet.
#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>

#include <cmath>
#include <optional>
#include <stdexcept>

#include "graphics/font.h"
#include "platform/fonts.h"
#include "platform/posix/cups_job.h"
#include "platform/printers.h"

namespace zp::platform {

// When set, it supplies the device and CUPS is not asked at all.
std::function<std::unique_ptr<PageDevice>(const std::string&)> page_device_hook;

namespace {

constexpr int DPI = 300;
// A4 in hundredths of a millimetre, for a queue that names no media.
constexpr int A4_W = 21000, A4_H = 29700;

// An inch is 2540 hundredths of a millimetre, so A4's 21000 by 29700 gives 2480 by 3508 dots.
int dots(int hundredths_mm) { return static_cast<int>(std::lround(hundredths_mm * DPI / 2540.0)); }

// Cairo hands over the PDF in pieces; closure is the device's pdf_, which must stay at its address
// while the surface lives.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int n) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
  return CAIRO_STATUS_SUCCESS;
}

// The face standing in for the system's monospaced one.
pic::Font open_face(int px) {
  // Tried in order; the built-in face at the end means the caller gets a font even where neither
  // file is installed.
  for (const char* file : {"DejaVuSansMono.ttf", "LiberationMono-Regular.ttf"}) {
    const std::string path = find_font(file);
    if (path.empty()) continue;
    try {
      return pic::Font::open(path, px);
    } catch (const pic::PictureError&) {
      // an unreadable face: the next one is tried
    }
  }
  return pic::Font::builtin();
}

// Builds the whole job in memory: start_job opens the PDF, each start_page to end_page pair fills
// one bitmap and adds it as a page, and end_job sends the result. Drawing outside a started sheet
// throws.
class CupsPageDevice : public PageDevice {
 public:
  CupsPageDevice(std::string queue, PageMeasures m) : queue_(std::move(queue)), m_(m) {}
  // Destroying an unfinished surface may still write through append, so this must happen before
  // the members, pdf_ among them, are gone.
  ~CupsPageDevice() override { drop_pdf(); }

  PageMeasures measures() override { return m_; }

  void start_job(const std::string& title) override {
    title_ = title;
    pdf_.clear();
    pages_ = 0;
    // Cairo measures PDF pages in points, 72 to the inch: 2480 dots become 595.2 points.
    surface_ = cairo_pdf_surface_create_for_stream(append, &pdf_, m_.pw * 72.0 / DPI, m_.ph * 72.0 / DPI);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
      drop_pdf();
      throw std::runtime_error("PDF: the document cannot be made");
    }
  }

  void start_page() override {
    if (!surface_) throw std::runtime_error("PDF: no job started");
    sheet_ = pic::Picture(m_.pw, m_.ph, pic::Mode::Rgb);
    open_ = true;
  }

  void draw(const PageRaster& r, int left, int top, int right, int bottom) override {
    need_page();
    if (!r.data || r.width <= 0 || r.height <= 0 || right <= left || bottom <= top) return;
    pic::Picture src(r.width, r.height, r.channels == 3 ? pic::Mode::Rgb : pic::Mode::Grey);
    // A straight copy: the raster's rows must be packed without padding, and any channel count
    // other than 3 is taken as grey.
    std::copy(r.data, r.data + src.data.size(), src.data.begin());
    // Callers count from the printable area's corner, while the sheet covers the whole paper, so
    // the margins are added here.
    pic::paste(sheet_, pic::resize(src, right - left, bottom - top, pic::Filter::Bilinear), left + m_.ox,
               top + m_.oy);
  }

  void select_font(const std::string&, int height) override { font_ = open_face(std::max(1, height)); }

  std::pair<int, int> text_extent(const std::string& text) override {
    const pic::Font& f = font();
    // The width is rounded up, so 10.2 dots are reported as 11 and the text is not measured too
    // narrow.
    return {static_cast<int>(std::ceil(f.advance(text))), f.size()};
  }

  void text_out(int x, int y, const std::string& text) override {
    need_page();
    font().draw(sheet_, x + m_.ox, y + m_.oy, text, pic::BLACK);
  }

  void end_page() override {
    need_page();
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, m_.pw, m_.ph);
    const int stride = cairo_image_surface_get_stride(img);
    cairo_surface_flush(img);
    unsigned char* px = cairo_image_surface_get_data(img);
    for (int y = 0; y < m_.ph; ++y) {
      const uint8_t* s = sheet_.row(y);
      auto* d = reinterpret_cast<uint32_t*>(px + static_cast<size_t>(y) * stride);
      // RGB24 keeps each pixel in a 32-bit word with red highest: 255, 128, 0 becomes 0xFF8000.
      // The stride is in bytes, hence the cast after the row offset.
      for (int x = 0; x < m_.pw; ++x, s += 3) d[x] = (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
    }
    // Cairo must be told that the pixels were changed behind its back before it uses the image as
    // a source.
    cairo_surface_mark_dirty(img);
    cairo_t* cr = cairo_create(surface_);
    cairo_scale(cr, 72.0 / DPI, 72.0 / DPI);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_paint(cr);
    cairo_show_page(cr);
    // Read before the context is destroyed, but thrown only after the clean-up, so a failed page
    // still closes its sheet.
    const cairo_status_t st = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(img);
    sheet_ = pic::Picture();
    open_ = false;
    ++pages_;
    if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("PDF: ") + cairo_status_to_string(st));
  }

  void end_job() override {
    if (!surface_) throw std::runtime_error("PDF: no job started");
    // Finishing writes the rest of the document into pdf_; the status has to be read before
    // drop_pdf releases the surface.
    cairo_surface_finish(surface_);
    const cairo_status_t st = cairo_surface_status(surface_);
    drop_pdf();
    if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("PDF: ") + cairo_status_to_string(st));
    // A job without sheets leaves nothing to print.
    if (pages_ == 0) return;
    send_job(queue_, title_, "application/pdf", pdf_);
  }

  // Nothing reaches the scheduler before end_job, so dropping the document is the whole abort.
  void abort() noexcept override {
    // The surface goes first, because its destruction can still append to pdf_.
    drop_pdf();
    pdf_.clear();
    open_ = false;
  }

 private:
  void need_page() const {
    if (!open_) throw std::runtime_error("PDF: no sheet started");
  }
  const pic::Font& font() {
    // Text measured or drawn before any select_font gets a 12-dot face.
    if (!font_) font_ = open_face(12);
    return *font_;
  }
  void drop_pdf() {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = nullptr;
  }

  std::string queue_;
  PageMeasures m_;
  std::string title_;
  std::string pdf_;
  cairo_surface_t* surface_ = nullptr;
  pic::Picture sheet_;
  bool open_ = false;
  int pages_ = 0;
  std::optional<pic::Font> font_;
};

}  // namespace

std::unique_ptr<PageDevice> open_page_device(const std::string& name) {
  if (page_device_hook) return page_device_hook(name);
  cups_dest_t* d = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
  if (!d) throw open_failure(name);
  // Copied because the name belongs to d, which is freed below; d itself is still needed for the
  // media query.
  const std::string queue = d->name;
  cups_size_t size{};
  int w = A4_W, h = A4_H;
  int left = 0, top = 0, right = 0, bottom = 0;
  if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, d)) {
    // Without a usable default size the page stays A4 with zero margins, so the whole sheet counts
    // as printable.
    if (cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, d, info, 0, &size) && size.width > 0 && size.length > 0) {
      w = size.width, h = size.length;
      left = size.left, top = size.top, right = size.right, bottom = size.bottom;
    }
    cupsFreeDestInfo(info);
  }
  cupsFreeDests(1, d);
  PageMeasures m;
  m.pw = dots(w), m.ph = dots(h);
  m.ox = dots(left), m.oy = dots(top);
  // With margins of 635 (75 dots) on both sides, A4 leaves 2480 - 75 - 75 = 2330 dots of printable
  // width.
  m.page_w = m.pw - m.ox - dots(right);
  m.page_h = m.ph - m.oy - dots(bottom);
  m.dpi = DPI;
  return std::make_unique<CupsPageDevice>(queue, m);
}

}  // namespace zp::platform
