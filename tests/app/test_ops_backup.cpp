// The backup page's operations through the real server: the block's gate,
// settings, uploads (streamed by the server) and refused restores.
#include <cstdlib>
#include <filesystem>

#include "maintenance/zp_backup.h"
#include "platform/files.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

class BackupOps : public OpsTest {
 protected:
  TempDir tmp{"zp-bktmp"};
  std::string admin, oper, kassir;

  void SetUp() override {
    OpsTest::SetUp();
    // Uploads go to the system's temporary folder: this test's own.
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    admin = login("1111");
    oper = login("2222");
    kassir = login("3333");
    app->exit_process = [](int) { ADD_FAILURE() << "the process would end"; };
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    OpsTest::TearDown();
  }
  std::vector<std::string> temp_files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp.path())) out.push_back(e.path().filename().string());
    return out;
  }
  // The Base64 text of a file, by the openssl tool.
  std::string base64_of(const std::string& file) {
    std::string b = run("openssl base64 -A -in " + sh_quote(file));
    return b;
  }
};

TEST_F(BackupOps, OnlyAnAdminPassesTheBlock) {
  for (const char* name : {"backup_list", "backup_now", "backup_settings", "backup_info", "backup_restore", "backup_x"}) {
    EXPECT_EQ(err(oper, name), "Ehtiyat nüsxə yalnız admin üçündür") << name;
    EXPECT_EQ(err(kassir, name), "Ehtiyat nüsxə yalnız admin üçündür") << name;
  }
  EXPECT_EQ(err(admin, "backup_x"), "Naməlum əməliyyat");
  EXPECT_EQ(call("", "backup_list")["error"], "Giriş tələb olunur");
  Rec l = ok(admin, "backup_list");
  EXPECT_EQ(l, (Rec{{"list", Rec::array()}, {"dir", app->bk->dir}, {"extra", ""}, {"keep", "30"}, {"last", ""},
                    {"err", ""}, {"extra_last", ""}, {"extra_err", ""}}));
}

TEST_F(BackupOps, SettingsStoreTheFolderAndTheDaysKept) {
  struct Case {
    Rec keep;
    const char* stored;
  } cases[] = {{nullptr, "30"}, {0, "30"}, {"", "30"}, {false, "30"}, {"0", "3"},  {2, "3"},
               {500, "365"},    {29.9, "29"}, {"45", "45"}, {" -1e1 ", "3"}};
  for (const auto& c : cases) {
    Rec body = {{"extra", ""}};
    if (!c.keep.is_null()) body["keep"] = c.keep;
    EXPECT_EQ(ok(admin, "backup_settings", body), (Rec{{"ok", true}, {"extra", ""}})) << c.keep;
    EXPECT_EQ(store.meta("backup_keep"), c.stored) << c.keep;
  }
  // A folder in quotes and blanks is saved without them and gets the newest copy.
  const std::string path = ok(admin, "backup_now")["path"].get<std::string>();
  const std::string ex = dir.file("usb");
  store.set_meta("backup_extra_err", "old");
  EXPECT_EQ(ok(admin, "backup_settings", {{"extra", " \"" + ex + "\" "}, {"keep", 7}})["extra"], ex);
  EXPECT_TRUE(fs::exists(ex + "/" + fs::path(path).filename().string()));
  EXPECT_EQ(store.meta("backup_extra_err"), "");
  // "abc" fails after the folder was saved.
  store.set_meta("backup_extra_err", "old");
  EXPECT_EQ(err(admin, "backup_settings", {{"extra", ""}, {"keep", "abc"}}),
            "Xəta: could not convert string to float: 'abc'");
  EXPECT_EQ(store.meta("backup_extra_dir"), "");
  EXPECT_EQ(store.meta("backup_extra_err"), "");
  EXPECT_EQ(store.meta("backup_keep"), "7");
  write_file("plain", "x");
  EXPECT_EQ(err(admin, "backup_settings", {{"extra", dir.file("plain/x")}}), "Bu qovluğa yazmaq olmur: Yolda qovluq yerinə fayl var");
}

