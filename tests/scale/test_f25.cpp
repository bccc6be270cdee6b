// DIGI's F25 records, field by field and at their limits.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "scale/digi_scale.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

using digi::ascii_name;
using digi::build_f25;
using digi::f25_record;

// Pins down the text of an F25 record, 94 characters of fixed-width fields, by comparing a whole
// record, cutting out fields by position and feeding values at and past the limits. Joined records
// are checked the same way, as they follow each other without a separator. This helper gives n
// blanks in hex, the padding of the name field.
std::string blanks(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "20";
  return s;
}

TEST(F25, RecordFieldByField) {
  const std::string r = f25_record(7, "Alma", 250, "22", 7);
  // The name is written as two hex digits a character: four letters and 13 blanks fill its 17
  // places.
  EXPECT_EQ(r, "00000007" "002F7C000D2004" "00000250" "1105" "22" "00007" "00000010000" "0711" "416C6D61" + blanks(13) + "0C00");
  EXPECT_EQ(r.size(), 94u);
  EXPECT_EQ(f25_record("1", "", "0").substr(0, 8), "00000001");
  EXPECT_EQ(f25_record(99999, "", 99999999).substr(0, 30), "00099999002F7C000D200499999999");
}

TEST(F25, CodeAndFlagFields) {
  // code field at 36..40, flag at 34..35
  const std::pair<Rec, const char*> codes[] = {
      {Rec(), "00012"}, {"12a", "00012"}, {"0", "00012"}, {"234567", "00012"}, {"00456", "00456"}, {"", "00012"}};
  // A code that is empty, zero, not all digits or longer than five digits gives way to the PLU,
  // 12. Six digits are not cut to fit.
  for (const auto& [code, want] : codes) EXPECT_EQ(f25_record(12, "", 1, "22", code).substr(36, 5), want) << code;
  const std::pair<Rec, const char*> flags[] = {{"2", "02"}, {"345", "45"}, {"", "22"}, {"2A", "22"}, {Rec(), "22"}};
  // A flag, unlike a code, is cut: 345 keeps its last two digits. One digit gets a leading zero,
  // and what is no number becomes 22.
  for (const auto& [flag, want] : flags) EXPECT_EQ(f25_record(12, "", 1, flag).substr(34, 2), want) << flag;
}

TEST(F25, RangesAreRefusedWithThePlu) {
  EXPECT_EQ(error_text<ValueError>([] { f25_record(0, "", 1); }), "PLU 0: 1–99999 olmalıdır");
  // Both values are out of range; the PLU is checked first.
  EXPECT_EQ(error_text<ValueError>([] { f25_record(100000, "", -1); }), "PLU 100000: 1–99999 olmalıdır");
  EXPECT_EQ(error_text<ValueError>([] { f25_record(5, "", 100000000); }), "PLU 5: qiymət çox böyükdür");
  EXPECT_EQ(error_text<ValueError>([] { f25_record(5, "", -1); }), "PLU 5: qiymət çox böyükdür");
  EXPECT_THROW(f25_record("5x", "", 1), ValueError);
  // A fraction of a qəpik is refused, not rounded.
  EXPECT_THROW(f25_record(5, "", 1.5), ValueError);
  EXPECT_THROW(f25_record(5, "", 1e20), ValueError);
  EXPECT_THROW(f25_record(-1e300, "", 1), ValueError);
}

TEST(F25, NameField) {
  EXPECT_EQ(ascii_name("Çörək"), "Corek" + std::string(12, ' '));
  EXPECT_EQ(ascii_name("  Alma  "), "Alma" + std::string(13, ' '));
  EXPECT_EQ(ascii_name(Rec()), std::string(17, ' '));
  EXPECT_EQ(ascii_name("Жир"), std::string(17, ' '));
  EXPECT_EQ(ascii_name("abcdefghijklmnopqrstuvwxyz1234"), "abcdefghijklmnopq");
  // The literal is split because \x7fb would be read as one escape.
  EXPECT_EQ(ascii_name("a\x7f" "b"), "a b" + std::string(14, ' '));
  EXPECT_EQ(f25_record(1, Rec(), 0).substr(56, 34), blanks(17));
}

TEST(F25, BuildJoinsRecordsOrFailsWhole) {
  EXPECT_EQ(build_f25(Rec::array()), "");
  Rec items = Rec::array();
  for (int i = 1; i <= 3; ++i) items.push_back(Rec{{"plu", i}, {"name", "x"}, {"price_qepik", 10}});
  const std::string t = build_f25(items);
  EXPECT_EQ(t.size(), 282u);
  EXPECT_EQ(t.find('\n'), std::string::npos);
  EXPECT_EQ(t.substr(94, 8), "00000002");
  EXPECT_EQ(t.substr(94 + 34, 7), "2200002");  // flag 22 and the PLU as code when absent
  items.push_back(Rec{{"plu", 4}, {"name", "x"}, {"price_qepik", 100000000}});
  // One bad item fails the whole build, though the three before it are good.
  EXPECT_EQ(error_text<ValueError>([&] { build_f25(items); }), "PLU 4: qiymət çox böyükdür");
  EXPECT_THROW(build_f25(Rec::array({Rec{{"plu", 1}, {"name", "x"}}})), ValueError);
}

}  // namespace
}  // namespace zp::testing
