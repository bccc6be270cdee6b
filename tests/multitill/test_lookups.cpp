// A centre and two extra tills as real programs: another till's receipt
// refunded here, products and customers the till lacks fetched from the
// centre, the shop's quick list and new customers made at the centre.
#include "tests/multitill/multitill_fixture.h"

namespace zp {
namespace {

// The whole reply envelope of one call with `token`.
Rec envelope(const Proc& p, const std::string& op, const Rec& data, const std::string& token) {
  auto h = bench::api_post(p.port, op, data.dump(), token, 30000);
  return Rec::parse(h.body, nullptr, false);
}

// A look-up through the centre, asked again until `done` holds of its reply
// envelope (or half a minute passes): the centre has 1.5 to 3 s to answer,
// which a machine busy with a whole test suite may miss, as a cashier then
// scans again. A look-up that got no answer stores and logs nothing.
template <class Done>
Rec look_up(const Proc& p, const std::string& op, const Rec& data, const std::string& token, Done done) {
  Rec r;
  eventually([&] { return done(r = envelope(p, op, data, token)); }, 30s);
  return r;
}

bool answered(const Rec& r) { return r.is_object() && r.value("ok", false) == true; }

std::string login(const Proc& p, const std::string& pin) {
  const Rec r = envelope(p, "login", Rec{{"pin", pin}}, "");
  return r.is_object() && r.value("ok", false) == true ? r["data"]["token"].get<std::string>() : std::string();
}

void exec(const std::string& db, const std::string& sql) {
  DataStore s(db);
  s.db().exec_script(sql);
}

std::string quick_list(const std::string& db) {
  DataStore s(db);
  return s.meta("quick_list", "");
}

class Lookups : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  uint16_t sync_port = bench::free_port();
  std::vector<std::string> env = {"ZP_SYNC_PORT=" + std::to_string(sync_port),
                                  "ZP_FIND_PORT=" + std::to_string(bench::free_port()), "ZP_NO_PING=1"};
  Proc centre{tmp.file("centre")}, a{tmp.file("a")}, b{tmp.file("b")};

