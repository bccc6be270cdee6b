// Drawn sheets on ordinary (A4) printers: ready page pictures at true size,
// and plain text in a monospaced font fitted to the widest line.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graphics/picture.h"
#include "platform/printers.h"

namespace zp {

// Hands out the next page picture, or false when there are no more.
using PageSource = std::function<bool(pic::Picture& page)>;

// One sheet per picture, each stretched over the whole sheet (aspect not
// kept), read one at a time from `next`. An empty printer name means the
// default printer. A failure aborts the job and reaches the caller.
void print_images(const std::string& printer, const PageSource& next, const std::string& title = "Dorvane");
void print_images(const std::string& printer, const std::vector<pic::Picture>& pages,
                  const std::string& title = "Dorvane");

struct TextJob {
  std::optional<int> cols;
  std::string title = "Dorvane";
  std::string font = "Consolas";
  double margin_mm = 1.5;
};

// Plain text, line by line, in `job.font` sized so the longest line (or
// `cols` columns) fills the printable width; a new sheet when the next line
// would pass the bottom margin, but never before one line stands on a sheet.
void print_text(const std::string& printer, const std::optional<std::string>& text, const TextJob& job = {});

// A new font of the text job's face at `height` pixels, selected into the device at once.
void make_font(platform::PageDevice& dev, const std::string& face, int height);

}  // namespace zp
