#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "remote/dvdesk_log.h"
#include "tests/testutil.h"

namespace zp::dvdesk {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct LogTest : ::testing::Test {
  zp::testing::TempDir dir{"dvlog"};
  void SetUp() override { set_log_dir(dir.path().string()); }
  void TearDown() override { set_log_dir(""); }
  std::string text() { return slurp(dir.path() / "dvdesk.log"); }
};

TEST_F(LogTest, LinesAreTimeThenPartsJoinedByBlanks) {
  log(42, "mətn");
  log("a", "", "b");
  log();
  log(1.0, true, Rec(nullptr));
  const std::string t = text();
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  std::vector<std::string> lines;
  std::istringstream in(t);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(l, m, stamp) && m.position(0) == 0) << l;
    lines.push_back(l.substr(20));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"42 mətn", "a  b", "", "1.0 True None"}));
}

TEST_F(LogTest, FollowsTheFolderSettingForEveryLine) {
  zp::testing::TempDir other{"dvlog2"};
  log("bir");
  set_log_dir((other.path() / "yeni" / "qovluq").string());
  log("iki");
  EXPECT_NE(text().find("bir"), std::string::npos);
  EXPECT_EQ(text().find("iki"), std::string::npos);
  EXPECT_NE(slurp(other.path() / "yeni" / "qovluq" / "dvdesk.log").find(" iki\n"), std::string::npos);
}

TEST_F(LogTest, DefaultFolderIsUnderLocalAppDataOrHome) {
  set_log_dir("");
  setenv("HOME", dir.file("ev").c_str(), 1);
  unsetenv("LOCALAPPDATA");
  log("evdə");
  EXPECT_NE(slurp(dir.path() / "ev" / "Dorvane" / "Radud" / "dvdesk.log").find(" evdə\n"), std::string::npos);
  setenv("LOCALAPPDATA", "", 1);  // empty counts as unset
  EXPECT_EQ(log_path(), (dir.path() / "ev" / "Dorvane" / "Radud" / "dvdesk.log").string());
  setenv("LOCALAPPDATA", dir.file("lad").c_str(), 1);
  EXPECT_EQ(log_path(), (dir.path() / "lad" / "Dorvane" / "Radud" / "dvdesk.log").string());
}

TEST_F(LogTest, BlockedFolderWritesNothingAndReturns) {
  std::ofstream(dir.path() / "fayl") << "x";
  set_log_dir((dir.path() / "fayl" / "alt").string());
  log("heç nə");
  EXPECT_FALSE(fs::exists(dir.path() / "fayl" / "alt"));
  EXPECT_EQ(slurp(dir.path() / "fayl"), "x");
}

TEST_F(LogTest, FullLogMovesAsideOnce) {
  {
    std::ofstream big(dir.path() / "dvdesk.log", std::ios::binary);
    big << std::string(LOG_MAX_BYTES - 1, 'a') << '\n';
  }
  std::ofstream(dir.path() / "dvdesk.log.1") << "köhnə";
  log("təzə");
  log("daha");
  EXPECT_EQ(fs::file_size(dir.path() / "dvdesk.log.1"), LOG_MAX_BYTES);
  const std::string t = text();
  EXPECT_EQ(t.size(), 2 * 20 + std::string("təzə\ndaha\n").size());
}

// Raised from a named function so the place in the text can be checked.
[[noreturn]] void raise_here(const std::string& msg, int* line) {
  *line = __LINE__ + 1;
  throw DvError(msg);
}

struct Dropped : DvError {
  using DvError::DvError;
};

[[noreturn]] void raise_derived(int* line) {
  *line = __LINE__ + 1;
  throw Dropped("bağlantı kəsildi");
}

TEST(ErrText, KindMessageAndPlaceOfTheRaise) {
  int line = 0;
  // The text of what `f` raises, with "@" standing for the line it set.
  const auto text_of = [&](auto&& f) -> std::string {
    try {
      f();
    } catch (const std::exception& e) {
      std::string t = _err_text(e);
      const std::string at = ":" + std::to_string(line) + "]";
      if (size_t p = t.rfind(at); p != std::string::npos) t.replace(p, at.size(), ":@]");
      return t;
    }
    return "";
  };
  std::string az, cut;
  for (int i = 0; i < 250; ++i) az += "ə";
  for (int i = 0; i < 200; ++i) cut += "ə";
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { raise_here("boş deyil", &line); }, "DvError: boş deyil [raise_here:@]"},
      {[&] { raise_here("", &line); }, "DvError:  [raise_here:@]"},
      {[&] { raise_derived(&line); }, "Dropped: bağlantı kəsildi [raise_derived:@]"},
      // The cut counts characters, not bytes, and leaves the place whole.
      {[&] { raise_here(az, &line); }, "DvError: " + cut + " [raise_here:@]"},
      // A foreign error has no place.
      {[] { throw std::runtime_error("olmadı"); }, "runtime_error: olmadı"},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(text_of(f), want);
}

TEST(PrettyId, DigitsInGroupsOfThree) {
  const std::vector<std::pair<Rec, std::string>> cases = {
      {"123456789", "123 456 789"}, {Rec(123456789), "123 456 789"}, {"1234", "123 4"},
      {"12-3 456", "123 456"},      {"1234567890", "123 456 789 0"}, {"", ""},
      {Rec(nullptr), ""},           {"abc", ""},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(pretty_id(id), want) << id.dump();
  EXPECT_EQ(pretty_id(std::string("987654321")), "987 654 321");
}

}  // namespace
}  // namespace zp::dvdesk
