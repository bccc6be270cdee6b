// The manager over a real journal file and the fake register: sending,
// retries, refunds, device shifts and the connection test.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/pyvalue.h"
#include "fiscal/fiscal_manager.h"
#include "store/zp_store.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/fiscal_manager_probe.h"
#include "tests/fiscal/retry_together.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

class ManagerTest : public ::testing::Test {
 protected:
  TempDir dir{"zp-fiscal"};
  DataStore store{dir.file("zelmoplus.db")};
  FiscalManager fm{store, dir.path().string()};
  FakeRegister reg;

  void SetUp() override { switch_on(store, reg.port()); }
  // Settings pointing at a register that is switched off.
  Rec down() {
    static RefusingPort* dead = new RefusingPort;
    Rec c = fm.cfg();
    c["fiscal_port"] = std::to_string(dead->port());
    return c;
  }
  static Rec sale(const std::string& id, double card = 0) {
    return Rec{{"id", id},        {"total", 5.0},  {"cash_part", 5.0 - card}, {"card_part", card},
               {"credit_part", 0}, {"cashier", "Aysel"},
               {"items", {{{"name", "Şəkər"}, {"product_id", "9"}, {"quantity", 2}, {"price", 2.5}, {"net", 5.0}}}}};
  }
  std::vector<Rec> rows() {
    Conn c = FiscalManagerProbe::_db(fm);
    return c.query("SELECT * FROM docs ORDER BY id");
  }
};

TEST_F(ManagerTest, JournalRows) {
  FiscalManagerProbe::_log(fm, "a", "sale", "fail", Rec{{"name", "Çay"}}, Rec::object(), "first", nullptr, 2.5);
  FiscalManagerProbe::_log(fm, "a", "sale", "fail", std::nullopt, Rec::object(), "second");
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["tries"], 2);
  EXPECT_EQ(r[0]["error"], "second");
  EXPECT_EQ(r[0]["params"], "{\"name\": \"Çay\"}");  // kept, letters as they are
  FiscalManagerProbe::_log(fm, "a", "sale", "ok", Rec::object(),
                           Rec{{"long_id", "L"}, {"short_id", "S"}, {"doc_number", "3"}});
  r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["status"], "ok");
  EXPECT_EQ(r[0]["tries"], 3);
  EXPECT_TRUE(r[0]["error"].is_null());
  EXPECT_EQ(r[0]["response"], "{\"long_id\": \"L\", \"short_id\": \"S\", \"doc_number\": \"3\"}");
  EXPECT_TRUE(fm.pending().empty());

  // Only an accepted row of the same kind hides a failed one; a skip takes it off.
  FiscalManagerProbe::_log(fm, "b", "sale", "fail", Rec::object(), Rec::object(), "x");
  FiscalManagerProbe::_log(fm, "b", "link", "ok", std::nullopt, Rec{{"long_id", "L0"}});
  ASSERT_EQ(fm.pending().size(), 1u);
  EXPECT_EQ(fm.parent_of("b").value()["long_id"], "L0");
  fm.mark_skip("b", 4.0);
  EXPECT_TRUE(fm.pending().empty());
  EXPECT_EQ(rows()[1]["status"], "skip");
  EXPECT_EQ(rows()[1]["params"], "{}");
  EXPECT_FALSE(fm.doc_of("b", "sale"));

  // Links carry the document, or the skip, down a chain of partial refunds.
  fm.link("a2", "a");
  fm.link("a3", "a2");
  EXPECT_EQ(fm.parent_of("a3").value()["short_id"], "S");
  fm.link("b2", "b");
  fm.link("b3", "b2");
  EXPECT_TRUE(fm.skipped("b3"));
  fm.link("c2", "nothing");
  EXPECT_EQ(fm.recent().size(), 7u);
  EXPECT_EQ(fm.recent(1)[0]["sale_id"], "b3");

  FiscalManagerProbe::_log(fm, "d", "sale", "fail", Rec::object(), Rec::object(), "x");
  int64_t id = fm.recent(1)[0]["id"].get<int64_t>();
  EXPECT_EQ(fm.discard({id, 1}), 1);
  EXPECT_EQ(fm.discard({id}), 0);
  EXPECT_EQ(fm.discard({}), 0);
  EXPECT_EQ(fm.recent(1)[0]["error"], "silindi");
  EXPECT_TRUE(fm.pending().empty());
}

