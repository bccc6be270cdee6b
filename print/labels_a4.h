// Shelf price tags on A4 sheets for office printers: a grid of tags per
// sheet, each with shop, name, price band, barcode, date and cut lines.
// Sheets are drawn one at a time, so a long list never holds more than one.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/rec.h"
#include "graphics/font.h"
#include "graphics/picture.h"

namespace zp {

struct A4TagSize {
  std::string caption;
  int cols = 3, rows = 8;
};
// Size key -> caption and grid: "s4" Kiçik 4 x 9, "s3" Orta 3 x 8, "s2" Böyük 2 x 5.
extern const std::map<std::string, A4TagSize> A4_TAG_SIZES;

// The sheets of a list of price-tag items, drawn on demand. Every item's
// copies are read at construction (ValueError for a qty that is not a whole
// number), so a bad list fails before the first sheet. Items are copied.
class PriceTagSheets {
 public:
  explicit PriceTagSheets(std::vector<Rec> items, const std::string& size = "s3", double dpi = 200);

  // Sheets in all; at least one, blank for an empty list.
  int64_t count() const { return sheets_; }
  // Tags in all (copies counted).
  int64_t tags() const { return total_; }
  // Draws the next sheet into `page`; false after the last one.
  bool next(pic::Picture& page);

 private:
  struct Geometry;
  void draw_tag(pic::Picture& page, const Rec& it, int x0, int y0);
  const pic::Font& font(double px, bool bold);

  std::vector<Rec> items_;
  std::vector<int64_t> copies_;
  int64_t total_ = 0, sheets_ = 1, sheet_ = 0;
  size_t item_ = 0;     // the item of the next tag
  int64_t copy_ = 0;    // copies of it already drawn
  double mm_ = 0, k_ = 1, bar_mm_ = 9, mod_mm_ = 0.26;
  int cols_ = 3, rows_ = 8, pw_ = 0, ph_ = 0, mx_ = 0, cw_ = 0, ch_ = 0, pad_ = 0;
  std::map<std::pair<int, bool>, pic::Font> fonts_;
};

// Every sheet at once, in order; `size` outside the table takes the "s3"
// grid with 14 mm bars.
std::vector<pic::Picture> render_price_tags_a4(const std::vector<Rec>& items, const std::string& size = "s3",
                                               double dpi = 200);

}  // namespace zp
