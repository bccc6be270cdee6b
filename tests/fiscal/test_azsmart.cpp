// AzSmart documents and the signed client against the fake register.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "fiscal/azsmart.h"
#include "fiscal/fiscal_doc.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/py_register.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

using namespace zp::fiscal;

// Runs a single line through azs_items and hands back its item, or a null Rec when azs_items left
// the line out, so a test can check for a dropped line with is_null().
Rec one(const Rec& line, const std::string& mode = "edv") {
  Rec out = azs_items(Rec::array({line}), mode);
  return out.empty() ? Rec() : out[0];
}

// Quantities go out in thousandths and amounts in hundredths, and the two round differently. A
// quantity's half goes to the even neighbour, 0.0025 giving 2.5 and then 2, while an amount's half
// goes up, 0.5 × 3.25 = 1.625 giving 163.
TEST(AzsItems, QuantitiesAmountsAndLeftOut) {
  struct Case {
    Rec line;
    int64_t qty, amount;
  };
  // A net that is present wins over price × quantity even when it is 0 or empty text: quantity 2
  // at price 3.25 with net 0 gives 0, not 650. The price counts only in the row that has no net.
  const Case cases[] = {
      {{{"quantity", 1.5}, {"net", 3}}, 1500, 300},
      {{{"quantity", 0.0025}, {"net", 1}}, 2, 100},  // halves go to the even neighbour
      {{{"quantity", 0.0015}, {"net", 1}}, 2, 100},
      {{{"quantity", 0.0005}, {"net", 1}}, 0, 100},  // still sent
      {{{"quantity", 0.5}, {"price", 3.25}}, 500, 163},  // 1.625 half up to 1.63
      {{{"quantity", 2}, {"price", 3.25}, {"net", 0}}, 2000, 0},
      {{{"quantity", "2"}, {"price", 1}, {"net", ""}}, 2000, 0},
  };
  for (const Case& c : cases) {
    Rec l = one(c.line);
    EXPECT_EQ(l["itemQty"], c.qty) << c.line.dump();
    EXPECT_EQ(l["itemAmount"], c.amount) << c.line.dump();
  }
  // Zero, negative, null and unreadable quantities drop the line altogether. The check looks at
  // the quantity before rounding, which is why 0.0005 above is still sent although it rounds to 0.
  for (const Rec& q : {Rec(0), Rec(-1), Rec(), Rec("abc")}) EXPECT_TRUE(one({{"quantity", q}, {"net", 1}}).is_null());

  // A whole line, keys in the register's order.
  EXPECT_EQ(to_json(one({{"name", "Çay"}, {"barcode", "476"}, {"quantity", 1}, {"net", 2.5}})),
            R"({"itemId": "476", "itemCodeType": 1, "itemName": "Çay", "itemAttr": 1, "itemQRCode": "", )"
            R"("itemCode": 0, "itemUnit": "", "itemBarcode": "", "itemQty": 1000, "itemAmount": 250, "discount": 0, )"
            R"("extraData": "", "itemTaxes": [{"taxName": "ƏDV 18%", "taxCode": "1", "taxPrc": 1800, "calcType": 3}], )"
            R"("itemMarginSum": "", "itemMarginPrice": ""})");
}

