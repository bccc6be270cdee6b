// Main of every test executable. A test binary is also the .xls reader and
// the workbook writer that the program starts by default (the running
// program), as zelmoplus is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "import/xlsx_book.h"
#include "import/zp_import_xls.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == zp::XLS_READER_ARG) return zp::xls_reader_main({argv + 2, argv + argc});
  if (argc > 1 && std::string(argv[1]) == zp::XLSX_WRITER_ARG) return zp::xlsx_writer_main({argv + 2, argv + argc});
  // What the program keeps on the computer outside its data folder (the
  // fiscal journals' counts of sends) stays in the build, for this process
  // and the programs it starts, never in the user's own folder.
  ::setenv("XDG_CONFIG_HOME", ZP_BINARY_DIR "/test-config", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
