// PNG through libpng, JPEG through TurboJPEG.
#include "graphics/picture_io.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace zp::pic {

namespace {

bool is_png(std::string_view f) { return f.size() >= 8 && f.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8); }
bool is_jpeg(std::string_view f) { return f.size() >= 3 && f.substr(0, 3) == "\xff\xd8\xff"; }

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Sides past this are refused before anything is allocated for them (the
// tallest receipt page drawn is 30000 dots).
constexpr png_uint_32 MAX_PNG_SIDE = 32768;

// Read position in a file held in memory. It only views the bytes, so they must outlive the
// decoding.
struct PngRead {
  std::string_view data;
  size_t pos = 0;
};

void png_read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  // pos never passes the end, so the subtraction can't wrap. png_error doesn't return, which keeps
  // the copy below within the data.
  if (r->data.size() - r->pos < n) png_error(png, "truncated PNG file");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

// The io pointer is the output string that encode_png hands to png_set_write_fn.
void png_write_fn(png_structp png, png_bytep in, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(in), n);
}

// libpng's error callback must not return, so it throws; once the Guard in decode_png or
// encode_png exists, unwinding through it frees the libpng structs.
[[noreturn]] void png_fail(png_structp, png_const_charp msg) { throw PictureError(std::string("PNG: ") + msg); }
void png_warn(png_structp, png_const_charp) {}

// Alpha laid over white paper.
uint8_t over_white(uint8_t v, uint8_t a) { return static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255); }

Picture decode_png(std::string_view file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_warn);
  if (!png) throw PictureError("PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  struct Guard {
    png_structp* p;
    png_infop* i;
    ~Guard() { png_destroy_read_struct(p, i, nullptr); }
  } guard{&png, &info};
  PngRead src{file, 0};
  png_set_read_fn(png, &src, png_read_fn);
  // Only the chunks that make the picture are read: libpng would take a text
  // or profile chunk's declared length into memory before finding its data
  // missing. The sides are held too, so what a file costs follows from them.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // Must come before png_read_info, which then fails through png_fail on a header with a larger
  // side.
  png_set_user_limits(png, MAX_PNG_SIDE, MAX_PNG_SIDE);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  png_set_expand(png);  // palette to RGB, low grey depths to 8, tRNS to alpha
  // Leaves one byte a channel, which the row offsets w * ch below rely on.
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  // Has to follow the transformations above: the channel count and colour type asked for next
  // describe the rows after them, not those stored in the file.
  png_read_update_info(png, info);
  const int ch = png_get_channels(png, info);
  const bool colour = png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR;
  // Made before the buffer, so the Picture constructor's size limit is checked first.
  Picture out(static_cast<int>(w), static_cast<int>(h), colour ? Mode::Rgb : Mode::Grey, WHITE);
  // Holds the whole picture, since an interlaced file fills its rows over several passes.
  std::vector<uint8_t> buf(static_cast<size_t>(w) * h * ch);
  std::vector<png_bytep> rows(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = buf.data() + static_cast<size_t>(y) * w * ch;
  png_read_image(png, rows.data());
  const bool alpha = ch == 2 || ch == 4;
  // Alpha is the last channel, so the number of colours is also its index: with 4 channels,
  // s[0..2] are the colours and s[3] the alpha. The colour count equals out's channels(), so o
  // simply runs on.
  const int colours = alpha ? ch - 1 : ch;
  for (png_uint_32 y = 0; y < h; ++y) {
    const uint8_t* s = rows[y];
    uint8_t* o = out.row(static_cast<int>(y));
    for (png_uint_32 x = 0; x < w; ++x, s += ch)
      for (int c = 0; c < colours; ++c) *o++ = alpha ? over_white(s[c], s[colours]) : s[c];
  }
  return out;
}

Picture decode_jpeg(std::string_view file) {
  tjhandle tj = tjInitDecompress();
  if (!tj) throw PictureError("JPEG: cannot start the decoder");
  std::unique_ptr<void, int (*)(tjhandle)> guard(tj, tjDestroy);
  int w = 0, h = 0, sub = 0, cs = 0;
  auto* src = reinterpret_cast<const unsigned char*>(file.data());
  // The header is read first because the picture must have its final size before the decoder
  // writes into it.
  if (tjDecompressHeader3(tj, src, static_cast<unsigned long>(file.size()), &w, &h, &sub, &cs) != 0)
    throw PictureError(std::string("JPEG: ") + tjGetErrorStr2(tj));
  const bool grey = cs == TJCS_GRAY;
  Picture out(w, h, grey ? Mode::Grey : Mode::Rgb, WHITE);
  // Pitch 0 means rows without padding, as Picture stores them. A failure that isn't fatal, which
  // TurboJPEG reports as a warning, keeps the picture as far as it was decoded.
  if (tjDecompress2(tj, src, static_cast<unsigned long>(file.size()), out.data.data(), w, 0, h,
                    grey ? TJPF_GRAY : TJPF_RGB, 0) != 0 &&
      tjGetErrorCode(tj) == TJERR_FATAL)
    throw PictureError(std::string("JPEG: ") + tjGetErrorStr2(tj));
  return out;
}

}  // namespace

