// A database file uploaded from the screen: the request field `data`, Base64
// bare or after a data URL's header (only the text after its last comma
// counts). The bytes go straight into a private temporary file
// "zp_restore_….db", which is removed when the Upload goes, whatever
// happened; the upload is never held whole in memory.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "core/rec.h"
#include "store/disk_room.h"

namespace zp {

class Upload {
 public:
  // `expect` bytes (0 when not known), and on the disk of the database at
  // `db_path` the till's reserve for selling besides: checked before the
  // file is begun and before each piece is written.
  Upload(const std::string& db_path, uint64_t expect = 0);
  ~Upload();
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  // The field's text, piece by piece.
  void feed(std::string_view text);
  // Ends the text; raises ValueError when it does not decode.
  void finish();
  // Starts over (the field came twice: the last one counts).
  void restart();
  bool empty() const { return chars_ == 0; }
  const std::string& path() const { return path_; }

 private:
  void _open();
  void _flush();
  void _truncate();
  std::string path_;
  DiskRoom room_;
  uint64_t written_ = 0;
  std::FILE* out_ = nullptr;
  std::string buf_;
  Base64Reader b64_;
  std::string error_;  // a failure of the text since the last comma
  uint64_t chars_ = 0;
};

// Reads a request body that is one JSON object, streaming the string value of
// `data` into an Upload and keeping every other member (bounded in size).
// Feed it the body piece by piece, then take the other members from finish().
class UploadBody {
 public:
  // The Upload's room: as Upload's.
  UploadBody(const std::string& db_path, uint64_t expect = 0);
  ~UploadBody();
  void feed(std::string_view piece);
  // The members other than a string `data`; ValueError for a body that is
  // not one JSON object.
  Rec finish();
  // The upload, when `data` was a non-empty string; null otherwise.
  const Upload* upload() const;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace zp
