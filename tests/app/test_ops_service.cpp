// The service mode and the settings pages through the real server: service
// login and its gates, counts, deletions with the copy judged by the
// sqlcipher tool, and the settings and users operations.
#include <filesystem>

#include "maintenance/zp_service.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

class ServiceOps : public OpsTest {
 protected:
  std::string svc, admin;

  void SetUp() override {
    OpsTest::SetUp();
    const std::string machine = ok("", "service_machine")["machine"].get<std::string>();
    Rec r = ok("", "service_login", {{"code", zp_service::service_code(machine)}});
    EXPECT_EQ(r["user"], (Rec{{"name", "Servis"}, {"role", "service"}}));
    svc = r.value("token", "");
    admin = login("1111");
    insert("groups", {{"code", "G1"}, {"name", "Çörək"}});
    insert("groups", {{"code", "G2"}, {"name", "Boş"}});
    product({{"unit_code", "U1"}, {"code", "1"}, {"name", "Çörək ağ"}, {"group_code", "G1"}, {"stock", 5}});
    product({{"unit_code", "U2"}, {"code", "2"}, {"name", "Süd"}, {"group_code", "G9"}, {"stock", -2}});
    product({{"unit_code", "U3"}, {"code", "3"}, {"name", "Su"}, {"group_code", ""}, {"stock", 0}});
    product({{"unit_code", "U4"}, {"code", "4"}, {"name", "Çay"}, {"stock", 0}});
    insert("barcodes", {{"barcode", "4760001"}, {"unit_code", "U3"}});
    insert("sales", {{"id", "S1"}, {"no", 1}, {"total", 5}});
    insert("sale_items", {{"sale_id", "S1"}, {"unit_code", "U1"}, {"qty", 1}});
    insert("cust_debt", {{"code", "C1"}, {"delta", 5}, {"sale_id", "S1"}});
    insert("cust_debt", {{"code", "C1"}, {"delta", -2}});
    insert("docs", {{"id", 1}, {"kind", "receipt"}});
    insert("docs", {{"id", 2}, {"kind", "return"}});
    insert("doc_items", {{"doc_id", 1}, {"unit_code", "U1"}});
    insert("doc_items", {{"doc_id", 2}, {"unit_code", "U4"}});
    store.set_meta("quick_list", R"(["U1", "U4", "Ş9"])");
  }
  int64_t n_of(const Rec& info, const std::string& key) {
    for (const Rec& d : info["docs"])
      if (d["key"] == key) return d["n"].get<int64_t>();
    return -1;
  }
  std::vector<std::string> service_copies() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path() / "backups", ec))
      if (e.path().filename().string().rfind("servis_", 0) == 0) out.push_back(e.path().string());
    return out;
  }
};

TEST_F(ServiceOps, GatesBothWays) {
  const std::string GATE = "Servis girişi tələb olunur";
  EXPECT_EQ(err(admin, "svc_info"), GATE);
  EXPECT_EQ(err(svc, "state"), GATE);
  EXPECT_EQ(err(svc, "logout"), GATE);
  EXPECT_EQ(err(svc, "svc_nope"), "Naməlum əməliyyat");
  EXPECT_EQ(err("", "service_login", {{"code", "0000-0000"}}), "Servis kodu səhvdir");
  // On an extra till the service mode works the same.
  store.set_meta("node_role", "vuvov");
  EXPECT_EQ(err(svc, "svc_info"), "");
}

TEST_F(ServiceOps, InfoCountsAndFind) {
  insert("bonus", {{"code", "C1"}, {"balance", 0}});
  insert("bonus", {{"code", "C2"}, {"balance", 3}});
  store.set_meta("onec_dir", "  ");
  store.set_meta("onec_enabled", "1");
  Rec info = ok(svc, "svc_info");
  EXPECT_EQ(n_of(info, "sales"), 1);
  EXPECT_EQ(n_of(info, "receipt"), 1);
  EXPECT_EQ(n_of(info, "debts"), 2);
  EXPECT_EQ(n_of(info, "bonus"), 1);
  EXPECT_EQ(info["groups"], (Rec::parse(R"([{"code":"G2","name":"Boş","n":0},{"code":"G1","name":"Çörək","n":1}])")));
  EXPECT_EQ(info["no_group"], 3);
  EXPECT_EQ(info["products"], 4);
  EXPECT_EQ(info["with_stock"], 2);
  EXPECT_EQ(info["onec"], false);
  EXPECT_EQ(info["onec_on"], "1");
  EXPECT_EQ(info["feat_onec"], "");

  EXPECT_EQ(ok(svc, "svc_find", {{"q", "   "}})["list"], Rec::array());
  EXPECT_EQ(ok(svc, "svc_find", {{"q", "ÇÖRƏK"}})["list"][0]["group_name"], "Çörək");
  EXPECT_EQ(ok(svc, "svc_find", {{"q", "4760001"}})["list"][0]["unit_code"], "U3");
  EXPECT_EQ(ok(svc, "svc_find", {{"q", "476000"}})["list"], Rec::array());

  EXPECT_EQ(ok(svc, "svc_features", {{"feat_onec", "0"}, {"feat_fiscal", false}}),
            (Rec{{"feat_onec", "1"}, {"feat_fiscal", "0"}}));
  EXPECT_EQ(ok(svc, "svc_features"), (Rec{{"feat_onec", "1"}, {"feat_fiscal", "0"}}));
}

