#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/errors.h"
#include "core/pyvalue.h"

namespace {

using zp::Rec;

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
  for (const auto& c : cases) EXPECT_EQ(zp::to_json(zp::parse_json(c.text)), c.json) << c.text;
}

TEST(ParseJson, WideObjectKeepsOrderAndRepeatsInLinearTime) {
  const int n = 300000;
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  text += "\"k7\": \"again\", \"k40\": -1}";
  const auto t0 = std::chrono::steady_clock::now();
  Rec r = zp::parse_json(text);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  ASSERT_EQ(r.size(), static_cast<size_t>(n));
  EXPECT_EQ(r.begin().key(), "k0");
  EXPECT_EQ(r["k7"], "again");
  EXPECT_EQ(r["k40"], -1);
  EXPECT_EQ(r.get_ref<const Rec::object_t&>().back().first, "k" + std::to_string(n - 1));
}

TEST(ParseJson, DepthIsCappedAndBadTextIsRefusedInOurWords) {
  EXPECT_EQ(failure(nested(zp::JSON_MAX_DEPTH, "[", "]")), "");
  EXPECT_EQ(failure(nested(zp::JSON_MAX_DEPTH / 2, "{\"a\": [", "]}")), "");
  const std::string deep = "JSON çox dərindir: 1000 qatdan artıq iç-içə";
  EXPECT_EQ(failure(nested(zp::JSON_MAX_DEPTH + 1, "[", "]")), deep);
  EXPECT_EQ(failure(nested(50000, "{\"a\": ", "}")), deep);
  // An unclosed deep text fails on its depth before its end.
  EXPECT_EQ(failure(std::string(50000, '[')), deep);
  for (const char* bad : {"not json", "{\"a\": 1,}", "[1] 2", "", "{\"a\"}", "\"\\ud800\""})
    EXPECT_TRUE(failure(bad).starts_with("Sorğu JSON deyil (bayt ")) << bad << ": " << failure(bad);
}

}  // namespace
