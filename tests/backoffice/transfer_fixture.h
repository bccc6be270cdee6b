// Migration packages made once per test program by python3's zipfile
// (tests/fixtures/backoffice/make_zpk.py), read back as bytes.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"
#include "platform/files.h"
#include "tests/testutil.h"

namespace zp::testing {

inline const TempDir& zpk_dir() {
  static const TempDir dir = [] {
    TempDir d("zp-zpk");
    int status = -1;
    run("/usr/bin/python3 " ZP_FIXTURES "/backoffice/make_zpk.py " + sh_quote(d.path().string()), &status);
    EXPECT_EQ(status, 0) << "make_zpk.py failed";
    return d;
  }();
  return dir;
}

// The bytes of a fixture package.
inline std::string zpk(const std::string& name) {
  return platform::read_file(zpk_dir().file(name)).value_or("");
}

// A package as a data URL, the way the screen sends it.
inline std::string zpk_url(const std::string& name) {
  return "data:application/octet-stream;base64," + base64_encode(zpk(name));
}

}  // namespace zp::testing
