/*
 * Turns a finished TSPL or ZPL printer job back into labels: for each one a copy count, a list of
 * fields with their dot positions, and a grey picture of the ink. Both readers cut the job into
 * commands, check the parameters of a command through a small cursor, and draw with the same
 * rectangle, text and barcode helpers. The TSPL reader draws as it reads, on the label opened by
 * CLS, while the ZPL reader gathers a format's fields and draws them at its end. A command outside
 * the accepted set, or one in the wrong place, throws instead of being skipped.
 */
#include "tests/print/label_reader.h"

#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "print/code128.h"
#include "print/labels_ean.h"
#include "print/labels_layout.h"

namespace zp::testing {

namespace {

// Being noreturn lets callers go on without a return or an else after it: modules_of ends in this
// call, and later code may rely on the condition just checked.
[[noreturn]] void bad(const std::string& what, std::string_view where) {
  throw std::runtime_error(what + ": " + std::string(where));
}

// Blackens the dots of a rectangle inside the picture, or turns them over.
void ink(pic::Picture& p, int64_t x, int64_t y, int64_t w, int64_t h, bool reverse = false) {
  // Clipping happens here only, so callers may pass rectangles that are partly or wholly outside:
  // x = -5 with w = 20 inks columns 0 to 14. A zero or negative size draws nothing. The JobField a
  // caller reports keeps the position and size asked for, so a field that runs off the label still
  // shows in its numbers.
  const int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
  const int64_t x1 = std::min<int64_t>(p.width, x + w), y1 = std::min<int64_t>(p.height, y + h);
  for (int64_t yy = y0; yy < y1; ++yy) {
    uint8_t* row = p.row(static_cast<int>(yy));
    for (int64_t xx = x0; xx < x1; ++xx) row[xx] = reverse ? static_cast<uint8_t>(255 - row[xx]) : 0;
  }
}

// Each character but a blank fills its cell, less a dot at the right and the bottom.
JobField text_field(pic::Picture& p, int64_t x, int64_t y, int64_t cw, int64_t chh, const std::string& text,
                    bool reverse = false) {
  // With cells 12 dots wide, three characters report a width of 36, but the last inked column is x
  // + 34. The dot left free keeps neighbouring characters apart in the picture.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != ' ') ink(p, x + static_cast<int64_t>(i) * cw, y, cw - 1, chh - 1, reverse);
  return {"text", x, y, static_cast<int64_t>(text.size()) * cw, chh, text, cw};
}

// Bars of `modules` (one "1" a dark module) `module` dots each; the
// human-readable line, when asked, in 10 x 18 cells under the bars
// (alignment 1 left, 2 centred, 3 right).
std::vector<JobField> barcode_fields(pic::Picture& p, int64_t x, int64_t y, int64_t height, int64_t module,
                                     const std::string& modules, const std::string& data, int align,
                                     bool reverse = false) {
  const auto n = static_cast<int64_t>(modules.size());
  for (int64_t i = 0; i < n; ++i)
    if (modules[static_cast<size_t>(i)] == '1') ink(p, x + i * module, y, module, height, reverse);
  std::vector<JobField> out = {{"barcode", x, y, n * module, height, data, 0}};
  // Zero means no readable line, and so no "digits" field.
  if (align != 0) {
    const int64_t tw = static_cast<int64_t>(data.size()) * 10;
    const int64_t tx = align == 1 ? x : align == 2 ? x + (n * module - tw) / 2 : x + n * module - tw;
    text_field(p, tx, y + height + 2, 10, 18, data, reverse);
    out.push_back({"digits", x, y + height + 2, n * module, 18, data, 10});
  }
  return out;
}

// The symbology names are those TSPL writes in its BARCODE command; read_zpl maps ^BE and ^BC to
// the same two, so both languages share one encoder.
std::string modules_of(const std::string& symbology, const std::string& data, std::string_view where) {
  if (symbology == "EAN13") {
    if (data.size() != 13 || data.find_first_not_of("0123456789") != std::string::npos) bad("not EAN-13 data", where);
    return _ean13_bits(data);
  }
  if (symbology == "128") return code128_modules(data);
  bad("unknown symbology", where);
}

// A command's parameters read left to right, each exactly as we write it.
class Params {
 public:
  // Keeps a view and no copy, so the text must outlive the cursor and stay unchanged. The position
  // moves only over characters already matched, and so never passes the end.
  explicit Params(std::string_view s) : s_(s) {}

