#include "print/receipt_preview.h"

#include <algorithm>
#include <random>

#include "core/base64.h"
#include "core/errors.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "graphics/font.h"
#include "graphics/picture_io.h"
#include "graphics/qr.h"
#include "print/code128.h"
#include "print/receipt_pictures.h"

namespace zp {

namespace {

using namespace pic;

// A logo is refused before decoding above this many pixels.
constexpr int64_t MAX_LOGO_PIXELS = 16'000'000;
constexpr int BARCODE_PIECE_HEIGHT = 70;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::optional<Picture> bonus_piece(int W, const std::string& text) {
  try {
    const Rec b = parse_json(text);
    const std::string name = b.at("name").is_null() ? "" : py_str(b.at("name"));
    const double earned = to_float(b.at("earned")), balance = to_float(b.at("balance"));
    const std::string code = py_str(b.at("code")), url = py_str(b.at("url"));
    if (auto p = bonus_block_image(W, name, earned, balance, code, url)) return p;
    const QrMatrix stand_in = lookalike_qr(url);
    return bonus_block_image(W, name, earned, balance, code, url, &stand_in);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Picture barcode_piece(int W, const std::string& text) {
  const std::string modules = code128_modules(text);
  const int64_t n = static_cast<int64_t>(modules.size());
  const int m = static_cast<int>(std::clamp<int64_t>(floor_div(W - 40, n), 1, 3));
  Picture piece(W, BARCODE_PIECE_HEIGHT, Mode::Bit, WHITE);
  const int64_t x0 = floor_div(W - n * m, 2);
  for (int64_t i = 0; i < n; ++i)
    if (modules[static_cast<size_t>(i)] == '1') {
      const int64_t x = x0 + i * m;
      if (x + m - 1 < 0 || x >= W) continue;
      fill_rect(piece, static_cast<int>(x), 6, static_cast<int>(x + m - 1), 62, BLACK);
    }
  return piece;
}

Picture qr_piece(int W, const std::string& text, int module) {
  try {
    if (auto m = qr_matrix(text)) {
      const Picture q = qr_picture(*m, module, 1);
      Picture piece(W, q.height + 8, Mode::Bit, WHITE);
      paste(piece, q, static_cast<int>(floor_div(W - q.width, 2)), 4);
      return piece;
    }
  } catch (const std::exception&) {
    // text no QR code can hold: the preview draws the box marked "QR" instead
  }
  Picture piece(W, 130, Mode::Bit, WHITE);
  outline_rect(piece, static_cast<int>(floor_div(W - 110, 2)), 8, static_cast<int>(floor_div(W + 110, 2)), 118, 3,
               BLACK);
  Font::builtin().draw(piece, static_cast<double>(floor_div(W - 20, 2)), 55, "QR", BLACK);
  return piece;
}

}  // namespace

QrMatrix lookalike_qr(const std::string& url) {
  std::seed_seq seed(url.begin(), url.end());
  std::mt19937_64 gen(seed);
  QrMatrix m(25, std::vector<bool>(25));
  for (auto& row : m)
    for (size_t c = 0; c < 25; ++c) row[c] = static_cast<double>(gen() >> 11) * 0x1.0p-53 < 0.5;
  for (auto [r0, c0] : {std::pair{0, 0}, std::pair{0, 18}, std::pair{18, 0}})
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x)
        m[static_cast<size_t>(r0 + y)][static_cast<size_t>(c0 + x)] =
            y == 0 || y == 6 || x == 0 || x == 6 || (y >= 2 && y <= 4 && x >= 2 && x <= 4);
  return m;
}

std::optional<Picture> receipt_logo(int W, const MetaView& meta) {
  const std::string logo = meta.get("receipt_logo", "");
  if (logo.empty()) return std::nullopt;
  try {
    std::string pct_text = meta.get("receipt_logo_w", "60");
    if (pct_text.empty()) pct_text = "60";
    const std::optional<int64_t> pct = parse_int(pct_text);
    if (!pct) return std::nullopt;
    const int64_t p = std::clamp<int64_t>(*pct, 20, 100);
    const size_t comma = logo.rfind(',');
    const std::optional<std::string> file =
        base64_decode(comma == std::string::npos ? std::string_view(logo) : std::string_view(logo).substr(comma + 1));
    if (!file) return std::nullopt;
    const std::optional<Size> size = probe_size(*file);
    if (!size || int64_t(size->width) * size->height > MAX_LOGO_PIXELS) return std::nullopt;
    const int lw = static_cast<int>(std::clamp<int64_t>(floor_div(int64_t(W) * p, 100), 8, 576));
    if (size->width == 0 || double(size->height) * lw / size->width > PREVIEW_MAX_HEIGHT) return std::nullopt;
    return logo_image(*file, lw);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// The receipt's pieces in page order, refused once they pass the page
// budget and before a text run that would pass it is drawn. Without `draw`
// the logo, text runs and barcodes are only measured: each stands as a piece
// of its height and no width.
std::vector<Picture> walk(const ReceiptLayout& r, int W, const std::optional<Picture>& logo, bool draw) {
  std::vector<Picture> pieces;
  long height = 0;
  auto add = [&](Picture p) {
    height += p.height;
    if (height > PREVIEW_MAX_HEIGHT) throw ZpError("Çekin şəkli çox uzundur");
    pieces.push_back(std::move(p));
  };
  if (logo) {
    Picture piece(draw ? W : 0, logo->height + 8, Mode::Bit, WHITE);
    if (draw) paste(piece, *logo, static_cast<int>(floor_div(W - logo->width, 2)), 4);
    add(std::move(piece));
  }
  std::vector<ReceiptLine> run;
  auto close_run = [&] {
    if (run.empty()) return;
    const long run_height = text_lines_height(run, r.cols, W);
    if (height + run_height > PREVIEW_MAX_HEIGHT) throw ZpError("Çekin şəkli çox uzundur");
    add(draw ? text_lines_image(run, r.cols, W) : Picture(0, static_cast<int>(run_height), Mode::Bit));
    run.clear();
  };
  for (size_t i = 0; i <= r.lines.size(); ++i) {
    // The end marker, a line with empty text and style, closes the last run.
    static const ReceiptLine END{"", ""};
    const ReceiptLine& l = i < r.lines.size() ? r.lines[i] : END;
    if (l.style == "BONUS") {
      close_run();
      if (auto b = bonus_piece(W, l.text)) add(std::move(*b));
    } else if (l.style == "BAR" || l.style == "QR" || l.style == "QRS" || (l.text.empty() && l.style.empty())) {
      close_run();
      if (l.style == "BAR") add(draw ? barcode_piece(W, l.text) : Picture(0, BARCODE_PIECE_HEIGHT, Mode::Bit));
      else if (l.style == "QR") add(qr_piece(W, l.text, 5));
      else if (l.style == "QRS") add(qr_piece(W, l.text, 3));
    } else {
      run.push_back(l);
    }
  }
  return pieces;
}

}  // namespace

std::vector<Picture> receipt_pieces(const ReceiptLayout& r, int W, const MetaView& meta) {
  return walk(r, W, receipt_logo(W, meta), true);
}

void check_receipt_height(const ReceiptLayout& r, int W, const std::optional<Picture>& logo) {
  walk(r, W, logo, false);
}

std::string receipt_preview(const MetaView& meta, FiscalLink& fm, const BonusInfo& receipt_info) {
  const ReceiptLayout r = receipt_lines(sample_sale(), meta, fm, receipt_info);
  const int W = receipt_dots(r.cols);
  const std::vector<Picture> pieces = receipt_pieces(r, W, meta);
  long height = 0;
  for (const Picture& p : pieces) height += p.height;
  Picture page(W + 40, static_cast<int>(height + 40), Mode::Grey, WHITE);
  int y = 20;
  for (const Picture& p : pieces) {
    paste(page, p, 20, y);
    y += p.height;
  }
  return "data:image/png;base64," + base64_encode(encode_png(page));
}

}  // namespace zp
