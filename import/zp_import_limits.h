// Caps on what a supplier's file may make the readers hold. Files come from
// outside: a file over a cap is refused as damaged, never read until memory
// runs out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/sanitizers.h"

namespace zp {

struct ImportLimits {
  uint64_t member_bytes = 128ull << 20;  // one ZIP member, inflated
  uint64_t archive_bytes = 384ull << 20;  // all members read from one archive, inflated
  size_t archive_members = 20000;         // members of one archive
  uint64_t file_bytes = 256ull << 20;    // an .xls, .csv or .txt file on disk
  size_t rows = 1100000;                  // rows of one file, all sheets together
  size_t cells = 4000000;                 // cells of one file, padding included
  size_t columns = 16384;                 // cells in one row
  // The .xls reader's process: address space; none under a sanitizer, whose
  // shadow memory alone takes terabytes of it.
  uint64_t reader_memory_bytes = SANITIZED_BUILD ? 0 : 1ull << 30;
  double reader_seconds = 60;                 // the .xls reader's process: time before it is killed
};

struct ImportOptions {
  ImportLimits limits;
  // Folder of the repaired copies; empty: the system's temporary folder.
  std::string temp_dir;
  // Program started in the .xls reader mode; empty: the running program.
  std::string reader_program;
  // The till's database: on its disk a repaired copy leaves the reserve for
  // selling free.
  std::string db_path;
};

}  // namespace zp
