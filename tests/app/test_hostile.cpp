// The till under hostile requests: deep and wide bodies, wrong kinds,
// absurd amounts, oversized things to store, PIN guessing, slow clients.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/ops_util.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

using namespace std::chrono_literals;

// Nests empty arrays, so nested(3) is "[[[]]]". The object that a case wraps around it adds one
// more level to the depth the parser sees.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Adds a product P and an admin session to the running till, so a refusal in these tests comes
// from the hostile value and not from an unknown product or a closed gate. The base SetUp must run
// first, because the login needs what it prepares.
class HostileTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    product({{"unit_code", "P"}, {"code", "7"}, {"name", "Un"}, {"price", 2.5}, {"stock", 100}});
    admin = login("1111");
  }
  // The error of a raw body sent to `op`.
  std::string raw_err(const std::string& op, const std::string& body) {
    // The body goes out as plain text because broken JSON cannot be written as a Rec. A success
    // returns an empty string, which matches none of the expected errors and so fails the case.
    Rec r = json(post("/api/" + op, body, admin));
    return r["ok"] == true ? std::string() : r.value("error", std::string());
  }
  std::string admin;
};

TEST_F(HostileTest, HostileBodiesGetOrdinaryErrorsAndTheServerGoesOn) {
  std::string wide = "{";
  // Each member ends with a comma, so the real "pin" has to close the object. The result is valid
  // JSON of about 1.3 MB.
  for (int i = 0; i < 100000; ++i) wide += "\"k" + std::to_string(i) + "\": 0, ";
  wide += "\"pin\": \"0000\"}";
  const std::string deep = "Xəta: JSON çox dərindir: 1000 qatdan artıq iç-içə";
  struct Case {
    std::string op, body, error;
  };
  // The outer object counts as a level: nested(999) makes 1000 and gets as far as the PIN check,
  // nested(1000) makes 1001 and is refused. The cut-off body is 9 bytes long, so its error points
  // at byte 10, just past the end. "[1]" parses, and fails only when a field is looked up in it.
  const std::vector<Case> cases = {
      {"login", "{\"pin\": " + nested(999) + "}", "PIN səhvdir"},
      {"login", "{\"pin\": " + nested(1000) + "}", deep},
      {"login", "{\"pin\": " + nested(50000) + "}", deep},
      {"hold", "{\"cart\": " + nested(50000) + "}", deep},
      {"login", wide, "PIN səhvdir"},
      {"login", "{\"pin\": 1", "Xəta: Sorğu JSON deyil (bayt 10)"},
      {"login", "[1]", "Xəta: Sorğu JSON obyekti deyil, sahəsi oxunmur: pin"},
  };
  for (const auto& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(raw_err(c.op, c.body), c.error) << c.op << " " << c.body.substr(0, 30);
    // A time limit catches parsing whose cost explodes with depth or width even though the answer
    // is right.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << c.op << " " << c.body.substr(0, 30);
  }
  EXPECT_EQ(ok("", "ping")["ok"], true);
}