// The item's id comes from the barcode, else the product id, else "0". Only letters and numerals
// are kept, and 30 of them at most.
TEST(AzsItems, CodesNamesAndTaxes) {
  const std::string forty(40, '7');
  struct Case {
    Rec line;
    std::string id;
  };
  const Case ids[] = {
      {{{"barcode", "476 0001-23/4"}}, "4760001234"},
      {{{"barcode", forty}}, std::string(30, '7')},
      {{{"product_id", "ab-12/x"}}, "ab12x"},
      {{{"barcode", "---"}, {"product_id", "P1"}}, "0"},  // the barcode holds a value: no product id
      {{{"barcode", ""}, {"product_id", 42}}, "42"},
      {Rec::object(), "0"},
      {{{"barcode", "Əж-٣½"}}, "Əж٣½"},  // letters and numerals of every script
  };
  for (const Case& c : ids) {
    Rec line = c.line;
    // The line needs a quantity above zero, or azs_items would leave it out and there would be no
    // itemId to compare.
    line["quantity"] = 1;
    EXPECT_EQ(one(line)["itemId"], c.id) << c.line.dump();
  }
  EXPECT_EQ(one({{"quantity", 1}, {"name", "Çay \"Azərçay\" 1\\2"}})["itemName"], "Çay Azərçay 12");
  EXPECT_EQ(one({{"quantity", 1}})["itemName"], "Mal");
  EXPECT_EQ(one({{"quantity", 1}, {"name", "\"\\"}})["itemName"], "");
  // Quotes are removed before the name is cut to 120 characters. Cutting first would keep 75
  // quotes and 45 letters, and so leave only 45 letters.
  EXPECT_EQ(one({{"quantity", 1}, {"name", std::string(75, '"') + std::string(150, 'e')}})["itemName"], std::string(120, 'e'));

  struct Tax {
    Rec vat;
    std::string mode, name;
  };
  // Only a numeric zero or false means no VAT; the text "0" and a missing vat both count as taxed.
  // The mode matters only for untaxed lines: "sade" renames the tax for vat 0, while vat 1 gets
  // the 18% tax even under "SADE".
  const Tax taxes[] = {
      {0, "edv", "ƏDV-siz"},     {0.0, "edv", "ƏDV-siz"},       {false, "edv", "ƏDV-siz"},
      {1, "edv", "ƏDV 18%"},     {Rec(), "edv", "ƏDV 18%"},     {"0", "edv", "ƏDV 18%"},
      {0, "", "ƏDV-siz"},        {0, "sade", "Sadələşdirilmiş Vergi"}, {1, "SADE", "ƏDV 18%"},
  };
  for (const Tax& t : taxes) {
    Rec line = {{"quantity", 1}};
    // A null vat in the table stands for a line with no vat key at all.
    if (!t.vat.is_null()) line["vat"] = t.vat;
    EXPECT_EQ(one(line, t.mode)["itemTaxes"][0]["taxName"], t.name) << t.vat.dump() << " " << t.mode;
  }
  EXPECT_EQ(azs_tax(false, "edv"), (Rec{{"taxName", "ƏDV-siz"}, {"taxCode", "1"}, {"taxPrc", 0}, {"calcType", 1}}));
  // taxPrc is in hundredths of a percent, as 1800 for the 18% tax shows, so 200 is 2%.
  EXPECT_EQ(azs_tax(false, "sade")["taxPrc"], 200);
  // A line that is not an object raises ValueError instead of being skipped like one without a
  // usable quantity.
  EXPECT_THROW(azs_items(Rec::array({1}), "edv"), ValueError);
}

// The amount is shared out in a fixed order: card, then prepaid, then credit, each cut to what is
// still unpaid, and cash takes the rest. For 1000 with card 6.0 and credit 5.0, card takes 600 and
// credit only 400 of its 500. The parts therefore add up to the amount in each row.
TEST(AzsDoc, PaymentsNeverExceedTheAmount) {
  struct Case {
    int64_t amount;
    Rec cash, card, credit, prepaid;
    int64_t cash_q, card_q, credit_q, prepaid_q;
  };
  // Payments may be null, empty or numeric text, and null and empty count as 0. Halves go to the
  // even neighbour here too: 0.015 and 0.025 both become 2, leaving 298 of 300 for cash.
  const Case cases[] = {
      {1000, nullptr, 6.0, 5.0, 0.0, 0, 600, 400, 0},
      {500, nullptr, 9.0, 0, 0, 0, 500, 0, 0},
      {500, 10.0, 2.0, nullptr, nullptr, 300, 200, 0, 0},  // the cash handed in never shows
      {500, nullptr, 0, 4.0, 3.0, 0, 0, 200, 300},          // prepaid before credit
      {500, nullptr, "1.5", "", 0, 350, 150, 0, 0},
      {300, nullptr, 0.015, 0, 0, 298, 2, 0, 0},
      {300, nullptr, 0.025, 0, 0, 298, 2, 0, 0},
      {0, nullptr, 5.0, 5.0, 5.0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The net is the wanted amount in whole units, so the single item brings the document to
    // exactly c.amount. Amount 0 is tested with no items at all, where even a card payment of 5.0
    // has to come out as 0.
    Rec items = c.amount ? Rec::array({one({{"quantity", 1}, {"net", c.amount / 100.0}})}) : Rec::array();
    Rec d = azs_doc(items, c.cash, c.card, c.credit, c.prepaid, "1", "Aysel");
    EXPECT_EQ(d["amount"], c.amount);
    EXPECT_EQ(d["payments"], (Rec{{"cashAmount", c.cash_q},
                                  {"cashlessAmount", c.card_q},
                                  {"creditAmount", c.credit_q},
                                  {"bonusesAmount", 0},
                                  {"prepaymentAmount", c.prepaid_q}}))
        << c.card.dump() << " " << c.credit.dump();
  }
}

// The order of the keys is checked as well as their values. Long texts are cut, the document
// number to 30 characters and the department to 60, and an empty cashier becomes "Kassir".
TEST(AzsDoc, Fields) {
  Rec items = Rec::array({one({{"quantity", 1}, {"net", 1}})});
  std::vector<std::string> keys;
  Rec sale = azs_doc(items, nullptr, 0, 0, 0, "ABCDEF0123456789ABCDEF0123456789", "", std::string(70, 'd'));
  for (const auto& kv : sale.items()) keys.push_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"docTime", "docNumber", "wsName", "departmentName", "departmentCode",
                                            "employeeName", "amount", "currency", "items", "payments", "fiscalID",
                                            "printFooter", "creditContract", "prepayDocID", "prepayDocNum"}));
  EXPECT_EQ(sale["docNumber"], "ABCDEF0123456789ABCDEF01234567");
  EXPECT_EQ(sale["employeeName"], "Kassir");
  EXPECT_EQ(sale["departmentName"], std::string(60, 'd'));
  EXPECT_EQ(azs_doc(items, nullptr, 0, 0, 0, nullptr, nullptr)["docNumber"], "");

  Rec refund = azs_doc(items, nullptr, 0, 0, 0, 7, "Aysel", "", "AZF001");
  keys.clear();
  for (const auto& kv : refund.items()) keys.push_back(kv.key());
  // A refund has the sale's 15 keys plus parentDocID, placed just before prepayDocID. The size is
  // asserted first because keys[13] is read next.
  ASSERT_EQ(keys.size(), 16u);
  EXPECT_EQ(keys[13], "parentDocID");
  EXPECT_EQ(refund["parentDocID"], "AZF001");
  EXPECT_EQ(refund["docNumber"], "7");
  // A cashier that is not text raises ValueError, although a numeric document number such as 7 is
  // turned into text.
  EXPECT_THROW(azs_doc(items, nullptr, 0, 0, 0, "1", 5), ValueError);
}

