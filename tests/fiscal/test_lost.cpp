// Answers lost after the register was asked: a register that answers late,
// resets the connection after reading, or answers garbage keeps one
// document per sale however often the till retries, and the document waits
// as "may be on the register" until an admin settles it. A register that
// refused, or could not be reached, gets it once when it is back.
#include <gtest/gtest.h>

#include "core/pyvalue.h"
#include "fiscal/fiscal_manager.h"
#include "store/zp_store.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/fiscal_manager_probe.h"
#include "tests/fiscal/lossy_register.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

using fiscal::FiscalError;
using Settle = FiscalLink::Settle;

class LostAnswer : public ::testing::Test {
 protected:
  TempDir dir{"zp-fiscal-lost"};
  DataStore store{dir.file("zelmoplus.db")};
  LossyRegister reg;
  // The register is waited for 1 s.
  FiscalManager fm{store, dir.path().string(), 10000, 1};

  void SetUp() override { switch_on(store, reg.port()); }
  // A sale record of the till with its register request.
  Rec sale() {
    const auto [id, no] = store.save_sale(
        {{"shift_id", 1}, {"cashier", "Aysel"}, {"subtotal", 5.0}, {"discount", 0}, {"total", 5.0}, {"cash", 5.0}},
        Rec::array({Rec{{"unit_code", "9"}, {"name", "Şəkər"}, {"qty", 2}, {"price", 2.5}, {"net", 5.0}}}));
    return Rec{{"id", id},        {"total", 5.0},          {"cash_part", 5.0}, {"card_part", 0},
               {"credit_part", 0}, {"cashier", "Aysel"},
               {"items", {{{"name", "Şəkər"}, {"product_id", "9"}, {"quantity", 2}, {"price", 2.5}, {"net", 5.0}}}}};
  }
  Outcome send(const std::string& kind, const Rec& s) {
    if (kind == "sale") return fm.send_sale(s, fm.cfg());
    const Rec parent{{"id", s["id"]}, {"total", 5.0}, {"card_part", 0}, {"credit_part", 0}, {"cashier", "Aysel"}};
    return fm.send_refund("r-" + s["id"].get<std::string>(), parent,
                          {{{"name", "Şəkər"}, {"quantity", 1}, {"price", 2.5}, {"net", 2.5}}}, fm.cfg(), "Nigar");
  }
  // Every unsent row, retried `times` over.
  void retry_all(int times) {
    for (int i = 0; i < times; ++i)
      for (const Rec& row : fm.pending()) fm.retry(row, fm.cfg());
  }
  Rec unsent(const std::string& id) {
    for (const Rec& r : fm.pending())
      if (r["sale_id"] == id) return Rec{r["status"], r["error"]};
    return nullptr;
  }
  Rec fiscal_id(const std::string& id) { return store.db().scalar("SELECT fiscal_id FROM sales WHERE id = ?", {id}); }
};

