// Base64 (standard alphabet): the text of bytes, and one lenient reader of
// Base64 text as uploads and stored pictures arrive: ASCII characters outside
// the alphabet (line ends, blanks, a stray "-") are skipped; a character
// outside ASCII, a text whose data characters leave one over a multiple of
// four, or a missing pad fails. Input after the first complete pad ("==" or
// "=") is ignored.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zp {

// Standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// Decodes piece by piece, so a large text never has to be held whole.
class Base64Reader {
 public:
  // Appends the bytes `text` completes to `out`; ValueError for a character
  // outside ASCII.
  void feed(std::string_view text, std::string& out);
  // Ends the text; raises ValueError for an impossible length or padding.
  void finish();
  // Back to the start of a new text.
  void reset() { *this = Base64Reader(); }

 private:
  int quad_ = 0;  // data characters of the current group of four
  int pads_ = 0;  // pads seen since the last data character
  unsigned left_ = 0;
  bool done_ = false;
  size_t count_ = 0;  // data characters so far (for the message)
};

// The bytes of a whole Base64 text; ValueError when it does not decode.
std::string b64decode(std::string_view text);
// The bytes of the Base64 after the text's last comma (all of it without
// one), so a data URL and its bare Base64 give the same bytes; ValueError
// when that part does not decode.
std::string b64decode_tail(std::string_view text);
// The same as b64decode, with nothing when it does not decode.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zp