// The body is "data=" with the base64 of the compact JSON, then "&sign=" with the signature. The
// merchant ID goes into the signature alone, so changing it leaves the data part as it was.
TEST(AzsSign, BodyAndSignature) {
  const Rec obj = {{"employeeName", "Kassir"}};
  const std::string a = AzSmartClient::body(obj, "m1");
  EXPECT_EQ(a, AzSmartClient::body(obj, "m1"));
  const std::string b = AzSmartClient::body(obj, "m2");
  const auto data_of = [](const std::string& body) { return body.substr(0, body.find("&sign=")); };
  EXPECT_EQ(data_of(a), data_of(b));
  EXPECT_NE(a, b);
  // {"employeeName":"Kassir"} is 25 bytes: one pad.
  EXPECT_EQ(data_of(a), "data=" + replace_all(base64_encode(R"({"employeeName":"Kassir"})"), "=", "%3D"));
  EXPECT_TRUE(ends_with(data_of(a), "%3D"));
  EXPECT_TRUE(ends_with(a, "%3D%3D"));
  // The signature is base64 of 40 hex digits: 56 characters ending in two "=". Each "=" is posted
  // as "%3D", so the length is 56 - 2 + 6 = 60. The 6 taken off on the left is the length of
  // "&sign=".
  EXPECT_EQ(a.size() - a.find("&sign=") - 6, 56u - 2 + 6);

  // Letters as UTF-8.
  const std::string body = AzSmartClient::body(Rec{{"employeeName", "Şəhla"}}, "M-77");
  EXPECT_EQ(b64decode(replace_all(data_of(body).substr(5), "%3D", "=")), R"({"employeeName":"Şəhla"})");
}

// The digest of a posted body recomputed by openssl and base64, over the form with "=".
std::string signature_by_tools(const std::string& body, const std::string& merchant) {
  // The signature covers the data with plain "=", not the "%3D" that is posted, so the escapes are
  // undone before hashing.
  const std::string data = replace_all(body.substr(5, body.find("&sign=") - 5), "%3D", "=");
  // The merchant ID follows the data directly, with no separator. The line break after the digest
  // is removed so that base64 encodes the 40 hex digits alone; base64 ends its own output with a
  // line break, which the caller must allow for.
  return run("printf %s " + sh_quote(data + merchant) + " | openssl dgst -sha1 -r | cut -c1-40 | tr -d '\\n' | base64");
}

