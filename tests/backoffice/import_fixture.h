// The import requests through the real API, with the server's temporary
// folder pointed at a folder of the test's own so that uploads left behind
// can be counted.
#pragma once
#include <cstdlib>
#include <filesystem>

#include "core/base64.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {

class ImportApiTest : public OpsTest {
 protected:
  TempDir uploads{"zp-uploads"};  // the temporary folder the server writes uploads to
  std::string saved_tmpdir;
  std::string token;

  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) saved_tmpdir = t;
    ::setenv("TMPDIR", uploads.path().c_str(), 1);
    OpsTest::SetUp();
    token = login("1111");
  }
  void TearDown() override {
    OpsTest::TearDown();
    if (saved_tmpdir.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  }
  // Uploaded files still in the temporary folder.
  int leftovers() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(uploads.path()))
      n += e.path().filename().string().rfind("zp_imp_", 0) == 0;
    return n;
  }
  // The reply of `op` for a file of that name and content, with more fields.
  Rec upload(const std::string& op, const std::string& name, const std::string& bytes, Rec more = Rec::object()) {
    more["name"] = name;
    more["data"] = base64_encode(bytes);
    return call(token, op, more);
  }
};

}  // namespace zp::testing
