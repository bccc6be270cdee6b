#include "platform/changed_rects.h"

#include <algorithm>
#include <cstring>

namespace zp::desk {

namespace {

// Index of the first byte where a and b differ, n when they are equal.
size_t _first_diff(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}

// One past the last byte where a and b differ, 0 when they are equal.
size_t _last_diff_end(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = n;
  for (; i >= 8; i -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i - 8, 8);
    std::memcpy(&y, b + i - 8, 8);
    if (x != y) break;
  }
  for (; i > 0; --i)
    if (a[i - 1] != b[i - 1]) return i;
  return 0;
}

}  // namespace

std::vector<Rect> changed_rects(const pic::Picture* prev, const pic::Picture& cur) {
  const int w = cur.width, h = cur.height;
  if (!prev || prev->width != w || prev->height != h || prev->mode != cur.mode) return {{0, 0, w, h}};
  const size_t ch = static_cast<size_t>(cur.channels());
  const size_t row_bytes = static_cast<size_t>(w) * ch;
  auto differs = [&](int y, size_t from, size_t len) {
    return std::memcmp(prev->row(y) + from, cur.row(y) + from, len) != 0;
  };

  // Box of the changed pixels: rows first, then the columns within them.
  int top = 0;
  while (top < h && !differs(top, 0, row_bytes)) ++top;
  if (top == h) return {};
  int bottom = h;
  while (!differs(bottom - 1, 0, row_bytes)) --bottom;
  size_t left_b = row_bytes, right_b = 0;
  for (int y = top; y < bottom; ++y) {
    const uint8_t* a = prev->row(y);
    const uint8_t* b = cur.row(y);
    left_b = std::min(left_b, _first_diff(a, b, left_b));
    if (right_b < row_bytes) right_b += _last_diff_end(a + right_b, b + right_b, row_bytes - right_b);
  }
  const int left = static_cast<int>(left_b / ch), right = static_cast<int>((right_b + ch - 1) / ch);

  std::vector<Rect> out;
  for (int ty = top / TILE * TILE; ty < bottom; ty += TILE) {
    const int th = std::min(TILE, h - ty);
    int run_start = -1, run_end = 0;
    for (int tx = left / TILE * TILE; tx < right; tx += TILE) {
      const int tw = std::min(TILE, w - tx);
      bool changed = false;
      for (int y = ty; y < ty + th && !changed; ++y) changed = differs(y, tx * ch, tw * ch);
      if (changed) {
        if (run_start < 0) run_start = tx;
        run_end = tx + tw;
      } else if (run_start >= 0) {
        out.push_back({run_start, ty, run_end - run_start, th});
        run_start = -1;
      }
    }
    if (run_start >= 0) out.push_back({run_start, ty, run_end - run_start, th});
  }

  std::vector<Rect> merged;
  for (const Rect& r : out) {
    if (!merged.empty()) {
      Rect& m = merged.back();
      if (m.x == r.x && m.w == r.w && m.y + m.h == r.y) {
        m.h += r.h;
        continue;
      }
    }
    merged.push_back(r);
  }
  double area = 0;
  for (const Rect& r : merged) area += double(r.w) * r.h;
  if (area > 0.6 * w * h) return {{0, 0, w, h}};
  return merged;
}

}  // namespace zp::desk