TEST_F(BackupOps, InfoOfAnUploadOrAListedCopy) {
  store.set_meta("shop_name", "Bizim Market");
  const std::string path = ok(admin, "backup_now")["path"].get<std::string>();
  const std::string name = fs::path(path).filename().string();
  const Rec want = {{"shop", "Bizim Market"}, {"products", 0}, {"sales", 0}, {"last_sale", ""}, {"customers", 0}};
  EXPECT_EQ(ok(admin, "backup_info", {{"name", name}}), want);

  const std::string b64 = base64_of(path);
  // Through curl, as the screen sends it: a data URL, bare Base64 with line
  // ends escaped, and both fields (the upload wins).
  const std::string bodies[] = {
      "{\"data\": \"data:application/octet-stream;base64," + b64 + "\"}",
      "{\"name\": \"nope.db\", \"data\": \"" + b64.substr(0, 64) + "\\r\\n" + b64.substr(64) + "\"}",
  };
  for (const auto& body : bodies) {
    std::ofstream(dir.file("body.json")) << body;
    const std::string out = run("curl -s -H 'X-ZP-Token: " + admin + "' --data-binary @" +
                                sh_quote(dir.file("body.json")) + " http://" + host() + "/api/backup_info");
    EXPECT_EQ(parse_json(out), (Rec{{"ok", true}, {"data", want}})) << body.substr(0, 60);
  }
  EXPECT_EQ(err(admin, "backup_info", Rec::object()), "Nüsxə tapılmadı");
  EXPECT_EQ(err(admin, "backup_info", {{"data", "aGVsbG8="}}), "Bu fayl Zelmo + bazası deyil və ya oxunmadı");
  EXPECT_EQ(err(admin, "backup_info", {{"data", "QUJDR"}}),
            "Xəta: Invalid base64-encoded string: number of data characters (5) cannot be 1 more than a multiple of 4");
  EXPECT_EQ(err(admin, "backup_info", {{"data", "\xc3\xa9,QUJD"}}), "Bu fayl Zelmo + bazası deyil və ya oxunmadı");
  EXPECT_EQ(temp_files(), std::vector<std::string>{});
}

TEST_F(BackupOps, RestoreRefusesEveryPinButAnAdminsAndLeavesNoUpload) {
  store.set_meta("refund_pin", _pin_hash("5555"));
  const std::string path = ok(admin, "backup_now")["path"].get<std::string>();
  const std::string data = base64_of(path);
  for (const char* pin : {"3333", "2222", "9999", "5555", ""}) {
    EXPECT_EQ(err(admin, "backup_restore", {{"data", data}, {"admin_pin", pin}}),
              "Admin PIN-i səhvdir — bərpa olunmadı")
        << pin;
    EXPECT_EQ(err(admin, "backup_restore", {{"name", "nope.db"}, {"admin_pin", pin}}), "Nüsxə tapılmadı") << pin;
  }
  EXPECT_EQ(app->bk->list().size(), 1u);  // no safety copy was made
  EXPECT_EQ(temp_files(), std::vector<std::string>{});
  // A cashier's body is never even read.
  EXPECT_EQ(err(kassir, "backup_restore", {{"data", data}, {"admin_pin", "1111"}}), "Ehtiyat nüsxə yalnız admin üçündür");
}

// Another till's copy in the shared extra folder: listed as not this till's,
// and its restore answers with the question until `confirm` is true.
TEST_F(BackupOps, AnotherTillsCopyIsRestoredOnlyWhenConfirmed) {
  const std::string ex = dir.file("usb");
  store.set_meta("backup_extra_dir", ex);
  const Rec mine = ok(admin, "backup_now");
  EXPECT_EQ(mine["mirror"], ex + "/" + fs::path(mine["path"].get<std::string>()).filename().string());
  DataStore other(dir.file("b/zelmoplus.db"));
  other.set_meta("shop_name", "Till B");
  other.set_meta("backup_extra_dir", ex);
  Backup b(other, [](int) {}, [] { return std::time(nullptr) + 3600; });
  const std::string theirs = fs::path(b.make()).filename().string();
  const Rec list = ok(admin, "backup_list")["list"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["own"], true);
  EXPECT_EQ(list[1]["name"], theirs);
  EXPECT_EQ(list[1]["where"], "əlavə qovluq — başqa kassanın («Till B»)");
  EXPECT_EQ(list[1]["own"], false);

  Rec ask = {{"name", theirs}, {"admin_pin", "1111"}};
  for (const Rec& flag : {Rec(), Rec(false)}) {
    if (!flag.is_null()) ask["confirm"] = flag;
    EXPECT_EQ(ok(admin, "backup_restore", ask),
              (Rec{{"ok", false},
                   {"confirm", "Bu nüsxə başqa kassanındır («Till B», 0 satış). Bu kassanın bazası onunla əvəz olunsun?"}}));
  }
  for (const Rec& flag : {Rec("true"), Rec(1), Rec::array()}) {
    ask["confirm"] = flag;
    EXPECT_EQ(err(admin, "backup_restore", ask), "Xəta: Sahənin növü düzgün deyil: confirm") << flag;
  }
  EXPECT_EQ(app->bk->list().size(), 2u);  // no safety copy was made
  EXPECT_EQ(store.meta("shop_name"), "");
}