// Host and merchant ID are both required, and a merchant ID of blanks counts as missing. An empty
// port falls back to 8008, while one that is not a number is refused.
TEST(AzsClient, Constructor) {
  EXPECT_EQ(error_text<FiscalError>([] { AzSmartClient("", 8008, ""); }),
            "Vergi kassasının IP ünvanı yazılmayıb (Parametrlər → Vergi kassası)");
  EXPECT_EQ(error_text<FiscalError>([] { AzSmartClient("h", 8008, "  "); }),
            "AzSmart: Merchant ID yazılmayıb (Parametrlər → Vergi kassası)");
  EXPECT_EQ(AzSmartClient(" 10.0.0.5 ", "", "m").base(), "http://10.0.0.5:8008");
  EXPECT_EQ(AzSmartClient("h", "9001", "m").base(), "http://h:9001");
  EXPECT_THROW(AzSmartClient("h", "x", "m"), FiscalError);
}

class AzsClientTest : public ::testing::Test {
 protected:
  // Must stay declared before client, whose initializer asks for the port. Each test gets its own
  // fake process, so fiscal IDs and the log start afresh.
  PyRegister reg{{"azsmart", "M-77"}};
  // Blanks around the merchant ID are not part of the key.
  AzSmartClient client{"127.0.0.1", reg.port(), " M-77 "};
  // Comes to 5.00, with 2.00 by card and the remaining 3.00 as cash.
  const Rec doc = azs_doc(Rec::array({one({{"name", "Şəkər"}, {"quantity", 2}, {"net", 5}})}), nullptr, 2.0, 0, 0,
                          "S1", "Aysel");
};

TEST_F(AzsClientTest, SaleRefundAndShifts) {
  // The port is 0 when the fake did not start, and nothing after this could work then.
  ASSERT_GT(reg.port(), 0);
  DocResult r = client.document(doc);
  EXPECT_EQ(r.long_id, "AZF001");
  EXPECT_EQ(r.short_id, "AZF001");
  EXPECT_EQ(r.doc_number, "1");
  Rec refund = azs_doc(doc["items"], nullptr, 0, 0, 0, "R1", "Aysel", "", "AZF001");
  EXPECT_EQ(client.document(refund, true).long_id, "AZF002");
  Rec log = reg.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["path"], "/Sale");
  EXPECT_EQ(log[1]["path"], "/Refund");
  EXPECT_EQ(log[0]["headers"]["Content-type"], "application/json");
  EXPECT_EQ(log[0]["checked"], true);
  EXPECT_EQ(log[0]["obj"], doc);  // signed and posted unchanged
  const std::string posted = log[0]["body"];
  EXPECT_EQ(signature_by_tools(posted, "M-77"), replace_all(posted.substr(posted.find("&sign=") + 6), "%3D", "=") + "\n");

  // test() checks the connection by opening the shift, so it leaves the shift open; a refusal
  // saying that it is open already counts as success.
  EXPECT_EQ(client.test(), "Qoşuldu — növbə artıq açıqdır");
  client.close_shift();
  EXPECT_EQ(reg.requests("/Close_shift").back(), (Rec{{"employeeName", "Kassir"}}));
  EXPECT_EQ(client.test(), "Qoşuldu — növbə açıldı");

  // Closed shift: opened with the document's cashier, then sent once more.
  reg.shift(false);
  // The refused first try took no fiscal ID, so the resent sale gets AZF003, right after the
  // refund's AZF002.
  EXPECT_EQ(client.document(doc).long_id, "AZF003");
  EXPECT_EQ(reg.requests("/Open_shift").back(), (Rec{{"employeeName", "Aysel"}}));
  // A second refusal ends it; "already" is raised at once.
  reg.script(200, R"({"status": "error", "message": "NÖVBƏ bağlıdır"})");
  // The three scripted answers are used up in order by the sale, the opening of the shift and the
  // repeated sale. The error raised is that of the last one.
  reg.script(200, R"({"status": "success"})");
  reg.script(200, R"({"status": "error", "message": "Shift closed", "code": 3})");
  EXPECT_EQ(error_text<FiscalError>([&] { client.document(doc); }), "Shift closed (kod 3)");
  // This message speaks of the shift too, but opening it again would not help, so the client does
  // not retry. The list of paths below proves it by ending in a single /Sale for this call.
  reg.script(200, R"({"status": "error", "message": "Shift already opened"})");
  EXPECT_EQ(error_text<FiscalError>([&] { client.document(doc); }), "Shift already opened");
  Rec paths = Rec::array();
  for (const Rec& e : reg.log()) paths.push_back(e["path"]);
  EXPECT_EQ(paths, (Rec{"/Sale", "/Refund", "/Open_shift", "/Close_shift", "/Open_shift", "/Sale", "/Open_shift",
                        "/Sale", "/Sale", "/Open_shift", "/Sale", "/Sale"}));

  reg.script(200, R"({"status": "error", "message": "Printer off"})");
  EXPECT_EQ(error_text<FiscalError>([&] { client.test(); }), "Printer off");
  // Another merchant ID: the register refuses the signature.
  EXPECT_EQ(error_text<FiscalError>([&] { AzSmartClient("127.0.0.1", reg.port(), "other").open_shift(); }),
            "Invalid sign (kod 403)");
}