TEST_F(ServiceOps, DeleteDocsCopiesFirstAndKeepsReturns) {
  for (const Rec& keys : {Rec("sales"), Rec::array(), Rec{"nope"}})
    EXPECT_EQ(err(svc, "svc_delete_docs", {{"keys", keys}}), "Nə silinəcəyi seçilməyib");
  EXPECT_TRUE(service_copies().empty());

  Rec r = ok(svc, "svc_delete_docs", {{"keys", {"sales", "receipt", "sales", "log"}}});
  EXPECT_EQ(r["deleted"], (Rec{"Satışlar, qaytarmalar və növbələr", "Mal qəbulu sənədləri",
                               "Satışlar, qaytarmalar və növbələr", "Hərəkət jurnalı"}));
  const std::string copy = r["backup"].get<std::string>();
  EXPECT_EQ(service_copies(), std::vector<std::string>{copy});
  EXPECT_TRUE(copy.ends_with("_zelmoplus.db"));
  // The copy still holds what the live file lost.
  EXPECT_EQ(sqlcipher_keyed(copy, "SELECT COUNT(*) FROM sales; SELECT COUNT(*) FROM cust_debt;"), "ok\n1\n2\n");
  EXPECT_EQ(sqlcipher("SELECT COUNT(*) FROM sales; SELECT COUNT(*) FROM cust_debt; SELECT kind FROM docs;"),
            "0\n1\nreturn\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc_items"), 1);
  EXPECT_EQ(log_of("Servis").back(),
            "Servis: silindi — Satışlar, qaytarmalar və növbələr, Mal qəbulu sənədləri, "
            "Satışlar, qaytarmalar və növbələr, Hərəkət jurnalı");
  EXPECT_EQ(count("SELECT COUNT(*) FROM log"), 1);
}

TEST_F(ServiceOps, DeleteProductsByScope) {
  const struct {
    Rec body;
    std::string msg;  // or the refusal
    std::vector<std::string> left;
  } cases[] = {
      {{{"scope", "nope"}}, "Naməlum əməliyyat", {"U1", "U2", "U3", "U4"}},
      {{{"scope", "list"}, {"codes", {"", 0, nullptr}}}, "Mal seçilməyib", {"U1", "U2", "U3", "U4"}},
      {{{"scope", "group"}, {"group", "G2"}}, "Silinəcək mal yoxdur", {"U1", "U2", "U3", "U4"}},
      {{{"scope", "group"}, {"group", ""}}, "1 mal silindi", {"U1", "U2", "U4"}},
      {{{"scope", "group"}, {"group", "-"}}, "2 mal silindi", {"U1"}},
  };
  for (const auto& c : cases) {
    Rec r = call(svc, "svc_delete_products", c.body);
    EXPECT_EQ(r["ok"] == true ? r["data"]["msg"] : r["error"], c.msg) << c.body.dump();
    std::vector<std::string> left;
    Conn conn = store.db();
    for (const Rec& row : conn.query("SELECT unit_code FROM products ORDER BY unit_code"))
      left.push_back(row["unit_code"].get<std::string>());
    EXPECT_EQ(left, c.left) << c.body.dump();
  }
  EXPECT_EQ(service_copies().size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM barcodes"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc_items"), 1);
  EXPECT_EQ(store.meta("quick_list"), R"(["U1", "\u015e9"])");
}

TEST_F(ServiceOps, ListOfManyCodesAndStockOnly) {
  Rec codes = Rec::array();
  for (int i = 0; i < 25000; ++i) codes.push_back("X" + std::to_string(i));
  codes[19999] = "U2";
  codes[20000] = "U3";  // past the bound
  Rec r = ok(svc, "svc_delete_products", {{"scope", "stock_list"}, {"codes", codes}});
  EXPECT_EQ(r["msg"], "1 malın qalığı sıfırlandı");
  EXPECT_EQ(sqlcipher("SELECT unit_code, stock FROM products WHERE stock<>0;"), "U1|5.0\n");
  EXPECT_EQ(ok(svc, "svc_delete_products", {{"scope", "list"}, {"codes", codes}})["n"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), 3);
  EXPECT_EQ(store.meta("quick_list"), R"(["U1", "U4", "\u015e9"])");
}

