// The system's printers and raw print jobs: the spooler's own language of a
// printer (ESC/POS, TSPL, ZPL) passes through untouched.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace zp::platform {

// Document name of every raw job, as the print queue shows it.
inline constexpr const char* RAW_JOB_NAME = "Dorvane";

// Local and connected printers, in the system's order; empty when none or on failure.
std::vector<std::string> list_printers();
// The default printer's name, or "" when there is none.
std::string default_printer();
// `data` as one raw job of one page on printer `name`. LabelError for no name
// or a printer that cannot be opened ("Printer açılmadı: " + name + "\n" + the
// system's reason, or that the print service does not answer); a failure
// after that cancels the job and raises the system's error.
void send_raw(const std::string& name, std::string_view data);

// True when raw printing can work here.
bool has_win32print();
// True when printing with the system's fonts can work as well.
bool has_win32();
// Why printing cannot work here, or "" when it can.
std::string win32_problem();

// A printer's sheet in device pixels (the resolution in dots per inch); 0
// where the device reports none. Drawing coordinates start at the printable
// area's top-left corner.
struct PageMeasures {
  int pw = 0, ph = 0;          // the whole sheet
  int ox = 0, oy = 0;          // sheet edge to printable area
  int page_w = 0, page_h = 0;  // printable area
  int dpi = 0;
};

// Pixels handed to a page device: rows top to bottom, 1 (grey) or 3 (RGB) bytes a pixel.
struct PageRaster {
  const uint8_t* data = nullptr;
  int width = 0, height = 0, channels = 1;
};

// One printer opened for drawn sheets. Jobs run start_job, per sheet
// start_page .. end_page, then end_job; a failed job is aborted before the
// device goes. Every failing call raises.
class PageDevice {
 public:
  virtual ~PageDevice() = default;
  virtual PageMeasures measures() = 0;
  virtual void start_job(const std::string& title) = 0;
  virtual void start_page() = 0;
  // Stretches the raster over the rectangle; right and bottom are exclusive.
  virtual void draw(const PageRaster& r, int left, int top, int right, int bottom) = 0;
  // A font of face `face`, `height` pixels of character height, weight 400; it draws and measures from now on.
  virtual void select_font(const std::string& face, int height) = 0;
  // Width and height of a text in the selected font.
  virtual std::pair<int, int> text_extent(const std::string& text) = 0;
  // A text with its top-left corner at (x, y).
  virtual void text_out(int x, int y, const std::string& text) = 0;
  virtual void end_page() = 0;
  virtual void end_job() = 0;
  // Drops the job begun; nothing of it prints.
  virtual void abort() noexcept = 0;
};

// Opens printer `name`; LabelError "Printer açılmadı: " + name + "\n" + the reason, as send_raw.
std::unique_ptr<PageDevice> open_page_device(const std::string& name);
// Test seam: when set, open_page_device hands out its devices instead.
extern std::function<std::unique_ptr<PageDevice>(const std::string&)> page_device_hook;

// Test seam: called before each piece of a raw job is written; a throw there
// fails the job as a failing write would. Empty by default.
extern std::function<void(size_t offset)> raw_write_hook;

}  // namespace zp::platform
