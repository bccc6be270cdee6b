/*
 * Encodes text as a QR module matrix through libqrencode and paints a matrix as black squares on a
 * white one-bit picture. The modules are copied out of the library's object, which is freed when
 * qr_matrix returns.
 */
#include "graphics/qr.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace zp::pic {

std::optional<QrMatrix> qr_matrix(std::string_view text) {
  QRcode* q = nullptr;
  // A C string would end at the first zero byte, so text holding one goes to the call that takes a
  // length.
  if (text.find('\0') == std::string_view::npos) {
    // Lets the encoder pick numeric and alphanumeric segments where they are shorter.
    const std::string s(text);
    q = QRcode_encodeString(s.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  } else {
    q = QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M);
  }
  if (!q) return std::nullopt;
  std::unique_ptr<QRcode, void (*)(QRcode*)> guard(q, QRcode_free);
  QrMatrix m(static_cast<size_t>(q->width), std::vector<bool>(static_cast<size_t>(q->width)));
  // Only the lowest bit of a module's byte tells dark from light.
  for (int y = 0; y < q->width; ++y)
    for (int x = 0; x < q->width; ++x)
      m[static_cast<size_t>(y)][static_cast<size_t>(x)] = q->data[y * q->width + x] & 1;
  return m;
}

Picture qr_picture(const QrMatrix& m, int module, int border) {
  const int n = static_cast<int>(m.size());
  // The border counts on both sides: 21 modules, border 4 and 3 pixels a module give 87.
  const int side = (n + 2 * border) * module;
  Picture p(side, side, Mode::Bit, WHITE);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < static_cast<int>(m[static_cast<size_t>(r)].size()); ++c)
      if (m[static_cast<size_t>(r)][static_cast<size_t>(c)])
        fill_rect(p, (c + border) * module, (r + border) * module, (c + border + 1) * module - 1,
                  (r + border + 1) * module - 1, BLACK);
  return p;
}

}  // namespace zp::pic
