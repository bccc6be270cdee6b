/*
 * Parses a JSON request body as it arrives and diverts the string value of `data` through Base64
 * decoding into a temporary file, while the other members are gathered as JSON text. The upload's
 * text passes from UploadBody::feed to Upload::feed, then through the decoder and a buffer to the
 * file. Decoding errors are held until the end, because a later comma or a repeated field may
 * discard the text they came from; disk errors and broken JSON structure throw at once. finish()
 * comes last: it parses the gathered members and writes out what the buffer still holds.
 */
#include "app/upload.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "core/pyvalue.h"
#include "platform/files.h"
#include "store/sqlite.h"

namespace zp {

// ---- Upload

namespace {

// The reason as the system gave it: on a full disk the admin frees space
// instead of suspecting the disk.
[[noreturn]] void _failed(int err, const std::string& path) {
  throw ZpError("Yüklənən fayl yazılmadı: " + disk_failure_text(std::system_error(err, std::generic_category())) +
                " (" + path + ")");
}

[[noreturn]] void _no_room(const NoRoomError& e) {
  throw ZpError("Yüklənən fayl yazılmadı: " + no_room_text(e));
}

}  // namespace

// A scratch file: the restore reads it before answering and it goes with
// this object, so nothing relies on it after a restart and it needs no sync.
Upload::Upload(const std::string& db_path, uint64_t expect)
    : path_(platform::make_temp_file("zp_restore_", ".db")),
      room_(platform::path_utf8(platform::u8_path(path_).parent_path()), expect, db_path) {
  // A constructor that throws never reaches the destructor, so the temporary file already made has
  // to be removed here.
  try {
    if (auto no = room_.short_now()) _no_room(*no);
    _open();
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    throw;
  }
}

Upload::~Upload() {
  // Closed before the removal, as Windows may refuse to delete an open file. The error_code keeps
  // the destructor from throwing.
  if (out_) std::fclose(out_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void Upload::_open() {
  // Cleared so that an older error is not reported as this one; EIO stands in when the call sets
  // none.
  errno = 0;
  out_ = std::fopen(path_.c_str(), "wb");
  if (!out_) _failed(errno ? errno : EIO, path_);
  std::setvbuf(out_, nullptr, _IONBF, 0);  // buf_ gathers the bytes
}

void Upload::_flush() {
  if (buf_.empty()) return;
  if (auto no = room_.short_for(written_, buf_.size())) {
    buf_.clear();
    _no_room(*no);
  }
  errno = 0;
  const size_t n = std::fwrite(buf_.data(), 1, buf_.size(), out_);
  const bool whole = n == buf_.size();
  // Counts what was really written, even when the write fell short.
  written_ += n;
  buf_.clear();
  if (!whole) _failed(errno ? errno : EIO, path_);
}

void Upload::_truncate() {
  buf_.clear();
  if (out_) std::fclose(out_);
  // Nulled before _open, which may throw, so the destructor cannot close the same stream twice.
  out_ = nullptr;
  written_ = 0;
  _open();
  // Text after a comma is a new Base64 stream, so neither a half-read group nor an earlier error
  // may carry over.
  b64_.reset();
  error_.clear();
}

// Unlike a comma, a repeated field also resets the character count, so empty() speaks of the last
// field alone.
void Upload::restart() {
  _truncate();
  chars_ = 0;
}

// Only the text after the last comma is decoded, so each comma starts the
// file over; a failure before a later comma does not count.
void Upload::feed(std::string_view text) {
  // Counts headers and commas too: a data URL with nothing after its comma is not empty.
  chars_ += text.size();
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    // After an error the rest of this part is skipped; the next comma clears the error and
    // decoding resumes.
    if (error_.empty()) {
      try {
        b64_.feed(part, buf_);
      } catch (const ValueError& e) {
        error_ = e.what();
      }
      // Written out from 1 MiB (1,048,576 bytes) on, which keeps memory bounded and the writes
      // few.
      if (buf_.size() >= (1u << 20)) _flush();
    }
    if (comma == std::string_view::npos) break;
    // For "x,QUJD" whatever came of "x" is dropped here, and the file ends up holding "ABC".
    _truncate();
    text.remove_prefix(comma + 1);
  }
}

void Upload::finish() {
  if (!error_.empty()) throw ValueError(error_);
  // Checks how the text ended before the last bytes are written.
  b64_.finish();
  _flush();
  errno = 0;
  // Closing can report a write error of its own, so its result counts. out_ is nulled before any
  // throw.
  const int rc = out_ ? std::fclose(out_) : 0;
  out_ = nullptr;
  if (rc != 0) _failed(errno ? errno : EIO, path_);
}

// ---- UploadBody

namespace {

// The members other than the upload are small: a name and a PIN.
constexpr size_t SMALL_MAX = 1u << 20;

[[noreturn]] void bad_body() { throw ValueError("Sorğunun mətni JSON obyekti deyil"); }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The parser's whole position lives here, so a piece may end anywhere, even inside an escape. Raw
// values are only delimited; their syntax is judged by parse_json in UploadBody::finish.
struct UploadBody::State {
  enum Mode { Start, KeyOrEnd, KeyStart, Key, Colon, Value, Data, DataEsc, DataHex, Raw, After, End };
  Mode mode = Start;
  std::string key_raw;  // the key's JSON text between its quotes
  bool key_esc = false;
  std::string raw;  // a member's value as JSON text
  int depth = 0;
  bool in_str = false, str_esc = false;
  std::string small;  // "key": value, ... of the other members
  std::string data_raw;  // `data` when it is no string
  std::unique_ptr<Upload> upload;
  std::string db_path;
  uint64_t expect = 0;
  bool data_str = false;
  unsigned hex = 0;
  int hex_n = 0;

  void add_member(const std::string& key, const std::string& value) {
    // Kept apart from the other members so that the last `data` wins: this one cancels an earlier
    // string, whose upload is then not reported.
    if (key == "data") {
      data_raw = value;
      data_str = false;
      return;
    }
    if (!small.empty()) small += ", ";
    // Uses the key's raw text, so its escapes reach the final parse unchanged.
    small += "\"" + key_raw + "\": " + value;
    if (small.size() > SMALL_MAX) bad_body();
  }
  std::string key() const { return parse_json("\"" + key_raw + "\"").get<std::string>(); }
  void end_raw() {
    add_member(key(), raw);
    raw.clear();
    mode = After;
  }
};

UploadBody::UploadBody(const std::string& db_path, uint64_t expect) : st_(std::make_unique<State>()) {
  st_->db_path = db_path;
  st_->expect = expect;
}
// Defined here because State is incomplete in the header. Destroying it also removes the temporary
// file.
UploadBody::~UploadBody() = default;

const Upload* UploadBody::upload() const {
  return st_->data_str && st_->upload && !st_->upload->empty() ? st_->upload.get() : nullptr;
}

void UploadBody::feed(std::string_view piece) {
  State& s = *st_;
  size_t i = 0;
  while (i < piece.size()) {
    const char c = piece[i];
    switch (s.mode) {
      case State::Start:
        if (c == '{') s.mode = State::KeyOrEnd;
        else if (!blank(c)) bad_body();
        ++i;
        break;
      case State::KeyOrEnd:
      case State::KeyStart:
        if (c == '"') {
          s.key_raw.clear();
          s.key_esc = false;
          s.mode = State::Key;
        } else if (c == '}' && s.mode == State::KeyOrEnd) {
          s.mode = State::End;
        } else if (!blank(c)) {
          bad_body();
        }
        ++i;
        break;
      case State::Key:
        if (c == '"' && !s.key_esc) {
          s.mode = State::Colon;
        } else {
          // A backslash that is itself escaped clears the flag, so in "a\\" the last quote closes
          // the key.
          s.key_esc = !s.key_esc && c == '\\';
          s.key_raw.push_back(c);
          if (s.key_raw.size() > 4096) bad_body();
        }
        ++i;
        break;
      case State::Colon:
        if (c == ':') s.mode = State::Value;
        else if (!blank(c)) bad_body();
        ++i;
        break;
      case State::Value:
        if (blank(c)) {
          ++i;
        } else if (c == '"' && s.key() == "data") {
          // A repeated `data` reuses the one Upload and its file.
          if (!s.upload) s.upload = std::make_unique<Upload>(s.db_path, s.expect);
          else s.upload->restart();
          s.data_str = true;
          // Drops an earlier non-string `data`, which finish() would otherwise add to the members.
          s.data_raw.clear();
          s.mode = State::Data;
          ++i;
        } else {
          s.raw.clear();
          s.depth = 0;
          s.in_str = s.str_esc = false;
          // The character is not consumed: Raw reads it again as the value's first.
          s.mode = State::Raw;
        }
        break;
      case State::Data: {
        // Runs of plain characters go to the upload at once.
        size_t j = i;
        while (j < piece.size() && piece[j] != '"' && piece[j] != '\\' && static_cast<unsigned char>(piece[j]) >= 0x20)
          ++j;
        if (j > i) s.upload->feed(piece.substr(i, j - i));
        i = j;
        // The piece ended inside the string; the mode stays Data and the next piece goes on from
        // here.
        if (i == piece.size()) break;
        if (piece[i] == '"') s.mode = State::After;
        else if (piece[i] == '\\') s.mode = State::DataEsc;
        else bad_body();
        ++i;
        break;
      }
      case State::DataEsc: {
        // The two tables match by position: 'n' is at index 5 in the first, the line feed at index
        // 5 in the second.
        static const std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
        if (c == 'u') {
          s.hex = 0;
          s.hex_n = 0;
          s.mode = State::DataHex;
        } else if (size_t k = from.find(c); k != std::string_view::npos) {
          s.upload->feed(to.substr(k, 1));
          s.mode = State::Data;
        } else {
          bad_body();
        }
        ++i;
        break;
      }
      case State::DataHex: {
        const int v = hex_value(c);
        if (v < 0) bad_body();
        s.hex = s.hex * 16 + static_cast<unsigned>(v);
        if (++s.hex_n == 4) {
          // Anything beyond ASCII fails the decoding, like the same character
          // written as it is.
          const char ch = s.hex < 0x80 ? static_cast<char>(s.hex) : '\x80';
          s.upload->feed(std::string_view(&ch, 1));
          s.mode = State::Data;
        }
        ++i;
        break;
      }
      case State::Raw:
        // Inside a string, commas and brackets are plain text; only an unescaped quote ends it.
        if (s.in_str) {
          if (s.str_esc) s.str_esc = false;
          else if (c == '\\') s.str_esc = true;
          else if (c == '"') s.in_str = false;
          s.raw.push_back(c);
          ++i;
          if (!s.in_str && s.depth == 0) s.end_raw();
        } else if (s.depth == 0 && (c == ',' || c == '}' || blank(c))) {
          // Nothing stood between the colon and this character, as in {"a":,}.
          if (s.raw.empty()) bad_body();
          s.end_raw();  // the character is read again after the value
        } else {
          if (c == '"') s.in_str = true;
          else if (c == '{' || c == '[') ++s.depth;
          else if (c == '}' || c == ']') --s.depth;
          // A closing bracket that nothing opened.
          if (s.depth < 0) bad_body();
          s.raw.push_back(c);
          ++i;
          // Both kinds of bracket share one depth, so a mismatched pair passes here and is left to
          // parse_json.
          if (s.depth == 0 && (c == '}' || c == ']')) s.end_raw();
        }
        if (s.raw.size() > SMALL_MAX) bad_body();
        break;
      case State::After:
        if (c == ',') s.mode = State::KeyStart;
        else if (c == '}') s.mode = State::End;
        else if (!blank(c)) bad_body();
        ++i;
        break;
      case State::End:
        if (!blank(c)) bad_body();
        ++i;
        break;
    }
  }
}

Rec UploadBody::finish() {
  State& s = *st_;
  // A body cut short, or an empty one, never reaches End.
  if (s.mode != State::End) bad_body();
  std::string text = "{" + s.small;
  if (!s.data_raw.empty()) text += std::string(s.small.empty() ? "" : ", ") + "\"data\": " + s.data_raw;
  text += "}";
  Rec data = parse_json(text);
  // Skipped when `data` was empty or a later non-string replaced it; the file then just goes with
  // the body.
  if (upload()) s.upload->finish();
  return data;
}

}  // namespace zp