TEST_F(ManagerTest, SalesWithTheRegisterUpDownUp) {
  EXPECT_EQ(fm.send_sale(sale("s1"), fm.cfg()), (Outcome{true, "S1"}));
  // Already accepted: its own fiscal id again, nothing sent.
  EXPECT_EQ(fm.send_sale(sale("s1"), fm.cfg()), (Outcome{true, "S1"}));
  EXPECT_EQ(reg.documents(), 1);

  const std::string refused =
      "aparat qoşulmanı rədd etdi — aparatda API v2 proqramı açıq deyil və ya port səhvdir";
  for (const char* id : {"s2", "s3"}) {
    auto [ok, msg] = fm.send_sale(sale(id, 2.0), down());
    EXPECT_FALSE(ok);
    EXPECT_NE(msg.find(refused), std::string::npos) << msg;
  }
  fm.send_sale(sale("s2", 2.0), down());
  auto waiting = fm.pending();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0]["sale_id"], "s2");
  EXPECT_EQ(waiting[0]["tries"], 2);
  EXPECT_EQ(waiting[0]["total"], 5.0);

  // Two retry runs at once send each document once, in order.
  auto got = retry_together(fm, waiting, fm.cfg());
  EXPECT_EQ(reg.documents(), 3);
  for (auto& g : got) EXPECT_EQ(g, (std::vector<Outcome>{{true, "S2"}, {true, "S3"}}));
  EXPECT_TRUE(fm.pending().empty());
  Rec sent = reg.requests().back()["tokenData"]["parameters"]["data"];
  EXPECT_EQ(sent["cashlessSum"], 2.0);
  EXPECT_EQ(sent["cashSum"], 3.0);

  // The register stores no IP: a failed row with its message, no exchange.
  Rec no_ip = fm.cfg();
  no_ip["fiscal_ip"] = "";
  EXPECT_EQ(fm.send_sale(sale("s4"), no_ip),
            (Outcome{false, FiscalManager::not_sent("Vergi kassasının IP ünvanı yazılmayıb (Servis → Vergi kassası)")}));
  EXPECT_EQ(fm.pending().size(), 1u);

  // Python reads the plain journal file without a password.
  int status = -1;
  std::string out = run("python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                        "print([tuple(r) for r in c.execute('SELECT sale_id, status, tries FROM docs ORDER BY id')])\" " +
                            fm.path(),
                        &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "[('s1', 'ok', 1), ('s2', 'ok', 3), ('s3', 'ok', 2), ('s4', 'fail', 1)]\n");
}

// No journal to write to: the register is not asked, since nothing could
// note that it was; the sale waits in memory and goes out once the journal
// is back.
TEST_F(ManagerTest, JournalThatCannotBeOpened) {
  std::filesystem::remove(fm.path());
  std::filesystem::create_directory(fm.path());
  const Outcome not_asked{false, FiscalManager::not_sent(FiscalManager::not_asked("unable to open database file"))};
  EXPECT_EQ(fm.send_sale(sale("s1"), fm.cfg()), not_asked);
  EXPECT_EQ(fm.journal_warning("s1"), FiscalManager::not_journalled("unable to open database file"));
  EXPECT_EQ(reg.documents(), 0);

  std::filesystem::remove(fm.path());
  FiscalManager(store, dir.path().string());
  const std::vector<Rec> waiting = fm.pending();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(fm.journal_warning("s1"), "");
  EXPECT_EQ(waiting[0]["error"], FiscalManager::not_asked("unable to open database file"));
  EXPECT_EQ(fm.retry(waiting[0], fm.cfg()), (Outcome{true, "S1"}));
  EXPECT_EQ(reg.documents(), 1);
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["status"], "ok");
  EXPECT_EQ(r[0]["tries"], 2);
}

