// Mpos documents and the client against the fake register.
#include <gtest/gtest.h>

#include "core/pyvalue.h"
#include "fiscal/fiscal_doc.h"
#include "fiscal/mpos.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/py_register.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

using namespace zp::fiscal;

// Runs single lines through mpos_items and compares the quantity and unit price that come out,
// then checks a mixed list for which lines survive and how their fields are filled in.
TEST(MposItems, QuantitiesPricesAndCodes) {
  struct Case {
    Rec line;
    double qty, price;
  };
  // The price is net divided by quantity, kept to four decimals: 1.0 / 3 gives 0.3333. A net that
  // is present wins over price, even at 0. A positive fiscal qty replaces the sold quantity, so
  // 5.0 over 10 gives 0.5; a qty of 0, or a fiscal value that is not an object, leaves the
  // quantity at 1.
  const Case cases[] = {
      {{{"quantity", 3}, {"net", 1.0}}, 3.0, 0.3333},  // 2 decimals would lose a qəpik
      {{{"quantity", 2}, {"net", 1.8}}, 2.0, 0.9},
      {{{"quantity", 3}, {"price", 0.45}}, 3.0, 0.45},
      {{{"quantity", 2}, {"price", 4}, {"net", 0}}, 2.0, 0.0},
      {{{"quantity", 1}, {"net", 5.0}, {"fiscal", {{"qty", 10}}}}, 10.0, 0.5},
      {{{"quantity", 1}, {"net", 5.0}, {"fiscal", {{"qty", 0}}}}, 1.0, 5.0},
      {{{"quantity", 1}, {"net", 5.0}, {"fiscal", 10}}, 1.0, 5.0},
      {{{"quantity", 0.0004}, {"net", 1}}, 0, 0},  // rounds to 0: left out
  };
  for (const Case& c : cases) {
    Rec out = mpos_items(Rec::array({c.line}), 3);
    if (c.qty == 0) {
      EXPECT_TRUE(out.empty()) << c.line.dump();
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.line.dump();
    EXPECT_EQ(out[0]["quantity"], c.qty) << c.line.dump();
    EXPECT_EQ(out[0]["salePrice"], c.price) << c.line.dump();
  }
  // Zero, negative and non-numeric quantities drop their line without an error, so two of the five
  // lines remain.
  Rec lines = mpos_items(Rec{{{"quantity", 3}, {"net", 1.0}},
                             {{"quantity", 0}, {"net", 9}},
                             {{"quantity", -1}, {"net", 9}},
                             {{"quantity", "x"}, {"net", 9}},
                             {{"name", std::string(130, 'a')}, {"barcode", 4760001}, {"quantity", 1}, {"net", 2}}});
  ASSERT_EQ(lines.size(), 2u);
  // Each line is rounded to two decimals before it is added: 0.9999 becomes 1.00, plus 2.00 makes
  // 3.0.
  EXPECT_EQ(mpos_sum(lines), 3.0);  // 0.3333 x 3 counts as 1.00
  EXPECT_EQ(to_json(lines[0]),
            R"({"name": "Mal", "code": "0", "quantity": 3.0, "salePrice": 0.3333, "vatType": 6, "quantityType": 0})");
  EXPECT_EQ(lines[1]["name"], std::string(120, 'a'));
  EXPECT_EQ(lines[1]["code"], "4760001");
  EXPECT_EQ(mpos_sum(Rec::array()), 0.0);
}

TEST(MposData, SalePayments) {
  // Starts from one item worth 20.0 and lays the case's fields over it, so every case splits the
  // same total.
  auto sale = [](Rec extra) {
    Rec s = {{"id", "s"}, {"cashier", ""}, {"items", {{{"quantity", 1}, {"net", 20.0}}}}};
    for (auto& kv : extra.items()) s[kv.key()] = kv.value();
    return s;
  };
  struct Case {
    Rec extra;
    double cash, card, deposit, credit;
  };
  // Cash is what the other parts leave, which is why a cash_part of 99 is ignored. Parts are
  // capped by the total: card 25 becomes 20 and leaves nothing for credit; card 12 and prepaid 5
  // leave 3 of the 9 asked as credit. Prepaid and gift add up to the deposit, 3 + 2 = 5. "Kart"
  // puts the whole sum on the card only while card_part is absent; an explicit 0 leaves it in
  // cash.
  const Case cases[] = {
      {{{"card_part", 25.0}, {"credit_part", 3}}, 0.0, 20.0, 0.0, 0.0},
      {{{"payment_method", "Kart"}}, 0.0, 20.0, 0.0, 0.0},
      {{{"payment_method", "Kart"}, {"card_part", 0}}, 20.0, 0.0, 0.0, 0.0},
      {{{"prepaid_part", 3.0}, {"gift_part", 2.0}, {"card_part", 0}, {"credit_part", 0}}, 15.0, 0.0, 5.0, 0.0},
      {{{"card_part", 12.0}, {"prepaid_part", 5.0}, {"credit_part", 9.0}}, 0.0, 12.0, 5.0, 3.0},
      {{{"cash_part", 99}, {"card_part", "2.004"}}, 18.0, 2.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    double s = 0;
    Rec d = mpos_sale_data(sale(c.extra), 6, std::nullopt, &s);
    EXPECT_EQ(s, 20.0);
    EXPECT_EQ(d["cashPayment"], c.cash) << c.extra.dump();
    EXPECT_EQ(d["cardPayment"], c.card) << c.extra.dump();
    EXPECT_EQ(d["depositPayment"], c.deposit) << c.extra.dump();
    EXPECT_EQ(d["creditPayment"], c.credit) << c.extra.dump();
  }
  // Without items the total is 0, so the card part of 5 is capped to 0, and the missing cashier
  // gets the default name.
  Rec none = mpos_sale_data(Rec{{"id", "s"}, {"card_part", 5}}, 6);
  EXPECT_EQ(to_json(none),
            R"({"cashPayment": 0.0, "cardPayment": 0.0, "items": [], "bonusPayment": 0, "depositPayment": 0.0, )"
            R"("creditPayment": 0.0, "ClientName": "", "clientTotalBonus": 0, "clientEarnedBonus": 0, )"
            R"("clientBonusCardNumber": "", "cashierName": "Kassir", "currency": "AZN"})");

  Rec lines = mpos_items(Rec{{{"quantity", 1}, {"net", 10.0}}});
  // The card amount is rounded to 10.00 and covers the whole refund, so nothing is left for the
  // 5.0 of credit.
  Rec r = mpos_refund_data("L1", lines, 10.004, 5.0, "");
  EXPECT_EQ(to_json(r),
            R"({"parentDocumentId": "L1", "items": )" + to_json(lines) +
                R"(, "isManual": false, "moneyBackType": 0, "cashPayment": 0.0, "cardPayment": 10.0, )"
                R"("bonusPayment": 0, "creditPayment": 0.0, "ClientName": "", "clientTotalBonus": 0, )"
                R"("clientEarnedBonus": 0, "clientBonusCardNumber": 0, "cashierName": "Kassir", "note": "", "currency": "AZN"})");
  // The card takes 4 of 10, so credit is cut from 9 to the remaining 6 and cash stays at nothing.
  EXPECT_EQ(mpos_refund_data("L1", lines, 4.0, 9.0, "Nigar")["creditPayment"], 6.0);
}

TEST(MposClientSettings, Constructor) {
  EXPECT_EQ(error_text<FiscalError>([] { MposClient(""); }),
            "Vergi kassasının IP ünvanı yazılmayıb (Parametrlər → Vergi kassası)");
  // Blanks around the host are trimmed, and an empty port falls back to 5544.
  EXPECT_EQ(MposClient(" 10.0.0.5 ", "").url(), "http://10.0.0.5:5544/api/v2/orders/checkout");
  EXPECT_EQ(MposClient("h", "6000").url(), "http://h:6000/api/v2/orders/checkout");
}

class MposClientTest : public ::testing::Test {
 protected:
  PyRegister reg{{"mpos", "kassir", "sirr"}};
  // Must stay declared after reg, whose port it reads while being built. The empty user name goes
  // out as "kassir", as the logged request body shows.
  MposClient client{"127.0.0.1", reg.port(), "", "sirr"};
  const Rec data = mpos_sale_data(Rec{{"cashier", "Aysel"}, {"items", {{{"name", "Çay"}, {"quantity", 1}, {"net", 2}}}}}, 6);
};

TEST_F(MposClientTest, DocumentsShiftsAndTest) {
  ASSERT_GT(reg.port(), 0);
  DocResult r = client.document(data);
  EXPECT_EQ(r.long_id, "MP-LONG-1");
  EXPECT_EQ(r.short_id, "mp1");
  EXPECT_EQ(r.doc_number, "1");
  Rec log = reg.log();
  EXPECT_EQ(log[0]["body"], R"({"operation": "sale", "username": "kassir", "password": "sirr", "data": )" + to_json(data) + "}");
  EXPECT_EQ(log[0]["headers"]["User-Agent"], "Dorvane");
  EXPECT_EQ(log[0]["headers"]["Content-Type"], "application/json; charset=utf-8");

  // test() works by sending openShift, so a refusal because the shift is already open still proves
  // the connection.
  EXPECT_EQ(client.test(), "Qoşuldu — aparat cavab verdi: Shift already opened");  // blanks around it go
  client.close_shift();
  // With the shift closed the same call really opens it, and it stays open afterwards.
  EXPECT_EQ(client.test(), "Qoşuldu — növbə açıldı");
  // Closed shift: opened, and the document sent once more.
  reg.shift(false);
  EXPECT_EQ(client.document(mpos_refund_data("MP-LONG-1", data["items"], 0, 0, ""), true).long_id, "MP-LONG-2");
  for (const Rec& e : reg.log()) EXPECT_EQ(e["checked"], true) << e.dump();
  std::vector<std::string> ops;
  for (const Rec& rq : reg.requests()) ops.push_back(rq["operation"].get<std::string>() + (rq.contains("data") ? "+data" : ""));
  // The last three entries are the retry: moneyBack refused, openShift, then the same moneyBack
  // again.
  EXPECT_EQ(ops, (std::vector<std::string>{"sale+data", "openShift", "closeShift", "openShift", "moneyBack+data",
                                           "openShift", "moneyBack+data"}));

  // The repeated request's refusal is final; "already" is raised at once; a failed opening is not reported.
  reg.script(200, R"({"code": 9, "message": "Növbə bağlıdır"})");
  // Scripted replies are used in order: this one answers the openShift between the two attempts at
  // the document. Its failure is swallowed, and the second refusal is what the caller sees.
  reg.script(500, "");
  reg.script(200, R"({"code": 9, "message": "NÖVBƏ yenə bağlıdır"})");
  EXPECT_EQ(error_text<FiscalError>([&] { client.document(data); }), "NÖVBƏ yenə bağlıdır (kod 9)");
  reg.script(200, R"({"code": 9, "message": "shift already open"})");
  EXPECT_EQ(error_text<FiscalError>([&] { client.document(data); }), "shift already open (kod 9)");
  // Seven requests from before, three for the retried document and one for the "already" refusal,
  // which triggers no opening.
  EXPECT_EQ(reg.log().size(), 11u);

  reg.script(200, R"({"code": 3, "error": "  E  "})");
  EXPECT_EQ(client.test(), "Qoşuldu — aparat cavab verdi: E");
  // Even an empty body counts as connected; only the register's text is left off the message.
  reg.script(200, "");
  EXPECT_EQ(client.test(), "Qoşuldu — aparat cavab verdi");
  EXPECT_EQ(error_text<FiscalError>([&] { MposClient("127.0.0.1", reg.port(), "kassir", "wrong").open_shift(); }),
            "Unauthorized (kod 401)");
}

TEST_F(MposClientTest, Answers) {
  struct Case {
    int status;
    std::string body, error, long_id = "", short_id = "", number = "";
  };
  const std::string page = "<html>" + std::string(300, 'x');
  // An empty error marks a row that must succeed. Code 0 or "0" is success even under HTTP 500,
  // while "00", 0.5 and a missing code are refusals. A numeric document_id becomes text and also
  // serves as the short id when none is given.
  const Case cases[] = {
      {200, R"({"code": 0, "data": {"document_id": 5, "shift_document_number": 17}})", "", "5", "5", "17"},
      {500, R"({"code": "0", "data": {"document_id": "L", "short_document_id": "S"}})", "", "L", "S", ""},
      {200, R"({"code": "00", "message": "M"})", "M (kod 00)"},
      {200, R"({"code": 0.5, "message": "M"})", "M (kod 0.5)"},
      {200, R"({"message": "M"})", "M (kod )"},
      {200, R"({"code": 2, "message": "", "msg": "via msg"})", "via msg (kod 2)"},
      {200, R"({"code": 2})", R"({"code": 2} (kod 2))"},
      // An answer that says nothing readable of the document is lost, unless its status refuses.
      {200, R"({"code": 0})", R"(lost: Vergi kassası sənəd ID qaytarmadı: {"code": 0})"},
      {500, R"({"code": 0})", R"(Vergi kassası sənəd ID qaytarmadı: {"code": 0} (HTTP 500))"},
      {500, "", "Vergi kassası xəta qaytardı (HTTP 500)"},
      {200, page, "lost: Vergi kassasının cavabı oxunmadı: veb səhifə gəldi, arada proxy və ya başqa proqram ola bilər (HTTP 200)"},
      {200, "[1]", "lost: Gözlənilməyən cavab: [1]"},
  };
  for (const Case& c : cases) {
    reg.script(c.status, c.body);
    try {
      DocResult r = client.document(data, false, false);
      EXPECT_EQ(c.error, "") << c.body;
      EXPECT_EQ(r.long_id, c.long_id) << c.body;
      EXPECT_EQ(r.short_id, c.short_id) << c.body;
      EXPECT_EQ(r.doc_number, c.number) << c.body;
    } catch (const FiscalError& e) {
      // LostAnswerError is told apart by type because the document may have been registered,
      // whereas a plain FiscalError is a refusal.
      EXPECT_EQ((dynamic_cast<const LostAnswerError*>(&e) ? "lost: " : "") + std::string(e.what()), c.error) << c.body;
    }
  }
}

// Here test() throws, as no answer came at all. The 5544 in the message is the usual port, not the
// one dialled, which appears in the URL.
TEST(MposClientDown, RefusedConnectionNamesTheUsualPort) {
  RefusingPort dead;
  MposClient client("127.0.0.1", dead.port());
  EXPECT_EQ(error_text<FiscalError>([&] { client.test(); }),
            "Vergi kassasına qoşulmaq olmadı (" + client.url() +
                "): aparat qoşulmanı rədd etdi — Mpos proqramı açıq deyil və ya port səhvdir (5544)");
}

}  // namespace
}  // namespace zp::testing
