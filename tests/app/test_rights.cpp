// Roles and rights: legacy settings, the stored map, saving and the tests.
#include <gtest/gtest.h>

#include "rights/zp_rights.h"
#include "core/pyvalue.h"
#include "store/zp_store.h"
#include "tests/testutil.h"

namespace zp {
namespace {

namespace zr = zp_rights;

// Every test gets a temporary folder and a database of its own. The order of the two members
// matters: they are built from top to bottom, so the folder exists before the store is given a
// path inside it, and they are destroyed in reverse, so the store is gone before the folder.
class RightsTest : public ::testing::Test {
 protected:
  testing::TempDir dir{"zp-rights"};
  DataStore store{dir.file("zelmoplus.db")};

  // Loads the whole map anew on each call, so the answer follows a setting changed just before it.
  Rec kassir() { return zr::load(store)["kassir"]; }
};

TEST_F(RightsTest, LegacySettingsDecideTheKassirUntilFirstSave) {
  // The two admin_for settings are switches that become rights: "0" turns refund into "1", while
  // "1" turns delete_line into "pin". The discount limit and kassir_quick are carried over as they
  // stand.
  store.set_meta("max_discount", "10");
  store.set_meta("admin_for_refund", "0");
  store.set_meta("admin_for_delete", "1");
  store.set_meta("kassir_quick", "0");
  Rec all = zr::load(store);
  EXPECT_EQ(all["kassir"], Rec::parse(R"({"refund": "1", "delete_line": "pin", "discount": "10", "debt": "1",
      "cash_in": "1", "cash_out": "pin", "shift_close": "pin", "quick": "0", "panel": "0"})"));
  EXPECT_EQ(all["operator"], zr::DEFAULTS["operator"]);
  EXPECT_EQ(store.meta("rights", "none"), "none");  // nothing written back

  // Changing an older setting changes the kassir's right at once.
  store.set_meta("admin_for_refund", "1");
  EXPECT_EQ(zr::right(store, "kassir", "refund"), "pin");
  // An emptied limit falls back to 20, the same figure a fresh store gives in
  // RightAndForUserByRole.
  store.set_meta("max_discount", "");
  EXPECT_EQ(zr::right(store, "kassir", "discount"), "20");
}

TEST_F(RightsTest, StoredTextThatIsNoObjectCountsAsNothingStored) {
  store.set_meta("max_discount", "12");
  // Four of these parse as JSON but are an array, a number, a string and null; one does not parse
  // at all. Each must lead back to the legacy settings, so the 12 set above shows through and the
  // nine rights are complete.
  for (const char* bad : {"[1, 2]", "not json", "5", "\"x\"", "null"}) {
    SCOPED_TRACE(bad);
    store.set_meta("rights", bad);
    Rec k = kassir();
    EXPECT_EQ(k["discount"], "12");
    EXPECT_EQ(k.size(), 9u);
  }
}

TEST_F(RightsTest, StoredObjectWinsAndGapsComeFromDefaults) {
  store.set_meta("admin_for_refund", "0");  // ignored once rights are stored
  store.set_meta("rights", R"({"kassir": {"discount": "7", "extra": "1"}, "boss": {"refund": "1"}})");
  Rec all = zr::load(store);
  EXPECT_EQ(all["operator"], zr::DEFAULTS["operator"]);
  EXPECT_EQ(all["kassir"]["discount"], "7");
  // A legacy "0" would have given "1" here, so "pin" shows that the gap was not filled from the
  // older setting.
  EXPECT_EQ(all["kassir"]["refund"], "pin");
  EXPECT_EQ(all["kassir"]["extra"], "1");
  EXPECT_EQ(all["boss"]["refund"], "1");
  EXPECT_EQ(zr::right(store, "boss", "refund"), "1");
}

TEST_F(RightsTest, SaveBoundsAndWritesTheDiscountLimit) {
  struct Case {
    Rec value;
    const char* want;
  } cases[] = {
      {"7,5", "7.5"}, {"20.00", "20"}, {"150", "100"}, {"-3", "0"}, {"12.345", "12.35"},
      {" 8 ", "8"},   {5, "5"},        {2.5, "2.5"},   {"abc", "2.5"}, {"", "2.5"},
      {true, "2.5"},  {nullptr, "2.5"}, {"nan", "2.5"}, {"0.001", "0"},
  };
  // One store serves all rows, so their order matters: a value that is no usable number keeps the
  // limit saved before it, which is why the rows after 2.5 expect "2.5" again. Numbers accept a
  // comma, are held within 0 to 100 and rounded to two places, so 12.345 gives "12.35" and 0.001
  // gives "0".
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.value));
    Rec out = zr::save(store, Rec{{"kassir", {{"discount", c.value}}}});
    EXPECT_EQ(out["kassir"]["discount"], c.want);
    EXPECT_EQ(zr::right(store, "kassir", "discount"), c.want);
    // Saving also writes the limit back to the older setting, so both places have to agree.
    EXPECT_EQ(store.meta("max_discount"), c.want);
  }
  EXPECT_EQ(zr::load(store)["operator"], zr::DEFAULTS["operator"]);
}

