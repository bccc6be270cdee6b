// The PLU list, brand, prefix, screen data and weight barcode.
#include "tests/scale/scale_fixture.h"
#include "tests/scale/scale_probe.h"

namespace zp::testing {
namespace {

// Checks what the service makes of the products and settings in the database: the PLU list with
// its rejects, the brand and prefix, the weight barcode and the data for the screen. The tests
// write rows and settings through the fixture's store and then ask the service, which sees a
// changed setting at its next call.
TEST_F(ScaleTest, PluListKeepsUsableCodesAndNamesTheRest) {
  product("42", "Şəkər tozu", 2.35);
  product(" 0007 ", "Alma", 0.445);
  product("7", "Armud", 0.125);
  product("abc ЖЖЖ def", "x", 1);  // a bad code
  // None of these is a whole number from 1 to 99999; 0 and 100000 lie just outside.
  for (const char* bad : {"0", "100000", "4.5", "12A", "12 3", ""}) product(bad, std::string("bad ") + bad, 1);
  product("55", "Kələm", Rec());
  product("56", "Sökük", 1, 0);     // not by weight
  product("57", "Köhnə", 1, 1, 0);  // inactive
  product("58", "Жир", 3);

  // Of the fourteen rows five are usable and seven are bad. 56 and 57 appear in neither list,
  // since they are not on sale by weight.
  auto [items, bad] = scale.items();
  ASSERT_EQ(items.size(), 5u) << items.dump();
  // Sorted by PLU, equal PLUs in the database's order.
  EXPECT_EQ(items[0], (Rec{{"plu", 7}, {"code", "7"}, {"name", "Alma"}, {"ascii", "Alma"}, {"price", 0.45}, {"price_qepik", 45}}));
  EXPECT_EQ(items[1]["name"], "Armud");
  // Prices round as the till rounds them (halves up), qəpik from that price.
  EXPECT_EQ(items[1]["price"], 0.13);
  EXPECT_EQ(items[1]["price_qepik"], 13);
  EXPECT_EQ(items[2], (Rec{{"plu", 42}, {"code", "42"}, {"name", "Şəkər tozu"}, {"ascii", "Seker tozu"}, {"price", 2.35}, {"price_qepik", 235}}));
  // A product without a price stays in the list at 0.
  EXPECT_EQ(items[3]["price"], 0.0);
  EXPECT_EQ(items[3]["price_qepik"], 0);
  EXPECT_EQ(items[4]["name"], "Жир");
  EXPECT_EQ(items[4]["ascii"], "");
  EXPECT_EQ(bad, (Rec{"x", "bad 0", "bad 100000", "bad 4.5", "bad 12A", "bad 12 3", "bad "}));
}

TEST(LatinName, LettersBlanksAndOtherScripts) {
  EXPECT_EQ(latin_name("ƏİÖÜÇŞĞ əıöüçşğ"), "EIOUCSG eioucsg");
  // Each letter of another script becomes one blank: three letters and the two blanks round them
  // make five.
  EXPECT_EQ(latin_name("abc ЖЖЖ def"), "abc     def");
  EXPECT_EQ(latin_name(" a\tb\x7f "), "a b");
}

TEST_F(ScaleTest, PrefixAndBrandFromSettings) {
  // The first entry that is not blank is used, trimmed; when there is none, 22 is.
  const std::pair<const char*, const char*> prefixes[] = {
      {"20,21,22,23,24,25,26,27,28,29", "22"}, {" 21 , 23 ", "21"}, {" , ,", "22"}, {"", "22"}, {"2", "2"}};
  for (auto [set, want] : prefixes) {
    store.set_meta("scale_prefixes", set);
    EXPECT_EQ(scale.prefix(), want) << set;
  }
  // The brand must match exactly: capitals or a trailing blank give rongta.
  const std::pair<const char*, const char*> brands[] = {{"DIGI", "rongta"}, {"digi ", "rongta"}, {"digi", "digi"}, {"file", "file"}};
  for (auto [set, want] : brands) {
    store.set_meta("scale_brand", set);
    EXPECT_EQ(scale.brand(), want) << set;
  }
}

TEST_F(ScaleTest, WeightBarcode) {
  // Prefix 22, the code as 00457, zeros for the weight, then the EAN-13 check digit: the weighted
  // sum is 34, so 6 completes it to 40.
  EXPECT_EQ(scale._ean(457), "2200457000006");
  // A code longer than five digits keeps its last five, 87654.
  EXPECT_EQ(scale._ean("987654"), "2287654000008");
  store.set_meta("scale_prefixes", "2");
  // The code keeps five digits whatever the prefix; the zeros after it grow to six here and shrink
  // to four for 220, so the total stays 13.
  EXPECT_EQ(scale._ean(457), "2004570000000");
  store.set_meta("scale_prefixes", "220");
  EXPECT_EQ(scale._ean(457), "2200045700004");
  store.set_meta("scale_prefixes", "2X");
  EXPECT_THROW(scale._ean(457), ValueError);
}

TEST_F(ScaleTest, InfoForTheScreen) {
  Rec empty = scale.info();
  EXPECT_EQ(empty.dump(), Rec({{"brand", "rongta"}, {"brands", {{"rongta", "Rongta"}, {"digi", "DIGI"}, {"file", "Digər (Excel faylı)"}}},
                               {"ip", ""}, {"count", 0}, {"bad", Rec::array()}, {"bad_n", 0}, {"prefix", "22"},
                               {"sdk_dir", ""}, {"sample", Rec::array()}}).dump());
  for (int i = 1; i <= 8; ++i) product(std::to_string(i), "m" + std::to_string(i), 1);
  for (int i = 0; i < 25; ++i) product("x" + std::to_string(i), "b" + std::to_string(i), 1);
  store.set_meta("scale_ip", " 10.0.0.5 ");
  store.set_meta("scale_sdk_dir", "/no/such/folder");
  Rec r = scale.info();
  EXPECT_EQ(r["count"], 8);
  // The list of bad names stops at 20 and the sample at 6, while count and bad_n give the full
  // numbers.
  EXPECT_EQ(r["bad"].size(), 20u);
  EXPECT_EQ(r["bad"][19], "b19");
  EXPECT_EQ(r["bad_n"], 25);
  EXPECT_EQ(r["sample"].size(), 6u);
  EXPECT_EQ(r["ip"], " 10.0.0.5 ");
  EXPECT_EQ(r["sdk_dir"], "/no/such/folder");
  // The screen shows the setting as stored, but a folder that does not exist is not used:
  // terezi_sdk in the program folder takes its place.
  EXPECT_EQ(ScaleProbe::_sdk_dir(scale), (dir.path() / "terezi_sdk").string());
  store.set_meta("scale_sdk_dir", " " + dir.path().string() + " ");
  EXPECT_EQ(ScaleProbe::_sdk_dir(scale), dir.path().string());
}

}  // namespace
}  // namespace zp::testing
