// FreeType underneath: outline faces unhinted, with the fractional pen
// position carried into each glyph's rendering; bitmap faces as they are.
#include "graphics/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <unordered_map>

#include "core/text.h"

namespace zp::pic {

namespace {

const char BUILTIN_BDF[] =
#include "graphics/builtin_face.inc"
    ;

}  // namespace

// Owns the FreeType library and the face opened from it. Each Face has its own library, so faces
// share no FreeType state.
struct Font::Face {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  int px = 0;
  int asc = 0;
  int desc = 0;
  std::string path;
  bool scalable = false;
  // Advances in pixels by code point. They stay valid because the size is set once, before the
  // first use. Const methods of Font fill this map and load glyphs, so concurrent use of one Face
  // needs a lock outside.
  std::unordered_map<char32_t, double> advances;

  // The face goes first: closing the library frees its faces too, and the pointer would then be
  // released twice. The null checks serve a Face whose opening failed halfway.
  ~Face() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }

  FT_Int32 load_flags() const { return scalable ? FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP : FT_LOAD_DEFAULT; }

  double advance_of(char32_t c) {
    auto it = advances.find(c);
    if (it != advances.end()) return it->second;
    double a = 0;
    // The two sources use different fixed-point scales: 491520 / 65536 and 480 / 64 both mean 7.5
    // pixels. A character that fails to load is remembered with advance 0.
    if (FT_Load_Char(face, c, load_flags()) == 0)
      a = scalable ? face->glyph->linearHoriAdvance / 65536.0 : face->glyph->advance.x / 64.0;
    advances.emplace(c, a);
    return a;
  }
};

namespace {

// The handle passed out is only borrowed; the Face returned keeps ownership and releases it, also
// when a later step throws.
std::shared_ptr<Font::Face> start(FT_Library& lib_out) {
  auto f = std::make_shared<Font::Face>();
  if (FT_Init_FreeType(&f->lib) != 0) throw PictureError("FreeType cannot start");
  lib_out = f->lib;
  return f;
}

void finish(Font::Face& f, int px) {
  f.scalable = FT_IS_SCALABLE(f.face);
  if (f.scalable) {
    if (FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(px)) != 0) throw PictureError("font size refused");
    f.px = px;
    // Metrics are in 1/64 pixel, and adding 63 before the shift rounds up: 720, or 11.25 pixels,
    // gives 12. The descender is negative below the baseline, so it is negated to store a positive
    // depth.
    f.asc = static_cast<int>((f.face->size->metrics.ascender + 63) >> 6);
    f.desc = static_cast<int>((-f.face->size->metrics.descender + 63) >> 6);
  } else {
    // A bitmap face keeps its one strike, whatever was asked.
    if (f.face->num_fixed_sizes < 1 || FT_Select_Size(f.face, 0) != 0) throw PictureError("bitmap face without a size");
    const FT_Bitmap_Size& strike = f.face->available_sizes[0];
    f.px = strike.height ? strike.height : static_cast<int>((strike.y_ppem + 32) >> 6);
    f.asc = static_cast<int>((f.face->size->metrics.ascender + 63) >> 6);
    f.desc = static_cast<int>((-f.face->size->metrics.descender + 63) >> 6);
  }
}

}  // namespace

Font Font::open(const std::string& path, int px) {
  if (px < 1) throw PictureError("font size below 1");
  FT_Library lib;
  auto f = start(lib);
  const FT_Error err = FT_New_Face(lib, path.c_str(), 0, &f->face);
  // A file that cannot be opened gets its own error type, letting callers tell it from one that is
  // not a font.
  if (err == FT_Err_Cannot_Open_Resource || err == FT_Err_Cannot_Open_Stream) throw FontFileError("cannot open " + path);
  if (err != 0) throw PictureError("not a font file: " + path);
  finish(*f, px);
  f->path = path;
  return Font(f);
}

Font Font::builtin() {
  FT_Library lib;
  auto f = start(lib);
  // FreeType reads from this memory without copying it, so the array must outlive the face; being
  // static, it does. The size leaves out the closing zero byte.
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(BUILTIN_BDF), sizeof BUILTIN_BDF - 1, 0, &f->face) != 0)
    throw PictureError("built-in face unreadable");
  finish(*f, 10);
  return Font(f);
}

