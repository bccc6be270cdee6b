// The update operations through the real server: who may call which, the
// refusals, and the newer version in the state for admins only.
#include "online/zp_update.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

class UpdateOps : public OpsTest {
 protected:
  std::string admin, kassir;

  void SetUp() override {
    OpsTest::SetUp();
    // A site that cannot be reached, on this computer.
    UpdaterConfig c;
    c.site.base = "https://127.0.0.1:1";
    c.dl_dir = dir.file("dl");
    c.can_install = [] { return false; };
    app->upd = std::make_unique<Updater>(store, VERSION, nullptr, c);
    admin = login("1111");
    kassir = login("3333");
  }
};

TEST_F(UpdateOps, GatesAndRefusals) {
  const Rec info = ok(kassir, "update_info");
  EXPECT_EQ(info, (Rec{{"version", VERSION}, {"target", nullptr}, {"checked", ""}, {"error", nullptr},
                       {"state", {{"stage", "idle"}}}, {"can_install", false}}));
  for (const char* name : {"update_check", "update_start", "update_cancel"})
    EXPECT_EQ(err(kassir, name), "Bu əməliyyat yalnız admin üçündür") << name;
  EXPECT_EQ(err(admin, "update_later"), "Naməlum əməliyyat");
  EXPECT_EQ(err(kassir, "update_later"), "Naməlum əməliyyat");
  EXPECT_EQ(ok(admin, "update_cancel"), (Rec{{"ok", true}}));
  EXPECT_EQ(err(admin, "update_start"), "Yeni versiya yoxdur");

  // No site: the check answers, with the problem in `error`.
  const Rec checked = ok(admin, "update_check");
  EXPECT_TRUE(starts_with(checked["error"].get<std::string>(), "Sayta qoşulmaq olmadı: ")) << checked.dump();
  EXPECT_EQ(checked["checked"], "");

  // An extra till updates itself like any other computer.
  store.set_meta("node_role", "vuvov");
  EXPECT_EQ(ok(admin, "update_cancel"), (Rec{{"ok", true}}));
  EXPECT_EQ(ok(kassir, "update_info")["version"], VERSION);
}

TEST_F(UpdateOps, TheStateNamesTheNewerVersionToAdmins) {
  EXPECT_TRUE(ok(admin, "state")["update"].is_null());
  store.set_meta("update_release", R"({"id": 12, "version": "9.1", "notes": "", "size": 1, "date": ""})");
  EXPECT_EQ(ok(admin, "state")["update"], "9.1");
  EXPECT_TRUE(ok(kassir, "state")["update"].is_null());
  EXPECT_EQ(err(admin, "update_start"), "Avtomatik yeniləmə yalnız quraşdırılmış proqramda (Windows) işləyir");
}

}  // namespace
}  // namespace zp::testing