TEST_F(HostileTest, FieldsOfTheWrongKindAreNamedInAzerbaijani) {
  const Rec line = {{"unit_code", "P"}, {"qty", 1}};
  struct Case {
    std::string op;
    Rec body;
    std::string field;
  };
  // In a Rec literal, braces around pairs that start with a string make an object and other braces
  // make an array: {7} is [7], while {{"a", 1}} is an object. The error names the innermost field
  // at fault, and a line that is not an object is reported as "lines".
  const std::vector<Case> cases = {
      {"sell", {{"cart", "x"}}, "cart"},
      {"sell", {{"cart", {{"lines", 5}}}}, "lines"},
      {"sell", {{"cart", {{"lines", {7}}}}}, "lines"},
      {"sell", {{"cart", {{"lines", {{{"unit_code", {1}}, {"qty", 1}}}}}}}, "unit_code"},
      {"sell", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", "x"}}}}}}}, "qty"},
      {"sell", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", {{"a", 1}}}}}}}}}, "qty"},
      {"sell", {{"cart", {{"lines", {line}}, {"disc_pct", {1}}}}}, "disc_pct"},
      {"sell", {{"cart", {{"lines", {line}}}}, {"pay", "x"}}, "pay"},
      {"sell", {{"cart", {{"lines", {line}}}}, {"pay", {{"cash_given", {1}}}}}, "cash_given"},
      {"sell", {{"cart", {{"lines", {line}}}}, {"pay", {{"card", "abc"}}}}, "card"},
      {"sell", {{"cart", {{"lines", {line}}}}, {"pay", {{"debt", {{"a", 1}}}}}}, "debt"},
      {"refund", {{"sale_id", "1"}, {"lines", "x"}}, "lines"},
      {"refund_free", {{"lines", {{{"unit_code", "P"}, {"qty", {1}}}}}}, "qty"},
      {"refund_free", {{"lines", {"P"}}}, "lines"},
      {"hold", {{"cart", {1, 2}}}, "cart"},
      {"unhold", {{"id", {1}}}, "id"},
      {"customer_add", {{"name", {{"a", 1}}}}, "name"},
      {"customer_add", {{"name", "Ali"}, {"phone", {1}}}, "phone"},
      {"customer_add", {{"name", "Ali"}, {"card", {{"x", 1}}}}, "card"},
  };
  for (const auto& c : cases) {
    const std::string e = err(admin, c.op, c.body);
    EXPECT_EQ(e, "Xəta: Sahənin növü düzgün deyil: " + c.field) << c.op << " " << c.body.dump();
  }
  // Some refused bodies were partly good, such as a customer with a valid name and a bad phone, so
  // a row written before all fields were checked would show here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM held"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), 0);
}

TEST_F(HostileTest, AbsurdQuantitiesAndAmountsAreRefusedUnstored) {
  const Rec line = {{"unit_code", "P"}, {"qty", 1}};
  struct Case {
    std::string op;
    Rec body;
    std::string error;
  };
  // These values have an acceptable kind and fail on size alone. Numeric text is read as a number
  // too, so "1000001" is refused for being one above the limit, not for being text.
  const std::vector<Case> cases = {
      {"sell", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1e20}}}}}}}, "Say düzgün deyil: 1e+20"},
      {"calc", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", "1000001"}}}}}}}, "Say düzgün deyil: 1000001"},
      {"sell", {{"cart", {{"lines", {line}}}}, {"pay", {{"cash_given", 1e20}}}}, "Məbləğ düzgün deyil: 1e+20"},
      {"sell", {{"cart", {{"lines", {line}}}}, {"pay", {{"card", -2e9}}}}, "Məbləğ düzgün deyil: -2000000000.0"},
      {"refund_free", {{"lines", {{{"unit_code", "P"}, {"qty", 1e20}}}}}, "Say düzgün deyil: 1e+20"},
      {"cash_op", {{"op", "vuvov_in"}, {"amount", 9.2e18}}, "Məbləği yazın"},
      {"cash_op", {{"op", "seyf_in"}, {"amount", "1000000000.01"}}, "Məbləği yazın"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(admin, c.op, c.body), c.error) << c.op << " " << c.body.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM money"), 0);
  // The limits themselves still pass.
  ok(admin, "calc", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1000000}}}}}}});
  // Paired with the refused 1000000000.01, this fixes the edge for amounts, as 1000000 against
  // 1000001 does for quantities.
  ok(admin, "cash_op", {{"op", "seyf_in"}, {"amount", 1e9}});
}

TEST_F(HostileTest, OversizedThingsAreNotStored) {
  Rec lines = Rec::array();
  // The <= is deliberate: it builds one line more than the limit.
  for (size_t i = 0; i <= ops_util::MAX_CART_LINES; ++i) lines.push_back(Rec{{"unit_code", "P"}, {"qty", 1}});
  const Rec many = {{"lines", lines}};
  // No lines at all but a 1 MiB note, so only a limit on the cart's size can refuse this one.
  const Rec big = {{"lines", Rec::array()}, {"note", std::string(1u << 20, 'a')}};
  ok(admin, "calc", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}}});
  // Read after a valid calc, so the comparison below shows that a refused cart does not replace
  // the saved one.
  const std::string saved = store.meta("cart_restore");
  for (const Rec& cart : {many, big}) {
    EXPECT_TRUE(err(admin, "hold", {{"cart", cart}}).starts_with("Xəta: Səbət")) << cart.dump().substr(0, 40);
    EXPECT_TRUE(err(admin, "calc", {{"cart", cart}}).starts_with("Xəta: Səbət")) << cart.dump().substr(0, 40);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM held"), 0);
  EXPECT_EQ(store.meta("cart_restore"), saved);

  std::string name;
  // "ş" takes two bytes in UTF-8, so 501 of them are 1002 bytes. The limit counts characters: the
  // first 1000 bytes, 500 letters, are accepted further down.
  for (int i = 0; i < 501; ++i) name += "ş";
  EXPECT_EQ(err(admin, "customer_add", {{"name", name}}), "Xəta: Mətn çox uzundur (ən çox 500 simvol): name");
  EXPECT_EQ(err(admin, "customer_add", {{"name", "Ali"}, {"card", std::string(501, '1')}}),
            "Xəta: Mətn çox uzundur (ən çox 500 simvol): card");
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), 0);
  ok(admin, "customer_add", {{"name", name.substr(0, 1000)}});

  Rec list = Rec::array();
  // Fills the list exactly to its limit, so adding P would be one too many. The overlong code is
  // then refused for its length although the list is also full, so length is checked first.
  for (size_t i = 0; i < ops_util::MAX_QUICK; ++i) list.push_back("Q" + std::to_string(i));
  store.set_meta("quick_list", to_json(list));
  EXPECT_EQ(err(admin, "quick_toggle", {{"unit_code", "P"}}), "Xəta: Tez seçimdə ən çox 1000 mal ola bilər");
  EXPECT_EQ(err(admin, "quick_toggle", {{"unit_code", std::string(501, 'P')}}),
            "Xəta: Mətn çox uzundur (ən çox 500 simvol): unit_code");
  EXPECT_EQ(ok(admin, "quick_toggle", {{"unit_code", "Q5"}})["quick"], false);  // taking one off still works
}