TEST_F(LostAnswer, OneDocumentPerSaleOrRefundWhateverBecomesOfTheAnswer) {
  const std::string url = "http://127.0.0.1:" + std::to_string(reg.port()) + "/v2";
  struct Case {
    LossyRegister::Mode mode;
    const char* why;
  } cases[] = {
      {LossyRegister::Late, "aparat 1 saniyədə cavab vermədi"},
      {LossyRegister::Reset, "aparat cavab vermədən bağlantını kəsdi"},
      {LossyRegister::Garbage, nullptr},
  };
  int round = 0;
  for (const Case& c : cases) {
    for (const std::string kind : {"sale", "refund"}) {
      SCOPED_TRACE(kind + " " + std::to_string(c.mode));
      const bool on_register = ++round % 2 == 1;  // what the admin finds there
      reg.mode = LossyRegister::Answer;
      const Rec s = sale();
      std::string id = s["id"];
      if (kind == "refund") {
        ASSERT_TRUE(send("sale", s).first);
        id = "r-" + id;
        store.save_sale({{"id", id}, {"kind", "refund"}, {"parent_id", s["id"]}, {"shift_id", 1}, {"subtotal", 2.5},
                         {"discount", 0}, {"total", 2.5}},
                        Rec::array());
      }
      const int before = reg.documents();
      reg.mode = c.mode;
      const Outcome got = send(kind, s);
      ASSERT_EQ(reg.documents(), before + 1);
      const std::string lost = FiscalManager::lost(
          c.why ? "Sorğu vergi kassasına getdi, cavabı gəlmədi (" + url + "): " + c.why
                : std::string("Vergi kassasının cavabı oxunmadı: <<kağız>>"));
      EXPECT_EQ(got, (Outcome{false, lost}));
      EXPECT_EQ(unsent(id), (Rec{"asking", lost}));

      // The register answers again: no retry sends it, nor a send of the same record.
      reg.mode = LossyRegister::Answer;
      retry_all(3);
      EXPECT_EQ(send(kind, s), (Outcome{false, FiscalManager::ASKED}));
      EXPECT_EQ(reg.documents(), before + 1);
      EXPECT_EQ(unsent(id), (Rec{"asking", lost}));

      const std::string shown = "S" + std::to_string(before + 1);
      EXPECT_EQ(fm.settle(id, kind, on_register ? Settle::on_register : Settle::not_on_register, on_register ? shown : "",
                          "Admin"),
                "");
      retry_all(2);
      EXPECT_EQ(unsent(id), nullptr);
      EXPECT_EQ(reg.documents(), before + (on_register ? 1 : 2));
      EXPECT_EQ(fiscal_id(id), on_register ? shown : "S" + std::to_string(before + 2));
    }
  }
}

// A refusal or no connection at all shows the document was not taken: it
// goes out again, once.
TEST_F(LostAnswer, RefusedOrUnreachableIsSentOnceWhenBack) {
  RefusingPort dead;
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable);
    const Rec s = sale();
    const std::string id = s["id"];
    Rec cfg = fm.cfg();
    if (!reachable) cfg["fiscal_port"] = std::to_string(dead.port());
    reg.mode = LossyRegister::Refuse;
    const int before = reg.documents();
    const Outcome got = fm.send_sale(s, cfg);
    EXPECT_FALSE(got.first);
    EXPECT_EQ(got.second.rfind(reachable ? "Vergi kassası çeki qəbul etmədi: Kağız qurtarıb"
                                         : "Çek vergi kassasına göndərilmədi: Vergi kassasına qoşulmaq olmadı",
                               0), 0u) << got.second;
    EXPECT_EQ(unsent(id)[0], "fail");
    reg.mode = LossyRegister::Answer;
    retry_all(3);
    EXPECT_EQ(reg.documents(), before + 1);
    EXPECT_EQ(unsent(id), nullptr);
    EXPECT_EQ(fiscal_id(id), "S" + std::to_string(before + 1));
  }
}