// Another program holds the journal's write lock: reads still work, the
// register is not asked, the failures wait in memory, and no retry runs
// until they are on disk.
TEST_F(ManagerTest, JournalWritesHeldBack) {
  FiscalManager quick{store, dir.path().string(), 100};
  quick.send_sale(sale("s1"), down());
  const Rec row = quick.pending().at(0);
  Conn other = Conn::open(quick.path(), 100);
  other.begin_immediate();

  const Outcome not_asked{false, FiscalManager::not_sent(FiscalManager::not_asked("Bazanı başqa proqram tutub. O proqramı bağlayıb yenidən cəhd edin"))};
  EXPECT_EQ(quick.retry(row, quick.cfg()), not_asked);
  EXPECT_EQ(quick.send_sale(sale("s2"), quick.cfg()), not_asked);
  const std::string held = FiscalManager::not_journalled("Bazanı başqa proqram tutub. O proqramı bağlayıb yenidən cəhd edin");
  EXPECT_EQ(quick.journal_warning("s2"), held);
  auto waiting = quick.pending();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[1]["sale_id"], "s2");
  EXPECT_TRUE(waiting[1]["id"].is_null());
  EXPECT_EQ(quick.retry(row, quick.cfg()), (Outcome{false, held}));
  EXPECT_EQ(reg.documents(), 0);

  other.rollback();
  EXPECT_EQ(quick.retry(row, quick.cfg()), (Outcome{true, "S1"}));
  EXPECT_EQ(quick.retry(waiting[1], quick.cfg()), (Outcome{true, "S2"}));
  EXPECT_EQ(reg.documents(), 2);
  EXPECT_EQ(quick.journal_warning("s2"), "");
  auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["status"], "ok");
  EXPECT_EQ(r[1]["status"], "ok");
  EXPECT_TRUE(quick.pending().empty());
}

// The register refuses a sale while another program holds the journal: the
// unsent list shows the refusal kept in memory, not the ask on disk. A sale
// whose ask is unanswered still reads as asked though a failure to ask again
// waits in memory. Once the journal is free, the file says the same.
TEST_F(ManagerTest, KeptRefusalEndsTheAskInTheUnsentList) {
  FiscalManager quick{store, dir.path().string(), 100};
  FiscalManagerProbe::_log(quick, "s2", "sale", "asking", Rec::object(), Rec::object(), FiscalManager::ASKED);
  Conn other;
  reg.on_document = [&](Rec& answer) {
    other = Conn::open(quick.path(), 100);
    other.begin_immediate();
    answer = Rec{{"error", "Kağız qurtarıb"}};
  };
  EXPECT_FALSE(quick.send_sale(sale("s1"), quick.cfg()).first);
  reg.on_document = nullptr;
  EXPECT_EQ(quick.send_sale(sale("s2"), quick.cfg()),
            (Outcome{false, FiscalManager::not_sent(FiscalManager::not_asked("Bazanı başqa proqram tutub. O proqramı bağlayıb yenidən cəhd edin"))}));
  auto unsent = [&] {
    Rec out = Rec::object();
    for (const Rec& r : quick.pending()) out[r["sale_id"].get<std::string>()] = {r["status"], r["error"]};
    return out;
  };
  const Rec held = unsent();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held["s1"][0], "fail");
  EXPECT_NE(held["s1"][1].get<std::string>().find("Kağız qurtarıb"), std::string::npos) << held;
  EXPECT_EQ(held["s2"], (Rec{"asking", FiscalManager::ASKED}));
  other.rollback();
  EXPECT_EQ(unsent(), held);
  EXPECT_EQ(quick.journal_warning("s1"), "");
}

