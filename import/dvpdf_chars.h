// Characters and straight rules of a PDF's pages, read through MuPDF's
// structured text. Every PDF reader of the import takes its pages from here.
//
// Positions are in points from the page's top-left corner (the media box,
// after /Rotate): x grows to the right, y downward. A character's box is the
// one layout extractors give: x0 at the glyph origin, x1 at origin + advance,
// top at the baseline minus size × (1 + the font's descent).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "import/zp_import_errors.h"

namespace zp::dvpdf {

// Outside PDFs are capped; past a cap the file is refused with this message.
inline const char* const PDF_TOO_BIG_MSG = "PDF faylı çox böyükdür — faylı hissələrə bölün";

// A file whose pages take longer to read than the time allowed.
inline const char* const PDF_TOO_HEAVY_MSG = "PDF faylı çox ağırdır — faylı hissələrə bölün";

struct PdfLimits {
  std::chrono::milliseconds time{20000};  // reading the whole document
  size_t pages = 1000;
  size_t items = 2000000;         // characters (and rules, when asked) of the document
  size_t page_items = 100000;     // the same on one page
  uint64_t memory = 1ull << 30;   // bytes MuPDF may hold at once
};

struct PdfChar {
  std::string t;  // UTF-8, usually one character (a ligature may be one glyph)
  double x0, x1;
  double top;     // top edge, not rounded
  double size;    // font size on the page
};

// A rectangle or a single straight segment drawn (filled or stroked) on the
// page; its geometric bounds, the stroke width left out.
struct PdfRule {
  double x0, x1;
  double top, bottom;
};

struct PdfPage {
  double width = 0, height = 0;
  std::vector<PdfChar> chars;  // in MuPDF's reading order
  std::vector<PdfRule> rules;  // in drawing order; only filled when asked
};

// Every page of the PDF at path. Raises ImportFileError with PDF_TOO_BIG_MSG
// past a cap, with PDF_TOO_HEAVY_MSG past the time allowed, ImportReadError for a file MuPDF cannot read or one that needs
// a password. Each call has its own MuPDF context, so calls may run side by side.
std::vector<PdfPage> read_pdf_pages(const std::string& path, bool with_rules = false,
                                    const PdfLimits& limits = {});

}  // namespace zp::dvpdf
