// The VAT page through the real server, and VAT-free goods reaching the
// Omnitech and AzSmart registers as VAT-free.
#include "fiscal/fiscal_manager.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/py_register.h"

namespace zp::testing {
namespace {

class VatOps : public OpsTest {
 protected:
  void add_ops() override { vuvov.fm = std::make_unique<FiscalManager>(store, dir.path().string()); }
  void SetUp() override {
    OpsTest::SetUp();
    insert("groups", {{"code", "G1"}, {"name", "Çörək"}});
    insert("groups", {{"code", "G2"}, {"name", "Ağ mallar"}});
    product({{"unit_code", "P1"}, {"name", "Un"}, {"group_code", "G1"}, {"price", 2.5}, {"stock", 100}});
    product({{"unit_code", "P2"}, {"name", "Bulka"}, {"group_code", "G1"}, {"price", 1.0}, {"stock", 100},
             {"vat", nullptr}});
    product({{"unit_code", "P3"}, {"name", "Süd"}, {"group_code", "GONE"}, {"price", 1.2}, {"vat", 0}});
    product({{"unit_code", "P4"}, {"name", "Yağ"}, {"barcode", "476"}, {"price", 3.0}});
    product({{"unit_code", "P5"}, {"name", "Duz köhnə"}, {"group_code", "G2"}, {"price", 0.5}, {"vat", 0},
             {"active", 0}});
  }
  Rec sell(const std::string& token) {
    return ok(token, "sell",
              {{"cart", Rec{{"lines", {{{"unit_code", "P1"}, {"qty", 2}}, {{"unit_code", "P2"}, {"qty", 1}}}}}},
               {"pay", {{"cash", 6}}}});
  }
  std::string last_log() {
    Conn c = store.db();
    return c.scalar("SELECT who || ': ' || what FROM log ORDER BY id DESC LIMIT 1").get<std::string>();
  }
};

TEST_F(VatOps, GroupsFindAndSet) {
  const std::string admin = login("1111"), kassir = login("3333");
  EXPECT_EQ(ok(admin, "vat_groups"),
            (Rec{{"groups",
                  {{{"code", "G2"}, {"name", "Ağ mallar"}, {"n", 1}, {"novat", 1}},
                   {{"code", "G1"}, {"name", "Çörək"}, {"n", 2}, {"novat", 0}},
                   {{"code", "-"}, {"name", "Qrupsuz"}, {"n", 2}, {"novat", 1}}}},
                 {"total", 5},
                 {"novat", 2}}));
  // The VAT-free list by name, inactive goods too; a missing group has no name.
  for (const Rec& q : {Rec(), Rec("  "), Rec(0)})
    EXPECT_EQ(ok(admin, "vat_find", q.is_null() ? Rec::object() : Rec{{"q", q}}),
              (Rec{{"list",
                    {{{"unit_code", "P5"}, {"name", "Duz köhnə"}, {"barcode", nullptr}, {"vat", 0}, {"grp", "Ağ mallar"}},
                     {{"unit_code", "P3"}, {"name", "Süd"}, {"barcode", nullptr}, {"vat", 0}, {"grp", nullptr}}}}}));
  EXPECT_EQ(ok(admin, "vat_find", {{"q", "bulka"}})["list"],
            (Rec{{{"unit_code", "P2"}, {"name", "Bulka"}, {"barcode", nullptr}, {"vat", 1}, {"grp", "Çörək"}}}));
  EXPECT_EQ(ok(admin, "vat_find", {{"q", "duz"}})["list"], Rec::array());  // inactive only

  struct Set {
    Rec body;
    int64_t n;
    std::string log;
  };
  const Set sets[] = {
      {{{"vat", false}, {"group", "-"}}, 2, "Admin Aynur: ƏDV: 2 mal → ƏDV-siz"},
      {{{"vat", "0"}, {"group", "G1"}, {"units", {"P4"}}}, 2, "Admin Aynur: ƏDV: 2 mal → ƏDV-li"},
      {{{"vat", 0}, {"units", {"P1", "P1", "nope"}}}, 2, "Admin Aynur: ƏDV: 2 mal → ƏDV-siz"},
      {{{"vat", 1}}, 0, "Admin Aynur: ƏDV: 0 mal → ƏDV-li"},
  };
  for (const Set& s : sets) {
    EXPECT_EQ(ok(admin, "vat_set", s.body), (Rec{{"n", s.n}})) << s.body.dump();
    EXPECT_EQ(last_log(), s.log);
  }
  EXPECT_EQ(sqlcipher("SELECT unit_code, vat FROM products ORDER BY unit_code"), "P1|0\nP2|1\nP3|0\nP4|0\nP5|0\n");
  EXPECT_EQ(ok(admin, "vat_groups")["novat"], 4);

  EXPECT_EQ(err(kassir, "vat_groups"), "Yalnız admin");
  store.set_meta("node_role", "vuvov");
  EXPECT_EQ(ok(admin, "vat_groups")["total"], 5);
  EXPECT_EQ(err(admin, "vat_set", {{"units", {"P1"}}}), "Bu kompüter əlavə kassadır — bu iş mərkəz kompüterdə görülür");
}

TEST_F(VatOps, VatFreeListStopsAt300) {
  const std::string admin = login("1111");
  for (int i = 0; i < 305; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%03d", 304 - i);
    product({{"unit_code", "X" + std::to_string(i)}, {"name", name}, {"price", 1}, {"vat", 0}});
  }
  Rec list = ok(admin, "vat_find")["list"];
  ASSERT_EQ(list.size(), 300u);
  EXPECT_EQ(list[0]["name"], "Duz köhnə");
  EXPECT_EQ(list[1]["name"], "M000");
}

TEST_F(VatOps, MerchantIdForAdminsOnly) {
  store.set_meta("fiscal_merchant", "M-SECRET");
  EXPECT_EQ(ok(login("1111"), "state")["meta"]["fiscal_merchant"], "M-SECRET");
  for (const char* pin : {"2222", "3333"}) EXPECT_EQ(ok(login(pin), "state")["meta"]["fiscal_merchant"], "") << pin;
}

// A VAT-free product sold beside a VAT-able one.
TEST_F(VatOps, VatFreeGoodsOnTheRegister) {
  const std::string admin = login("1111");
  ok(admin, "vat_set", {{"vat", false}, {"units", {"P1"}}});
  FakeRegister omni;
  store.set_meta("fiscal_on", "1");
  store.set_meta("fiscal_ip", "127.0.0.1");
  store.set_meta("fiscal_pass", "pw");
  store.set_meta("fiscal_port", std::to_string(omni.port()));
  EXPECT_EQ(sell(admin)["fiscal"], "S1");
  Rec data = omni.requests().back()["tokenData"]["parameters"]["data"];
  EXPECT_EQ(data["items"][0]["itemVatPercent"], 0.0);
  EXPECT_EQ(data["items"][1]["itemVatPercent"], 18.0);
  EXPECT_EQ(data["vatAmounts"], (Rec{{{"vatSum", 5.0}, {"vatPercent", 0.0}}, {{"vatSum", 1.0}, {"vatPercent", 18.0}}}));

  PyRegister azs({"azsmart", "M-1"});
  store.set_meta("fiscal_type", "azsmart");
  store.set_meta("fiscal_merchant", "M-1");
  store.set_meta("fiscal_port", std::to_string(azs.port()));
  auto taxes = [&] {
    Rec doc = azs.requests("/Sale").back();
    return std::make_pair(doc["items"][0]["itemTaxes"][0]["taxName"], doc["items"][1]["itemTaxes"][0]["taxName"]);
  };
  EXPECT_EQ(sell(admin)["fiscal"], "AZF001");
  EXPECT_EQ(taxes(), std::make_pair(Rec("ƏDV-siz"), Rec("ƏDV 18%")));
  store.set_meta("fiscal_tax", "sade");
  EXPECT_EQ(sell(admin)["fiscal"], "AZF002");
  EXPECT_EQ(taxes(), std::make_pair(Rec("Sadələşdirilmiş Vergi"), Rec("Sadələşdirilmiş Vergi")));
}

}  // namespace
}  // namespace zp::testing
