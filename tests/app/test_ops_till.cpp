// The state snapshot, catalogue look-up, pricing and the quick list.
#include <thread>

#include "sale/collaborators.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

class TillOpsTest : public OpsTest {
 protected:
  std::string admin, kassir;
  void SetUp() override {
    OpsTest::SetUp();
    admin = login("1111");
    kassir = login("3333");
    insert("groups", Rec{{"code", "G1"}, {"name", "Süd"}, {"parent", ""}});
    product({{"unit_code", "A"}, {"code", "1"}, {"name", "Ayran"}, {"group_code", "G1"}, {"price", 1.0}});
    product({{"unit_code", "B"}, {"code", "2"}, {"name", "Bal"}, {"group_code", ""}, {"price", 9.0}});
    product({{"unit_code", "Ç"}, {"code", "3"}, {"name", "Çay İsti"}, {"group_code", "G1"}, {"price", 2.0}});
  }
};

// A register whose settings cannot be read while `broken` is set.
struct BrokenFiscal : NoFiscal {
  using NoFiscal::NoFiscal;
  bool broken = true;
  Rec cfg() override {
    if (broken) throw ZpError("disk I/O error");
    return NoFiscal::cfg();
  }
};

TEST_F(TillOpsTest, StateKeysMetaAndTheUpdateNote) {
  store.set_meta("fiscal_pass", "sirr");
  store.set_meta("shop_name", "Bakı Market");
  store.set_meta("fiscal_vtype_free", "2");  // the register's own setting, not the screen's
  Rec s = ok(kassir, "state");
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"user", "shift", "fiscal", "onec", "products", "held", "cart", "onec_on",
                                            "update", "updated", "node", "mb_counts", "meta"}));
  EXPECT_EQ(s["user"]["name"], "Kassir Kamal");
  EXPECT_EQ(s["user"]["rights"]["refund"], "pin");
  EXPECT_FALSE(s["user"].contains("id"));
  EXPECT_TRUE(s["shift"].is_null());
  EXPECT_EQ(s["fiscal"], (Rec{{"level", "off"}, {"text", "Vergi kassası: söndürülüb"}}));
  EXPECT_EQ(s["onec"], (Rec{{"level", "off"}, {"text", "1C: söndürülüb"}}));
  EXPECT_EQ(s["products"], 3);
  EXPECT_EQ(s["node"], (Rec{{"role", ""}}));
  EXPECT_EQ(s["onec_on"], false);
  const Rec& meta = s["meta"];
  EXPECT_EQ(PUBLIC_META.size(), 65u);
  EXPECT_EQ(meta.size(), PUBLIC_META.size() - 1 + 3);
  EXPECT_FALSE(meta.contains("fiscal_pass"));
  EXPECT_FALSE(meta.contains("fiscal_vtype_free"));
  EXPECT_EQ(meta["shop_name"], "Bakı Market");
  EXPECT_EQ(meta["bonus_web_msg"], "");
  std::vector<std::string> mkeys;
  for (const auto& [k, v] : meta.items()) mkeys.push_back(k);
  EXPECT_EQ(std::vector<std::string>(mkeys.end() - 3, mkeys.end()), (std::vector<std::string>{"feat_onec", "feat_fiscal", "node_name"}));

  // The update note goes to the first admin only, and only from a whole answer.
  const Rec note = {{"version", "1.45"}, {"old", "1.44"}, {"at", 1700000000}, {"ok", true}};
  app->set_upd_pending(note);
  EXPECT_TRUE(ok(kassir, "state")["updated"].is_null());
  auto broken = std::make_unique<BrokenFiscal>(store);
  BrokenFiscal* b = broken.get();
  vuvov.fm = std::move(broken);
  EXPECT_EQ(err(admin, "state"), "Xəta: disk I/O error");
  b->broken = false;
  Rec first = ok(admin, "state");
  EXPECT_EQ(first["updated"], note);
  EXPECT_EQ(first["mb_counts"], 0);
  EXPECT_TRUE(ok(admin, "state")["updated"].is_null());
}

