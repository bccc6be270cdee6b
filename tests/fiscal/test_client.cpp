// The Omnitech client against the fake register: wire form, tokens, shift
// retries and every kind of failure.
#include <gtest/gtest.h>

#include <fstream>

#include "fiscal/omnitech.h"
#include "tests/fiscal/client_failure.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/omnitech_client_probe.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

using namespace zp::fiscal;

// Has a letter outside ASCII in the cashier's name so that the wire test can see it sent as UTF-8
// and not as an escape.
const Rec PARAMS = {{"doc_type", "sale"}, {"data", {{"cashier", "Əli"}, {"sum", 10.0}, {"items", Rec::array()}}}};

class ClientTest : public ::testing::Test {
 protected:
  FakeRegister reg;
  // Every token the client reports through its callback, in order; one entry means one login.
  std::vector<std::string> tokens;
  // Blanks around the host and a port given as text are deliberate, and the empty user goes out as
  // "Api". With an empty token the client logs in before its first request. The callback holds
  // this fixture, so a client must not outlive it.
  OmnitechClient client(const std::string& token = "", int timeout = 5) {
    return OmnitechClient(" 127.0.0.1 ", std::to_string(reg.port()), "", std::string("pw"), token, timeout,
                          [this](const std::string& t) { tokens.push_back(t); });
  }
};

// Two documents share one login, which makes three requests: 40 for the login, 1 for the sale and
// 100 for the refund. The sale carries version 2 and payment_change; the refund has version 1 and
// no payment_change.
TEST_F(ClientTest, SaleAndRefundOnTheWire) {
  auto c = client();
  DocResult r = c.document(PARAMS);
  EXPECT_EQ(r.long_id, "LONG-1");
  EXPECT_EQ(r.short_id, "S1");
  EXPECT_EQ(r.doc_number, "1");
  c.document(PARAMS, true);
  EXPECT_EQ(tokens, std::vector<std::string>{"tok1"});
  auto rq = reg.requests();
  ASSERT_EQ(rq.size(), 3u);
  EXPECT_EQ(to_json(rq[0]), "{\"checkData\": {\"check_type\": 40}, \"name\": \"Api\", \"password\": \"pw\"}");
  EXPECT_EQ(to_json(rq[1]["checkData"]), "{\"check_type\": 1, \"payment_change\": 0}");
  EXPECT_EQ(rq[1]["tokenData"]["version"], 2);
  EXPECT_EQ(rq[1]["tokenData"]["parameters"], PARAMS);
  EXPECT_EQ(to_json(rq[2]["checkData"]), "{\"check_type\": 100}");
  EXPECT_EQ(rq[2]["tokenData"]["version"], 1);

  // Every raw body is exactly what Python's json.dumps(ensure_ascii=False) writes.
  TempDir dir("zp-fiscal-wire");
  auto bodies = reg.bodies();
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before python3 reads them.
  for (size_t i = 0; i < bodies.size(); ++i) std::ofstream(dir.file(std::to_string(i))) << bodies[i];
  std::ofstream(dir.file("check.py"))
      << "import json, sys\nfor p in sys.argv[1:]:\n    b = open(p, encoding='utf-8').read()\n"
         "    assert json.dumps(json.loads(b), ensure_ascii=False) == b, b\nprint('same')\n";
  int status = -1;
  EXPECT_EQ(run("python3 " + dir.file("check.py") + " " + dir.file("0") + " " + dir.file("1") + " " + dir.file("2"),
                &status),
            "same\n");
  EXPECT_NE(bodies[1].find("\"Əli\""), std::string::npos);
}

TEST_F(ClientTest, RefusedTokenLogsInOnceMore) {
  auto c = client("stale");
  EXPECT_EQ(c.document(PARAMS).short_id, "S1");
  // The stale token is refused, the client logs in and sends the sale again.
  EXPECT_EQ(reg.checks(), (std::vector<int>{1, 40, 1}));
  // Refused again after the new login: no third try.
  reg.script(200, R"({"code": 401, "message": "Invalid token"})");
  reg.script(200, R"({"access_token": "new"})");
  reg.script(200, R"({"error": {"message": "token expired"}})");
  EXPECT_EQ(fails([&] { c.document(PARAMS); }), "token expired");
  // Three requests from the first document and three from this one: sale, login, sale. A further
  // try would make it more than six.
  EXPECT_EQ(reg.checks().size(), 6u);
}

