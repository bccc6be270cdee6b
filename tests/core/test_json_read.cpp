/*
 * Checks parse_json on what it keeps and what it refuses. Accepted texts are compared through
 * to_json or by looking into the Rec, so order counts as well as values. Refusals are read from
 * the exception: failure() gives the text of a ValueError, and the budget cases catch
 * JsonTooLarge.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/errors.h"
#include "core/pyvalue.h"
#include "tests/testutil.h"

namespace {

using zp::Rec;

// Each open text may hold more than one level: "{\"a\": [" opens two, so callers halve the depth
// for it.
std::string nested(size_t depth, const char* open, const char* close) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += "1";
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// The text a failed parse gives; "" when it parses.
std::string failure(const std::string& text) {
  try {
    zp::parse_json(text);
    return "";
  } catch (const zp::ValueError& e) {
    return e.what();
  }
}

TEST(ParseJson, ValuesAndRepeatedKeys) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {R"({"b": 1, "a": [true, null, 2.5, "ş"], "c": {}})", R"({"b": 1, "a": [true, null, 2.5, "ş"], "c": {}})"},
      {R"({"a": 1, "b": 2, "a": 3})", R"({"a": 3, "b": 2})"},
      {" [1, -2, 18446744073709551615] ", "[1, -2, 18446744073709551615]"},
      {R"("x")", R"("x")"},
  };
  // A repeated key keeps its first place and takes the last value, so "a" stays before "b" with 3.
  // The largest unsigned 64-bit number comes back digit for digit, not as a rounded fraction.
  for (const auto& c : cases) EXPECT_EQ(zp::to_json(zp::parse_json(c.text)), c.json) << c.text;
}

TEST(ParseJson, WideObjectKeepsOrderAndRepeatsInLinearTime) {
  const int n = 300000;
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  text += "\"k7\": \"again\", \"k40\": -1}";
  const auto t0 = std::chrono::steady_clock::now();
  Rec r = zp::parse_json(text);
  // Searching the earlier keys one by one for each new key would take about 45 billion comparisons
  // at this width, far past the time allowed.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3) * zp::testing::SANITIZER_SLOWDOWN);
  ASSERT_EQ(r.size(), static_cast<size_t>(n));
  EXPECT_EQ(r.begin().key(), "k0");
  EXPECT_EQ(r["k7"], "again");
  EXPECT_EQ(r["k40"], -1);
  // The last key is still k299999: the repeated k7 and k40 changed their values in place and were
  // not moved to the end.
  EXPECT_EQ(r.get_ref<const Rec::object_t&>().back().first, "k" + std::to_string(n - 1));
}

// A short text of many tiny values takes many times its size once parsed:
// the budget stops it, whatever the shape, and a text within it parses.
TEST(ParseJson, ValuesPastTheBudgetAreRefused) {
  auto repeated = [](const std::string& item, size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + item;
    return s + "]";
  };
  struct Case {
    std::string text;
    size_t budget;
    bool ok;
  } cases[] = {
      {repeated("{}", 1000), 100000, true},     {repeated("{}", 10000), 100000, false},
      {repeated("0", 5000), 100000, true},      {repeated("0", 10000), 100000, false},
      {repeated("[]", 10000), 100000, false},   {repeated("{\"k\": 1}", 5000), 100000, false},
      {"\"" + std::string(90000, 'x') + "\"", 100000, true}, {"\"" + std::string(110000, 'x') + "\"", 100000, false},
  };
  // The budget measures parsed values, not text: 10000 empty objects make 30001 bytes of text and
  // are still refused at 100000. A single long string is charged close to its length, so 90000
  // characters pass and 110000 do not.
  for (const auto& c : cases) {
    std::string got;
    try {
      zp::parse_json(c.text, c.budget);
    } catch (const zp::JsonTooLarge& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.ok ? "" : "JSON çox böyükdür") << c.text.substr(0, 20) << " (" << c.text.size() << " bytes)";
  }
}

TEST(ParseJson, DepthIsCappedAndBadTextIsRefusedInOurWords) {
  EXPECT_EQ(failure(nested(zp::JSON_MAX_DEPTH, "[", "]")), "");
  EXPECT_EQ(failure(nested(zp::JSON_MAX_DEPTH / 2, "{\"a\": [", "]}")), "");
  const std::string deep = "JSON çox dərindir: 1000 qatdan artıq iç-içə";
  EXPECT_EQ(failure(nested(zp::JSON_MAX_DEPTH + 1, "[", "]")), deep);
  EXPECT_EQ(failure(nested(50000, "{\"a\": ", "}")), deep);
  // An unclosed deep text fails on its depth before its end.
  EXPECT_EQ(failure(std::string(50000, '[')), deep);
  // The byte position differs from case to case, so only the start of the message is compared. The
  // last text is well formed but for half of a surrogate pair, which stands for no character.
  for (const char* bad : {"not json", "{\"a\": 1,}", "[1] 2", "", "{\"a\"}", "\"\\ud800\""})
    EXPECT_TRUE(failure(bad).starts_with("Sorğu JSON deyil (bayt ")) << bad << ": " << failure(bad);
}

}  // namespace