TEST_F(RightsTest, SaveTakesOnlyExactValuesOfOperatorAndKassir) {
  store.set_meta("kassir_quick", "0");
  Rec out = zr::save(store, Rec::parse(R"({
      "kassir": {"refund": "yes", "cash_out": 1, "delete_line": true, "debt": "0", "goods_view": "1"},
      "operator": {"money": "pin", "panel": " 1"},
      "admin": {"refund": "0"}})"));
  Rec k = out["kassir"];
  EXPECT_EQ(k["refund"], "pin");
  EXPECT_EQ(k["cash_out"], "pin");
  EXPECT_EQ(k["delete_line"], "pin");
  EXPECT_EQ(k["debt"], "0");
  // goods_view is not among the nine default rights of the kassir, yet a save may add it.
  EXPECT_EQ(k["goods_view"], "1");
  EXPECT_EQ(k["quick"], "0");  // the older setting travelled into the stored map
  EXPECT_EQ(out["operator"]["money"], "pin");
  EXPECT_EQ(out["operator"]["panel"], "1");
  EXPECT_FALSE(out.contains("admin"));
  EXPECT_EQ(zr::load(store), out);

  // Stored now: the older settings no longer matter.
  store.set_meta("kassir_quick", "1");
  EXPECT_EQ(zr::right(store, "kassir", "quick"), "0");
  EXPECT_EQ(zr::for_user(store, "kassir")["goods_view"], "1");
  EXPECT_EQ(zr::right(store, "admin", "refund"), "1");
}

TEST_F(RightsTest, RightAndForUserByRole) {
  struct Case {
    Rec role;
    const char* key;
    const char* want;
  } cases[] = {
      {"admin", "discount", "100"},  {"admin", "anything", "1"},   {"kassir", "goods_view", "0"},
      {"kassir", "discount", "20"},  {"service", "refund", "0"},   {"operator", "unlisted", "0"},
      {"operator", "doc_edit", "0"}, {"operator", "refund", "1"},  {nullptr, "debt", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(zr::right(store, c.role, c.key), c.want) << py_repr(c.role) << " " << c.key;

  Rec admin = zr::for_user(store, "admin");
  // Seventeen is the nine actions plus the eight sections counted in RightsTables. The first key
  // is refund although discount sorts before it, so the map keeps its own order.
  ASSERT_EQ(admin.size(), 17u);
  EXPECT_EQ(admin.begin().key(), "refund");
  EXPECT_EQ(admin["discount"], "100");
  EXPECT_EQ(admin["money"], "1");
  EXPECT_EQ(zr::for_user(store, "kassir").size(), 9u);
  EXPECT_EQ(zr::for_user(store, "service"), Rec::object());
  EXPECT_EQ(zr::for_user(store, nullptr), Rec::object());
}

TEST(RightsTables, OrdersAndSections) {
  std::vector<std::string> pin(zr::PIN_ACTIONS.begin(), zr::PIN_ACTIONS.end());
  EXPECT_EQ(pin, (std::vector<std::string>{"refund", "delete_line", "discount", "debt", "cash_in", "cash_out",
                                           "shift_close", "quick"}));
  // Stops the test on a short table, since the next line reads its third entry.
  ASSERT_EQ(zr::ACTIONS.size(), 9u);
  EXPECT_EQ(zr::ACTIONS[2].type, "pct");
  EXPECT_EQ(zr::SECTIONS.size(), 8u);
  EXPECT_EQ(zr::ROLES[2].second, "Kassir");
  EXPECT_EQ(zr::ADM_SECTION.size(), 52u);
  EXPECT_EQ(zr::ADM_SECTION.at("adm_scale_check"), "products");
  EXPECT_EQ(zr::ADM_SECTION.at("adm_doc_reopen"), "doc_edit");
  EXPECT_EQ(zr::DEFAULTS["operator"].size(), 17u);
  EXPECT_EQ(zr::DEFAULTS["kassir"].size(), 9u);
}

}  // namespace
}  // namespace zp
