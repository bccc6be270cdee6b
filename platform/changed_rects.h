// The parts of a frame that differ from the one before: 64-pixel tiles,
// side-by-side changed tiles of a row joined into strips, strips joined
// downwards with the one above when they line up; the whole frame when there
// is nothing to compare with or the strips cover more than 0.6 of it.
#pragma once
#include <optional>
#include <vector>

#include "graphics/picture.h"

namespace zp::desk {

inline constexpr int TILE = 64;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// Both pictures in one mode; `prev` unset or of another size gives the whole frame.
std::vector<Rect> changed_rects(const pic::Picture* prev, const pic::Picture& cur);

}  // namespace zp::desk