  // The match is exact, blanks and commas included: " mm," does not accept "mm," or " mm ,".
  void word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) bad("expected '" + std::string(w) + "'", s_);
    i_ += w.size();
  }
  int64_t number() {
    const size_t from = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    // A minus sign with no digit after it is refused here, before the conversion. A plus sign is
    // not accepted at all.
    if (i_ == from || s_.substr(from, i_ - from) == "-") bad("expected a number", s_);
    return std::stoll(std::string(s_.substr(from, i_ - from)));
  }
  double decimal() {
    const size_t from = i_;
    while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.')) ++i_;
    if (i_ == from) bad("expected a decimal", s_);
    return std::stod(std::string(s_.substr(from, i_ - from)));
  }
  // A TSPL string: \["] stands for a double quote, any other quote ends it.
  std::string quoted() {
    word("\"");
    std::string out;
    while (true) {
      if (i_ >= s_.size()) bad("unterminated string", s_);
      // The escape is taken as one unit of four characters. Read singly, its backslash and bracket
      // would become text and its quote would end the string early.
      if (s_.substr(i_, 4) == "\\[\"]") {
        out += '"';
        i_ += 4;
      } else if (s_[i_] == '"') {
        ++i_;
        return out;
      } else {
        out += s_[i_++];
      }
    }
  }
  // One of `letters`.
  char letter(std::string_view letters) {
    if (i_ >= s_.size() || letters.find(s_[i_]) == std::string_view::npos) bad("unexpected letter", s_);
    return s_[i_++];
  }
  bool done() const { return i_ == s_.size(); }
  // Catches a parameter too many, which the reads before it would otherwise leave unnoticed.
  void end() const {
    if (!done()) bad("unexpected text at the end", s_);
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

constexpr double DOTS_PER_MM = 203 / 25.4;

}  // namespace

std::vector<JobLabel> read_tspl(std::string_view job) {
  std::vector<JobLabel> out;
  // The size outlives a label: one SIZE serves each later CLS until another SIZE replaces it.
  std::optional<std::pair<int64_t, int64_t>> size;
  std::optional<JobLabel> open;
  size_t start = 0;
  while (start < job.size()) {
    size_t lf = job.find('\n', start);
    if (lf == std::string_view::npos) bad("a command without its line end", job.substr(start));
    std::string_view line = job.substr(start, lf - start);
    start = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A printer ends a command at a carriage return too.
    if (line.find('\r') != std::string_view::npos) bad("a carriage return inside a command", line);
    const size_t blank = line.find(' ');
    const std::string_view cmd = line.substr(0, blank);
    Params p(blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1));
    if (cmd == "SIZE") {
      const double w = p.decimal();
      p.word(" mm,");
      const double h = p.decimal();
      p.word(" mm");
      // Part dots are cut off, not rounded: 40 mm is 319.68 dots and gives a picture 319 wide.
      size = {static_cast<int64_t>(std::trunc(w * DOTS_PER_MM)), static_cast<int64_t>(std::trunc(h * DOTS_PER_MM))};
    } else if (cmd == "GAP") {
      // The gap is checked for its form and then dropped, as are the four settings in the next
      // branch; none of them changes the picture.
      p.decimal();
      p.word(" mm,");
      p.number();
    } else if (cmd == "DIRECTION" || cmd == "CODEPAGE" || cmd == "SPEED" || cmd == "DENSITY") {
      p.number();
    } else if (cmd == "CLS") {
      if (!size) bad("CLS before SIZE", line);
      open = JobLabel{0, {}, pic::Picture(static_cast<int>(size->first), static_cast<int>(size->second),
                                          pic::Mode::Grey)};
    } else if (!open) {
      bad("a command outside a label", line);
    } else if (cmd == "TEXT") {
      const int64_t x = p.number();
      p.word(",");
      const int64_t y = p.number();
      p.word(",");
      const std::string font = p.quoted();
      p.word(",0,");
      const int64_t xm = p.number();
      p.word(",");
      const int64_t ym = p.number();
      p.word(",");
      const std::string text = p.quoted();
      const auto cell = _TF.find(font);
      if (cell == _TF.end()) bad("unknown font", line);
      open->fields.push_back(
          text_field(open->picture, x, y, cell->second.first * xm, cell->second.second * ym, text));
    } else if (cmd == "BAR" || cmd == "REVERSE") {
      int64_t v[4];
      for (int i = 0; i < 4; ++i) {
        if (i) p.word(",");
        v[i] = p.number();
      }
      ink(open->picture, v[0], v[1], v[2], v[3], cmd == "REVERSE");
      open->fields.push_back({cmd == "BAR" ? "bar" : "reverse", v[0], v[1], v[2], v[3], "", 0});
    } else if (cmd == "BOX") {
      int64_t v[5];
      for (int i = 0; i < 5; ++i) {
        if (i) p.word(",");
        v[i] = p.number();
      }
      // BOX gives two corners, not a size: 10,10,110,60,2 is 100 by 50, with its bottom edge on
      // rows 58 and 59. The edges overlap at the corners, which does no harm because this ink is
      // plain black.
      const int64_t w = v[2] - v[0], h = v[3] - v[1], t = v[4];
      ink(open->picture, v[0], v[1], w, t);
      ink(open->picture, v[0], v[3] - t, w, t);
      ink(open->picture, v[0], v[1], t, h);
      ink(open->picture, v[2] - t, v[1], t, h);
      open->fields.push_back({"box", v[0], v[1], w, h, "", 0});
    } else if (cmd == "BARCODE") {
      const int64_t x = p.number();
      p.word(",");
      const int64_t y = p.number();
      p.word(",");
      const std::string type = p.quoted();
      p.word(",");
      const int64_t height = p.number();
      p.word(",");
      const int64_t hr = p.number();
      p.word(",0,");
      const int64_t narrow = p.number();
      p.word(",");
      if (p.number() != narrow) bad("wide bars unlike narrow ones", line);
      p.word(",");
      const std::string data = p.quoted();
      if (hr < 0 || hr > 3) bad("unknown human-readable flag", line);
      for (JobField& f : barcode_fields(open->picture, x, y, height, narrow, modules_of(type, data, line), data,
                                        static_cast<int>(hr)))
        open->fields.push_back(std::move(f));
    } else if (cmd == "PRINT") {
      int64_t copies = p.number();
      // The second number is optional and multiplies the first: "2,3" counts as 6 copies.
      if (!p.done()) {
        p.word(",");
        copies *= p.number();
      }
      // A copy goes out and the label stays open, so a second PRINT without a CLS gives the same
      // drawing again, with anything added since.
      JobLabel printed = *open;
      printed.copies = copies;
      out.push_back(std::move(printed));
    } else {
      bad("unknown command", line);
    }
    p.end();
  }
  return out;
}

