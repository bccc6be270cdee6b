// The scale page through the real server: settings kept, the log line,
// refusals and the saved file.
#include <filesystem>

#include "backoffice/zp_admin.h"
#include "platform/net_tools.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

class ScaleOps : public OpsTest {
 protected:
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::vector<std::string> folders;
  void SetUp() override {
    OpsTest::SetUp();
    ::setenv("HOME", dir.path().c_str(), 1);
    platform::set_hosts_path(dir.file("hosts"));
    app->adm->open_file = [this](const std::string& p) {
      folders.push_back(p);
      return true;
    };
  }
  void TearDown() override {
    OpsTest::TearDown();
    ::setenv("HOME", old_home.c_str(), 1);
    platform::set_hosts_path("");
  }
  std::string meta(const std::string& k) { return store.meta(k, "<none>"); }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    Conn c = store.db();
    for (const Rec& r : c.query("SELECT who, what FROM log WHERE what LIKE 'Tərəz%' ORDER BY rowid"))
      out.push_back(r["who"].get<std::string>() + ": " + r["what"].get<std::string>());
    return out;
  }
  void weighed(const std::string& code, const std::string& name) {
    product(Rec{{"unit_code", "u" + code}, {"code", code}, {"name", name}, {"price", 2.5}, {"weighted", 1}});
  }
};

TEST_F(ScaleOps, GatesAndUnknownNames) {
  const std::string admin = login("1111"), kassir = login("3333");
  EXPECT_EQ(ok(kassir, "scale_info")["count"], 0);
  for (const char* op : {"scale_send", "scale_check", "scale_hosts_fix", "scale_file"})
    EXPECT_EQ(err(kassir, op), "Bu əməliyyat yalnız admin üçündür") << op;
  EXPECT_EQ(err(admin, "scale_nothing"), "Naməlum əməliyyat");
  // Not refused on an extra till.
  store.set_meta("node_role", "vuvov");
  EXPECT_EQ(ok(admin, "scale_check", {{"ip", "1.2.3.999"}})["ok"], false);
}

TEST_F(ScaleOps, SendStoresSettingsAndLogs) {
  const std::string admin = login("1111");
  store.set_meta("scale_brand", "digi");
  // No goods: refused, the fields stored all the same, nothing logged.
  EXPECT_EQ(err(admin, "scale_send", {{"brand", " file "}, {"ip", " 10.0.0.1 "}}),
            "Tərəzi malı yoxdur. Malın kartında «Çəki ilə satılır» işarələnməlidir.");
  EXPECT_EQ(meta("scale_brand"), "file");
  EXPECT_EQ(meta("scale_ip"), "10.0.0.1");
  weighed("7", "Alma");
  EXPECT_EQ(err(admin, "scale_send"), "Bu tərəzi üçün «Fayl kimi saxla» düyməsini istifadə edin");
  EXPECT_EQ(logs(), std::vector<std::string>{});
  // An empty brand clears the setting, so Rongta is used; the address is no address.
  Rec r = ok(admin, "scale_send", {{"brand", ""}, {"ip", " 10.0.0.300 "}});
  EXPECT_EQ(r, (Rec{{"ok", false}, {"message", "«10.0.0.300» düzgün IP ünvanı deyil (məs. 192.168.1.87)"}}));
  EXPECT_EQ(meta("scale_brand"), "");
  EXPECT_EQ(meta("scale_ip"), "10.0.0.300");
  const std::string long_ip(200, '9');
  r = ok(admin, "scale_send", {{"ip", long_ip}});
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "Admin Aynur: Tərəziyə göndərildi: «10.0.0.300» düzgün IP ünvanı deyil (məs. 192.168.1.87)",
                        "Admin Aynur: Tərəziyə göndərildi: «" + long_ip.substr(0, 119)}));
  EXPECT_EQ(r["message"], "«" + long_ip + "» düzgün IP ünvanı deyil (məs. 192.168.1.87)");
}

TEST_F(ScaleOps, CheckAndHostsFix) {
  const std::string admin = login("1111");
  store.set_meta("scale_ip", "10.0.0.9");
  EXPECT_EQ(ok(admin, "scale_check", {{"brand", " digi "}}), (Rec{{"ok", false}, {"message", "IP ünvanı yazılmayıb"}}));
  EXPECT_EQ(meta("scale_ip"), "10.0.0.9");
  EXPECT_EQ(meta("scale_brand"), " digi ");
  ok(admin, "scale_check", {{"ip", " 1.2.3.999 "}});
  EXPECT_EQ(meta("scale_ip"), "1.2.3.999");

  std::ofstream(dir.file("hosts")) << "127.0.0.1 localhost\n";
  EXPECT_EQ(ok(admin, "scale_hosts_fix", {{"ip", "10.0.0.87"}, {"n", 87}}),
            (Rec{{"ok", true}, {"message", "Hazırdır — indi yenidən «Tərəziyə göndər» basın"}}));
  EXPECT_EQ(ok(admin, "scale_hosts_fix", {{"ip", "10.0.0.87; calc"}, {"n", 87}})["ok"], false);
  EXPECT_NE(call(admin, "scale_hosts_fix", {{"ip", "10.0.0.87"}, {"n", "x"}})["ok"], true);
}

TEST_F(ScaleOps, FileSavedAndItsFolderOpened) {
  const std::string admin = login("1111");
  const std::string folder = (dir.path() / "Documents" / "Zelmo Plus").string();
  // A file where the folder goes: said in the till's words.
  std::filesystem::create_directories(dir.path() / "Documents");
  std::ofstream(folder) << "x";
  EXPECT_EQ(err(admin, "scale_file", {{"brand", "rongta"}}),
            "Tərəzi faylı yazılmadı: Yolda qovluq yerinə fayl var: " + folder);
  std::filesystem::remove(folder);
  EXPECT_EQ(err(admin, "scale_file", {{"brand", "rongta"}}),
            "Tərəzi malı yoxdur. Malın kartında «Çəki ilə satılır» işarələnməlidir.");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(folders.empty());
  weighed("7", "Alma");
  EXPECT_EQ(ok(admin, "scale_file", {{"brand", "rongta"}}), (Rec{{"path", folder + "/PLU.csv"}, {"count", 1}}));
  EXPECT_EQ(folders, std::vector<std::string>{folder});
  EXPECT_EQ(logs(), std::vector<std::string>{"tərəzi: Tərəzi faylı: PLU.csv, 1 mal"});
}

}  // namespace
}  // namespace zp::testing
