// Picture files: PNG and JPEG in and out, and a file's declared size.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "graphics/picture.h"

namespace zp::pic {

struct Size {
  int width = 0;
  int height = 0;
};

// Width and height from a PNG or JPEG header, without decoding; nothing for other data.
std::optional<Size> probe_size(std::string_view file);
// Decodes a PNG or JPEG file to Grey or Rgb; transparency is laid over white. Raises PictureError.
Picture decode_image(std::string_view file);
// PNG file of the picture (Bit pictures as 1-bit grey).
std::string encode_png(const Picture& p);
// JPEG file of the picture at `quality` 1..100 (Bit pictures as grey).
std::string encode_jpeg(const Picture& p, int quality = 90);

}  // namespace zp::pic
