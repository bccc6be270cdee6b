/*
 * Builds ESC/POS byte strings for receipts and sends them to a printer as one raw job. Styled
 * lines and unstyled text have separate builders, but both open with the same head and close with
 * the paper feed and an optional cut. In "image" mode, runs of ordinary lines are collected and
 * drawn as raster pictures, while raw, barcode and QR lines are built as text commands and spliced
 * in between, so the paper keeps the order of the lines.
 */
#include "print/escpos.h"

#include <algorithm>
#include <cmath>

#include "core/numtext.h"
#include "core/text.h"
#include "platform/printers.h"
#include "print/receipt_pictures.h"
#include "print/text_encoding.h"

namespace zp {

namespace {

const std::string INIT("\x1b\x40", 2);
const std::string CP857_TABLE("\x1b\x74\x0d", 3);
// The length is passed because the command holds a zero byte, at which a constructor without it
// would end the string.
const std::string CUT("\x1d\x56\x42\x00", 4);
const std::string RESET("\x1d\x21\x00\x1b\x45\x00\x1b\x61\x00\x1b\x4d\x00", 12);
const std::string BAR_SETUP("\x1b\x61\x01\x1d\x68\x50\x1d\x77\x02\x1d\x48\x02\x1d\x66\x00", 15);
const std::string CENTRE("\x1b\x61\x01", 3);
const std::string INVERSE_ON("\x1b\x61\x00\x1b\x45\x01\x1b\x4d\x00\x1d\x21\x00\x1d\x42\x01", 15);
const std::string INVERSE_OFF("\x1d\x42\x00", 3);

// Each int is narrowed to one byte, so larger numbers have to be split into a low and a high byte
// first, as the raster and QR headers do.
std::string cmd(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

bool is_ws(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f) || c == 0x85 || c == 0xa0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

std::string rstrip(std::string_view s) {
  // Decoding first lets a multi-byte blank such as the no-break space be removed whole.
  std::u32string u = u8_decode(s);
  while (!u.empty() && is_ws(u.back())) u.pop_back();
  return u8_encode(u);
}

// Printer bytes of a text: control bytes become blanks, so text never turns into commands.
std::string printable(std::string_view text, std::string_view mode, size_t max_bytes) {
  std::string b = _encode_receipt(text, mode);
  // The limit counts bytes after encoding, not bytes of the UTF-8 input, so the cut has to come
  // after the encoding.
  if (b.size() > max_bytes) b.resize(max_bytes);
  for (char& c : b)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return b;
}

bool has(std::string_view style, char letter) { return style.find(letter) != std::string_view::npos; }

// These styles are compared as whole words and must be tested before the single letters: "BAR"
// also contains B and R, which plain() would read as bold and right-aligned.
bool special(std::string_view style) { return style == "RAW" || style == "BAR" || style == "QR" || style == "QRS"; }

std::string head(const EscposJob& job, std::string_view mode) {
  std::string out = INIT + job.logo;
  if (mode == "cp857") out += CP857_TABLE;
  // The first two bytes of DRAWER_KICK repeat INIT. They are dropped because a second initialise
  // at this point would undo the code table chosen just above.
  if (job.drawer) out += DRAWER_KICK.substr(2);
  return out;
}

std::string barcode(std::string_view text) {
  std::string data = "{B";
  for (char32_t c : u8_decode(text)) data += c < 0x80 ? static_cast<char>(c) : '?';
  // The length travels in a single byte and includes the two bytes of "{B", so 253 characters are
  // the most that fit. The exception abandons the whole receipt.
  if (data.size() > 255) throw ZpError("Ştrix-kod çox uzundur");
  return BAR_SETUP + cmd({0x1d, 0x6b, 0x49, static_cast<int>(data.size())}) + data + "\n";
}

std::string inverse(std::string_view text, int cols, std::string_view mode) {
  const size_t w = static_cast<size_t>(std::max(1, cols - 1));
  std::string t = strip(text);
  const size_t len = u8_len(t);
  if (len < w) {
    const size_t m = w - len;
    // An odd blank goes to the left only when the band width is odd too: 4 characters in 47
    // columns get 22 blanks left and 21 right, while 5 in 46 get 20 and 21. Text as wide as the
    // band gets no padding and is cut by printable().
    const size_t left = m / 2 + ((m % 2 == 1 && w % 2 == 1) ? 1 : 0);
    t = std::string(left, ' ') + t + std::string(m - left, ' ');
  }
  return INVERSE_ON + printable(t, mode, w) + INVERSE_OFF + "\n";
}

std::string plain(std::string_view text, std::string_view style, int cols, std::string_view mode) {
  // Letters combine freely, but C wins over R for alignment and W over S for the line width. Each
  // line sends all of its settings, on or off, so nothing carries over from the line before.
  const bool c = has(style, 'C'), r = has(style, 'R'), w = has(style, 'W'), s = has(style, 'S');
  const int size = (w ? 0x10 : 0) | (has(style, 'H') ? 0x01 : 0);
  std::string out = cmd({0x1b, 0x61, c ? 1 : r ? 2 : 0, 0x1b, 0x45, has(style, 'B') ? 1 : 0, 0x1b, 0x4d, s ? 1 : 0,
                         0x1d, 0x21, size});
  // With 48 columns the limit is 47 characters, 23 for double width and 63 for the small font.
  const int e = w ? cols / 2 : s ? cols * 4 / 3 : cols;
  // Leading blanks would shift centred or right-aligned text, so both ends are stripped there;
  // left-aligned lines keep their indentation.
  const std::string t = (c || r) ? strip(text) : rstrip(text);
  return out + printable(t, mode, static_cast<size_t>(std::max(1, e - 1))) + "\n";
}

void text_path(std::string& out, const std::vector<ReceiptLine>& lines, int cols, std::string_view mode) {
  for (const auto& [text, style] : lines) {
    if (style == "RAW") {
      // Raw text is ready-made printer commands, so it bypasses printable(), which would blank its
      // control bytes.
      out += text;
    } else if (style == "BAR") {
      out += barcode(text);
    } else if (style == "QR" || style == "QRS") {
      out += CENTRE + escpos_qr(text, style == "QRS" ? 3 : cols >= 40 ? 5 : 4) + "\n";
    } else if (has(style, 'I')) {
      out += inverse(text, cols, mode);
    } else {
      out += plain(text, style, cols, mode);
    }
  }
  out += RESET;
}

void flush(std::string& out, std::vector<ReceiptLine>& buf, int cols) {
  if (buf.empty()) return;
  std::string pic;
  // If the picture can't be drawn, the same lines are printed as unstyled ASCII. The result goes
  // into `pic` first, so `out` never receives half a block, and the buffer ends up empty either
  // way.
  try {
    pic = image_escpos(text_lines_image(buf, cols, receipt_dots(cols)));
  } catch (...) {
    pic.clear();
    for (const auto& l : buf) pic += printable(l.text, "ascii", static_cast<size_t>(std::max(1, cols - 1))) + "\n";
  }
  out += pic;
  buf.clear();
}

}  // namespace

int feed_mm(const std::optional<std::string>& value) {
  if (!value) return FEED_MM_DEFAULT;
  if (value->empty()) return FEED_MM_DEFAULT;
  const auto v = parse_float(*value);
  // Infinity and NaN give the default instead of being clamped, and NaN never reaches the cast to
  // int. "12.9" gives 12, "-3" gives 0 and "45" gives 30.
  if (!v || !std::isfinite(*v)) return FEED_MM_DEFAULT;
  return static_cast<int>(std::clamp(std::trunc(*v), 0.0, 30.0));
}

// The longest feed, 30 mm, makes 240 dots and so fits the single byte of the command.
std::string receipt_feed(int mm) { return cmd({0x1b, 0x4a, std::min(255, std::clamp(mm, 0, 30) * 8)}); }

std::string escpos_qr(std::string_view text, int size, int ec) {
  // The byte at `n` is the first one dropped. While it is a UTF-8 continuation byte the cut moves
  // back: a two-byte character at offsets 299 and 300 is left out whole, leaving 299 bytes.
  size_t n = std::min<size_t>(text.size(), 300);
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  const std::string_view data = text.substr(0, n);
  // The three parameter bytes ahead of the data count towards the length. 300 bytes of data make
  // 303, sent low byte first as 47 and 1.
  const size_t len = data.size() + 3;
  return cmd({0x1d, 0x28, 0x6b, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00}) +
         cmd({0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x43, std::clamp(size, 1, 16)}) +
         cmd({0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x45, ec & 0xff}) +
         cmd({0x1d, 0x28, 0x6b, static_cast<int>(len % 256), static_cast<int>(len / 256), 0x31, 0x50, 0x30}) +
         std::string(data) + cmd({0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x51, 0x30});
}

std::string image_escpos(const pic::Picture& p) {
  std::string out = CENTRE;
  // A row is padded to whole bytes, so 570 dots take 72 bytes. A height of 300 is sent as bands of
  // 128, 128 and 44 rows.
  const int wb = p.width / 8 + (p.width % 8 ? 1 : 0);
  for (int y0 = 0; y0 < p.height; y0 += 128) {
    const int bh = std::min(128, p.height - y0);
    out += cmd({0x1d, 0x76, 0x30, 0x00, wb % 256, wb / 256, bh % 256, bh / 256});
    for (int y = y0; y < y0 + bh; ++y) {
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Only a value of exactly
      // 0 prints; any other grey stays white.
      std::string row(static_cast<size_t>(wb), '\0');
      for (int x = 0; x < p.width; ++x)
        if (p.grey_at(x, y) == 0) row[static_cast<size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
      out += row;
    }
  }
  return out + "\n" + cmd({0x1b, 0x61, 0x00});
}

std::string bonus_block_escpos(int width_dots, const std::string& name, double earned, double balance,
                               const std::string& code, const std::string& url) {
  try {
    auto p = bonus_block_image(width_dots, name, earned, balance, code, url);
    return p ? image_escpos(*p) : std::string();
  } catch (...) {
    return "";
  }
}

std::string build_escpos_styled(const std::vector<ReceiptLine>& lines, const EscposJob& job) {
  // An unknown charset is treated as "ascii".
  const std::string mode = job.charset == "image" || job.charset == "cp857" ? job.charset : "ascii";
  std::string out = head(job, mode);
  const std::string feed = receipt_feed(job.feed_mm);
  if (mode != "image") {
    text_path(out, lines, job.cols, mode);
  } else {
    std::vector<ReceiptLine> buf;
    for (const auto& l : lines) {
      if (!special(l.style)) {
        buf.push_back(l);
        continue;
      }
      // The collected lines come before this one on paper, so they must be written out first.
      flush(out, buf, job.cols);
      // A special line is built as a small job of its own, without logo, drawer or cut. Its
      // "ascii" mode takes the text path, so the recursion stops after one level. The leading INIT
      // and the trailing feed are then removed, since the outer job supplies both once; left in,
      // the feed would open a gap after every such line.
      EscposJob one{job.cols, "ascii", false, false, "", job.feed_mm};
      std::string b = build_escpos_styled({l}, one).substr(2);
      if (b.size() >= feed.size() && b.compare(b.size() - feed.size(), feed.size(), feed) == 0)
        b.resize(b.size() - feed.size());
      out += b;
    }
    flush(out, buf, job.cols);
  }
  out += feed;
  if (job.cut) out += CUT;
  return out;
}

std::string build_escpos(std::string_view text, const EscposJob& job) {
  // Unstyled text has no picture form, so "image" falls back to "ascii" here.
  const std::string mode = job.charset == "cp857" ? "cp857" : "ascii";
  std::string out = head(job, mode);
  std::string t(text);
  std::erase(t, '\r');
  const size_t max = static_cast<size_t>(std::max(1, job.cols - 1));
  size_t start = 0;
  // The loop ends after the piece that has no line feed behind it, so empty text prints one blank
  // line and "a\n" prints "a" and a blank line.
  while (true) {
    const size_t lf = t.find('\n', start);
    out += printable(rstrip(std::string_view(t).substr(start, lf == std::string::npos ? std::string::npos : lf - start)),
                     mode, max) +
           "\n";
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  out += receipt_feed(job.feed_mm);
  if (job.cut) out += CUT;
  return out;
}

std::string receipt_printer_or_default(const std::string& printer) {
  std::string p = printer.empty() ? platform::default_printer() : printer;
  if (p.empty()) throw LabelError("Çek printeri seçilməyib (Parametrlər → Çek printeri).");
  return p;
}

void print_escpos_lines(const std::string& printer, const std::vector<ReceiptLine>& lines, const EscposJob& job) {
  // The printer is settled first, so a missing one throws before the job is built.
  const std::string p = receipt_printer_or_default(printer);
  platform::send_raw(p, build_escpos_styled(lines, job));
}

void print_escpos(const std::string& printer, std::string_view text, const EscposJob& job) {
  const std::string p = receipt_printer_or_default(printer);
  platform::send_raw(p, build_escpos(text, job));
}

void open_drawer(const std::string& printer) { platform::send_raw(receipt_printer_or_default(printer), DRAWER_KICK); }

}  // namespace zp
