/*
 * Creates, edits, converts and resamples pictures held as one byte vector with no padding between
 * rows. The constructor sizes that vector from the width, height and mode, and the other
 * operations address it through row() and channels(). Filling, outlining, pasting and cropping all
 * end in set(), which drops pixels outside the picture and converts the colour to the target's
 * mode. Resampling works out the weights of each axis once and then applies them in two passes.
 */
#include "graphics/picture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zp::pic {

namespace {

// Large enough for any receipt, label or screen; small enough to refuse a
// size that would exhaust memory.
constexpr int64_t MAX_BYTES = int64_t(1) << 30;

// Limits before rounding, because Bicubic and Lanczos weights can be negative and push a sum
// outside 0..255: -3.2 gives 0, 254.6 gives 255.
uint8_t clamp8(double v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(std::lround(v));
}

}  // namespace

Picture::Picture(int w, int h, Mode m, Colour fill) : width(w), height(h), mode(m) {
  if (w < 0 || h < 0) throw PictureError("picture size below zero");
  const int64_t bytes = int64_t(w) * h * channels();
  if (bytes > MAX_BYTES) throw PictureError("picture too large");
  if (m == Mode::Rgb) {
    data.resize(static_cast<size_t>(bytes));
    for (size_t i = 0; i < data.size(); i += 3) {
      data[i] = fill.r;
      data[i + 1] = fill.g;
      data[i + 2] = fill.b;
    }
  } else {
    // A Bit picture may hold only 0 and 255, so the fill is snapped here: grey 127 becomes 0 and
    // 128 becomes 255.
    const uint8_t g = fill.grey();
    data.assign(static_cast<size_t>(bytes), m == Mode::Bit ? (g >= 128 ? 255 : 0) : g);
  }
}

uint8_t Picture::grey_at(int x, int y) const {
  const uint8_t* p = row(y) + static_cast<size_t>(x) * channels();
  return mode == Mode::Rgb ? Colour(p[0], p[1], p[2]).grey() : p[0];
}

void Picture::set(int x, int y, Colour c) {
  // A pixel outside is ignored without an error; fill_rect and paste still clip first, so that
  // they don't loop over pixels that would be dropped.
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t* p = row(y) + static_cast<size_t>(x) * channels();
  if (mode == Mode::Rgb) {
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  } else {
    const uint8_t g = c.grey();
    p[0] = mode == Mode::Bit ? (g >= 128 ? 255 : 0) : g;
  }
}

Picture from_bgrx(const uint8_t* px, int w, int h, size_t stride) {
  Picture out(w, h, Mode::Rgb, BLACK);
  for (int y = 0; y < h; ++y) {
    // The row start is computed from stride and not from w * 4, since rows may end in padding.
    const uint8_t* s = px + static_cast<size_t>(y) * stride;
    uint8_t* d = out.row(y);
    for (int x = 0; x < w; ++x, s += 4, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  return out;
}

void fill_rect(Picture& p, int x0, int y0, int x1, int y1, Colour c) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  // Corners are inclusive, hence width - 1 below. In a picture 10 wide, columns 8..15 become 8..9,
  // while 12..15 become 12..9 and the loop draws nothing.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, p.width - 1);
  y1 = std::min(y1, p.height - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) p.set(x, y, c);
}

void outline_rect(Picture& p, int x0, int y0, int x1, int y1, int width, Colour c) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  // Each turn draws one ring further in and stops once the corners cross, so a large width just
  // fills the rectangle: corners 0 and 4 give rings at 0, 1 and 2. Without the stop, fill_rect
  // would swap the crossed corners and later rings would grow outwards past the rectangle.
  for (int i = 0; i < width && x0 + i <= x1 - i && y0 + i <= y1 - i; ++i) {
    fill_rect(p, x0 + i, y0 + i, x1 - i, y0 + i, c);
    fill_rect(p, x0 + i, y1 - i, x1 - i, y1 - i, c);
    fill_rect(p, x0 + i, y0 + i, x0 + i, y1 - i, c);
    fill_rect(p, x1 - i, y0 + i, x1 - i, y1 - i, c);
  }
}

void paste(Picture& dst, const Picture& src, int x, int y) {
  // The source range is cut to what lands on dst: with x = -3 copying starts at source column 3,
  // which falls on column 0.
  const int sx0 = std::max(0, -x), sy0 = std::max(0, -y);
  const int sx1 = std::min(src.width, dst.width - x), sy1 = std::min(src.height, dst.height - y);
  for (int sy = sy0; sy < sy1; ++sy) {
    const uint8_t* s = src.row(sy);
    for (int sx = sx0; sx < sx1; ++sx) {
      const uint8_t* px = s + static_cast<size_t>(sx) * src.channels();
      dst.set(x + sx, y + sy, src.mode == Mode::Rgb ? Colour(px[0], px[1], px[2]) : Colour(px[0]));
    }
  }
}

Picture crop(const Picture& src, int x, int y, int w, int h) {
  Picture out(w, h, src.mode, WHITE);
  // The negated offset brings source pixel (x, y) to (0, 0); pixels that paste doesn't reach keep
  // the white fill.
  paste(out, src, -x, -y);
  return out;
}