// Only the first line of an answer is read as JSON, so text after it does no harm, but an object
// spread over several lines is unreadable. A readable success counts even under HTTP 500.
TEST_F(AzsClientTest, Answers) {
  struct Case {
    int status;
    std::string body, error, fiscal = "", number = "";
  };
  const std::string page = "<html>" + std::string(300, 'x');
  // An empty error means that the document must succeed. The number comes from fiscalNum, or from
  // documentID when that is empty. A code is shown even when it is 0, but not when it is null.
  const Case cases[] = {
      {200, "{\"status\": \"SUCCESS\", \"fiscalID\": 77}\nnot json", "", "77", ""},
      {200, R"({"status": "success", "fiscalID": "F", "fiscalNum": "", "documentID": 9})", "", "F", "9"},
      {500, R"({"status": "success", "fiscalID": "F", "fiscalNum": 4})", "", "F", "4"},
      // An answer that says nothing readable of the document is lost, unless its status refuses.
      {200, "{\n\"status\": \"success\"}", "lost: Vergi kassasının cavabı oxunmadı: { \"status\": \"success\"}"},
      {200, page, "lost: Vergi kassasının cavabı oxunmadı: veb səhifə gəldi, arada proxy və ya başqa proqram ola bilər (HTTP 200)"},
      {503, page, "Vergi kassasının cavabı oxunmadı: veb səhifə gəldi, arada proxy və ya başqa proqram ola bilər (HTTP 503)"},
      {200, "[1, 2]", "lost: Gözlənilməyən cavab: [1, 2]"},
      {500, " \n", "Vergi kassası xəta qaytardı (HTTP 500)"},
      {400, "{\"status\": \"error\", \"message\": \"Bad\"}\r\nmore", "Bad"},
      {200, R"({"status": "error", "message": "M", "code": 0})", "M (kod 0)"},
      {200, R"({"status": "error", "message": "M", "code": null})", "M"},
      {200, R"({"status": "error", "error": "E", "message": ""})", "E"},
      {200, R"({"status": "fail"})", R"({"status": "fail"})"},
      {200, "  ", "Vergi kassası boş cavab qaytardı"},
      {200, R"({"status": "success", "fiscalID": ""})",
       R"(lost: Vergi kassası fiskal ID qaytarmadı: {"status": "success", "fiscalID": ""})"},
  };
  for (const Case& c : cases) {
    reg.script(c.status, c.body);
    try {
      DocResult r = client.document(doc, false, false);
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      EXPECT_EQ(c.error, "") << c.body;
      EXPECT_EQ(r.long_id, c.fiscal) << c.body;
      EXPECT_EQ(r.doc_number, c.number) << c.body;
    } catch (const FiscalError& e) {
      // LostAnswerError is a kind of FiscalError, so one handler takes both and the cast tells
      // them apart. The "lost: " prefix is added here and is not part of the message.
      EXPECT_EQ((dynamic_cast<const LostAnswerError*>(&e) ? "lost: " : "") + std::string(e.what()), c.error) << c.body;
    }
  }
}

// An empty document is enough, as the connection is refused before any answer could matter. The
// message names the full address, including the /Sale path.
TEST(AzsClientDown, RefusedConnection) {
  RefusingPort dead;
  AzSmartClient client("127.0.0.1", dead.port(), "m");
  const std::string url = "http://127.0.0.1:" + std::to_string(dead.port()) + "/Sale";
  EXPECT_EQ(error_text<FiscalError>([&] { client.document(Rec::object()); }),
            "Vergi kassasına qoşulmaq olmadı (" + url +
                "): aparat qoşulmanı rədd etdi — AzSmart proqramı açıq deyil və ya port səhvdir (8008)");
}

}  // namespace
}  // namespace zp::testing
