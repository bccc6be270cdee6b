/*
 * Checks that values are written as Python would write them: floats, str and repr forms,
 * truthiness and JSON. Most expectations are fixed texts, but the ASCII JSON is compared with what
 * a real python3 prints for the same data, so that test needs /usr/bin/python3 on the machine.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/pyvalue.h"
#include "tests/testutil.h"

using zp::Rec;

TEST(PyFloat, ShortestFormsMatchThePrograms) {
  // The cases sit on both sides of the switch to exponents: 1e15 and 0.0001 are written out, 1e16
  // and 1e-05 are not. An exponent has at least two digits, as in 2.5e-07.
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},        {0.1, "0.1"},         {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0.0"},      {1e-05, "1e-05"},     {0.0001, "0.0001"},
      {1e16, "1e+16"},     {1e15, "1000000000000000.0"}, {123.456, "123.456"},
      {2.5e-7, "2.5e-07"}, {1.5e300, "1.5e+300"}, {INFINITY, "inf"},
      {NAN, "nan"},        {12345678.9, "12345678.9"},
  };
  for (const auto& c : cases) EXPECT_EQ(zp::py_float(c.v), c.text) << c.text;
}

TEST(PyValue, TextFormsAndTruthiness) {
  EXPECT_EQ(zp::py_str(Rec(true)), "True");
  EXPECT_EQ(zp::py_str(Rec(nullptr)), "None");
  EXPECT_EQ(zp::py_str(Rec(15)), "15");
  EXPECT_EQ(zp::py_str(Rec("ş")), "ş");
  EXPECT_EQ(zp::py_repr(Rec::parse(R"({"a": [1, "x'y", null]})")), R"({'a': [1, "x'y", None]})");
  for (const char* falsy : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
    EXPECT_FALSE(zp::truthy(Rec::parse(falsy))) << falsy;
  for (const char* t : {"true", "1", "-0.5", "\"0\"", "[0]", "{\"a\":0}"}) EXPECT_TRUE(zp::truthy(Rec::parse(t))) << t;
}

TEST(PyValue, JsonWriterUsesProgramSeparatorsAndKeepsUnicode) {
  // Insertion order must survive: "ok" comes out before "data", which sorting would reverse.
  Rec r = Rec::object();
  r["ok"] = true;
  r["data"] = {{"ad", "Çay \"yaşıl\"\n"}, {"qiymət", 1.0}, {"say", 3}, {"x", nullptr}, {"l", {1.5, "a"}}};
  EXPECT_EQ(zp::to_json(r),
            R"({"ok": true, "data": {"ad": "Çay \"yaşıl\"\n", "qiymət": 1.0, "say": 3, "x": null, "l": [1.5, "a"]}})");
  EXPECT_EQ(zp::to_json_compact(Rec::parse(R"({"a":[1,2]})")), R"({"a":[1,2]})");
  EXPECT_EQ(zp::to_json(Rec(std::string("\x01", 1))), "\"\\u0001\"");
  EXPECT_EQ(zp::to_json(Rec(NAN)), "NaN");
}

// Python's json.dumps(ensure_ascii=True, sort_keys=...) is the judge.
TEST(PyValue, AsciiJsonMatchesPythonEnsureAscii) {
  // The emoji needs a surrogate pair, DEL is escaped by Python although it is ASCII, and "ä" sorts
  // after "b" by code point. The object under "b" shows whether sorting reaches nested keys.
  const Rec r = Rec::parse(R"({"shop": "Əli Ş", "emoji": "a😀b", "del": "x\u007fy", "ctl": "\t\u0001",
                              "ä": [1.0, "ı"], "b": {"z": 1, "a": "é"}})");
  for (bool sorted : {false, true}) {
    const std::string ours = zp::to_json(r, {.ensure_ascii = true, .sort_keys = sorted});
    // The bytes are read as unsigned because a signed char of 0x80 or more is negative and would
    // pass the comparison.
    for (unsigned char c : ours) ASSERT_LT(c, 0x80) << ours;
    // Python keeps the insertion order of the text it parses.
    const std::string py = zp::testing::run(
        "/usr/bin/python3 -c 'import json,sys; print(json.dumps(json.loads(sys.argv[1]), sort_keys=" +
        std::string(sorted ? "True" : "False") + "), end=\"\")' " + zp::testing::sh_quote(zp::to_json(r)));
    EXPECT_EQ(ours, py);
  }
  EXPECT_EQ(zp::to_json(Rec("Ə"), {.ensure_ascii = true}), "\"\\u018f\"");
  // A broken UTF-8 byte still gives ASCII text.
  EXPECT_EQ(zp::to_json(Rec(std::string("a\xff")), {.ensure_ascii = true}), "\"a\\ufffd\"");
  EXPECT_EQ(zp::to_json(Rec::parse(R"({"b":1,"a":[2]})"), {.compact = true, .sort_keys = true}), R"({"a":[2],"b":1})");
}
