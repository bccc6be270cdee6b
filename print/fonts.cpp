/*
 * Picks a font file for a size and weight by trying a fixed list of names in order and falling
 * back to the built-in face. Names are turned into paths by a replaceable finder or by the
 * platform search, whose answers are kept under a shared lock.
 */
#include "print/fonts.h"

#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "platform/fonts.h"

namespace zp {

namespace {

// The first index is the weight, 0 regular and 1 bold. Earlier names are preferred.
const char* const MONO[2][4] = {
    {"consola.ttf", "cour.ttf", "DejaVuSansMono.ttf", "LiberationMono-Regular.ttf"},
    {"consolab.ttf", "courbd.ttf", "DejaVuSansMono-Bold.ttf", "LiberationMono-Bold.ttf"},
};
const char* const TAG[2][4] = {
    {"segoeui.ttf", "arial.ttf", "DejaVuSans.ttf", "LiberationSans-Regular.ttf"},
    {"segoeuib.ttf", "arialbd.ttf", "DejaVuSans-Bold.ttf", "LiberationSans-Bold.ttf"},
};

std::mutex finder_mu;
std::function<std::string(const std::string&)> finder;
// The font folders are walked once per name for the life of the process.
std::map<std::string, std::string> found;

std::string locate(const std::string& name) {
  // The lock is held while the finder runs, so a finder must not call back into this lookup or
  // set_font_finder(), or it would deadlock. Its answers bypass the cache.
  std::lock_guard lk(finder_mu);
  if (finder) return finder(name);
  auto it = found.find(name);
  // An absent font is remembered too, as "", so a font installed later is not noticed until the
  // process restarts.
  if (it == found.end()) it = found.emplace(name, platform::find_font(name)).first;
  return it->second;
}

int whole_size(double px) {
  const double t = std::trunc(px);
  // 12.9 becomes 12; NaN and anything below 6 become 6. The limits are applied before the cast,
  // which is undefined for values an int can't hold.
  return t < 6 || std::isnan(t) ? 6 : t > 10000 ? 10000 : static_cast<int>(t);
}

std::optional<pic::Font> first_of(const char* const (&names)[4], int px) {
  for (const char* name : names) {
    const std::string path = locate(name);
    if (path.empty()) continue;
    try {
      return pic::Font::open(path, px);
    } catch (const pic::FontFileError&) {
      // an unreadable face: the next one is tried
    }
  }
  return std::nullopt;
}

}  // namespace

void set_font_finder(std::function<std::string(const std::string&)> f) {
  std::lock_guard lk(finder_mu);
  finder = std::move(f);
}

pic::Font _tag_font(double px, bool bold) {
  if (auto f = first_of(TAG[bold ? 1 : 0], whole_size(px))) return *f;
  return pic::Font::builtin();
}

pic::Font _mono_face(int px) {
  for (const char* name : MONO[0]) {
    const std::string path = locate(name);
    if (path.empty()) continue;
    try {
      return pic::Font::open(path, px);
    } catch (const pic::PictureError&) {
      // an unreadable face: the next one is tried
    }
  }
  return pic::Font::builtin();
}

pic::Font _mono_font(double px, bool bold) {
  if (auto f = first_of(MONO[bold ? 1 : 0], whole_size(px))) return *f;
  return _tag_font(px, bold);
}

}  // namespace zp
