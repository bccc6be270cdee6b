// The picture layer: grey, RGB and one-bit pictures in memory and the few
// operations every drawing of the program is made of. Coordinates are whole
// pixels from the top-left corner; everything drawn is clipped to the picture.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zp::pic {

// A picture that cannot be made, read or written.
struct PictureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bit: one byte a pixel, 0 (black, ink) or 255 (white, paper).
enum class Mode : uint8_t { Grey, Rgb, Bit };

// A colour; a grey value stands for r = g = b.
struct Colour {
  uint8_t r = 0, g = 0, b = 0;
  constexpr Colour(uint8_t v = 0) : r(v), g(v), b(v) {}  // NOLINT: grey values convert
  constexpr Colour(uint8_t r_, uint8_t g_, uint8_t b_) : r(r_), g(g_), b(b_) {}
  // Luma as grey conversion gives it (299/587/114).
  uint8_t grey() const { return static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000); }
};

inline constexpr Colour BLACK{0};
inline constexpr Colour WHITE{255};

struct Picture {
  int width = 0;
  int height = 0;
  Mode mode = Mode::Grey;
  std::vector<uint8_t> data;  // rows top to bottom, channels() bytes a pixel

  // A new picture filled with `fill`; raises PictureError for negative or oversized dimensions.
  Picture(int w, int h, Mode m, Colour fill = WHITE);
  Picture() = default;

  int channels() const { return mode == Mode::Rgb ? 3 : 1; }
  uint8_t* row(int y) { return data.data() + static_cast<size_t>(y) * width * channels(); }
  const uint8_t* row(int y) const { return data.data() + static_cast<size_t>(y) * width * channels(); }
  // Grey value of a pixel (luma for RGB); no bounds check.
  uint8_t grey_at(int x, int y) const;
  // Sets one pixel when it lies inside the picture.
  void set(int x, int y, Colour c);
};

// An RGB picture from 32-bit pixels laid out blue, green, red and an unused
// byte (the screen's own layout); `stride` bytes from one row to the next.
Picture from_bgrx(const uint8_t* px, int w, int h, size_t stride);

// Fills the rectangle between two corners, both included.
void fill_rect(Picture& p, int x0, int y0, int x1, int y1, Colour c);
// Draws the outline of the rectangle between two corners, `width` pixels wide, inside it.
void outline_rect(Picture& p, int x0, int y0, int x1, int y1, int width, Colour c);
// Copies `src` onto `dst` with its top-left corner at (x, y), converted to dst's mode.
void paste(Picture& dst, const Picture& src, int x, int y);
// The w x h part of `src` at (x, y); what lies outside `src` comes out white.
Picture crop(const Picture& src, int x, int y, int w, int h);
// Every value v becomes 255 - v.
void invert(Picture& p);
// The picture in another mode (to Bit at threshold 128).
Picture convert(const Picture& src, Mode m);
// One-bit picture: grey values of `level` and above white, below black, no dithering.
Picture threshold(const Picture& src, int level);

enum class Filter { Bilinear, Bicubic, Lanczos };
// Resampled to w x h (area-aware when shrinking); a Bit picture comes back grey.
Picture resize(const Picture& src, int w, int h, Filter f);

}  // namespace zp::pic