TEST_F(ServiceOps, DeleteAllKeepsUsersAndOtherSettings) {
  store.set_meta("next_pcode", "9");
  const size_t users_before = store.users().size();
  store.set_meta("shop_name", "Bizim");
  Rec r = ok(svc, "svc_delete_all");
  EXPECT_EQ(r["msg"], "Bütün sənədlər, mallar və müştərilər silindi");
  EXPECT_TRUE(fs::exists(r["backup"].get<std::string>()));
  Rec info = ok(svc, "svc_info");
  for (const Rec& d : info["docs"]) EXPECT_EQ(d["n"], d["key"] == "log" ? 1 : 0) << d.dump();
  EXPECT_EQ(info["products"], 0);
  EXPECT_EQ(store.meta("next_pcode", "-"), "-");
  EXPECT_EQ(store.meta("quick_list", "-"), "-");
  EXPECT_EQ(store.meta("shop_name"), "Bizim");
  EXPECT_EQ(store.users().size(), users_before);
}

class SettingsOps : public OpsTest {
 protected:
  std::string admin;
  void SetUp() override {
    OpsTest::SetUp();
    admin = login("1111");
  }
  Rec id_of(const std::string& name) {
    for (const Rec& u : store.users())
      if (u["name"] == name) return u["id"];
    return nullptr;
  }
};

TEST_F(SettingsOps, SettingsSaveOnALoneAndAnExtraTill) {
  EXPECT_EQ(ok(admin, "settings_save", {{"meta", {{"shop_name", "A"}, {"printer", "P1"}, {"node_role", "main"}, {"debt_on", true}}}}),
            (Rec{{"ok", true}}));
  EXPECT_EQ(store.meta("shop_name"), "A");
  EXPECT_EQ(store.meta("debt_on"), "True");
  EXPECT_EQ(store.meta("node_role"), "");
  store.set_meta("node_role", "vuvov");
  ok(admin, "settings_save", {{"meta", {{"shop_name", "B"}, {"printer", "P2"}, {"receipt_cols", 42}}}});
  EXPECT_EQ(store.meta("shop_name"), "A");
  EXPECT_EQ(store.meta("printer"), "P2");
  EXPECT_EQ(store.meta("receipt_cols"), "42");
  EXPECT_NE(err(admin, "settings_save", {{"meta", {1, 2}}}), "");

  ok(admin, "appearance_save", {{"theme", "light"}, {"accent", nullptr}, {"other", "x"}});
  EXPECT_EQ(store.meta("theme"), "light");
  EXPECT_EQ(store.get_meta("accent", "-"), "");
  EXPECT_EQ(store.get_meta("cart_color", "-"), "-");
}

TEST_F(SettingsOps, UserSaveChecks) {
  const Rec kamal = id_of("Kassir Kamal");
  const size_t before = store.users().size();
  const struct {
    Rec body;
    std::string error;
  } cases[] = {
      {{{"pin", "5555"}, {"role", "Admin"}}, "Rol düzgün deyil"},
      {{{"pin", "555"}}, "PIN ən az 4 rəqəm olmalıdır"},
      {{{"pin", "55a5"}}, "PIN ən az 4 rəqəm olmalıdır"},
      {{{"pin", "3333"}}, "Bu PIN başqa istifadəçidədir"},
      {{{"pin", " ٥٥٥٥ "}, {"name", "Ərəb"}}, ""},
      {{{"pin", " 6666 "}}, ""},
      {{{"pin", 777777777777}, {"role", "operator"}}, ""},
      {{{"id", kamal}, {"pin", "3333"}, {"name", "Kassir Kamal"}}, ""},
      {{{"id", 999}, {"pin", "8888"}}, "İstifadəçi tapılmadı"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(admin, "user_save", c.body), c.error) << c.body.dump();
  Rec list = ok(admin, "users")["list"];
  ASSERT_EQ(list.size(), before + 3);
  EXPECT_EQ(store.user_by_pin("3333").value(), (Rec{{"id", kamal}, {"name", "Kassir Kamal"}, {"role", "kassir"}}));
  EXPECT_EQ(list[before]["name"], "Ərəb");
  EXPECT_EQ(list[before + 1]["name"], "Kassir");
  EXPECT_EQ(list[before + 1]["role"], "kassir");
  EXPECT_EQ(store.user_by_pin("6666").value()["id"], list[before + 1]["id"]);
  EXPECT_EQ(list[before + 2]["role"], "operator");
}

TEST_F(SettingsOps, RoleChangeEndsThatUsersSessions) {
  const std::string kassir = login("3333"), oper = login("2222");
  ok(admin, "user_save", {{"id", id_of("Kassir Kamal")}, {"pin", "3333"}, {"role", "kassir"}, {"name", "Yeni ad"}});
  EXPECT_EQ(call(kassir, "ping")["ok"], true);
  EXPECT_EQ(post("/api/cash_state", "{}", kassir).status, 200);
  ok(admin, "user_save", {{"id", id_of("Operator Orxan")}, {"pin", "2222"}, {"role", "kassir"}});
  EXPECT_EQ(post("/api/cash_state", "{}", oper).status, 401);
  EXPECT_EQ(post("/api/cash_state", "{}", kassir).status, 200);
}

}  // namespace
}  // namespace zp::testing