TEST_F(TillOpsTest, SavedCartAndPhoneCounts) {
  struct Case {
    const char* stored;
    Rec want;
  } cases[] = {{"", nullptr}, {"[]", Rec::array()}, {"{\"lines\": [", nullptr}, {"null", nullptr}};
  for (const auto& c : cases) {
    store.set_meta("cart_restore", c.stored);
    EXPECT_EQ(ok(kassir, "state")["cart"], c.want) << c.stored;
  }
  // calc keeps the cart as sent, letters as they are, before pricing it.
  const Rec cart = {{"lines", {{{"unit_code", "Ç"}, {"qty", 2}}}}, {"note", "ə"}};
  EXPECT_DOUBLE_EQ(ok(kassir, "calc", {{"cart", cart}})["total"].get<double>(), 4.0);
  EXPECT_EQ(store.meta("cart_restore"), to_json(cart));
  EXPECT_NE(store.meta("cart_restore").find("ə"), std::string::npos);
  EXPECT_EQ(ok(kassir, "calc")["total"], 0.0);
  EXPECT_EQ(store.meta("cart_restore"), "null");

  insert("docs", Rec{{"kind", "count"}, {"no", 1}, {"status", "draft"}, {"note", "📱 Telefon sayımı — Anbar"}});
  insert("docs", Rec{{"kind", "count"}, {"no", 2}, {"status", "done"}, {"note", "📱 Telefon sayımı"}});
  insert("docs", Rec{{"kind", "count"}, {"no", 3}, {"status", "draft"}, {"note", "Sayım"}});
  EXPECT_EQ(ok(admin, "state")["mb_counts"], 1);
  EXPECT_EQ(ok(kassir, "state")["mb_counts"], 0);
  store.set_meta("node_role", "vuvov");
  EXPECT_EQ(ok(admin, "state")["mb_counts"], 0);
}

TEST_F(TillOpsTest, CatalogueAndQuickList) {
  Rec g = ok(kassir, "catalog_groups");
  EXPECT_EQ(g["quick_n"], 0);
  EXPECT_EQ(g["total"], 3);
  ASSERT_EQ(g["groups"].size(), 2u);
  EXPECT_EQ(g["groups"][1]["code"], "-");

  EXPECT_EQ(ok(kassir, "quick_toggle", {{"unit_code", "Ç"}}), (Rec{{"quick", true}, {"quick_n", 1}}));
  EXPECT_EQ(ok(kassir, "quick_toggle", {{"unit_code", "A"}}), (Rec{{"quick", true}, {"quick_n", 2}}));
  EXPECT_EQ(store.meta("quick_list"), "[\"\\u00c7\", \"A\"]");

  auto names = [&](const Rec& body) {
    std::string out;
    const Rec r = ok(kassir, "catalog_products", body);
    for (const Rec& p : r["list"])
      out += py_str(p["unit_code"]) + (p["quick"] == true ? "*" : "") + " ";
    return out;
  };
  EXPECT_EQ(names(Rec::object()), "A* B Ç* ");
  EXPECT_EQ(names({{"group", "G1"}}), "A* Ç* ");
  EXPECT_EQ(names({{"group", "-"}}), "B ");
  EXPECT_EQ(names({{"group", "quick"}}), "Ç* A* ");
  EXPECT_EQ(names({{"group", "quick"}, {"q", "  İSTİ "}}), "Ç* ");
  EXPECT_EQ(names({{"group", "G1"}, {"q", "isti "}}), "");  // blanks count outside the quick group

  EXPECT_EQ(ok(kassir, "quick_toggle", {{"unit_code", "Ç"}}), (Rec{{"quick", false}, {"quick_n", 1}}));
  store.set_meta("kassir_quick", "0");
  EXPECT_EQ(err(kassir, "quick_toggle", {{"unit_code", "B"}}), "Tez seçimi yalnız admin dəyişə bilər");
  EXPECT_EQ(ok(admin, "quick_toggle", {{"unit_code", "B"}})["quick_n"], 2);
  store.set_meta("quick_list", "not json");
  EXPECT_EQ(ok(kassir, "catalog_groups")["quick_n"], 0);
}

TEST_F(TillOpsTest, SimultaneousQuickTogglesAllTakeEffect) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i)
    ts.emplace_back([&, i] { ok(kassir, "quick_toggle", {{"unit_code", "Q" + std::to_string(i)}}); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(parse_json(store.meta("quick_list")).size(), 16u);
}

TEST_F(TillOpsTest, FindAndSearch) {
  EXPECT_EQ(ok(kassir, "find", {{"q", "2*1"}}), (Rec{{"product", *store.product("A")}, {"qty", 2.0}}));
  EXPECT_EQ(err(kassir, "find"), "Boş axtarış");
  EXPECT_EQ(err(kassir, "find", {{"q", "zzz"}}), "«zzz» tapılmadı");
  EXPECT_EQ(ok(kassir, "search", {{"q", "ÇAY"}})["list"].size(), 1u);
  EXPECT_EQ(ok(kassir, "search")["list"], Rec::array());
}

}  // namespace
}  // namespace zp::testing