void invert(Picture& p) {
  for (uint8_t& v : p.data) v = static_cast<uint8_t>(255 - v);
}

Picture convert(const Picture& src, Mode m) {
  if (m == src.mode) return src;
  // Uses the same limit of 128 as set(), so converting and pasting into a Bit picture agree.
  if (m == Mode::Bit) return threshold(src, 128);
  Picture out(src.width, src.height, m, WHITE);
  paste(out, src, 0, 0);
  return out;
}

Picture threshold(const Picture& src, int level) {
  Picture out(src.width, src.height, Mode::Bit, WHITE);
  for (int y = 0; y < src.height; ++y) {
    uint8_t* o = out.row(y);
    // A level of 0 or less turns the whole picture white, one above 255 turns it black.
    for (int x = 0; x < src.width; ++x) o[x] = src.grey_at(x, y) >= level ? 255 : 0;
  }
  return out;
}

namespace {

double sinc(double x) {
  // The limit at 0 is 1; the division would give 0 / 0.
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double kernel(Filter f, double x) {
  x = std::fabs(x);
  switch (f) {
    case Filter::Bilinear:
      return x < 1.0 ? 1.0 - x : 0.0;
    case Filter::Bicubic: {
      constexpr double a = -0.5;
      // The curve is 1 at 0 and 0 at 1 and 2, and dips below zero between 1 and 2: at 1.5 it is
      // -0.0625.
      if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
      if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
      return 0.0;
    }
    case Filter::Lanczos:
      return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
  }
  return 0.0;
}

// The distance at which kernel() reaches zero for good; the two must change together, or taps()
// cuts weights off.
double support(Filter f) { return f == Filter::Bilinear ? 1.0 : f == Filter::Bicubic ? 2.0 : 3.0; }

struct Taps {
  // Index of the first input pixel; w[k] belongs to input pixel first + k.
  int first = 0;
  std::vector<double> w;
};

// For every output position, the input span and the normalised weights over it.
std::vector<Taps> taps(int in, int out, Filter f) {
  const double scale = double(in) / out;
  // Shrinking widens the kernel so that every input pixel counts; enlarging keeps its natural
  // width. For 4 to 2 pixels Bilinear, scale and sup are 2, and output 0 has its centre at 1,
  // covers inputs 0..2 and gets weights 0.75, 0.75 and 0.25, normalised to 3/7, 3/7 and 1/7.
  const double filterscale = std::max(scale, 1.0);
  const double sup = support(f) * filterscale;
  std::vector<Taps> all(static_cast<size_t>(out));
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(centre - sup + 0.5));
    const int hi = std::min(in, static_cast<int>(centre + sup + 0.5));
    Taps& t = all[static_cast<size_t>(i)];
    t.first = lo;
    double sum = 0;
    for (int x = lo; x < hi; ++x) {
      const double w = kernel(f, (x - centre + 0.5) / filterscale);
      t.w.push_back(w);
      sum += w;
    }
    // Spans are cut at the picture's edge, so without this division the borders would change in
    // brightness.
    if (sum != 0)
      for (double& w : t.w) w /= sum;
  }
  return all;
}

}  // namespace

Picture resize(const Picture& src0, int w, int h, Filter f) {
  if (w <= 0 || h <= 0) throw PictureError("resize to an empty size");
  // Interpolated values lie between 0 and 255, which a Bit picture can't hold.
  const Picture src = src0.mode == Mode::Bit ? convert(src0, Mode::Grey) : src0;
  if (src.width == 0 || src.height == 0) return Picture(w, h, src.mode, WHITE);
  const int ch = src.channels();
  const std::vector<Taps> tx = taps(src.width, w, f), ty = taps(src.height, h, f);
  // Horizontal pass into doubles, then the vertical pass.
  std::vector<double> mid(static_cast<size_t>(src.height) * w * ch);
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* s = src.row(y);
    for (int x = 0; x < w; ++x) {
      const Taps& t = tx[static_cast<size_t>(x)];
      for (int c = 0; c < ch; ++c) {
        double acc = 0;
        for (size_t k = 0; k < t.w.size(); ++k) acc += t.w[k] * s[(t.first + static_cast<int>(k)) * ch + c];
        // Kept unrounded and unclamped, so that rounding happens once, after the vertical pass.
        mid[(static_cast<size_t>(y) * w + x) * ch + c] = acc;
      }
    }
  }
  Picture out(w, h, src.mode, WHITE);
  for (int y = 0; y < h; ++y) {
    const Taps& t = ty[static_cast<size_t>(y)];
    uint8_t* o = out.row(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        double acc = 0;
        for (size_t k = 0; k < t.w.size(); ++k)
          acc += t.w[k] * mid[(static_cast<size_t>(t.first + static_cast<int>(k)) * w + x) * ch + c];
        o[x * ch + c] = clamp8(acc);
      }
  }
  return out;
}

}  // namespace zp::pic