TEST_F(ClientTest, ClosedShiftIsOpenedOnce) {
  reg.shift_open = false;
  auto c = client();
  EXPECT_EQ(c.document(PARAMS).short_id, "S1");
  // Login, refused sale, shift opened, sale again.
  EXPECT_EQ(reg.checks(), (std::vector<int>{40, 1, 15, 1}));
}

// An answer that shows the document refused is a failure; one that says
// nothing readable of it is lost ("lost: "), unless its HTTP status refuses.
TEST_F(ClientTest, AnswersThatFail) {
  struct Case {
    int status;
    std::string body, error;
  };
  // A code of 0 outweighs a status of 500 in the same answer: it is no refusal, but with no fiscal
  // ID the document is lost. Without a code, a numeric status other than 0 refuses and is shown as
  // the code. Fractions are cut towards zero, -7.9 giving -7.
  const Case cases[] = {
      {500, "", "Vergi kassası xəta qaytardı (HTTP 500)"},
      {200, "<html>down</html>", "lost: Vergi kassasının cavabı oxunmadı: veb səhifə gəldi, arada proxy və ya başqa proqram ola bilər (HTTP 200)"},
      {502, "<html>down</html>", "Vergi kassasının cavabı oxunmadı: veb səhifə gəldi, arada proxy və ya başqa proqram ola bilər (HTTP 502)"},
      {200, "  ", "lost: Vergi kassası fiskal ID qaytarmadı: {}"},
      {500, "{}", "Vergi kassası fiskal ID qaytarmadı: {} (HTTP 500)"},
      {200, R"([1, 2])", "lost: Gözlənilməyən cavab: [1, 2]"},
      {200, R"({"status": "FAILED"})", "FAILED"},
      {200, R"({"code": 0, "status": 500, "message": "x"})", "lost: Vergi kassası fiskal ID qaytarmadı: {\"code\": 0, \"status\": 500, \"message\": \"x\"}"},
      {200, R"({"error": "", "errorMessage": {"message": "Kağız bitib"}})", "Kağız bitib"},
      {200, R"({"status": 7, "message": "Yaddaş dolub"})", "Yaddaş dolub (kod 7)"},
      // Codes of any size are cut to whole numbers, never wrapped.
      {200, R"({"status": -7.9, "message": "M"})", "M (kod -7)"},
      {200, R"({"status": 1e20, "message": "M"})", "M (kod 100000000000000000000)"},
      {200, R"({"status": 18446744073709551615, "message": "M"})", "M (kod 18446744073709551615)"},
  };
  for (const Case& k : cases) {
    // A new client for each row has no token yet, so the first scripted answer goes to its login
    // and the second to the document. A client kept between rows would skip the login and take the
    // wrong answer.
    auto c = client();
    reg.script(200, R"({"access_token": "t2"})");
    reg.script(k.status, k.body);
    EXPECT_EQ(fails([&] { c.document(PARAMS, false, false); }), k.error) << k.body;
  }
  // A login without a token names what came back.
  reg.script(200, "");
  EXPECT_EQ(fails([&] { client().login(); }), "Vergi kassasına giriş alınmadı: {}");
  reg.password = "other";
  EXPECT_EQ(fails([&] { client().login(); }), "Vergi kassasına giriş alınmadı: Login failed");
}