  void SetUp() override {
    for (Proc* p : {&centre, &a, &b}) std::filesystem::create_directories(p->dir);
    {
      DataStore s(centre.db());
      Conn c = s.db();
      c.exec_script(
          "INSERT INTO products (unit_code, code, name, barcode, price, active, fold, stock, box_barcode, box_qty) "
          "VALUES ('U1', '1', 'Çay', '4760000000011', 2, 1, 'cay', 100, '', 0),"
          " ('U2', '2', 'Su', '4760000000028', 1, 1, 'su', 100, '9476000000029', 6),"
          " ('U3', '0057', 'Duz', '4760000000035', 0.5, 1, 'duz', 100, '', 0);"
          "INSERT INTO barcodes (barcode, unit_code) VALUES ('2000000000001', 'U2'), ('2000000000002', 'U2');"
          "INSERT INTO customers (code, name, card, phone, fold) VALUES"
          " ('M00001', 'Aynur', '5871', '050 111 22 33', 'aynur'), ('M00002', 'Kamal', '7777', '', 'kamal');");
      s.set_meta("shop_name", "Mərkəz");
    }
    centre.start("CENTRE-1", env);
    centre.call("user_save", Rec{{"name", "Kassir Kamal"}, {"pin", "3333"}, {"role", "kassir"}});
    for (Proc* t : {&a, &b}) {
      t->start(t == &a ? "TILL-A" : "TILL-B", env);
      const Rec code = centre.call("node_pair_code");
      t->call("node_join", Rec{{"host", "127.0.0.1:" + std::to_string(sync_port)}, {"code", code["code"]}});
      ASSERT_TRUE(eventually([&] {
        const Rec s = t->call("node_state");
        return s["progress"].is_null() && s["online"] == true &&
               count(t->db(), "SELECT COUNT(*) FROM users WHERE name = 'Kassir Kamal'") == 1;
      }));
      t->token = login(*t, ZP_FIRST_ADMIN_PIN);
    }
  }
};

TEST_F(Lookups, AnotherTillsReceiptIsRefundedHere) {
  const Rec cart = {{"lines", Rec::array({Rec{{"unit_code", "U1"}, {"qty", 5}}})}};
  const Rec sold = centre.call("sell", Rec{{"cart", cart}, {"pay", Rec::object()}});
  const int64_t no = sold["no"].get<int64_t>();

  const Rec info = look_up(a, "refund_info", Rec{{"ref", no}}, a.token, answered)["data"];
  EXPECT_EQ(info["id"], sold["id"]);
  EXPECT_EQ(count(a.db(), "SELECT COUNT(*) FROM sales WHERE id = ? AND syn = 2", {sold["id"]}), 1);
  a.call("refund", Rec{{"sale_id", sold["id"]}, {"lines", Rec::array({Rec{{"unit_code", "U1"}, {"qty", 2}}})}});
  ASSERT_TRUE(eventually([&] { return count(a.db(), "SELECT COUNT(*) FROM sales WHERE syn = 0") == 0; }));
  EXPECT_EQ(count(centre.db(), "SELECT COUNT(*) FROM sales WHERE kind = 'refund' AND parent_id = ?", {sold["id"]}), 1);

  // The rest from the other till: it fetches the sale with the first refund.
  const Rec info_b = look_up(b, "refund_info", Rec{{"ref", no}}, b.token, [](const Rec& r) {
                       return answered(r) && r["data"]["items"][0]["left"] == 3.0;  // with the first refund
                     })["data"];
  EXPECT_EQ(info_b["items"][0]["left"], 3.0);
  const Rec over = envelope(
      b, "refund", Rec{{"sale_id", sold["id"]}, {"lines", Rec::array({Rec{{"unit_code", "U1"}, {"qty", 4}}})}}, b.token);
  EXPECT_EQ(over.value("error", Rec()), "Çay: ən çox 3 qaytarmaq olar");
  b.call("refund", Rec{{"sale_id", sold["id"]}, {"lines", Rec::array({Rec{{"unit_code", "U1"}, {"qty", 3}}})}});
  ASSERT_TRUE(eventually([&] { return count(b.db(), "SELECT COUNT(*) FROM sales WHERE syn = 0") == 0; }));
  DataStore s(centre.db());
  EXPECT_EQ(s.refunded_qty(sold["id"].get<std::string>()).dump(), R"({"U1":5.0})");
  EXPECT_EQ(s.db().scalar("SELECT stock FROM products WHERE unit_code = 'U1'").get<double>(), 100.0);
  // A number no till printed is no receipt.
  EXPECT_EQ(envelope(a, "refund_info", Rec{{"ref", 999}}, a.token).value("error", Rec()), "№999 çek tapılmadı");
}

TEST_F(Lookups, ProductsAndCustomersTheTillLacksComeFromTheCentre) {
  exec(a.db(),
       "DELETE FROM products WHERE unit_code IN ('U1', 'U2'); DELETE FROM barcodes;"
       "DELETE FROM customers WHERE code = 'M00001'; DELETE FROM bonus;");
  const Rec found = look_up(a, "find", Rec{{"q", "4760000000011"}}, a.token, answered)["data"];
  EXPECT_EQ(found["product"]["unit_code"], "U1");
  EXPECT_EQ(count(a.db(), "SELECT COUNT(*) FROM log WHERE who = 'kassalar' AND what = ?",
                  {"«4760000000011» burada yox idi — mərkəzdən gətirildi (Çay)"}),
            1);
  // A box barcode brings the product with every extra barcode.
  const Rec box = look_up(a, "find", Rec{{"q", "9476000000029"}}, a.token, answered)["data"];
  EXPECT_EQ(box["product"]["unit_code"], "U2");
  EXPECT_EQ(count(a.db(), "SELECT COUNT(*) FROM barcodes WHERE unit_code = 'U2'"), 2);
  EXPECT_EQ(a.call("find", Rec{{"q", "9476000000029"}})["box"], true);  // now found here
  // An unknown code stays unknown, and nothing is logged for it.
  EXPECT_EQ(envelope(a, "find", Rec{{"q", "99999999"}}, a.token).value("error", Rec()), "«99999999» tapılmadı");
  EXPECT_EQ(count(a.db(), "SELECT COUNT(*) FROM log WHERE who = 'kassalar' AND what LIKE '%99999999%'"), 0);

  // A customer by card, then by text.
  const Rec by_card = look_up(a, "customer", Rec{{"q", "5871"}}, a.token, [](const Rec& r) {
                        return answered(r) && r["data"].value("customer", Rec()).is_object();
                      })["data"];
  EXPECT_EQ(by_card["customer"]["code"], "M00001");
  exec(a.db(), "DELETE FROM customers WHERE code = 'M00001'");
  const Rec by_text = look_up(a, "customer", Rec{{"q", " aynur "}}, a.token, [](const Rec& r) {
                        return answered(r) && r["data"].value("list", Rec::array()).size() == 1;
                      })["data"];
  ASSERT_EQ(by_text["list"].size(), 1u);
  EXPECT_EQ(by_text["list"][0]["code"], "M00001");
}

TEST_F(Lookups, QuickListChangesAtTheCentreAndTheClaimedRoleMustHold) {
  exec(centre.db(), "UPDATE meta SET value = '0' WHERE key = 'kassir_quick';"
                    "INSERT OR IGNORE INTO meta (key, value) VALUES ('kassir_quick', '0');");
  ASSERT_TRUE(eventually([&] {
    DataStore s(a.db());
    return s.meta("kassir_quick", "") == "0";
  }));
  const std::string kassir = login(a, "3333");
  ASSERT_FALSE(kassir.empty());
  EXPECT_EQ(envelope(a, "quick_toggle", Rec{{"unit_code", "U1"}}, kassir).value("error", Rec()),
            "Tez seçimi yalnız admin dəyişə bilər");

  // A till whose copy says the kassir is an admin: the centre's users do not back the claim.
  exec(a.db(), "UPDATE users SET role = 'admin' WHERE name = 'Kassir Kamal'");
  const std::string forged = login(a, "3333");
  EXPECT_EQ(envelope(a, "quick_toggle", Rec{{"unit_code", "U1"}}, forged).value("error", Rec()),
            "Mərkəzdə xəta: Tez seçimi yalnız admin dəyişə bilər");
  EXPECT_EQ(quick_list(centre.db()), "");

  const Rec r = a.call("quick_toggle", Rec{{"unit_code", "U1"}});
  EXPECT_EQ(r, (Rec{{"quick", true}, {"quick_n", 1}}));
  EXPECT_EQ(quick_list(a.db()), R"(["U1"])");
  EXPECT_EQ(quick_list(centre.db()), R"(["U1"])");
  EXPECT_TRUE(eventually([&] { return quick_list(b.db()) == R"(["U1"])"; }));
}

TEST_F(Lookups, NewCustomersAreMadeAtTheCentreOrHereWhileItIsAway) {
  exec(a.db(), "DELETE FROM customers WHERE code = 'M00001'");
  const Rec made = a.call("customer_add", Rec{{"name", "  Leyla   Əliyeva "}, {"phone", "070 555 66 77"}});
  EXPECT_EQ(made["customer"]["code"], "M00003");
  EXPECT_FALSE(made.contains("offline"));
  EXPECT_EQ(count(a.db(), "SELECT COUNT(*) FROM customers WHERE code = 'M00003' AND syn = 1"), 1);
  EXPECT_EQ(count(centre.db(), "SELECT COUNT(*) FROM log WHERE what = 'Müştəri kartı: Leyla Əliyeva' AND who = ?",
                  {"Vuvov 2: Admin"}),
            1);
  // The centre knows a phone the till has not got.
  const Rec dup = a.call("customer_add", Rec{{"name", "Aynur 2"}, {"phone", "+994 50 111 22 33"}});
  EXPECT_EQ(dup["dup"]["code"], "M00001");
  // A card another customer holds is refused by the centre, and nothing is made here.
  const Rec taken = envelope(a, "customer_add", Rec{{"name", "Orxan"}, {"card", "7777"}}, a.token);
  EXPECT_EQ(taken.value("error", Rec()), "Kart 7777 artıq «Kamal» müştərisindədir");
  EXPECT_EQ(count(a.db(), "SELECT COUNT(*) FROM customers WHERE name = 'Orxan'"), 0);

  // With the centre away the till makes the customer under its own code at once.
  centre.p.stop(SIGTERM);
  ASSERT_TRUE(eventually([&] { return a.call("node_state")["online"] == false; }));
  const Rec here = a.call("customer_add", Rec{{"name", "Vüqar"}});
  EXPECT_EQ(here["customer"]["code"], "K2-0001");
  EXPECT_EQ(here["offline"], true);
  centre.start("CENTRE-1", env);
  ASSERT_TRUE(eventually([&] { return count(a.db(), "SELECT syn FROM customers WHERE code = 'K2-0001'") == 1; }));
  EXPECT_EQ(count(centre.db(), "SELECT COUNT(*) FROM customers WHERE code = 'K2-0001' AND name = 'Vüqar'"), 1);
}

}  // namespace
}  // namespace zp