// An answer with the long id alone: the fiscal id is "OK", never the long id.
TEST_F(ManagerTest, LongIdOnly) {
  reg.on_document = [](Rec& a) { a = Rec{{"long_id", a["long_id"]}}; };
  EXPECT_EQ(fm.send_sale(sale("s1"), fm.cfg()), (Outcome{true, "OK"}));
  EXPECT_EQ(fm.send_sale(sale("s1"), fm.cfg()), (Outcome{true, "OK"}));
  EXPECT_EQ(rows().at(0)["long_id"], "LONG-1");
}

TEST_F(ManagerTest, Refunds) {
  Rec items = {{{"name", "Şəkər"}, {"quantity", 1}, {"price", 2.5}, {"net", 2.5}}};
  Rec parent = {{"id", "s1"}, {"total", 5.0}, {"card_part", 4.0}, {"credit_part", 1.0}, {"cashier", "Aysel"}};
  // Never sent: refused without a row.
  EXPECT_EQ(fm.send_refund("r0", parent, items, fm.cfg(), ""), (Outcome{false, FiscalManager::NOT_SENT}));
  EXPECT_TRUE(rows().empty());

  fm.send_sale(sale("s1", 4.0), fm.cfg());
  EXPECT_EQ(fm.send_refund("r1", parent, items, fm.cfg(), ""), (Outcome{true, "S2"}));
  Rec rq = reg.requests().back();
  EXPECT_EQ(rq["checkData"], (Rec{{"check_type", 100}}));
  Rec d = rq["tokenData"]["parameters"]["data"];
  EXPECT_EQ(d["parentDocument"], "LONG-1");
  EXPECT_EQ(d["refund_document_number"], "1");
  EXPECT_EQ(d["cashlessSum"], 2.0);
  EXPECT_EQ(d["creditSum"], 0.5);
  EXPECT_EQ(d["cashier"], "Aysel");
  EXPECT_EQ(d["items"][0]["itemCodeType"], 0);

  // A refund of a sale still waiting is kept and follows the sale.
  fm.send_sale(sale("s2"), down());
  Rec p2 = parent;
  p2["id"] = "s2";
  EXPECT_EQ(fm.send_refund("r2", p2, items, fm.cfg(), "Nigar"), (Outcome{false, FiscalManager::REFUND_QUEUED}));
  auto waiting = fm.pending();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[1]["parent_sale_id"], "s2");
  EXPECT_EQ(waiting[1]["total"], 2.5);
  EXPECT_EQ(fm.retry(waiting[1], fm.cfg()), (Outcome{false, FiscalManager::REFUND_QUEUED}));  // sale not yet in
  EXPECT_EQ(fm.retry(waiting[0], fm.cfg()), (Outcome{true, "S3"}));
  EXPECT_EQ(fm.retry(waiting[1], fm.cfg()), (Outcome{true, "S4"}));
  d = reg.requests().back()["tokenData"]["parameters"]["data"];
  EXPECT_EQ(d["parentDocument"], "LONG-3");
  EXPECT_EQ(d["cashier"], "Nigar");
  EXPECT_EQ(rows().back()["tries"], 3);
  EXPECT_TRUE(fm.pending().empty());

  // The sale will never be sent: its waiting refund is skipped.
  fm.send_sale(sale("s3"), down());
  p2["id"] = "s3";
  fm.send_refund("r3", p2, items, fm.cfg(), "");
  fm.mark_skip("s3", 5.0);
  waiting = fm.pending();
  ASSERT_EQ(waiting.size(), 1u);
  fm.retry(waiting[0], fm.cfg());
  EXPECT_TRUE(fm.pending().empty());
  EXPECT_EQ(rows().back()["status"], "skip");
}

