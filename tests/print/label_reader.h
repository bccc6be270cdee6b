// The tests' own reader of the label jobs we send: a TSPL or ZPL job read as
// a label printer takes it and drawn at one pixel a dot, every character
// filled into its built-in font cell and every barcode with its real bars, so
// that a job can be compared with its preview and scanned. A command or form
// the reader does not know is an error, never passed over.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/picture.h"

namespace zp::testing {

// One thing placed on a label; x, y, w, h bound the dots it may ink.
struct JobField {
  std::string kind;  // "text", "bar", "barcode", "digits" (a barcode's human-readable line), "reverse", "box"
  int64_t x = 0, y = 0, w = 0, h = 0;
  std::string text;    // a text's characters, a barcode's data
  int64_t cell_w = 0;  // a text's character pitch in dots
};

// One label as printed: the fields in command order, the copies asked and
// the picture (grey, ink black on white paper).
struct JobLabel {
  int64_t copies = 0;
  std::vector<JobField> fields;
  pic::Picture picture;
};

// A job's labels in printing order; std::runtime_error for what a reader of
// our commands does not expect.
std::vector<JobLabel> read_tspl(std::string_view job);
std::vector<JobLabel> read_zpl(std::string_view job);

}  // namespace zp::testing