TEST_F(ClientTest, NoConnection) {
  // Starting with a token means no login comes first, so the hanging answer is the one to
  // open_shift itself.
  auto c = client("t", 1);
  reg.script(200, "HANG");
  std::string url = c.url();
  // The request went out: not a failure to connect.
  EXPECT_EQ(fails([&] { c.open_shift(); }),
            "lost: Sorğu vergi kassasına getdi, cavabı gəlmədi (" + url + "): aparat 1 saniyədə cavab vermədi");
  // A lost answer to what goes before the document is the document's failure.
  reg.script(200, "HANG");
  // Here the login hangs and the document was never sent, so the failure must not be marked as
  // lost; a caller can tell that nothing was registered.
  EXPECT_EQ(fails([&] { client("", 1).document(PARAMS); }),
            "Sorğu vergi kassasına getdi, cavabı gəlmədi (" + url + "): aparat 1 saniyədə cavab vermədi");
  EXPECT_EQ(connect_reason(110, ""),
            "aparat cavab vermir — sönülü ola bilər, ya da IP ünvanı səhvdir / şəbəkədə deyil");
  // A port held bound without listening refuses, as a register without its
  // program does; a port let go could be taken by another server meanwhile.
  RefusingPort dead;
  OmnitechClient gone(" 127.0.0.1 ", std::to_string(dead.port()), "", std::string("pw"), "t", 1, {});
  EXPECT_EQ(fails([&] { gone.open_shift(); }),
            "Vergi kassasına qoşulmaq olmadı (" + gone.url() +
                "): aparat qoşulmanı rədd etdi — aparatda API v2 proqramı açıq deyil və ya port səhvdir");
  for (int e : {113, 101, 10065})
    EXPECT_EQ(connect_reason(e, "x"), "aparata yol yoxdur — kompüter ilə aparat eyni şəbəkədə deyil");
  // For a code it does not know, connect_reason looks at the text, ignoring case, and passes on
  // text it does not recognise unchanged.
  EXPECT_EQ(connect_reason(5, "Operation Timed Out"), connect_reason(110, ""));
  EXPECT_EQ(connect_reason(5, "own text"), "own text");
}

TEST(OmnitechSettings, Constructor) {
  OmnitechClient c(" 10.0.0.5 ", "");
  EXPECT_EQ(c.url(), "http://10.0.0.5:8989/v2");
  EXPECT_EQ(OmnitechClient("h", "9000").url(), "http://h:9000/v2");
  EXPECT_EQ(fails([] { OmnitechClient("", 8989); }), "Vergi kassasının IP ünvanı yazılmayıb (Servis → Vergi kassası)");
  // Characters that would change the meaning of the URL are refused, as are blanks inside the
  // host. A host of blanks alone is reported as malformed, while an empty one is reported as
  // missing.
  for (const char* ip : {"10.0.0.1/x", "a b", "h?q", "h#f", "u@h", "h\\x", "   "})
    EXPECT_NE(fails([&] { OmnitechClient(ip, 8989); }).find("IP ünvanı düzgün deyil"), std::string::npos) << ip;
  // A port must be a whole number from 1 to 65535. The text "0" is an error, whereas empty text
  // takes the default 8989.
  for (Rec port : {Rec("0"), Rec("65536"), Rec("80x"), Rec("8.5"), Rec(-1)})
    EXPECT_NE(fails([&] { OmnitechClient("h", port); }).find("portu"), std::string::npos) << port.dump();
}

// Both checks read the message text, ignoring case in Azerbaijani letters as well. The 401 is
// found in the "(kod 401)" ending, so changing how codes are added to messages can stop the new
// login.
TEST(OmnitechSettings, ProblemWords) {
  EXPECT_TRUE(OmnitechClientProbe::_token_problem("Request failed (kod 401)"));
  EXPECT_TRUE(OmnitechClientProbe::_token_problem("LOGIN required"));
  EXPECT_FALSE(OmnitechClientProbe::_token_problem("Kağız bitib"));
  EXPECT_TRUE(OmnitechClientProbe::_shift_problem("Смена закрыта"));
  EXPECT_TRUE(OmnitechClientProbe::_shift_problem("NÖVBƏ bağlıdır"));
  EXPECT_FALSE(OmnitechClientProbe::_shift_problem("ok"));
}

}  // namespace
}  // namespace zp::testing