int Font::size() const { return face_->px; }

int Font::ascent() const { return face_->asc; }

int Font::descent() const { return face_->desc; }

const std::string& Font::path() const { return face_->path; }

bool Font::has_glyph(char32_t c) const { return FT_Get_Char_Index(face_->face, c) != 0; }

// Adds the same advances that draw moves its pen by, without kerning, so measured and drawn widths
// agree.
double Font::advance(std::string_view text) const {
  double a = 0;
  for (char32_t c : u8_decode(text)) a += face_->advance_of(c);
  return a;
}

// y is the top of the line; the baseline lies the ascent below it. Glyphs that fail to load or
// render still move the pen.
void Font::draw(Picture& p, double x, double y, std::string_view text, Colour ink) const {
  Face& f = *face_;
  double pen = x;
  const double base = y + f.asc;
  for (char32_t c : u8_decode(text)) {
    // Nothing further can reach the picture once the pen is a glyph's width past its edge.
    if (pen > p.width + 2.0 * f.px) break;
    // Must come before the glyph is loaded: on a cache miss advance_of loads into the same glyph
    // slot and would overwrite it.
    const double adv = f.advance_of(c);
    const FT_UInt gi = FT_Get_Char_Index(f.face, c);
    if (FT_Load_Glyph(f.face, gi, f.load_flags()) != 0) {
      pen += adv;
      continue;
    }
    FT_GlyphSlot g = f.face->glyph;
    int ox, oy;
    if (g->format == FT_GLYPH_FORMAT_OUTLINE) {
      // Whole pixels go to the bitmap's place, the fraction into the outline.
      ox = static_cast<int>(std::floor(pen));
      oy = static_cast<int>(std::floor(base));
      // A pen at 10.25 puts the bitmap at 10 and moves the outline by 16 of 64 units. The vertical
      // shift is negated because FreeType's y axis points up.
      FT_Outline_Translate(&g->outline, std::lround((pen - ox) * 64), -std::lround((base - oy) * 64));
      if (FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) != 0) {
        pen += adv;
        continue;
      }
    } else {
      // A bitmap glyph cannot be shifted by a fraction, so it goes to the nearest whole pixel.
      ox = static_cast<int>(std::lround(pen));
      oy = static_cast<int>(std::lround(base));
    }
    const FT_Bitmap& b = g->bitmap;
    const int left = ox + g->bitmap_left, top = oy - g->bitmap_top;
    for (unsigned r = 0; r < b.rows; ++r) {
      const unsigned char* src = b.buffer + static_cast<ptrdiff_t>(r) * b.pitch;
      const int py = top + static_cast<int>(r);
      if (py < 0 || py >= p.height) continue;
      for (unsigned col = 0; col < b.width; ++col) {
        const int px = left + static_cast<int>(col);
        if (px < 0 || px >= p.width) continue;
        unsigned cover;
        // One-bit rows are packed with the leftmost pixel in the highest bit: column 10 is byte 1,
        // mask 0x20.
        if (b.pixel_mode == FT_PIXEL_MODE_MONO) cover = (src[col / 8] & (0x80 >> (col % 8))) ? 255 : 0;
        else cover = src[col];
        if (!cover) continue;
        uint8_t* d = p.row(py) + static_cast<size_t>(px) * p.channels();
        if (p.mode == Mode::Bit) {
          // A two-level picture cannot blend, so coverage below half leaves the pixel as it was.
          if (cover >= 128) d[0] = ink.grey() >= 128 ? 255 : 0;
        } else if (p.mode == Mode::Grey) {
          // Adding 127 rounds the division to the nearest: black ink at coverage 128 over 255
          // gives 127. Full coverage yields exactly the ink.
          d[0] = static_cast<uint8_t>((d[0] * (255 - cover) + ink.grey() * cover + 127) / 255);
        } else {
          const uint8_t in[3] = {ink.r, ink.g, ink.b};
          for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((d[k] * (255 - cover) + in[k] * cover + 127) / 255);
        }
      }
    }
    pen += adv;
  }
}

}  // namespace zp::pic
