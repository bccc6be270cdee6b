// Catalogue import from the exchange folder, by call and by the thread.
#include "tests/onec/exchange_fixture.h"

#include <set>
#include <thread>

#include "core/timeutil.h"

namespace zp::testing {
namespace {

// Runs the catalogue import against uploads put in the exchange folder and compares the answer
// with what is left in the folder, the tables, the log and the status. A forced call needs just
// the upload, an unforced one its trigger file too. After a good load the upload moves to Arxiv
// under a time stamp and the trigger is gone; an unreadable upload leaves both in place. The last
// test leaves the loading to the exchange thread.
const char* const NO_FOLDER = "Mübadilə qovluğu seçilməyib və ya tapılmır";
const char* const NO_UPLOAD = "1C-dən yeni mal faylı yoxdur";

// Three goodprop rows make two products: 1001 comes twice, so it keeps both barcodes and the later
// price, 1.3. Code 458 has no goods row, so product 1002 is named "Mal 458".
const std::string UPLOAD =
    "INSERT INTO goodprop VALUES ('1001', '5', '1', '457', '4760001', '', '', '', '1,20');\n"
    "INSERT INTO goodprop VALUES ('1001', '5', '1', '457', '4760002', '', '', '', '1,30');\n"
    "INSERT INTO goodprop VALUES ('1002', '5', '1', '458', '', '', '', '', '2');\n"
    "INSERT INTO goods VALUES ('457', 'Çörək', '0');\n";

class ImportTest : public ExchangeTest {
 protected:
  // Prefix of an archived upload's name, in local time so the tests hold in any time zone; under
  // UTC the starting clock gives 20240501102309.
  std::string stamp() { return local_time_text(static_cast<std::time_t>(wall.load()), "%Y%m%d%H%M%S"); }
};

TEST_F(ImportTest, Refusals) {
  // The value "yes" does not switch the exchange on. Upload and trigger are both in place, so the
  // refusal comes from the setting alone.
  store.set_meta("onec_enabled", "yes");
  put("Upload.sql", UPLOAD);
  put("Run.key", "");
  EXPECT_EQ(sync.import_goods(true), Outcome(false, NO_FOLDER));
  switch_on("vexa");
  store.set_meta("onec_dir", (folder / "none").string());
  EXPECT_EQ(sync.import_goods(true), Outcome(false, NO_FOLDER));
  // This also points onec_dir back at the real folder. The vexa files still lie there, and even a
  // forced import passes them over in this mode.
  switch_on("zelmoplus");  // its files are zp_upload.sql and zp_run.key
  EXPECT_EQ(sync.import_goods(true), Outcome(false, NO_UPLOAD));
  put("zp_upload.sql", UPLOAD);
  EXPECT_EQ(sync.import_goods(false), Outcome(false, NO_UPLOAD)) << "no trigger file";
  fs::remove(folder / "zp_upload.sql");
  put("zp_run.key", "");
  EXPECT_EQ(sync.import_goods(false), Outcome(false, NO_UPLOAD));
  EXPECT_TRUE(fs::exists(folder / "zp_run.key")) << "a trigger without an upload stays";
  EXPECT_EQ(q("SELECT COUNT(*) FROM products"), 0);
  EXPECT_EQ(changes, 0);
}

TEST_F(ImportTest, ForcedLoadKeepsWhatTheUploadLacks) {
  store.db().exec_script(
      "INSERT INTO products (unit_code, code, name, price, active) VALUES ('9', '9', 'Köhnə', 1, 1);"
      "INSERT INTO customers (code, name) VALUES ('K1', 'Till customer');");
  // The added row has 7 values where the others have 9, so it is counted as unread and 1003 never
  // becomes a product.
  put("Upload.sql", UPLOAD + "INSERT INTO goodprop VALUES ('1003', '5', '1', '458', '', '', '');\n");
  // No trigger file was put: force alone is enough. The total of 3 is the two loaded products plus
  // product 9, which was in the till before.
  EXPECT_EQ(sync.import_goods(true), Outcome(true, "1C-dən 2 mal yeniləndi (kassada cəmi 3), 1 sətir oxunmadı"));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Arxiv"}));
  EXPECT_EQ(names_in(folder / "Arxiv"), (std::vector<std::string>{stamp() + "_Upload.sql"}));
  EXPECT_EQ(sqlcipher("SELECT unit_code, name, price, active FROM products ORDER BY unit_code;"
                      "SELECT barcode, unit_code FROM barcodes ORDER BY barcode;"
                      "SELECT code FROM customers;"),
            "1001|Çörək|1.3|1\n1002|Mal 458|2.0|1\n9|Köhnə|1.0|1\n"
            "4760001|1001\n4760002|1001\n"
            "K1\n");
  const std::string at = local_time_text(static_cast<std::time_t>(wall.load()), "%Y-%m-%dT%H:%M:%S");
  EXPECT_EQ(store.meta("onec_last_import"), at);
  EXPECT_EQ(store.meta("onec_last_ok"), at);
  EXPECT_EQ(sqlcipher("SELECT who, what FROM log;"), "1C|1C-dən 2 mal yeniləndi (kassada cəmi 3), 1 sətir oxunmadı\n");
  EXPECT_EQ(changes, 1);

  // A second import within the same second keeps the first archived upload.
  put("Upload.sql", UPLOAD);
  put("Run.key", "");
  EXPECT_EQ(sync.import_goods(false).second, "1C-dən 2 mal yeniləndi (kassada cəmi 3)");
  // The clock has not moved, so the second archive name gets "_2". It sorts first because '2'
  // comes before 'U'.
  EXPECT_EQ(names_in(folder / "Arxiv"),
            (std::vector<std::string>{stamp() + "_2_Upload.sql", stamp() + "_Upload.sql"}));
  EXPECT_FALSE(fs::exists(folder / "Run.key"));
}

TEST_F(ImportTest, UnreadableUploadStaysForTheNextPass) {
  // A UTF-16 mark followed by half a code unit. The literal is split so that the letter a is not
  // taken as another hex digit of the escape.
  put("Upload.sql", std::string("\xFF\xFE" "a", 3));
  put("Run.key", "");
  const Outcome r = sync.import_goods();
  EXPECT_FALSE(r.first);
  EXPECT_EQ(r.second.rfind("Mal faylı oxunmadı: ", 0), 0u) << r.second;
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Run.key", "Upload.sql"}));
  EXPECT_EQ(sync.last_error(), "mal faylı oxunmadı");
  EXPECT_EQ(sync.status(), (Rec{{"level", "warn"}, {"text", "1C: mal faylı oxunmadı"}}));
  EXPECT_EQ(store.meta("onec_last_import"), "");

  // A product the database refuses rolls the whole load back.
  store.db().exec_script(
      "CREATE TRIGGER no_1002 BEFORE INSERT ON products WHEN NEW.unit_code = '1002' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // Run.key is still there from the failed pass, so a new upload is all the next call needs.
  put("Upload.sql", UPLOAD);
  EXPECT_EQ(sync.import_goods(), Outcome(false, "Mal faylı oxunmadı: refused"));
  // Product 1001, which the trigger lets through, must be gone as well.
  EXPECT_EQ(q("SELECT COUNT(*) FROM products"), 0);
}

// The load stands, but the exchange is not in order: the answer and the
// status say so in Azerbaijani until the next exchange that succeeds.
TEST_F(ImportTest, ArchiveFailureIsKeptAndTold) {
  // An earlier good exchange is on record, and the warning below must show in spite of it.
  store.set_meta("onec_last_ok", "2024-04-30T09:00:00");
  // A plain file holding the name keeps the archive folder from being created.
  put("Arxiv", "a file where the folder should be");
  put("Upload.sql", UPLOAD);
  put("Run.key", "");
  const std::string told =
      "1C-dən 2 mal yeniləndi (kassada cəmi 2), lakin arxiv qovluğu yaradılmadı (mal faylı mübadilə qovluğunda qaldı)";
  EXPECT_EQ(sync.import_goods(), Outcome(false, told));
  EXPECT_EQ(q("SELECT COUNT(*) FROM products"), 2) << "the load itself stands";
  EXPECT_FALSE(fs::exists(folder / "Run.key")) << "else the thread would load it again every pass";
  EXPECT_TRUE(fs::exists(folder / "Upload.sql"));
  EXPECT_EQ(store.meta("onec_last_import"), "");
  EXPECT_EQ(sqlcipher("SELECT who, what FROM log;"), "1C|" + told + "\n");
  EXPECT_EQ(sync.last_error(), "arxiv qovluğu yaradılmadı");
  EXPECT_EQ(sync.status(), (Rec{{"level", "warn"}, {"text", "1C: arxiv qovluğu yaradılmadı"}}));
  // the thread's next pass finds no trigger and leaves the error standing
  EXPECT_EQ(sync.import_goods(), Outcome(false, NO_UPLOAD));
  EXPECT_EQ(sync.status()["level"], "warn");

  fs::remove(folder / "Arxiv");
  // Forced, because the trigger went with the first load while the upload stayed. This success
  // clears the error.
  EXPECT_TRUE(sync.import_goods(true).first);
  EXPECT_EQ(sync.status()["level"], "ok");
}

// Two imports asked for at once: the one that waited for the lock finds the
// upload archived and says there is nothing new, not that it could not read.
TEST_F(ImportTest, ImportThatWaitedFindsNothingNew) {
  // 20000 distinct unit codes keep the first load busy long enough for the second call to arrive
  // during it.
  std::string big;
  for (int i = 0; i < 20000; ++i)
    big += "INSERT INTO goodprop VALUES ('" + std::to_string(i) + "', '5', '1', '7', '', '', '', '', '1');\n";
  put("Upload.sql", big);
  std::atomic<int> ready{0};
  Outcome a, b;
  // Each thread reports itself and spins until both have, so the two calls start together.
  auto go = [&](Outcome& out) {
    ++ready;
    while (ready < 2) std::this_thread::yield();
    out = sync.import_goods(true);
  };
  std::thread t1(go, std::ref(a)), t2(go, std::ref(b));
  t1.join();
  t2.join();
  // Either thread may win the lock, so the answers are compared without regard to which call gave
  // them.
  std::multiset<std::string> answers{a.second, b.second};
  EXPECT_EQ(answers, (std::multiset<std::string>{NO_UPLOAD, "1C-dən 20000 mal yeniləndi (kassada cəmi 20000)"}));
  EXPECT_EQ(sync.last_error(), "");
}

// 1C (python3) writes the upload in each encoding; the thread loads it.
TEST_F(ImportTest, ThreadLoadsWhatFakeOneCWrites) {
  sync.start();
  int n = 0;
  for (const char* enc : {"utf-16-le", "utf-16-be", "utf-8", "utf-8-sig", "cp1251", "broken"}) {
    ++n;
    int st = -1;
    const std::string out = run("/usr/bin/python3 " + sh_quote(std::string(ZP_SOURCE_DIR) + "/tests/onec/fake_1c.py") +
                                    " " + sh_quote(folder.string()) + " Upload.sql Run.key " + enc + " 2>&1",
                                &st);
    ASSERT_EQ(st, 0) << out;
    // Each import logs one row under 1C, so the n-th row tells that the thread has finished with
    // this round's upload.
    ASSERT_TRUE(wait_until([&] { return q("SELECT COUNT(*) FROM log WHERE who = '1C'") >= n; })) << enc;
    ASSERT_FALSE(fs::exists(folder / "Run.key")) << enc;
    // The broken encoding still loads; just the unreadable name turns into a replacement
    // character.
    const std::string broken = std::string(enc) == "broken" ? "\uFFFD" : "Сыр";
    // Every round sends the same keys, so rows are updated in place and the tables keep their
    // size.
    EXPECT_EQ(sqlcipher("SELECT unit_code, code, name, barcode, price, weighted, unit_name, coef, group_code "
                        "FROM products ORDER BY unit_code;"
                        "SELECT * FROM barcodes;"
                        "SELECT code, name, card, discount FROM customers;"
                        "SELECT code, name FROM groups;"),
              "1001|457|Хлеб белый|4760001|1.2|0|шт|1.0|1\n"
              "1002|458|" + broken + "||12.5|1|шт|0.5|1\n"
              "4760001|1001\n"
              "C1|Иван|777|5.0\n"
              "1|Хлеб\n")
        << enc;
    // 19 characters is the length of a time such as 2024-05-01T10:23:09.
    EXPECT_EQ(store.meta("onec_last_import").size(), 19u);
    // The clock stands still through all rounds, so the archive names share one stamp and must be
    // kept apart by their suffix.
    EXPECT_EQ(names_in(folder / "Arxiv").size(), static_cast<size_t>(n)) << "one archived upload per import";
    EXPECT_EQ(sync.last_error(), "");
  }
  sync.stop();
}

}  // namespace
}  // namespace zp::testing
