// 1C's goods upload (a text of SQL INSERT statements) read into a catalogue
// upload. Pure functions: they keep nothing between calls and touch neither
// the database nor the settings.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/rec.h"

namespace zp {

// An upload file that cannot be read; the import reports the message.
ZP_DEFINE_ERROR(OneCError);

// A larger upload is refused before it is read.
inline constexpr std::uintmax_t UPLOAD_MAX_BYTES = 512ull << 20;

// The statement pattern: table name in group 1, the value list in group 2.
extern const char* const _INS;

// A refusal of the system as the exchange reports it:
// "[Errno 2] No such file or directory: '<path>'".
std::string _os_error(int err, const std::string& path);
// The same for an error of the system's own numbers (a Windows error code there).
std::string _os_error(const std::error_code& err, const std::string& path);

struct CatalogUpload {
  std::vector<Rec> groups;     // {code, name, parent}, by first appearance
  std::vector<Rec> products;   // one per goodprop row, ten fields
  std::vector<Rec> customers;  // one per cag row: {code, name, card, group_code, discount}
  int64_t bad = 0;             // rows of known tables with too few values
};

// The whole file as UTF-8: UTF-16 by its byte-order mark, else UTF-8 (one
// mark dropped), else Windows-1251, else UTF-8 with U+FFFD for bad bytes.
// Raises OneCError when the file cannot be read, is too large, or is marked
// UTF-16 and does not decode.
std::string read_text(const std::string& path);

// The values of one SQL value list: quotes dropped, values trimmed.
std::vector<std::string> split_values(std::string_view body);

// 1C number text: comma as the decimal point, blanks removed; `dflt` for
// anything that is not a plain decimal number.
double _num(std::string_view v, double dflt = 0.0);

// A code in one form: a whole number in plain digits (000457, 457,0 and
// 457.00 give 457), any other text trimmed and without blanks.
std::string _code(std::string_view v);

CatalogUpload parse_upload(std::string_view text);

}  // namespace zp
