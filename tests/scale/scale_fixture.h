// A scale service over a real database in a temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scale/zp_scale.h"
#include "store/zp_store.h"
#include "tests/db_rows.h"
#include "tests/testutil.h"

namespace zp::testing {

// Gives each test a temporary folder, a database in it and a scale service over both. The members
// are built in that order and destroyed in reverse, so the folder outlives the store, and the
// store the service.
class ScaleTest : public ::testing::Test {
 protected:
  TempDir dir{"zp-scale"};
  DataStore store{dir.file("zelmoplus.db")};
  Scale scale{store, dir.path().string()};

  // A weighed, active product unless the row says otherwise.
  void product(const std::string& code, const std::string& name, const Rec& price, int weighted = 1, int active = 1) {
    // Shared by the tests of one process, so unit_code differs even between rows with the same
    // code.
    static int n = 0;
    insert_row(store, "products",
               Rec{{"unit_code", "u" + std::to_string(++n)}, {"code", code}, {"name", name}, {"price", price},
                   {"weighted", weighted}, {"active", active}});
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static void spit(const std::filesystem::path& p, const std::string& bytes) {
    // An ofstream makes no folders and would fail here without a word.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
};

}  // namespace zp::testing
