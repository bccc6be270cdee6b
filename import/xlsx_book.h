// A workbook of one sheet, put together here and written by a process of its
// own (the running program with XLSX_WRITER_ARG, as the .xls reader runs):
// the writer library keeps temporaries of its own that a failure, a full
// disk above all, would leave open in the till. The writer's end lets go of
// all of it.
#pragma once
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/rec.h"

namespace zp {

struct DiskRoom;

class XlsxBook {
 public:
  struct Format {
    bool bold = false;
    double size = 0;     // font size; 0 leaves the default
    int64_t color = -1;  // font colour 0xRRGGBB
    int64_t fill = -1;   // solid fill 0xRRGGBB
    std::string num;     // number format
  };
  explicit XlsxBook(const std::string& sheet);
  // Formats and widths come before the cells that use them.
  int format(const Format& f);
  void column(uint16_t col, double width);
  // A text is always a string cell, never a formula; a finite number a
  // number; a missing value writes nothing unless it has a format to carry;
  // anything else its text form. Cells come row by row, in order.
  void put(uint32_t row, uint16_t col, const Rec& v, int format = -1);
  // What the writer reads: one JSON value a line.
  const std::string& text() const { return text_; }
  // The sheet's XML as the writer will write it, markup and escapes counted.
  uint64_t xml_bytes() const { return xml_; }

 private:
  void _line(const Rec& j);
  std::string text_;
  int formats_ = 0;
  uint64_t xml_ = 0;
  int64_t last_row_ = -1;
};

struct XlsxRun {
  // Checked before the writer starts and watched while it writes: a room
  // fallen under the reserve stops it. Must outlive the call.
  const DiskRoom* room = nullptr;
  std::chrono::milliseconds time{std::chrono::minutes(10)};
  // A writer whose work shows no progress this long is stopped: its input
  // read, its rows, its output and temporaries growing. Well above the
  // pauses of an honest writer (packing a large sheet).
  std::chrono::milliseconds stall{std::chrono::seconds(60)};
  std::string program;  // the running program when empty
  // The file whose scratch folder (platform/scratch_dir.h) takes the
  // writer's own temporaries; the written path when empty.
  std::string target;
};

// A writer stopped for making no progress or not ending in its time; the
// text is the user's.
struct XlsxStallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes `book` at `path` (a temporary of the caller's); the writer's own
// temporaries go to a scratch folder beside it, removed at the end. A disk
// without the room gives NoRoomError (what it needs and what is free once
// the writer's files are gone, as measured), a stalled writer
// XlsxStallError, another failure std::system_error with the writer's
// system error (EIO when it gave none).
void write_xlsx_isolated(const XlsxBook& book, const std::string& path, const XlsxRun& run = {});

// The room a book takes while it is written: the writer's temporaries of the
// sheet and the file itself.
uint64_t xlsx_room(const XlsxBook& book);

// `book` put in place at `path`, in `dir`, in one step: only when it fits
// beside the till's reserve on the disk of `db_path`, written by the writer
// process under a temporary name, then synced and renamed. `run` gives the
// limits (its room is this call's). Throws as write_xlsx_isolated does.
void place_xlsx(const XlsxBook& book, const std::string& dir, const std::string& path, const std::string& db_path,
                XlsxRun run = {});

// First argument of a program started as the workbook writer.
inline const char* const XLSX_WRITER_ARG = "--write-xlsx";
// The writer mode, with the arguments after XLSX_WRITER_ARG (the path, then
// the folder for its temporaries): reads the book on standard input and
// shows its progress on its output. Gives the exit status.
int xlsx_writer_main(const std::vector<std::string>& args);

}  // namespace zp
