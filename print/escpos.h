// ESC/POS for 203-dpi thermal receipt printers: styled receipt lines, QR
// codes, raster pictures, the paper feed, the cut and the drawer kick.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/picture.h"
#include "sale/collaborators.h"

namespace zp {

// Paper feed when the setting is missing, empty or unreadable, in millimetres.
constexpr int FEED_MM_DEFAULT = 12;
// Initialise, then the drawer pulse on pin 2 (25 x 2 ms on, 250 x 2 ms off).
inline const std::string DRAWER_KICK("\x1b\x40\x1b\x70\x00\x19\xfa", 7);

// How one receipt is put on paper.
struct EscposJob {
  int cols = 48;
  std::string charset = "ascii";  // "image", "ascii" or "cp857"
  bool cut = true;
  bool drawer = false;
  std::string logo;  // ready raster commands, printed first
  int feed_mm = FEED_MM_DEFAULT;
};

// The feed setting's text in whole millimetres (truncated), 0..30; nothing,
// "" or an unreadable value give FEED_MM_DEFAULT.
int feed_mm(const std::optional<std::string>& value);
// ESC J with the feed in dots (8 a millimetre).
std::string receipt_feed(int mm);
// The five QR commands: model 2, module size (1..16), error level, the data
// (at most 300 bytes, cut at a whole UTF-8 character) and print.
std::string escpos_qr(std::string_view text, int size = 5, int ec = 49);
// Raster bands (at most 128 rows each) of a one-bit picture, centred; black is 0.
std::string image_escpos(const pic::Picture& picture);
// The customer's bonus card block as raster commands; empty on any failure.
std::string bonus_block_escpos(int width_dots, const std::string& name, double earned, double balance,
                               const std::string& code, const std::string& url);

// One receipt's whole job: head, logo, code table, drawer kick, lines, feed and cut.
std::string build_escpos_styled(const std::vector<ReceiptLine>& lines, const EscposJob& job = {});
// Unstyled text, one printed line per line of the text.
std::string build_escpos(std::string_view text, const EscposJob& job = {});

// `printer`, or the system's default printer when it is empty; LabelError when there is none.
std::string receipt_printer_or_default(const std::string& printer);
// The styled receipt as one raw job.
void print_escpos_lines(const std::string& printer, const std::vector<ReceiptLine>& lines, const EscposJob& job = {});
// Unstyled text as one raw job.
void print_escpos(const std::string& printer, std::string_view text, const EscposJob& job = {});
// The drawer kick alone, as one raw job.
void open_drawer(const std::string& printer);

}  // namespace zp
