// A database with the default settings and the printing module over it.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/base64.h"
#include "graphics/picture_io.h"
#include "print/labels.h"
#include "sale/collaborators.h"
#include "store/zp_store.h"
#include "tests/db_rows.h"
#include "tests/testutil.h"

namespace zp::testing {

struct PrintTest : ::testing::Test {
  TempDir dir{"zp-print"};
  DataStore store{dir.file("zelmoplus.db")};
  NoFiscal fm{store};
  Labels labels{store, fm};

  ReceiptLayout lines(const Rec& sale, const Rec& over = Rec()) { return labels.receipt_lines(sale, MetaView(store, over)); }

  // A file written into the test folder; its path.
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
    return dir.file(name);
  }
  // What zbarimg reads in a picture file, one "TYPE:text" a line.
  std::string zbar(const std::string& png_path) {
    return run("zbarimg --quiet --raw " + sh_quote(png_path) + " 2>/dev/null");
  }
  // The PNG inside a data URL, written to a file.
  std::string data_url_file(const std::string& url, const std::string& name) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(url.substr(0, prefix.size()), prefix);
    return write(name, base64_decode(url.substr(prefix.size())).value_or(""));
  }
};

}  // namespace zp::testing