TEST_F(ManagerTest, ShiftsAndTest) {
  Rec cfg = fm.cfg();
  // The register's shift is open though this till owes no Z: opened
  // elsewhere, it is left as it is and the cashier told.
  EXPECT_EQ(fm.open_shift(cfg, false), (Outcome{true, FiscalLink::OPEN_ALREADY}));
  fm.flush_token();
  cfg = fm.cfg();
  // Left open by this till's last close: its Z comes first.
  EXPECT_EQ(fm.open_shift(cfg, true), (Outcome{true, "Vergi kassasında əvvəlki növbə açıq qalmışdı: onun Z-hesabatı vuruldu, yeni növbə açıldı"}));
  // The token of that login is kept for the next clients.
  fm.flush_token();
  cfg = fm.cfg();
  EXPECT_EQ(cfg["fiscal_token"], "tok1");
  EXPECT_EQ(fm.close_shift(cfg), (Outcome{true, "Vergi kassasında növbə bağlandı (Z-hesabat)"}));
  EXPECT_EQ(fm.close_shift(cfg), (Outcome{false, "Növbə bağlıdır (kod 1)"}));
  EXPECT_EQ(fm.open_shift(cfg, false), (Outcome{true, "Vergi kassasında növbə açıldı"}));
  reg.script(200, R"({"status": "error", "message": "SMENA ARTIQ AÇIQDIR"})");
  EXPECT_EQ(fm.open_shift(cfg, false), (Outcome{false, "SMENA ARTIQ AÇIQDIR"}));
  reg.script(200, "");
  EXPECT_EQ(fm.open_shift(cfg, false), (Outcome{true, "Vergi kassasında növbə açıldı"}));
  // The test always logs in anew.
  EXPECT_EQ(fm.test(cfg), (Outcome{true, "Qoşuldu — vergi kassasına giriş alındı"}));
  EXPECT_EQ(reg.checks(), (std::vector<int>{40, 15, 15, 13, 15, 13, 13, 15, 15, 15, 40}));
  fm.flush_token();
  EXPECT_EQ(store.meta("fiscal_token"), "tok2");
  store.set_meta("fiscal_token", "kept");
  fm.flush_token();
  EXPECT_EQ(store.meta("fiscal_token"), "kept");

  Rec bad = cfg;
  bad["fiscal_pass"] = "wrong";
  EXPECT_EQ(fm.test(bad), (Outcome{false, "Vergi kassasına giriş alınmadı: Login failed"}));
  bad["fiscal_ip"] = "";
  const Outcome no_ip{false, "Vergi kassasının IP ünvanı yazılmayıb (Servis → Vergi kassası)"};
  EXPECT_EQ(fm.open_shift(bad, false), no_ip);
  EXPECT_EQ(fm.close_shift(bad), no_ip);
  EXPECT_EQ(fm.test(bad), no_ip);
}

TEST_F(ManagerTest, Settings) {
  Rec c = fm.cfg();
  EXPECT_TRUE(fm.enabled(c));
  c["fiscal_ip"] = "  ";
  EXPECT_FALSE(fm.enabled(c));
  c["fiscal_ip"] = "h";
  for (const char* on : {" 1", "true", "01"}) {
    c["fiscal_on"] = on;
    EXPECT_FALSE(fm.enabled(c)) << on;
  }
  for (auto [v, want] : std::vector<std::pair<std::string, double>>{
           {"", 18.0}, {"18", 18.0}, {" 5.5 ", 5.5}, {"0", 0.0}, {"18,5", 18.0}, {"abc", 18.0}}) {
    c["fiscal_vat"] = v;
    EXPECT_EQ(fm.vat(c), want) << v;
  }
  c["fiscal_port"] = "";
  EXPECT_EQ(std::get<fiscal::OmnitechClient>(fm.client(c)).url(), "http://h:8989/v2");
  EXPECT_EQ(FiscalManager(store, dir.path().string()).pending().size(), 0u);  // an existing journal is kept
  const std::string missing = dir.file("no/such/folder");
  EXPECT_EQ(error_text<DbError>([&] { FiscalManager(store, missing); }),
            "fiscal journal " + missing + "/fiscal.db cannot be opened: unable to open database file");
}

}  // namespace
}  // namespace zp::testing
