// Customers at the till: look-up, a new customer after the duplicate-phone
// check, and the personal bonus percent.
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

class CustomerOpsTest : public OpsTest {
 protected:
  std::string admin, kassir;
  void SetUp() override {
    OpsTest::SetUp();
    admin = login("1111");
    kassir = login("3333");
    insert("customers", Rec{{"code", "C1"}, {"name", "Leyla"}, {"card", "9001"}, {"fold", "leyla"},
                            {"phone", "050 123 45 67"}});
    insert("customers", Rec{{"code", "C2"}, {"name", "Lalə"}, {"card", "9002"}, {"fold", "lale"}, {"phone", ""}});
  }
};

TEST_F(CustomerOpsTest, LookUpByCardOrCodeElseSearch) {
  EXPECT_EQ(ok(kassir, "customer", {{"q", "9001"}})["customer"]["code"], "C1");
  Rec r = ok(kassir, "customer", {{"q", "C2"}});
  EXPECT_EQ(r["customer"]["code"], "C2");
  EXPECT_EQ(r["list"], Rec::array());
  r = ok(kassir, "customer", {{"q", " LALƏ "}});
  EXPECT_TRUE(r["customer"].is_null());
  ASSERT_EQ(r["list"].size(), 1u);
  EXPECT_EQ(r["list"][0]["code"], "C2");
  EXPECT_EQ(ok(kassir, "customer", {{"q", "la"}})["list"].size(), 2u);
}

TEST_F(CustomerOpsTest, NewCustomerAfterDuplicatePhoneCheck) {
  // Same last nine digits: a duplicate whatever the prefix and separators.
  Rec dup = ok(kassir, "customer_add", {{"name", "Yeni"}, {"phone", "+994 (50) 123-45-67"}});
  EXPECT_EQ(dup, (Rec{{"dup", {{"code", "C1"}, {"name", "Leyla"}, {"phone", "050 123 45 67"}, {"card", "9001"}}}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), 2);
  // Digits of another script count, but stay what they are: not the same phone.
  EXPECT_EQ(ok(kassir, "customer_add", {{"name", "Ərəb"}, {"phone", "٥٠١٢٣٤٥٦٧"}})["code"], "M00001");
  EXPECT_TRUE(ok(kassir, "customer_add", {{"name", "Yeni"}, {"phone", "(0)٥٠١٢٣٤٥٦٧"}}).contains("dup"));

  Rec made = ok(kassir, "customer_add", {{"name", "  Yeni   Müştəri "}, {"phone", "050 123 45 67"}, {"force", "0"},
                                        {"card", " 77 01 "}, {"note", "ignored"}, {"discount", 50}});
  EXPECT_EQ(made["code"], "M00002");
  EXPECT_EQ(made["name"], "Yeni Müştəri");
  EXPECT_EQ(made["card"], "7701");
  EXPECT_EQ(made["note"], "kassada yazılıb");
  EXPECT_EQ(made["discount"], 0.0);
  EXPECT_EQ(made["source"], "k");
  EXPECT_EQ(made["bonus"], 0.0);
  EXPECT_EQ(made["sales"], Rec::array());
  EXPECT_EQ(made["n"], 0);
  EXPECT_EQ(made["last"], "");
  EXPECT_EQ(log_of("Kassir Kamal").back(), "Müştəri kartı: Yeni Müştəri");

  // Eight digits: no check; no card: the code is the card.
  Rec second = ok(kassir, "customer_add", {{"name", "Tural"}, {"phone", "23 45 67 8"}});
  EXPECT_EQ(second["code"], "M00003");
  EXPECT_EQ(second["card"], "M00003");

  // The back office's refusals are not the till's: logged, with "Xəta: ".
  EXPECT_EQ(err(kassir, "customer_add", {{"name", "   "}}), "Xəta: Müştərinin adını yazın");
  EXPECT_EQ(err(kassir, "customer_add", {{"name", "X"}, {"card", "9001"}}),
            "Xəta: Kart 9001 artıq «Leyla» müştərisindədir");
  EXPECT_EQ(log_of("xəta").size(), 2u);

  // An extra till that cannot reach the centre makes the customer itself.
  store.set_meta("node_role", "vuvov");
  store.set_meta("node_no", "3");
  Rec off = ok(kassir, "customer_add", {{"name", "Kənan"}, {"phone", "12"}});
  EXPECT_EQ(off["offline"], true);
  EXPECT_EQ(off["customer"]["code"], "K3-0001");
  EXPECT_EQ(err(kassir, "customer_add", {{"name", " "}}), "Müştərinin adını yazın");
}

TEST_F(CustomerOpsTest, BonusPercent) {
  struct Case {
    Rec code, pct;
    std::string want;  // stored pct (py text), or the error
    std::string log;
  } cases[] = {
      {"C1", "12,5", "12.5", "Müştəri C1: bonus faizi 12.5%"},
      {"C1", 10, "10.0", "Müştəri C1: bonus faizi 10%"},
      {"C1", 0, "0.0", "Müştəri C1: bonus faizi 0%"},
      {"C1", "50", "50.0", "Müştəri C1: bonus faizi 50%"},
      {"C1", "33.333333", "33.333333", "Müştəri C1: bonus faizi 33.3333%"},
      {"C1", "", "None", "Müştəri C1: bonus faizi ümumi"},
      {"9002", 5, "5.0", "Müştəri C2: bonus faizi 5%"},  // found by card: kept under the code
      {"C1", "50.01", "Bonus faizi 0–50 arasında olmalıdır", ""},
      {"C1", -1, "Bonus faizi 0–50 arasında olmalıdır", ""},
      {"C1", "nan", "Bonus faizi 0–50 arasında olmalıdır", ""},
      {"NOPE", "x", "Müştəri tapılmadı", ""},
      {"C1", "x", "Xəta: could not convert string to float: 'x'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.code) + " " + py_repr(c.pct));
    Rec r = call(admin, "customer_bonus_pct", {{"code", c.code}, {"pct", c.pct}});
    if (c.log.empty()) {
      EXPECT_EQ(r["error"], c.want);
      continue;
    }
    ASSERT_EQ(r["ok"], true) << r.dump();
    const std::string code = c.log.find("C2") != std::string::npos ? "C2" : "C1";
    EXPECT_EQ(r["data"]["customer"]["code"], code);
    EXPECT_EQ(py_str(r["data"]["customer"]["bonus_pct"]), c.want);
    EXPECT_EQ(log_of("Admin Aynur").back(), c.log);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM bonus WHERE code = '9002'"), 0);
  EXPECT_EQ(err(kassir, "customer_bonus_pct", {{"code", "C1"}, {"pct", 1}}), "Bu əməliyyat yalnız admin üçündür");
}

}  // namespace
}  // namespace zp::testing