// What settling refuses changes nothing; a sale settled with the id the
// register shows keeps its refund waiting, for the register's document id
// the refund names is more than a person can enter.
TEST_F(LostAnswer, Settling) {
  reg.mode = LossyRegister::Reset;
  const Rec s = sale();
  const std::string id = s["id"];
  send("sale", s);
  const Rec asked = unsent(id);
  reg.mode = LossyRegister::Refuse;
  const Rec refused = sale();
  send("sale", refused);
  auto refusal = [&](const std::string& sid, const std::string& kind, const std::string& fid, bool missing) {
    return error_text<FiscalError>(
        [&] { fm.settle(sid, kind, missing ? Settle::not_on_register : Settle::on_register, fid, "Admin"); });
  };
  EXPECT_EQ(refusal(id, "sale", " ", false), "Vergi kassasının göstərdiyi fiskal ID-ni yazın");
  EXPECT_EQ(refusal("nothing", "sale", "S1", false), "Vergi jurnalında belə çek yoxdur");
  EXPECT_EQ(refusal(id, "refund", "S1", false), "Vergi jurnalında belə çek yoxdur");
  EXPECT_EQ(refusal(id, "link", "S1", false), "Vergi jurnalında belə çek yoxdur");
  const std::string not_asking = FiscalManager::NOT_WAITING;
  EXPECT_EQ(refusal(refused["id"], "sale", "", true), FiscalManager::NOT_ASKED_ONCE);
  EXPECT_EQ(unsent(id), asked);
  EXPECT_EQ(unsent(refused["id"])[0], "fail");
  EXPECT_TRUE(fiscal_id(refused["id"]).is_null());

  EXPECT_EQ(fm.settle(id, "sale", Settle::on_register, " S1 ", "Admin"), "");
  EXPECT_EQ(refusal(id, "sale", "S1", false), not_asking);
  const auto doc = fm.doc_of(id, "sale");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["short_id"], "S1");
  EXPECT_EQ((*doc)["response"], "{\"short_id\": \"S1\", \"settled_by\": \"Admin\"}");
  reg.mode = LossyRegister::Answer;
  const Outcome back = send("refund", s);
  EXPECT_EQ(back, (Outcome{false, FiscalManager::SETTLED_NO_DOC}));
  retry_all(2);
  EXPECT_EQ(unsent("r-" + id), (Rec{"fail", FiscalManager::SETTLED_NO_DOC}));
  EXPECT_EQ(reg.documents(), 2);  // the sale and the refused one, once each

  // AzSmart prints its document id as the fiscal id: a refund can name it.
  store.set_meta("fiscal_type", "azsmart");
  store.set_meta("fiscal_merchant", "M-1");
  FiscalManagerProbe::_log(fm, "a1", "sale", "asking", Rec::object(), Rec::object(), FiscalManager::ASKED);
  EXPECT_EQ(fm.settle("a1", "sale", Settle::on_register, "AZF7", "Admin"), "");
  EXPECT_EQ(fm.parent_of("a1").value()["long_id"], "AZF7");
}

// The program stops after a settle is in the database (the sale's fiscal id,
// the action-log line) and before the journal has it: the next start writes
// it to the journal as settled, with AzSmart's document id a refund names.
TEST_F(LostAnswer, SettleTheJournalMissedIsCompletedAtStart) {
  store.set_meta("fiscal_type", "azsmart");
  store.set_meta("fiscal_merchant", "M-1");
  const std::string id = sale()["id"];
  FiscalManagerProbe::_log(fm, id, "sale", "asking", Rec::object(), Rec::object(), FiscalManager::ASKED);
  auto log_lines = [&] { return store.db().scalar("SELECT COUNT(*) FROM log WHERE what LIKE 'Vergi kassası yoxlandı%'"); };
  {
    FiscalManager quick(store, dir.path().string(), 100, 1);
    // Another program writes to the journal: the settle reads it, and cannot write.
    Conn other = Conn::open(fm.path(), 100);
    other.begin_immediate();
    EXPECT_EQ(quick.settle(id, "sale", Settle::on_register, "AZF7", "Admin"),
              FiscalManager::not_journalled("Bazanı başqa proqram tutub. O proqramı bağlayıb yenidən cəhd edin"));
    other.rollback();
  }  // ends with the journal's row in memory only
  EXPECT_EQ(fiscal_id(id), "AZF7");
  EXPECT_EQ(log_lines(), 1);
  FiscalManager next(store, dir.path().string());
  const auto doc = next.parent_of(id);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["long_id"], "AZF7");
  EXPECT_EQ((*doc)["response"], R"({"short_id": "AZF7", "settled_by": "Admin", "long_id": "AZF7"})");
  EXPECT_EQ(unsent(id), nullptr);
  EXPECT_EQ(store.meta("fiscal_settling"), "");
  EXPECT_EQ(log_lines(), 1);
}

}  // namespace
}  // namespace zp::testing
