/*
 * Checks base64 decoding in two forms: b64decode for a whole text, and Base64Reader, which takes
 * pieces, appends to the caller's string and is closed with finish().
 */
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/errors.h"
#include "tests/testutil.h"

namespace zp {
namespace {

TEST(Base64, LenientReadingOfTheStandardAlphabet) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"QU\r\nJD", "ABC"},           // line ends skipped
      {" Q-U*J.D ", "ABC"},          // any ASCII outside the alphabet skipped
      {"QQ==QUJD", "A"},             // the first complete pad ends the text
      {"Q=Q==", "A"},                // a pad too early is noise
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(b64decode(c.in), c.out) << c.in;
}

// Five data characters leave one over after a group of four; its 6 bits cannot fill a byte, so no
// padding could mend it. Two or three left over only lack their padding.
TEST(Base64, ImpossibleTextsFail) {
  struct Case {
    std::string in, error;
  } cases[] = {
      {"QUJDR", "Invalid base64-encoded string: number of data characters (5) cannot be 1 more than a multiple of 4"},
      {"QUJ", "Incorrect padding"},
      {"QQ=", "Incorrect padding"},
      {"QUJD\xc3\xa9", "string argument should contain only ASCII characters"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(testing::error_text<ValueError>([&] { b64decode(c.in); }), c.error) << c.in;
}

TEST(Base64, PiecesDecodeAsTheWhole) {
  const std::string text = "SGVsbG8sIHdvcmxkIQ==";
  // Cuts run from 0 to 20, so either piece may be empty, and cuts inside a group of four or
  // between the two pads show that the reader carries its state across calls.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Base64Reader r;
    std::string out;
    r.feed(text.substr(0, cut), out);
    r.feed(text.substr(cut), out);
    r.finish();
    EXPECT_EQ(out, "Hello, world!") << cut;
  }
}

}  // namespace
}  // namespace zp
