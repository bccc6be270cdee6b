// Pictures from outside: a remote-help strip as the viewer takes one (its
// size probed and held to the frame before decoding) and the shop logo as
// every receipt preview and print reads it from the settings.
#include <memory>

#include "core/base64.h"
#include "graphics/picture_io.h"
#include "print/receipt_preview.h"
#include "store/meta_view.h"
#include "store/zp_store.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto* store = new zp::DataStore((zp::fuzz::work_dir() / "zelmoplus.db").string());
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto side = zp::pic::probe_size(file);
  if (side && side->width <= 1920 && side->height <= 1080) {
    try {
      zp::pic::decode_image(file);
    } catch (const zp::pic::PictureError&) {
    }
  }
  zp::receipt_logo(576, zp::MetaView(*store, zp::Rec{{"receipt_logo", zp::base64_encode(file)}}));
  return 0;
}
