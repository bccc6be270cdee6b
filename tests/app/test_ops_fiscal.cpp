// The tax register buttons through the real server, with the real manager
// and a fake register.
#include <array>

#include "fiscal/fiscal_manager.h"
#include "store/zp_store_values.h"
#include "tests/app/fiscal_ops_fixture.h"

namespace zp::testing {
namespace {

TEST_F(FiscalOps, SalesUpDownUp) {
  const std::string admin = login("1111"), kassir = login("3333");
  up(true);
  EXPECT_EQ(sell(kassir)["fiscal"], "S1");
  up(false);
  Rec r = sell(kassir);
  ASSERT_EQ(r["warnings"].size(), 1u) << r.dump();
  EXPECT_EQ(r["warnings"][0].get<std::string>().rfind("Çek vergi kassasına göndərilmədi: Vergi kassasına qoşulmaq olmadı", 0),
            0u);
  sell(kassir);
  Rec list = ok(kassir, "fiscal_pending")["list"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["status"], "fail");
  EXPECT_EQ(ok(kassir, "state")["fiscal"]["text"], "Vurulmamış çek: 2");

  EXPECT_EQ(ok(kassir, "fiscal_retry"),
            (Rec{{"ok", 0}, {"failed", 2}, {"error", FiscalManager::not_sent(list[0]["error"])}}));
  // Switched off, a retry sends nothing.
  up(true);
  store.set_meta("fiscal_on", "0");
  EXPECT_EQ(ok(kassir, "fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", NoFiscal::OFF}}));
  EXPECT_EQ(reg.documents(), 1);
  store.set_meta("fiscal_on", "1");
  EXPECT_EQ(ok(kassir, "fiscal_retry"), (Rec{{"ok", 2}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(ok(kassir, "fiscal_pending")["list"], Rec::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE fiscal_id IN ('S2', 'S3')"), 2);
  EXPECT_EQ(reg.documents(), 3);

  EXPECT_EQ(err(kassir, "fiscal_test"), "Bu əməliyyat yalnız admin üçündür");
  EXPECT_EQ(ok(admin, "fiscal_test"), (Rec{{"ok", true}, {"message", "Qoşuldu — vergi kassasına giriş alındı"}}));
  store.set_meta("fiscal_on", "0");  // switched off, still tested
  up(false);
  Rec t = ok(admin, "fiscal_test");
  EXPECT_EQ(t["ok"], false);
  EXPECT_EQ(ok(kassir, "state")["fiscal"]["text"], "Vergi kassası: söndürülüb");
}

// Another program holds fiscal.db with an exclusive lock during a sale and
// during a retry. The sale does not reach the register, which the journal
// could not note, and the cashier is told; the retry's answer reaches the
// journal once the lock is gone, and the sale reaches the register once.
TEST_F(FiscalOps, JournalLockedDuringSaleAndRetry) {
  const std::string kassir = login("3333");
  const std::string locked = "Bazanı başqa proqram tutub. O proqramı bağlayıb yenidən cəhd edin";
  up(true);
  Conn other = Conn::open(dir.file("fiscal.db"), 200);
  other.exec_script("BEGIN EXCLUSIVE");
  Rec s1 = sell(kassir);
  EXPECT_TRUE(s1["fiscal"].is_null());
  EXPECT_EQ(s1["warnings"], Rec::array({FiscalManager::not_sent(FiscalManager::not_asked(locked)),
                                        FiscalManager::not_journalled(locked)}));
  other.rollback();
  EXPECT_EQ(ok(kassir, "state")["fiscal"]["text"], "Vurulmamış çek: 1");
  using Rows = std::vector<std::array<std::string, 3>>;
  EXPECT_EQ(journal(), (Rows{{s1["id"], "sale", "fail"}}));

  reg.on_document = [&](Rec&) { other.exec_script("BEGIN EXCLUSIVE"); };
  EXPECT_EQ(ok(kassir, "fiscal_retry"), (Rec{{"ok", 1}, {"failed", 0}, {"error", ""}}));
  reg.on_document = nullptr;
  other.rollback();
  EXPECT_EQ(ok(kassir, "fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(journal(), (Rows{{s1["id"], "sale", "ok"}}));
  EXPECT_EQ(reg.documents(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE fiscal_id = 'S1'"), 1);
}

// A refund of a sale the register has not taken yet waits for it: a retry
// that cannot send the sale counts the refund as waiting, not failed, and
// the next sends both in order, once each.
TEST_F(FiscalOps, RefundQueuedBehindItsSale) {
  const std::string admin = login("1111");
  up(false);
  Rec s = sell(admin);
  Rec rf = ok(admin, "refund", {{"sale_id", s["id"]}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}});
  EXPECT_EQ(rf["warnings"], Rec::array({FiscalLink::REFUND_QUEUED}));
  const Rec down = ok(admin, "fiscal_retry");
  EXPECT_EQ(down, (Rec{{"ok", 0}, {"failed", 1}, {"error", down["error"]}, {"waiting", 1}}));
  EXPECT_EQ(down["error"].get<std::string>().rfind("Çek vergi kassasına göndərilmədi", 0), 0u) << down;
  up(true);
  EXPECT_EQ(ok(admin, "fiscal_retry"), (Rec{{"ok", 2}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(ok(admin, "fiscal_retry")["ok"], 0);
  std::vector<int> docs = reg.checks();
  std::erase(docs, 40);  // logins
  EXPECT_EQ(docs, (std::vector<int>{1, 100}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE fiscal_id IN ('S1', 'S2')"), 2);
}

// The register takes two sales and their answers never come: both wait
// as possibly on the register and no retry sends them, until an admin
// settles them: one linked to the id the register shows, the other sent
// again since it is not there. A cashier, an unknown document, an empty id
// and a document that is not waiting are refused, changing nothing.
TEST_F(FiscalOps, SettlingLostAnswers) {
  const std::string admin = login("1111"), kassir = login("3333");
  up(true);
  EXPECT_EQ(sell(kassir)["fiscal"], "S1");  // logged in, the shift open: what hangs next is a document
  reg.script(200, "HANG");
  const Rec a = sell(kassir);
  reg.script(200, "HANG");
  const Rec b = sell(kassir);
  ASSERT_EQ(a["warnings"].size(), 1u) << a;
  const std::string lost = a["warnings"][0];
  EXPECT_NE(lost.find("vergi kassasında vurulmuş ola bilər, yoxlayın"), std::string::npos) << lost;
  // Possibly on the register: to check, not unsent, and no retry counts them failed.
  EXPECT_EQ(ok(kassir, "state")["fiscal"]["text"], "Yoxlanılmalı çek: 2 (vergi kassasında vurulmuş ola bilər)");
  EXPECT_EQ(ok(kassir, "fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));

  auto settle = [&](const Rec& id, const Rec& how) {
    Rec body = how;
    body["sale_id"] = id;
    body["kind"] = "sale";
    return body;
  };
  const Rec shown{{"fiscal_id", "S7"}};
  EXPECT_EQ(err(kassir, "fiscal_settle", settle(a["id"], shown)), "Bu əməliyyat yalnız admin üçündür");
  EXPECT_EQ(err(admin, "fiscal_settle", settle("nothing", shown)), "Vergi jurnalında belə çek yoxdur");
  EXPECT_EQ(err(admin, "fiscal_settle", settle(a["id"], {{"fiscal_id", "  "}})),
            "Vergi kassasının göstərdiyi fiskal ID-ni yazın");
  EXPECT_EQ(err(admin, "fiscal_settle", settle(a["id"], Rec::object())), "Vergi kassasının göstərdiyi fiskal ID-ni yazın");
  EXPECT_EQ(ok(kassir, "fiscal_pending")["list"].size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE fiscal_id IS NOT NULL"), 1);

  EXPECT_EQ(ok(admin, "fiscal_settle", settle(a["id"], shown)), (Rec{{"ok", true}, {"warnings", Rec::array()}}));
  EXPECT_EQ(ok(admin, "fiscal_settle", settle(b["id"], {{"not_registered", true}})),
            (Rec{{"ok", true}, {"warnings", Rec::array()}}));
  EXPECT_EQ(err(admin, "fiscal_settle", settle(a["id"], {{"fiscal_id", "S8"}})),
            FiscalManager::NOT_WAITING);
  const Rec left = ok(kassir, "fiscal_pending")["list"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["sale_id"], b["id"]);
  EXPECT_EQ(left[0]["error"], FiscalManager::NOT_ON_REGISTER);
  EXPECT_EQ(ok(kassir, "fiscal_retry"), (Rec{{"ok", 1}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(reg.documents(), 2);
  EXPECT_EQ(store.sale(a["id"]).value()["fiscal_id"], "S7");
  EXPECT_EQ(store.sale(b["id"]).value()["fiscal_id"], "S2");
  Rec lines = Rec::array();
  for (const Rec& r : store.db().query("SELECT who, what FROM log WHERE what LIKE 'Vergi kassası yoxlandı%' ORDER BY id"))
    lines.push_back(r);
  EXPECT_EQ(lines, (Rec{{{"who", "Admin Aynur"}, {"what", "Vergi kassası yoxlandı: çek №" + sale_label(a["no"]) + " vurulub, fiskal ID S7"}},
                        {{"who", "Admin Aynur"},
                         {"what", "Vergi kassası yoxlandı: çek №" + sale_label(b["no"]) + " vurulmayıb, yenidən göndəriləcək"}}}));
}

// fiscal_settle takes a flag only as a JSON boolean and a fiscal id only as a
// printable text of at most 64 characters that no other document holds:
// anything else is refused with its reason and changes nothing.
TEST_F(FiscalOps, SettleTakesOnlyStrictlyTypedValues) {
  const std::string admin = login("1111");
  up(true);
  const Rec first = sell(admin);
  EXPECT_EQ(first["fiscal"], "S1");
  reg.script(200, "HANG");
  const Rec a = sell(admin);
  const std::string printable = "Fiskal ID-də yalnız görünən simvollar ola bilər (hərf, rəqəm, işarə)";
  const struct {
    Rec how;
    std::string why;
  } cases[] = {
      {{{"not_registered", "false"}}, "not_registered true və ya false olmalıdır"},
      {{{"not_registered", 0}}, "not_registered true və ya false olmalıdır"},
      {{{"not_to_send", "true"}}, "not_to_send true və ya false olmalıdır"},
      {{{"not_registered", true}, {"not_to_send", true}}, "not_registered və not_to_send birlikdə verilmir"},
      {{{"fiscal_id", 12345}}, "Fiskal ID mətn olmalıdır"},
      {{{"fiscal_id", {{"id", "S2"}}}}, "Fiskal ID mətn olmalıdır"},
      {{{"fiscal_id", Rec::array({"S2"})}}, "Fiskal ID mətn olmalıdır"},
      {{{"fiscal_id", std::string(1000000, 'A')}}, "Fiskal ID ən çox 64 simvol ola bilər"},
      {{{"fiscal_id", std::string(65, 'A')}}, "Fiskal ID ən çox 64 simvol ola bilər"},
      {{{"fiscal_id", "AB\r\nFiskal ID: FAKE\x07"}}, printable},
      {{{"fiscal_id", "A\xc2\x85" "B"}}, printable},
      {{{"fiscal_id", "S1"}}, "Bu fiskal ID artıq başqa çekə yazılıb (çek №" + sale_label(first["no"]) +
                                  ") — vergi kassasının bu çek üçün göstərdiyi ID-ni yazın"},
      {{{"fiscal_id", " "}}, "Vergi kassasının göstərdiyi fiskal ID-ni yazın"},
  };
  const Rec listed = ok(admin, "fiscal_pending")["list"];
  const int64_t log_lines = count("SELECT COUNT(*) FROM log");
  for (const auto& c : cases) {
    Rec body = c.how;
    body["sale_id"] = a["id"];
    body["kind"] = "sale";
    EXPECT_EQ(err(admin, "fiscal_settle", body), c.why) << c.how.dump().substr(0, 80);
  }
  EXPECT_EQ(ok(admin, "fiscal_pending")["list"], listed);
  EXPECT_EQ(count("SELECT COUNT(*) FROM log"), log_lines);
  EXPECT_TRUE(store.sale(a["id"]).value()["fiscal_id"].is_null());

  // A boolean false is no flag: the id the register shows settles it, 64 characters at most.
  const std::string longest = "İ" + std::string(63, '7');
  EXPECT_EQ(ok(admin, "fiscal_settle",
               {{"sale_id", a["id"]}, {"kind", "sale"}, {"not_registered", false}, {"fiscal_id", longest}}),
            (Rec{{"ok", true}, {"warnings", Rec::array()}}));
  EXPECT_EQ(store.sale(a["id"]).value()["fiscal_id"], longest);
  EXPECT_EQ(ok(admin, "fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(ok(admin, "fiscal_pending")["list"], Rec::array());
  EXPECT_EQ(reg.documents(), 1);
}

// The refund of a sale settled by hand waits, for the register's document id
// it names is more than a person can type; an admin settles it as made on the
// register by hand or as never to be sent, and it leaves the unsent list and
// the Z's warning. The action log gets each settle once.
TEST_F(FiscalOps, SettlingRefundsThatWaitForTheirSale) {
  const std::string admin = login("1111");
  up(true);
  EXPECT_EQ(sell(admin)["fiscal"], "S1");
  Rec sales[2];
  for (int i = 0; i < 2; ++i) {
    reg.script(200, "HANG");
    sales[i] = sell(admin);
    ok(admin, "fiscal_settle", {{"sale_id", sales[i]["id"]}, {"kind", "sale"}, {"fiscal_id", "S" + std::to_string(7 + i)}});
  }
  Rec refunds[2];
  for (int i = 0; i < 2; ++i) {
    refunds[i] = ok(admin, "refund", {{"sale_id", sales[i]["id"]}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}});
    EXPECT_EQ(refunds[i]["warnings"], Rec::array({FiscalManager::SETTLED_NO_DOC}));
  }
  // Waiting for a person, each retry says for what; none failed.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(ok(admin, "fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}, {"waiting", 2},
                                              {"todo", FiscalLink::REFUND_BY_HAND}}));
  ASSERT_EQ(ok(admin, "fiscal_pending")["list"].size(), 2u);
  auto settle = [&](int i, const Rec& how) {
    Rec body = how;
    body["sale_id"] = refunds[i]["id"];
    body["kind"] = "refund";
    return body;
  };
  EXPECT_EQ(err(admin, "fiscal_settle", settle(0, {{"not_registered", true}})), FiscalManager::NOT_ASKED_ONCE);
  EXPECT_EQ(err(admin, "fiscal_settle", settle(0, {{"fiscal_id", "S7"}})),
            "Bu fiskal ID artıq başqa çekə yazılıb (çek №" + sale_label(sales[0]["no"]) +
                ") — vergi kassasının bu çek üçün göstərdiyi ID-ni yazın");
  EXPECT_EQ(ok(admin, "fiscal_settle", settle(0, {{"fiscal_id", "R7"}}))["warnings"], Rec::array());
  EXPECT_EQ(ok(admin, "fiscal_settle", settle(1, {{"not_to_send", true}}))["warnings"], Rec::array());
  EXPECT_EQ(err(admin, "fiscal_settle", settle(1, {{"not_to_send", true}})), FiscalManager::NOT_WAITING);
  EXPECT_EQ(ok(admin, "fiscal_pending")["list"], Rec::array());
  EXPECT_EQ(ok(admin, "fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(ok(admin, "state")["fiscal"]["text"], "Vergi kassası: qoşulub");
  EXPECT_EQ(store.sale(refunds[0]["id"]).value()["fiscal_id"], "R7");
  EXPECT_TRUE(store.sale(refunds[1]["id"]).value()["fiscal_id"].is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_due"), 0);
  const Rec closed = ok(admin, "shift_close");
  for (const Rec& m : closed["messages"])
    EXPECT_EQ(m.get<std::string>().find("Diqqət"), std::string::npos) << m;
  std::vector<int> docs = reg.checks();
  std::erase_if(docs, [](int c) { return c == 40 || c == 13 || c == 15; });
  EXPECT_EQ(docs, (std::vector<int>{1, 1, 1}));  // the two sales whose answers hung, and the first
  Rec lines = Rec::array();
  for (const Rec& r : store.db().query("SELECT what FROM log WHERE what LIKE 'Vergi kassası yoxlandı: qaytarma%' ORDER BY id"))
    lines.push_back(r["what"]);
  EXPECT_EQ(lines, Rec::array({"Vergi kassası yoxlandı: qaytarma №" + sale_label(refunds[0]["no"]) + " vurulub, fiskal ID R7",
                               "Vergi kassası yoxlandı: qaytarma №" + sale_label(refunds[1]["no"]) +
                                   " vergi kassasına göndərilməyəcək"}));
}

// The Z's answer is lost: the register did not take it (its shift stays
// open) or took it. The close says to check the register's last Z, and the
// state keeps saying so; the next shift's opening never joins the
// register's old shift: one still open gets its Z first.
TEST_F(FiscalOps, LostZAndTheNextShift) {
  const std::string admin = login("1111");
  up(true);
  reg.shift_open = false;
  const Rec first = sell(admin);
  for (const char* how : {"HANG", "TAKE_HANG"}) {
    SCOPED_TRACE(how);
    reg.script(200, how);
    const Rec closed = ok(admin, "shift_close");
    const std::string z = closed["messages"][0];
    EXPECT_EQ(z.rfind(FiscalLink::Z_UNKNOWN, 0), 0u) << z;
    EXPECT_EQ(ok(admin, "state")["fiscal"]["text"], FiscalLink::Z_UNKNOWN);
    // Never asked for again: the register may have printed it.
    EXPECT_EQ(count("SELECT fiscal_z FROM shifts WHERE id = " + std::to_string(closed["shift"]["id"].get<int64_t>())), 1);
    EXPECT_EQ(reg.shift_open.load(), how == std::string("HANG"));
    EXPECT_TRUE(truthy(sell(admin)["fiscal"]));
    EXPECT_EQ(ok(admin, "state")["fiscal"]["text"], "Vergi kassası: qoşulub");
    EXPECT_TRUE(reg.shift_open);
  }
  std::vector<int> calls = reg.checks();
  std::erase(calls, 40);
  // Open, sell; Z lost and not done: the opening takes the old shift's Z
  // first; Z done with its answer lost: the opening opens.
  EXPECT_EQ(calls, (std::vector<int>{15, 1, 13, 15, 13, 15, 1, 13, 15, 1}));
  EXPECT_EQ(reg.documents(), 3);
  EXPECT_TRUE(truthy(first["fiscal"]));

  // Its Z went through, and the register's shift was opened elsewhere
  // since: no Z on a guess, the action log keeps it, and the sale goes.
  ok(admin, "shift_close");
  ASSERT_FALSE(reg.shift_open);
  reg.shift_open = true;
  const Rec next = sell(admin);
  EXPECT_TRUE(truthy(next["fiscal"]));
  EXPECT_EQ(count("SELECT COUNT(*) FROM log WHERE what = '" + std::string(FiscalLink::OPEN_ALREADY) + "'"), 1);
  calls = reg.checks();
  std::erase(calls, 40);
  EXPECT_EQ(std::vector<int>(calls.end() - 3, calls.end()), (std::vector<int>{13, 15, 1}));

  // A sale refused by a register out of reach, sent again after the close's
  // Z, opened the register's shift itself: the next opening says that this
  // till opened it, not someone else.
  up(false);
  EXPECT_FALSE(truthy(sell(admin)["fiscal"]));
  up(true);
  ok(admin, "shift_close");
  EXPECT_EQ(ok(admin, "fiscal_retry")["ok"], 1);
  ASSERT_TRUE(reg.shift_open);
  EXPECT_TRUE(truthy(sell(admin)["fiscal"]));
  const std::string said = "SELECT COUNT(*) FROM log WHERE what = '";
  EXPECT_EQ(count(said + FiscalLink::OPEN_FOR_DOCUMENTS + "'"), 1);
  EXPECT_EQ(count(said + FiscalLink::OPEN_ALREADY + "'"), 1);
}

// The register answers a long id alone: the sale keeps "OK", and its receipt
// carries nothing made of the long id.
TEST_F(FiscalOps, LongIdOnlyReachesNoReceipt) {
  const std::string kassir = login("3333");
  up(true);
  reg.on_document = [](Rec& a) { a = Rec{{"long_id", "LONG-" + a["long_id"].get<std::string>()}}; };
  Rec s = sell(kassir);
  EXPECT_EQ(s["fiscal"], "OK");
  const Rec stored = store.sale(s["id"]).value();
  EXPECT_EQ(stored["fiscal_id"], "OK");
  bool id_line = false;
  for (const ReceiptLine& l : vuvov.receipt_lines(stored).lines) {
    EXPECT_EQ(l.text.find("LONG"), std::string::npos) << l.text;
    id_line = id_line || l.text == "Fiskal ID: OK";
  }
  EXPECT_TRUE(id_line);
}

// The register takes the sale and says something beside its ids (paper
// running low): the sale is registered once, the cashier reads the
// register's words, cleaned, as a warning, and a retry sends nothing.
TEST_F(FiscalOps, IdsWithAnErrorAreARegisteredSaleWithAWarning) {
  const std::string kassir = login("3333");
  up(true);
  reg.on_document = [](Rec& a) { a["error"] = "Kağız\x01 azdır\r\n"; };
  const Rec s = sell(kassir);
  EXPECT_EQ(s["fiscal"], "S1");
  EXPECT_EQ(s["warnings"], Rec::array({"Vergi kassasının xəbərdarlığı: Kağız azdır"}));
  EXPECT_EQ(ok(kassir, "fiscal_pending")["list"], Rec::array());
  EXPECT_EQ(ok(kassir, "fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(reg.documents(), 1);
}

}  // namespace
}  // namespace zp::testing
