// The phone bridge's operations through the real server, with the bridge on
// the fake service.
#include <openssl/evp.h>

#include "core/base64.h"
#include "core/text.h"
#include "mobile/phone_users.h"
#include "mobile/zp_mobile.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/mobile/fake_bridge.h"

namespace zp::testing {
namespace {

// Pairs, lists and revokes phones through POST /api calls while the bridge talks to a fake service
// that records each request body. SetUp first lets the base build the app, then swaps in a bridge
// aimed at the fake and logs the admin in. The tests compare three views of one action: the reply,
// the `mb_` keys in the store and what the fake received.
class MobileOps : public OpsTest {
 protected:
  FakeBridge fake;
  std::string admin_tok;
  void SetUp() override {
    OpsTest::SetUp();
    use_url(fake.url());
    admin_tok = login("1111");
  }
  // Puts a new bridge in place of the old one. Pairings and phones live in the store's meta, so
  // they outlast the swap, and a test can change the address halfway.
  void use_url(const std::string& url) {
    mobile::BridgeOptions o;
    o.url = url;
    o.post.timeout = 10;
    app->mobile = std::make_unique<mobile::MobileBridge>(app->store, app->vuvov, *app->adm, o);
  }
  int64_t uid(const std::string& name) {
    for (const Rec& u : store.users())
      if (u["name"] == name) return u["id"].get<int64_t>();
    // No user has id 0 here, so a misspelt name shows up as a failed expectation.
    return 0;
  }
};

TEST_F(MobileOps, PairShowsAQrCodeThatReadsBack) {
  // Spaces at both ends and more than 40 letters: the QR text must carry the name trimmed, then
  // cut inside "Malları". The cut counts letters, not bytes, so no UTF-8 letter is split.
  store.set_meta("shop_name", "  Şəki Ərzaq Mağazası və Təsərrüfat Malları Evi  ");
  const Rec r = ok(admin_tok, "mobile_pair", Rec{{"user", uid("Kassir Kamal")}});
  const std::string qr = r["qr"];
  EXPECT_EQ(r["exp"], 600);
  // Compared as raw text, which also fixes the order of the first fields and the lack of spaces
  // between them.
  EXPECT_TRUE(starts_with(qr, R"({"v":1,"u":")" + fake.url() + R"(","s":"S1","c":")")) << qr;
  const Rec q = parse_json(qr);
  const std::string code = q["c"];
  EXPECT_EQ(code.size(), 10u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
  // 44 base64 characters are 32 bytes; the store keeps the same key as 64 hex digits.
  EXPECT_EQ(q["k"].get<std::string>().size(), 44u);
  EXPECT_EQ(to_hex(b64decode(q["k"].get<std::string>())), store.meta("mb_k"));
  EXPECT_EQ(q["n"], "Şəki Ərzaq Mağazası və Təsərrüfat Mallar");
  EXPECT_EQ(u8_len(q["n"].get<std::string>()), 40u);

  // The service is sent the SHA-256 of the code's ten digits, not the digits, and the store lists
  // the pending pairing under that same hash.
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(code.data(), code.size(), md, &n, EVP_sha256(), nullptr);
  const std::string hash = to_hex(md, n);
  const auto bodies = fake.bodies();
  // Stops here before bodies[2] is read. Later requests may follow, so the count is a lower bound.
  ASSERT_GE(bodies.size(), 3u);
  EXPECT_EQ(bodies[0]["op"], "register");
  EXPECT_EQ(bodies[1], (Rec{{"op", "limit"}, {"shop", "S1"}, {"key", "K1"}, {"n", 5}}));
  EXPECT_EQ(bodies[2], (Rec{{"op", "pair"}, {"shop", "S1"}, {"key", "K1"}, {"h", hash}}));
  const Rec pairs = mobile::_mj(store, "mb_pairs", Rec::object());
  ASSERT_TRUE(pairs.contains(hash));
  EXPECT_EQ(pairs[hash]["user"], uid("Kassir Kamal"));
  // The till keeps the code for 660 seconds, a minute longer than the 600 told in the reply; 5
  // seconds allow for a slow run.
  EXPECT_NEAR(pairs[hash]["exp"].get<double>(), static_cast<double>(std::time(nullptr)) + 660, 5);

  // The picture is a PNG that zbarimg reads back to the very text.
  const std::string png = r["png"];
  // This prefix is 22 characters long, which is where the substr below starts.
  ASSERT_TRUE(starts_with(png, "data:image/png;base64,"));
  write_file("qr.png", b64decode(png.substr(22)));
  EXPECT_EQ(run("zbarimg -q --raw " + sh_quote(dir.file("qr.png")) + " 2>/dev/null"), qr + "\n");

  // The pending code starts the bridge.
  EXPECT_EQ(ok(admin_tok, "mobile_state")["running"], true);
}

TEST_F(MobileOps, PairRefusals) {
  EXPECT_EQ(err(admin_tok, "mobile_pair", Rec{{"user", 999}}), "İstifadəçi tapılmadı");
  EXPECT_EQ(err(admin_tok, "mobile_pair", Rec::object()), "İstifadəçi tapılmadı");
  Rec devs = Rec::object();
  // Five phones fill the limit exactly, and user 1 exists, so it is the limit that refuses.
  for (int i = 0; i < 5; ++i) devs["d" + std::to_string(i)] = Rec{{"user", 1}};
  mobile::_mset(store, "mb_devs", devs);
  EXPECT_EQ(err(admin_tok, "mobile_pair", Rec{{"user", 1}}), "Telefon həddi dolub (5) — köhnə telefonu ayırın");
  // Each refusal came before any request, even the registration of the shop.
  EXPECT_TRUE(fake.ops().empty());
  EXPECT_EQ(err(login("3333"), "mobile_state"), "Yalnız admin");
}

TEST_F(MobileOps, PairWithoutAPictureStillPairs) {
  use_url(fake.url() + "?" + std::string(3000, 'x'));  // too long for a QR code
  const Rec r = ok(admin_tok, "mobile_pair", Rec{{"user", 1}});
  EXPECT_EQ(r["png"], "");
  EXPECT_FALSE(r["qr"].get<std::string>().empty());
}

TEST_F(MobileOps, ExtraTillShowsStateButPairsNothing) {
  store.set_meta("node_role", "vuvov");
  EXPECT_EQ(ok(admin_tok, "mobile_state")["enabled"], false);
  // Pairing tells where phones are paired; unpairing is the centre's work.
  EXPECT_EQ(err(admin_tok, "mobile_pair", Rec{{"user", 1}}), "Bu kompüter əlavə kassadır — telefonu mərkəz kompüterdə qoşun");
  EXPECT_EQ(err(admin_tok, "mobile_revoke", Rec{{"dev", "d1"}}),
            "Bu kompüter əlavə kassadır — bu iş mərkəz kompüterdə görülür");
  EXPECT_TRUE(fake.ops().empty());
  EXPECT_EQ(store.meta("mb_pairs", ""), "");
}

TEST_F(MobileOps, StateAndRevoke) {
  // A shop already registered: the revoke below must use S0 and K0, not register anew and get S1
  // and K1.
  store.set_meta("mb_shop", "S0");
  store.set_meta("mb_key", "K0");
  store.set_meta("mb_k", std::string(64, 'a'));
  // The second phone belongs to a user who is gone and has no name or time, so the list must fill
  // in "Telefon", "—" and null.
  mobile::_mset(store, "mb_devs", Rec{{"d1", {{"user", uid("Kassir Kamal")}, {"name", "Nokia"}, {"at", 5}}},
                                     {"d2", {{"user", 999}}}});
  Rec s = ok(admin_tok, "mobile_state");
  EXPECT_EQ(s["devices"], Rec::parse(R"([
      {"dev": "d1", "name": "Nokia", "user": "Kassir Kamal", "role": "kassir", "at": 5, "seen": 0},
      {"dev": "d2", "name": "Telefon", "user": "—", "role": "", "at": null, "seen": 0}])"));
  EXPECT_EQ(s["limit"], 5);
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["error"], "");
  EXPECT_EQ(s["last_ok"], 0);
  EXPECT_NEAR(s["now"].get<double>(), static_cast<double>(std::time(nullptr)), 5);
  EXPECT_EQ(s["users"].size(), store.users().size());
  EXPECT_EQ(s["users"][0], (Rec{{"id", 1}, {"name", "Admin"}, {"role", "admin"}}));

  s = ok(admin_tok, "mobile_revoke", Rec{{"dev", "d2"}});
  EXPECT_EQ(s["devices"].size(), 1u);
  EXPECT_EQ(fake.bodies().back(), (Rec{{"op", "revoke"}, {"shop", "S0"}, {"key", "K0"}, {"to", "d2"}}));

  // With the service gone the phone still leaves this computer's list.
  use_url("http://127.0.0.1:9/mobil/api.php");
  // The call reports an error and yet removes d1. The end of the text depends on the system, so
  // the beginning is compared.
  EXPECT_TRUE(starts_with(err(admin_tok, "mobile_revoke", Rec{{"dev", "d1"}}), "dorvane.az ilə əlaqə yoxdur: "));
  EXPECT_EQ(ok(admin_tok, "mobile_state")["devices"], Rec::array());
}

}  // namespace
}  // namespace zp::testing
