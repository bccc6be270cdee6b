// The README's "Calling the till" block, run by bash as it stands (but for
// the port, and the first admin PIN when this build has its own) against the
// real program: every reply it prints says "ok": true.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "bench/server_proc.h"
#include "core/rec.h"
#include "store/build_config.h"
#include "tests/testutil.h"

namespace zp {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The first indented block under the heading `title`, without its indent.
std::string block_under(const std::string& readme, const std::string& title) {
  std::istringstream in(readme);
  std::string line, out;
  bool under = false, inside = false;
  while (std::getline(in, line)) {
    if (!under) {
      under = line == title;
      continue;
    }
    if (line.rfind("    ", 0) == 0) {
      inside = true;
      out += line.substr(4) + "\n";
    } else if (inside && !line.empty()) {
      break;
    } else if (inside) {
      out += "\n";
    } else if (line.rfind("#", 0) == 0) {
      break;
    }
  }
  return out;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

TEST(Readme, CallingTheTillBlockRunsAsItStands) {
  const std::string readme = read_all(ZP_SOURCE_DIR "/README.md");
  std::string script = block_under(readme, "## Calling the till");
  ASSERT_NE(script.find("http://127.0.0.1:18765/api/"), std::string::npos) << script;
  ASSERT_NE(script.find("\"pin\": \"7359\""), std::string::npos) << script;
  ASSERT_NE(readme.find("7359"), std::string::npos);
  ASSERT_NE(readme.find("9517"), std::string::npos);
  ASSERT_NE(readme.find("X-ZP-Token"), std::string::npos);

  testing::TempDir dir;
  uint16_t port = bench::free_port();
  bench::ServerProc till;
  ASSERT_TRUE(till.start(ZP_BINARY_DIR "/zelmoplus", dir.path().string(), port, dir.file("server.out"), 60));
  replace_all(script, ":18765/", ":" + std::to_string(port) + "/");
  replace_all(script, "\"pin\": \"7359\"", std::string("\"pin\": \"") + ZP_FIRST_ADMIN_PIN + "\"");
  {
    std::ofstream f(dir.file("block.sh"));
    f << script;
  }
  int rc = -1;
  const std::string out = testing::run("bash " + dir.file("block.sh") + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << out;

  // Each call prints its reply on a line of its own, but the login's.
  const std::regex call(R"((^|\$\()api [a-z_]+)");
  long calls = 0;
  {
    std::istringstream lines(script);
    for (std::string l; std::getline(lines, l);) calls += std::regex_search(l, call) ? 1 : 0;
  }
  std::istringstream replies(out);
  std::string line;
  std::vector<Rec> got;
  while (std::getline(replies, line)) {
    if (line.empty()) continue;
    got.push_back(Rec::parse(line, nullptr, false));
    EXPECT_TRUE(got.back().is_object() && got.back().value("ok", false) == true) << line;
  }
  ASSERT_EQ(static_cast<long>(got.size()), calls - 1) << out;
  // It sold: the shift's figures count the sale.
  bool counted = false;
  for (const Rec& r : got)
    counted = counted || (r.is_object() && r.contains("data") && r["data"].is_object() &&
                          r["data"].contains("report") && r["data"]["report"].value("sales_n", 0) == 1);
  EXPECT_TRUE(counted) << out;
}

}  // namespace
}  // namespace zp