std::vector<JobLabel> read_zpl(std::string_view job_in) {
  // A ZPL printer takes no notice of line ends in a format.
  std::string job;
  for (char c : job_in)
    if (c != '\r' && c != '\n') job += c;

  // The optional members record which commands the field has met; at ^XZ they decide what kind of
  // field it is.
  struct Field {
    int64_t x = 0, y = 0;
    std::optional<int64_t> block_w;
    char block_align = 'L';
    std::optional<std::pair<int64_t, int64_t>> font;  // height, width
    bool reverse = false, hex = false;
    std::optional<std::array<int64_t, 3>> graphic;  // ^GB width, height, thickness
    std::optional<std::string> barcode;  // "EAN13" or "128"
    int64_t bar_height = 0;
    bool digits = false;
    std::string data;
  };
  // The starting values hold for a format that has no ^PQ or no ^BY: one copy, and modules two
  // dots wide.
  struct Format {
    int64_t width = 0, length = 0, copies = 1, module = 2;
    std::vector<Field> fields;
  };
  std::vector<JobLabel> out;
  std::optional<Format> fmt;
  Field f;
  size_t i = 0;
  while (i < job.size()) {
    if (job[i] != '^') bad("not a command", std::string_view(job).substr(i, 40));
    const std::string cmd = job.substr(i + 1, 2);
    size_t next = job.find('^', i + 3);
    if (next == std::string::npos) next = job.size();
    const std::string_view where = std::string_view(job).substr(i, next - i);
    // Field data runs to its ^FS and not to the next caret, so a caret within the data does not
    // cut it short.
    if (cmd == "FD") {
      next = job.find("^FS", i + 3);
      if (next == std::string::npos) bad("field data without ^FS", where);
    }
    // The search also covers field data, so a tilde there has to come as the escape _7E under ^FH.
    if (job.find('~', i) < next) bad("a control command", where);
    Params p(std::string_view(job).substr(i + 3, next - i - 3));
    i = next;
    if (cmd == "XA") {
      fmt = Format{};
      f = Field{};
      continue;
    }
    if (!fmt) bad("a command outside a format", where);
    if (cmd == "CI") {
      p.word("28");
    } else if (cmd == "PW") {
      fmt->width = p.number();
    } else if (cmd == "LL") {
      fmt->length = p.number();
    } else if (cmd == "FO") {
      f.x = p.number();
      p.word(",");
      f.y = p.number();
    } else if (cmd == "FB") {
      f.block_w = p.number();
      p.word(",1,0,");
      f.block_align = p.letter("LCRJ");
    } else if (cmd == "A0") {
      p.word("N,");
      const int64_t h = p.number();
      p.word(",");
      f.font = {h, p.number()};
    } else if (cmd == "FR") {
      f.reverse = true;
    } else if (cmd == "FH") {
      f.hex = true;
    } else if (cmd == "GB") {
      std::array<int64_t, 3> v{};
      for (size_t k = 0; k < 3; ++k) {
        if (k) p.word(",");
        v[k] = p.number();
      }
      f.graphic = v;
    } else if (cmd == "BY") {
      fmt->module = p.number();
    } else if (cmd == "BE" || cmd == "BC") {
      p.word("N,");
      f.barcode = cmd == "BE" ? "EAN13" : "128";
      f.bar_height = p.number();
      p.word(",");
      f.digits = p.letter("YN") == 'Y';
      p.word(cmd == "BE" ? ",N" : ",N,N");
    } else if (cmd == "FD") {
      std::string_view d = where.substr(3);
      for (size_t k = 0; k < d.size(); ++k) {
        // ^FH must come before ^FD, as the flag is read here: with it "_5E" becomes one caret,
        // without it the three characters stay as they are.
        if (f.hex && d[k] == '_') {
          if (k + 2 >= d.size() || !std::isxdigit(static_cast<unsigned char>(d[k + 1])) ||
              !std::isxdigit(static_cast<unsigned char>(d[k + 2])))
            bad("a broken hexadecimal escape", where);
          f.data += static_cast<char>(std::stoi(std::string(d.substr(k + 1, 2)), nullptr, 16));
          k += 2;
        } else {
          f.data += d[k];
        }
      }
      // The data was taken from the whole command, not through the cursor, so an empty cursor lets
      // the closing check pass.
      p = Params("");
    } else if (cmd == "FS") {
      // Starting a new field keeps font, block, reverse and the rest from leaking into the next
      // one. The module width lives in the format and does carry over.
      fmt->fields.push_back(std::move(f));
      f = Field{};
    } else if (cmd == "PQ") {
      fmt->copies = p.number();
    } else if (cmd == "XZ") {
      JobLabel label{fmt->copies, {}, pic::Picture(static_cast<int>(fmt->width), static_cast<int>(fmt->length),
                                                   pic::Mode::Grey)};
      // Drawing waits until here because the picture needs the final width and length. For the
      // same reason the last ^BY of a format sets the module width of all its barcodes.
      for (const Field& g : fmt->fields) {
        if (g.graphic) {
          const auto [w, h, t] = *g.graphic;
          // When the two borders meet or overlap there is no hollow left: 200 by 3 with thickness
          // 3 is a solid line.
          if (2 * t >= std::min(w, h)) {
            ink(label.picture, g.x, g.y, w, h, g.reverse);
          } else {
            ink(label.picture, g.x, g.y, w, t, g.reverse);
            ink(label.picture, g.x, g.y + h - t, w, t, g.reverse);
            // The sides leave out the rows of the top and bottom edges. With reverse, a corner
            // inked twice would turn back to what it was.
            ink(label.picture, g.x, g.y + t, t, h - 2 * t, g.reverse);
            ink(label.picture, g.x + w - t, g.y + t, t, h - 2 * t, g.reverse);
          }
          label.fields.push_back({"box", g.x, g.y, w, h, "", 0});
        } else if (g.barcode) {
          for (JobField& jf : barcode_fields(label.picture, g.x, g.y, g.bar_height, fmt->module,
                                             modules_of(*g.barcode, g.data, g.data), g.data, g.digits ? 2 : 0,
                                             g.reverse))
            label.fields.push_back(std::move(jf));
        } else if (g.font) {
          // Font 0 is scalable: its characters are taken as 3/5 as wide as asked.
          const int64_t cw = std::max<int64_t>(1, g.font->second * 3 / 5);
          const int64_t tw = static_cast<int64_t>(g.data.size()) * cw;
          int64_t x = g.x;
          // Ten characters asked 20 wide take 12 dots each, 120 in all; in a block of 300 they
          // move 90 dots when centred and 180 when right-aligned. L and J both stay at the field's
          // own x.
          if (g.block_w && g.block_align == 'C') x += (*g.block_w - tw) / 2;
          else if (g.block_w && g.block_align == 'R') x += *g.block_w - tw;
          label.fields.push_back(text_field(label.picture, x, g.y, cw, g.font->first, g.data, g.reverse));
        } else {
          bad("a field of no kind", g.data);
        }
      }
      out.push_back(std::move(label));
      // With no format open, any command but ^XA that follows is refused.
      fmt.reset();
      continue;
    } else {
      bad("unknown command", where);
    }
    p.end();
  }
  if (fmt) bad("a format without ^XZ", job);
  return out;
}

}  // namespace zp::testing
