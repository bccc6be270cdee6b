#include <gtest/gtest.h>

#include "rights/zp_rights.h"
#include "tests/app/app_fixture.h"

namespace zp::testing {
namespace {

// Each group of the dispatcher gets a stand-in operation that answers its own
// name, so a call either reaches it or is stopped by a gate with its message.
class GateTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    auto answer = [](App&, const ApiCall& c) { return Rec(c.name); };
    app->ops().add({"t_public", OpGroup::Public, answer});
    app->ops().add({"svc_info", OpGroup::Service, answer});
    // The back office's own "adm_" route stays; these exact names stand in front of it.
    for (const char* n : {"adm_money", "adm_made_up", "adm_products", "adm_doc_reopen"})
      app->ops().add({n, OpGroup::Backoffice, answer});
    app->ops().add({"t_till", OpGroup::Till, answer});
    app->ops().add({"t_late", OpGroup::Late, answer});
  }

  // The stand-in's answer (the name itself for a real operation reached), or
  // the refusal's text, or "401".
  std::string call(const std::string& role, const std::string& name) {
    User u = role == "-" ? nullptr : user(role + " user", role == "(none)" ? Rec() : Rec(role));
    try {
      const Rec r = app->api(name, Rec::object(), u);
      return r.is_string() ? r.get<std::string>() : name;
    } catch (const PermissionError& e) {
      EXPECT_EQ(std::string(e.what()), "Giriş tələb olunur");
      return "401";
    } catch (const VuvovError& e) {
      return e.what();
    }
  }
};

const std::string SERVICE = "Servis girişi tələb olunur";
const std::string EXTRA = "Bu kompüter əlavə kassadır — bu iş mərkəz kompüterdə görülür";
const std::string ADMIN_ONLY_MSG = "Bu əməliyyat yalnız admin üçündür";
const std::string SECTION = "Bu bölmə üçün icazəniz yoxdur";

TEST_F(GateTest, RoleByGroupByTillRole) {
  struct Case {
    std::string role;  // "-" no session
    std::string name;
    std::string lone;   // answer on a lone till or a centre
    std::string extra;  // answer on an extra till
  };
  const std::vector<Case> cases = {
      // public
      {"-", "t_public", "t_public", "t_public"},
      {"service", "t_public", "t_public", "t_public"},
      {"-", "ping", "", ""},  // answers a map; checked below
      // session gate, before anything else, also for unknown names
      {"-", "t_till", "401", "401"},
      {"-", "no_such_op", "401", "401"},
      {"-", "svc_info", "401", "401"},
      // service gate
      {"service", "svc_info", "svc_info", "svc_info"},
      {"service", "svc_nope", "Naməlum əməliyyat", "Naməlum əməliyyat"},
      {"service", "t_till", SERVICE, SERVICE},
      {"service", "logout", SERVICE, SERVICE},
      {"admin", "svc_info", SERVICE, SERVICE},
      // multi-till hand-off comes before the extra-till refusal
      {"kassir", "node_state", "Kassaları yalnız admin idarə edir", "Kassaları yalnız admin idarə edir"},
      {"admin", "node_nope", "Naməlum əməliyyat", "Naməlum əməliyyat"},
      // till operations
      {"admin", "t_till", "t_till", "t_till"},
      {"kassir", "t_till", "t_till", "t_till"},
      {"(none)", "t_till", "t_till", "t_till"},
      // admin-only list and extra-till refusal
      {"admin", "users", "users", EXTRA},
      {"operator", "users", ADMIN_ONLY_MSG, EXTRA},
      {"kassir", "users", ADMIN_ONLY_MSG, EXTRA},
      // admin-only group
      {"admin", "vat_find", "vat_find", "vat_find"},
      {"operator", "vat_find", "Yalnız admin", "Yalnız admin"},
      {"kassir", "vat_set", "Yalnız admin", EXTRA},
      {"admin", "vat_set", "vat_set", EXTRA},
      // late session operations
      {"kassir", "t_late", "t_late", "t_late"},
      // back office
      {"admin", "adm_money", "adm_money", EXTRA},
      {"admin", "adm_made_up", "adm_made_up", EXTRA},
      {"operator", "adm_products", "adm_products", EXTRA},
      {"operator", "adm_money", SECTION, EXTRA},
      {"operator", "adm_doc_reopen", SECTION, EXTRA},
      {"operator", "adm_made_up", SECTION, EXTRA},
      {"kassir", "adm_products", SECTION, EXTRA},
      {"(none)", "adm_products", SECTION, EXTRA},
      // unknown names, letter case counts
      {"admin", "Sales", "Naməlum əməliyyat: Sales", "Naməlum əməliyyat: Sales"},
      {"kassir", "", "Naməlum əməliyyat: ", "Naməlum əməliyyat: "},
  };
  for (const bool extra : {false, true}) {
    store.set_meta("node_role", extra ? "vuvov" : "");
    for (const auto& c : cases) {
      if (c.name == "ping") {
        EXPECT_EQ(app->api("ping", Rec::object(), nullptr), (Rec{{"ok", true}}));
        continue;
      }
      EXPECT_EQ(call(c.role, c.name), extra ? c.extra : c.lone)
          << c.role << " " << c.name << (extra ? " on an extra till" : "");
    }
  }
}

TEST_F(GateTest, RoleNameIsExactAndRightsAreReadAtEveryCall) {
  store.set_meta("node_role", "Vuvov");
  EXPECT_EQ(call("admin", "users"), "users");

  EXPECT_EQ(call("operator", "adm_products"), "adm_products");
  zp_rights::save(store, Rec{{"operator", {{"panel", "0"}}}});
  EXPECT_EQ(call("operator", "adm_products"), SECTION);
  zp_rights::save(store, Rec{{"operator", {{"panel", "1"}, {"money", "1"}}}});
  EXPECT_EQ(call("operator", "adm_money"), "adm_money");
  zp_rights::save(store, Rec{{"operator", {{"money", "pin"}}}});
  EXPECT_EQ(call("operator", "adm_money"), SECTION);
}

TEST(GateTable, BackOfficeWithoutHandlerAnswersUnknownCommand) {
  TempDir dir("zp-gate");
  DataStore store(dir.file("zelmoplus.db"));
  Vuvov v(store, dir.path().string());
  App app(store, v, dir.file("web"), nullptr);
  User admin = std::make_shared<const Rec>(Rec{{"name", "A"}, {"role", "admin"}});
  try {
    app.api("adm_scale_check", Rec::object(), admin);
    FAIL() << "answered without a handler";
  } catch (const VuvovError& e) {
    EXPECT_EQ(std::string(e.what()), "Naməlum əmr");
  }
  // Nothing that is not built answers a success.
  for (const std::string name : {"sell", "svc_made_up", "update_made_up"}) {
    User u = std::make_shared<const Rec>(Rec{{"name", "A"}, {"role", name == "svc_made_up" ? "service" : "admin"}});
    EXPECT_THROW(app.api(name, Rec::object(), u), VuvovError) << name;
  }
}

}  // namespace
}  // namespace zp::testing