std::optional<Size> probe_size(std::string_view f) {
  const auto* p = reinterpret_cast<const unsigned char*>(f.data());
  if (is_png(f)) {
    // 24 bytes cover the signature (8), the chunk's length and type (4 each) and both sides (4
    // each); IHDR is the first chunk of a PNG.
    if (f.size() < 24 || f.substr(12, 4) != "IHDR") return std::nullopt;
    const uint32_t w = be32(p + 16), h = be32(p + 20);
    // Larger values wouldn't fit the int fields of Size.
    if (w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
    return Size{static_cast<int>(w), static_cast<int>(h)};
  }
  if (is_jpeg(f)) {
    // Walk the markers to the first start-of-frame.
    size_t i = 2;
    while (i + 4 <= f.size()) {
      if (p[i] != 0xFF) return std::nullopt;
      const unsigned char m = p[i + 1];
      // A marker may be preceded by extra 0xFF fill bytes; step over them one at a time.
      if (m == 0xFF) {
        ++i;
        continue;
      }
      // These markers stand alone, with no length after them.
      if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
        i += 2;
        continue;
      }
      const size_t len = size_t(p[i + 2]) << 8 | p[i + 3];
      // The range C0..CF also holds three markers that start no frame: C4 (Huffman tables), C8
      // (reserved) and CC (arithmetic coding conditions).
      const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
      if (sof) {
        if (i + 9 > f.size()) return std::nullopt;
        // After marker, length and one precision byte comes the height, then the width, both
        // big-endian: bytes 04 38 are 1080.
        return Size{int(p[i + 7]) << 8 | p[i + 8], int(p[i + 5]) << 8 | p[i + 6]};
      }
      if (len < 2) return std::nullopt;
      // The length counts its own two bytes but not the marker's: a segment of length 16 moves i
      // by 18.
      i += 2 + len;
    }
  }
  return std::nullopt;
}

Picture decode_image(std::string_view file) {
  if (is_png(file)) return decode_png(file);
  if (is_jpeg(file)) return decode_jpeg(file);
  throw PictureError("not a PNG or JPEG file");
}

std::string encode_png(const Picture& p) {
  // PNG doesn't allow a side of zero.
  if (p.width == 0 || p.height == 0) throw PictureError("PNG: empty picture");
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_warn);
  if (!png) throw PictureError("PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  struct Guard {
    png_structp* p;
    png_infop* i;
    ~Guard() { png_destroy_write_struct(p, i); }
  } guard{&png, &info};
  png_set_write_fn(png, &out, png_write_fn, nullptr);
  const bool bit = p.mode == Mode::Bit;
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), bit ? 1 : 8,
               p.mode == Mode::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Eight pixels a byte, rounded up: a width of 10 takes 2 bytes.
  std::vector<uint8_t> packed(static_cast<size_t>(p.width + 7) / 8);
  for (int y = 0; y < p.height; ++y) {
    if (bit) {
      // The loop only sets bits, so those of the previous row must be cleared.
      std::fill(packed.begin(), packed.end(), 0);
      const uint8_t* r = p.row(y);
      // The leftmost pixel is the highest bit and a set bit is white: x = 10 sets 0x20 in byte 1.
      for (int x = 0; x < p.width; ++x)
        if (r[x]) packed[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      png_write_row(png, packed.data());
    } else {
      png_write_row(png, const_cast<uint8_t*>(p.row(y)));
    }
  }
  png_write_end(png, nullptr);
  return out;
}

std::string encode_jpeg(const Picture& p0, int quality) {
  const Picture p = p0.mode == Mode::Bit ? convert(p0, Mode::Grey) : p0;
  tjhandle tj = tjInitCompress();
  if (!tj) throw PictureError("JPEG: cannot start the encoder");
  std::unique_ptr<void, int (*)(tjhandle)> guard(tj, tjDestroy);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const bool grey = p.mode == Mode::Grey;
  // With a null buf TurboJPEG allocates the output itself, so it has to be released with tjFree,
  // on failure too. A quality outside 1..100 is brought to the nearer end.
  if (tjCompress2(tj, p.data.data(), p.width, 0, p.height, grey ? TJPF_GRAY : TJPF_RGB, &buf, &size,
                  grey ? TJSAMP_GRAY : TJSAMP_420, std::clamp(quality, 1, 100), 0) != 0) {
    tjFree(buf);
    throw PictureError(std::string("JPEG: ") + tjGetErrorStr2(tj));
  }
  std::string out(reinterpret_cast<const char*>(buf), size);
  tjFree(buf);
  return out;
}

}  // namespace zp::pic