TEST_F(HostileTest, PinGuessesAreSlowedAcrossOperationsAndCorrectPinResets) {
  // Hands over the recorded waits and clears them, so each call sees only those since the previous
  // one. The lock is needed because requests are served while the test runs.
  auto waits = [&] {
    std::lock_guard lk(pin_mu);
    std::vector<double> w = pin_waits;
    pin_waits.clear();
    return w;
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(err("", "login", {{"pin", "0000"}}), "PIN səhvdir");
  EXPECT_TRUE(waits().empty());
  // The 6th to the 10th failure wait 1, 2, 4, 8 and 16 s; approvals count too.
  EXPECT_EQ(err("", "login", {{"pin", "0000"}}), "PIN səhvdir");
  // This is the 7th failure in a row and takes the 2 s step, which shows that approvals and logins
  // share one count.
  EXPECT_EQ(err(admin, "verify_admin", {{"pin", "0001"}}),
            "Bu PIN ilə təsdiq olunmur (admin və ya icazəli operator lazımdır)");
  for (int i = 0; i < 3; ++i) err("", "login", {{"pin", "0000"}});
  EXPECT_EQ(waits(), (std::vector<double>{1, 2, 4, 8, 16}));
  EXPECT_EQ(log_of("PIN"), (std::vector<std::string>{"5 dəfə ardıcıl səhv PIN yazıldı — növbəti yoxlamalar gecikdirilir"}));
  // A right PIN still waits its turn, then resets the count.
  EXPECT_FALSE(login("3333").empty());
  // After ten failures doubling would give 32 s; the wait is capped at 30.
  EXPECT_EQ(waits(), (std::vector<double>{30}));
  for (int i = 0; i < 5; ++i) err("", "login", {{"pin", "0000"}});
  EXPECT_TRUE(waits().empty());

  // 50 wrong logins at once are answered one by one: each wait follows the one before.
  std::vector<std::future<std::string>> fs;
  for (int i = 0; i < 50; ++i)
    fs.push_back(std::async(std::launch::async, [&] { return err("", "login", {{"pin", "0000"}}); }));
  for (auto& f : fs) EXPECT_EQ(f.get(), "PIN səhvdir");
  std::vector<double> want = {1, 2, 4, 8, 16};
  // Keeps the five growing steps and appends 45 waits of 30 s. Five failures already stand from
  // the loop above, so the first of the 50 waits 1 s.
  want.resize(50, 30);
  EXPECT_EQ(waits(), want);
  // One log line per run of failures: the reset by the correct PIN allowed a second.
  EXPECT_EQ(log_of("PIN").size(), 2u);
}

TEST_F(HostileTest, SlowConnectionsDoNotLockTheScreenOut) {
  std::vector<std::unique_ptr<RawConn>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<RawConn>(port()));
    // The blank line that ends the headers is never sent, so the server is left waiting on all 300
    // connections, which the vector keeps open.
    slow.back()->send("POST /api/ping HTTP/1.1\r\nHost: " + host() + "\r\n");
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(login("3333").empty());
    EXPECT_EQ(ok("", "ping")["ok"], true);
  }
  EXPECT_TRUE(slow.front()->closed_within(30s));
}

TEST_F(HostileTest, BodiesBeyondTheBudgetAre503Unread) {
  // The server is rebuilt around the same app with a budget of 1000 bytes for bodies in flight.
  server->stop();
  auto o = ZpServer::options();
  o.max_body_in_flight = 1000;
  server = std::make_unique<ZpServer>(*app, 0, o);
  server->start();
  std::unique_ptr<RawConn> held;
  // Announces 600 bytes and sends one, so its share of the budget stays taken. The 509-byte body
  // posted below fits alone, but 600 + 509 exceeds 1000; "{}" still fits at 602.
  auto hold = [&] {
    held = std::make_unique<RawConn>(port());
    held->send("POST /api/ping HTTP/1.0\r\nHost: " + host() + "\r\nContent-Length: 600\r\n\r\n{");
  };
  hold();
  // Until the server is reading the held body, the budget has room for this
  // one; a held body that met this one in flight was refused itself, and is
  // sent again.
  RawReply r;
  EXPECT_TRUE(wait_until([&] {
    r = post("/api/ping", "{\"x\": \"" + std::string(500, 'a') + "\"}");
    if (r.status != 200) return true;
    // Nothing should arrive on the held connection while its body is incomplete. If it is
    // readable, the server has answered or closed it, and a new one must take its place.
    if (pollfd p{held->fd(), POLLIN, 0}; ::poll(&p, 1, 0) > 0) hold();
    return false;
  }));
  // The loop stops at any status other than 200, so the exact one is checked here.
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(json(r)["ok"], false);
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(post("/api/ping", "{}").status, 200);  // small ones still fit
  EXPECT_TRUE(log_of("xəta").empty());
}

}  // namespace
}  // namespace zp::testing
