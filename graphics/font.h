// Text on pictures: a FreeType face opened at a pixel size. Texts are UTF-8;
// a text's position is its top-left corner, the left end of the face's
// ascender line; advances are fractional pixels. A Font is used by one thread
// at a time (copies share the face).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "graphics/picture.h"

namespace zp::pic {

// The font file is missing or cannot be read (an operating-system failure).
struct FontFileError : PictureError {
  using PictureError::PictureError;
};

class Font {
 public:
  // Opens a font file (TrueType, OpenType, BDF, PCF) at `px` pixels; FontFileError or PictureError.
  static Font open(const std::string& path, int px);
  // The compiled-in public-domain bitmap face; always 10 pixels.
  static Font builtin();

  // The pixel size the font was opened at.
  int size() const;
  // Pixels from the ascender line down to the baseline.
  int ascent() const;
  // Pixels from the baseline down to the descender line.
  int descent() const;
  // The file the face was opened from; "" for the built-in face.
  const std::string& path() const;
  // True when the face has its own glyph for `c` (no stand-in box).
  bool has_glyph(char32_t c) const;
  // Advance width of a text in fractional pixels.
  double advance(std::string_view text) const;
  // Draws a text with its top-left corner at (x, y), anti-aliased where the face allows.
  void draw(Picture& p, double x, double y, std::string_view text, Colour ink) const;

  struct Face;  // FreeType's library and face

 private:
  explicit Font(std::shared_ptr<Face> f) : face_(std::move(f)) {}
  std::shared_ptr<Face> face_;
};

}  // namespace zp::pic