// A copy with one inner page zeroed is neither read nor put back; the same
// damage in the database itself is reported by the next copy, which keeps
// the older copies in place.
TEST_F(BackupOps, DamagedCopiesAreRefusedAndNeverMade) {
  const std::string good = ok(admin, "backup_now")["path"].get<std::string>();
  for (const char* day : {"20200101", "20200102", "20200103"})
    fs::copy_file(good, app->bk->dir + "/zelmoplus_" + day + "_120000_auto.db");
  store.set_meta("backup_keep", "3");
  const std::string bad = app->bk->dir + "/zelmoplus_20200104_120000_manual.db";
  fs::copy_file(good, bad);
  Conn c = store.db();
  const int64_t page = c.scalar("SELECT rootpage FROM sqlite_master WHERE name = 'bonus'").get<int64_t>();
  c.close();
  zero_page(bad, page);
  EXPECT_EQ(sqlcipher_keyed(bad, "PRAGMA cipher_integrity_check;"),
            "ok\nHMAC verification failed for page " + std::to_string(page) + "\n");
  const auto live = platform::read_file(store.path);
  const Rec refused = {{"name", "zelmoplus_20200104_120000_manual.db"}, {"admin_pin", "1111"}};
  EXPECT_EQ(err(admin, "backup_info", refused), "Bu fayl Zelmo + bazası deyil və ya oxunmadı");
  EXPECT_EQ(err(admin, "backup_restore", refused), "Bu fayl Zelmo + bazası deyil və ya oxunmadı");
  EXPECT_EQ(platform::read_file(store.path), live);
  EXPECT_EQ(app->bk->list().size(), 5u);

  fs::remove(bad);
  zero_page(store.path, page);
  const std::string e = err(admin, "backup_now");
  EXPECT_EQ(e.rfind("Nüsxə zədəlidir: zelmoplus_", 0), 0u) << e;
  EXPECT_NE(e.find("_manual.db saxlanmadı, köhnə nüsxələr yerindədir"), std::string::npos) << e;
  EXPECT_EQ(app->bk->list().size(), 4u);  // the older copies stay
}

// With `backup_keep` days of copies dated after the clock, the copy just
// made stays, and the reply names it as it lies in the folder.
TEST_F(BackupOps, BackupNowKeepsItsCopyWhateverTheClockSays) {
  const std::string first = ok(admin, "backup_now")["path"].get<std::string>();
  for (const char* day : {"20990101", "20990102", "20990103"})
    fs::copy_file(first, app->bk->dir + "/zelmoplus_" + day + "_120000_auto.db");
  store.set_meta("backup_keep", "3");
  const Rec r = ok(admin, "backup_now");
  const std::string path = r["path"].get<std::string>();
  EXPECT_EQ(fs::path(path).parent_path(), app->bk->dir);
  EXPECT_NE(path, first);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(app->bk->find(fs::path(path).filename().string()), path);
  EXPECT_EQ(app->bk->list().size(), 4u);  // the three later days and the new copy
}

// A copy by hand whose mirror fails is made, and its answer says why the
// mirror is missing, as the backup list does.
TEST_F(BackupOps, BackupNowSaysWhyItsMirrorFailed) {
  const std::string blocked = tmp.file("usb");
  write_file(blocked, "a file where the folder should be");
  store.set_meta("backup_extra_dir", blocked);
  const Rec r = ok(admin, "backup_now");
  EXPECT_TRUE(fs::exists(r["path"].get<std::string>()));
  EXPECT_TRUE(r["mirror"].is_null());
  EXPECT_EQ(r["warnings"], Rec::array({"Nüsxə əlavə qovluğa yazılmadı: " + blocked}));
  const std::string listed = ok(admin, "backup_list")["extra_err"].get<std::string>();
  EXPECT_EQ(listed.substr(listed.find(": ") + 2), r["warnings"][0].get<std::string>());
  // A mirror that is made leaves no warning.
  fs::remove(blocked);
  EXPECT_FALSE(ok(admin, "backup_now").contains("warnings"));
}

}  // namespace
}  // namespace zp::testing
