/*
 * Sends pictures or plain text to a page printer as one spooled job. Both ways check for the print
 * interface, open the named or default device and then do all their measuring and drawing inside
 * run_job, which aborts on an exception. Pictures are pulled one at a time and stretched over the
 * sheet, while text is first split into lines and its font fitted by measuring on the device.
 * Within a job the order is fixed: start the job, start a page, draw, end the page, end the job.
 */
#include "print/page_print.h"

#include <algorithm>

#include "core/text.h"

namespace zp {

namespace {

// Page jobs need the system's spooler and drawing interfaces; off Windows they are always there.
void need_page_interface(const char* what) {
  if (!platform::has_win32())
    throw LabelError(std::string(what) + " üçün Windows çap interfeysi lazımdır, bu kompüterdə yüklənmədi.\n\n"
                     "Proqramı yenidən quraşdırın.");
}

// `none` is the message for the user when no name was given and the system has no default printer
// either. The returned pointer owns the device.
std::unique_ptr<platform::PageDevice> open_device(const std::string& printer, const char* none) {
  const std::string name = printer.empty() ? platform::default_printer() : printer;
  if (name.empty()) throw LabelError(none);
  return platform::open_page_device(name);
}

// Runs a job on the device; any failure aborts it before the device is released.
template <class F>
void run_job(platform::PageDevice& dev, F&& job) {
  // Measuring and font selection also run inside the job, so abort() can be reached before
  // start_job was called. The exception is passed on unchanged.
  try {
    job();
  } catch (...) {
    dev.abort();
    throw;
  }
}

}  // namespace

void make_font(platform::PageDevice& dev, const std::string& face, int height) { dev.select_font(face, height); }

void print_images(const std::string& printer, const PageSource& next, const std::string& title) {
  need_page_interface("A4 çapı");
  auto dev = open_device(printer, "Printer tapılmadı — Windows-da printer quraşdırın və ya «PDF saxla» seçin.");
  run_job(*dev, [&] {
    platform::PageMeasures m = dev->measures();
    // A driver that reports no sheet size gets its printable area used as the whole sheet, and the
    // offsets are cleared so that they cannot shift it.
    if (m.pw == 0 || m.ph == 0) m.pw = m.page_w, m.ph = m.page_h, m.ox = 0, m.oy = 0;
    dev->start_job(title);
    pic::Picture page;
    // The same picture object is handed to `next` each time, so a source must set it completely. A
    // source with nothing to give still starts and ends a job, without pages.
    while (next(page)) {
      dev->start_page();
      // Drawing coordinates begin at the printable corner, so the sheet's own corner lies at minus
      // the offset. With ox 100 and pw 4960 the picture runs from -100 to 4860, still 4960 wide.
      dev->draw({page.data.data(), page.width, page.height, page.channels()}, -m.ox, -m.oy, m.pw - m.ox,
                m.ph - m.oy);
      dev->end_page();
    }
    dev->end_job();
  });
}

void print_images(const std::string& printer, const std::vector<pic::Picture>& pages, const std::string& title) {
  size_t i = 0;
  print_images(
      printer,
      [&](pic::Picture& p) {
        if (i >= pages.size()) return false;
        p = pages[i++];
        return true;
      },
      title);
}

void print_text(const std::string& printer, const std::optional<std::string>& text, const TextJob& job) {
  // There is at least one line, so a missing or empty text prints one blank line. CR is dropped,
  // which makes CR LF a single break.
  std::vector<std::string> lines{""};
  for (char c : text.value_or("")) {
    if (c == '\r') continue;
    if (c == '\n')
      lines.emplace_back();
    else
      lines.back() += c;
  }
  int cols = job.cols.value_or(0);
  // The given column count can only widen the layout; a longer line raises it. 32 is used when
  // that leaves zero.
  for (const auto& l : lines) cols = std::max(cols, static_cast<int>(u8_len(l)));
  if (cols == 0) cols = 32;

  need_page_interface("Çekin çapı");
  auto dev = open_device(printer,
                         "Printer tapılmadı. Windows-da standart printer seçin və ya Parametrlərdə çek printerini seçin.");
  run_job(*dev, [&] {
    const platform::PageMeasures m = dev->measures();
    const int dpi = m.dpi ? m.dpi : 203;
    const int margin = static_cast<int>(dpi * job.margin_mm / 25.4);
    const int avail = std::max(50, m.page_w - 2 * margin);
    const std::string ms(static_cast<size_t>(cols), 'M');

    // A first guess that takes a character as 0.55 of its height: 554 dots over 48 columns give
    // 20. It is then corrected by the measured width, so 480 dots at height 20 lead to 23, and the
    // loop steps down if that is still too wide. Height 8 is the floor, even if the line does not
    // fit.
    int height = std::max(8, static_cast<int>(avail / static_cast<double>(cols) / 0.55));
    make_font(*dev, job.font, height);
    int w = dev->text_extent(ms).first;
    if (w == 0) w = avail;
    height = std::max(8, static_cast<int>(static_cast<double>(height) * avail / w));
    make_font(*dev, job.font, height);
    while (height > 8 && dev->text_extent(ms).first > avail) make_font(*dev, job.font, --height);
    int line_h = static_cast<int>(dev->text_extent("Mg").second * 1.08);
    if (line_h == 0) line_h = height;

    dev->start_job(job.title);
    dev->start_page();
    int y = margin;
    for (const auto& line : lines) {
      if (y + line_h > m.page_h - margin && y > margin) {
        dev->end_page();
        dev->start_page();
        // Selected again so that the text on a further sheet does not depend on the font
        // start_page leaves in the device.
        make_font(*dev, job.font, height);
        y = margin;
      }
      dev->text_out(margin, y, line);
      y += line_h;
    }
    dev->end_page();
    dev->end_job();
  });
}

}  // namespace zp
