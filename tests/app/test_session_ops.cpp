/*
 * Covers the operations around a session: logging in and out, the start data, opening addresses
 * and the note after an update. Most tests send requests through post() and then compare the JSON
 * reply with what the program keeps, such as its sessions, its log and the list of opened
 * addresses. Two tests call the App object directly, one with the log table removed and one for
 * the update note, which is asked for with a ready-made user.
 */
#include <gtest/gtest.h>

#include "rights/zp_rights.h"
#include "tests/app/app_fixture.h"

namespace zp::testing {
namespace {

using SessionTest = AppTest;

TEST_F(SessionTest, LoginByExactPin) {
  struct Case {
    Rec pin;
    std::string name;  // "" refused
  };
  // A number is accepted when its digits match, but blanks around a PIN are not trimmed. The null
  // row leaves the field out of the request altogether.
  const std::vector<Case> cases = {
      {"1111", "Admin Aynur"}, {2222, "Operator Orxan"}, {" 1111", ""}, {"1111 ", ""},
      {"9999", ""},            {Rec(), ""},              {"", ""},
  };
  for (const auto& c : cases) {
    Rec body = Rec::object();
    if (!c.pin.is_null()) body["pin"] = c.pin;
    Rec r = json(post("/api/login", to_json(body)));
    if (c.name.empty()) {
      EXPECT_EQ(r, (Rec{{"ok", false}, {"error", "PIN səhvdir"}})) << c.pin;
    } else {
      EXPECT_EQ(r["data"]["user"]["name"], c.name) << c.pin;
    }
  }
  // Two rows were accepted, so two sessions remain; the refused ones opened none and, as checked
  // below, logged no error.
  EXPECT_EQ(app->sessions.size(), 2u);
  EXPECT_EQ(log_of("Admin Aynur"), std::vector<std::string>{"Giriş"});
  EXPECT_TRUE(log_of("xəta").empty());
}

TEST_F(SessionTest, LoginReplyCarriesTheRoleRights) {
  Rec admin = json(post("/api/login", "{\"pin\": \"1111\"}"))["data"];
  EXPECT_EQ(admin["user"]["role"], "admin");
  EXPECT_EQ(admin["user"]["rights"]["discount"], "100");
  EXPECT_EQ(admin["user"]["rights"].size(), 17u);
  for (const auto& [k, v] : admin["user"]["rights"].items())
    if (k != "discount") {
      EXPECT_EQ(v, "1") << k;
    }
  Rec kassir = json(post("/api/login", "{\"pin\": \"3333\"}"))["data"];
  EXPECT_EQ(kassir["user"]["rights"], zp_rights::for_user(store, "kassir"));
  // The counts keep the reply closed: the user holds name, role and rights, and the data holds the
  // token and the user. Any further field has to be added here on purpose.
  EXPECT_EQ(kassir["user"].size(), 3u);
  EXPECT_EQ(kassir.size(), 2u);
}

TEST_F(SessionTest, TwoLoginsTwoSessionsLogoutEndsOnlyItsOwn) {
  const std::string a = login("3333"), b = login("3333"), other = login("1111");
  EXPECT_NE(a, b);
  EXPECT_EQ(app->sessions.size(), 3u);
  auto r = post("/api/logout", "{}", a);
  EXPECT_EQ(r.body, "{\"ok\": true, \"data\": {}}");
  EXPECT_EQ(post("/api/logout", "{}", a).status, 401) << "the token is gone";
  EXPECT_EQ(app->sessions.find(a), nullptr);
  // ASSERT, because the next line dereferences the pointer, which is null for an unknown token.
  ASSERT_NE(app->sessions.find(b), nullptr);
  EXPECT_EQ((*app->sessions.find(b))["name"], "Kassir Kamal");
  EXPECT_NE(app->sessions.find(other), nullptr);
  EXPECT_EQ(app->sessions.size(), 2u);
}

// A log line that cannot be written keeps nobody out.
TEST_F(SessionTest, FailedLogLineStillLogsIn) {
  {
    // The inner block closes this connection before the login starts.
    Conn c = store.db();
    c.execute("DROP TABLE log");
  }
  EXPECT_NO_THROW(app->api("login", Rec{{"pin", "1111"}}, nullptr));
  EXPECT_EQ(app->sessions.size(), 1u);
}

TEST_F(SessionTest, BootWithoutSession) {
  Rec r = json(post("/api/boot", "{}"));
  ASSERT_EQ(r["ok"], true);
  // Comparing the dumped text fixes the order of the fields as well as their values.
  EXPECT_EQ(r["data"].dump(), Rec({{"version", "1.44"},
                                   {"theme", store.meta("theme")},
                                   {"accent", store.meta("accent")},
                                   {"font_size", store.meta("font_size")},
                                   {"shop_name", ""},
                                   {"cart_color", ""}})
                                  .dump());
  store.set_meta("cart_color", "#123");
  EXPECT_EQ(json(post("/api/boot", ""))["data"]["cart_color"], "#123");
}

TEST_F(SessionTest, OpenUrlComparesSchemeAndHost) {
  const std::string site = OPEN_URLS[0], chat = OPEN_URLS[1], phone = OPEN_URLS[2];
  // The cases below append to these entries, so the test first makes sure how each one ends: the
  // site without a slash, the chat address with one.
  ASSERT_TRUE(site.starts_with("https://") && !site.ends_with("/"));
  ASSERT_TRUE(chat.starts_with("https://") && chat.ends_with("/"));
  ASSERT_TRUE(phone.starts_with("tel:+"));
  const std::string http_site = "http://" + site.substr(8);
  std::string upper_site = site;
  // The inner cast is needed because toupper is undefined for negative char values.
  for (char& ch : upper_site) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    Rec url;
    bool allowed;
  };
  // After the site's host only the end, "/", "?" or "#" may follow. A longer host name, an "@" or
  // a port would lead elsewhere although the text begins the same way. Blanks, backslashes,
  // capitals and values that are no text are refused too.
  const std::vector<Case> cases = {
      {site, true},
      {site + "/", true},
      {site + "/qiymet?x=1", true},
      {site + "?a", true},
      {site + "#b", true},
      {chat, true},
      {chat + "994501234567", true},
      {phone, true},
      {site + ".evil.example", false},
      {site + "@evil.example", false},
      {site + ":444/", false},
      {site + "/a b", false},
      {site + "/\\evil", false},
      {" " + site, false},
      {upper_site, false},
      {http_site, false},
      {"https://evil.example/" + site, false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"", false},
      {Rec(), false},
      {false, false},
      {12, false},
  };
  for (const auto& c : cases) {
    Rec body = Rec::object();
    body["url"] = c.url;
    Rec r = json(post("/api/open_url", to_json(body)));
    if (c.allowed)
      EXPECT_EQ(r, (Rec{{"ok", true}, {"data", {{"ok", true}}}})) << c.url;
    else
      EXPECT_EQ(r, (Rec{{"ok", false}, {"error", "Bu ünvan açılmır"}})) << c.url;
  }
  EXPECT_EQ(json(post("/api/open_url", "{}"))["error"], "Bu ünvan açılmır");
  // The list is filled while requests are served, hence the lock. It must equal the accepted rows
  // in order, which also proves that no refused address was opened.
  std::lock_guard lk(opened_mu);
  EXPECT_EQ(opened, (std::vector<std::string>{site, site + "/", site + "/qiymet?x=1", site + "?a", site + "#b", chat,
                                              chat + "994501234567", phone}));
}

TEST_F(SessionTest, UpdateNoteGoesOnceToAnAdmin) {
  EXPECT_EQ(app->_take_updated(user("A", "admin")), Rec());
  const Rec note = {{"version", "1.45"}, {"old", "1.44"}, {"at", 1.7e9}, {"ok", true}};
  app->set_upd_pending(note);
  // Asking as a kassir or without a user neither shows the note nor uses it up; the first admin
  // takes it and the next one gets null.
  EXPECT_EQ(app->_take_updated(user("K", "kassir")), Rec());
  EXPECT_EQ(app->_take_updated(nullptr), Rec());
  EXPECT_EQ(app->_take_updated(user("A", "admin")), note);
  EXPECT_EQ(app->_take_updated(user("A", "admin")), Rec());
}

}  // namespace
}  // namespace zp::testing
