// The update site's client and the update check against a fake site on loopback.
#include <gtest/gtest.h>

#include "core/text.h"
#include "store/sqlite.h"
#include "store/zp_store.h"
#include "tests/online/fake_site.h"

namespace zp::testing {
namespace {

using zp_update::ver_tuple;

// Runs f and gives back the text of the UpdateError it throws, or "" when it returns normally.
// Exceptions of other types pass through and fail the test on their own.
template <class F>
std::string update_error(F&& f) {
  try {
    f();
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "";
}

TEST(UpdateClient, RepliesOfEveryKind) {
  FakeSite fake;
  struct Case {
    Rec answer;
    Rec value;         // the value given back, when no error
    std::string error; // the message, or its beginning when it ends in "…"
  } cases[] = {
      {{{"hex", "efbbbf7b2261223a20317d"}}, {{"a", 1}}, ""},
      {{{"body", ""}}, nullptr, "Sayta qoşulmaq olmadı: …"},
      {{{"hex", "7b2261223a2022ff227d"}}, nullptr, "Sayta qoşulmaq olmadı: …"},
      {{{"status", 403}, {"body", R"({"ok": false, "error": "Qadağandır"})"}},
       {{"ok", false}, {"error", "Qadağandır"}},
       ""},
      {{{"status", 500}, {"body", "<html>oops</html>"}}, nullptr, "Sayt xəta qaytardı (HTTP 500)"},
      {{{"status", 404}, {"body", ""}}, nullptr, "Sayt xəta qaytardı (HTTP 404)"},
  };
  // The route is replaced before each call, so a case does not depend on the one before. The table
  // fixes one distinction: an error status with a JSON object in the body is returned as a value
  // (403), while one without it becomes an error that names the status (500, 404).
  for (const Case& c : cases) {
    fake.routes({{"/admin/ping.php", c.answer}});
    Rec got;
    const std::string err = update_error(
        [&] { got = zp_update::_post(fake.site(), fake.site().ping_url(), {{"x", 1}}, "1.2.3", 5); });
    if (c.error.empty()) {
      EXPECT_EQ(err, "") << c.answer.dump();
      EXPECT_EQ(got, c.value) << c.answer.dump();
    } else if (ends_with(c.error, "…")) {
      // The ellipsis takes three bytes in UTF-8, so cutting three leaves the fixed beginning. The
      // size test then demands that some detail follows it; the bare beginning would not pass.
      const std::string head = c.error.substr(0, c.error.size() - 3);
      EXPECT_TRUE(starts_with(err, head) && err.size() > head.size()) << err;
    } else {
      EXPECT_EQ(err, c.error);
    }
  }
  // What went out: the program's headers and an ASCII body.
  fake.routes({{"/admin/ping.php", {{"body", "{}"}}}});
  zp_update::_post(fake.site(), fake.site().ping_url(), {{"shop", "Şəki"}, {"n", 1.0}}, "1.2.3", 5);
  const Rec req = fake.log().back();
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["headers"]["User-Agent"], "ZelmoPlus/1.2.3");
  EXPECT_EQ(req["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(req["body"], R"({"shop": "\u015e\u0259ki", "n": 1.0})");
}

TEST(UpdateClient, NetworkTrustAndRedirects) {
  FakeSite fake;
  zp_update::Site none = fake.site();
  // Loopback port 1 is expected to have no listener, so this case fails at connecting, while the
  // next one reaches the fake site and fails on its certificate. Both must give the same kind of
  // message.
  none.base = "https://127.0.0.1:1";
  zp_update::Site untrusted = fake.site();
  untrusted.ca_file.clear();  // the system's store does not know the test CA
  for (const auto& s : {none, untrusted})
    EXPECT_TRUE(starts_with(update_error([&] { zp_update::_post(s, s.ping_url(), {}, "1", 5); }),
                            "Sayta qoşulmaq olmadı: "));

  const std::string plain = "http://127.0.0.1:" + fake.base().substr(fake.base().rfind(':') + 1);
  fake.routes({{"/a", {{"status", 302}, {"location", fake.base() + "/b"}}},
               {"/b", {{"body", "{\"at\": \"b\"}"}}},
               {"/c", {{"status", 302}, {"location", plain + "/b"}}}});
  // A redirect that stays on the https site is followed, and the result is the body of /b. The one
  // from /c leads to the plain address and has to end as a connection error instead.
  EXPECT_EQ(zp_update::_post(fake.site(), fake.base() + "/a", {}, "1", 5), (Rec{{"at", "b"}}));
  EXPECT_TRUE(starts_with(update_error([&] { zp_update::_post(fake.site(), fake.base() + "/c", {}, "1", 5); }),
                          "Sayta qoşulmaq olmadı: "));
}

TEST(UpdateClient, VersionTuples) {
  using V = std::vector<int64_t>;
  // One bad part empties the whole tuple: "1.2a" gives {} and not {1}. Spaces around a part and a
  // leading sign are accepted, and a JSON number is read like its text, so 1.5 gives {1, 5}. A
  // boolean gives {}.
  struct Case {
    Rec v;
    V t;
  } cases[] = {{"1.2.10", {1, 2, 10}}, {"1 . 2", {1, 2}}, {"-1.+2", {-1, 2}}, {"", {}},      {"1.2.", {}},
               {"1..2", {}},           {"1.2a", {}},     {nullptr, {}},     {1.5, {1, 5}}, {3, {3}},
               {true, {}}};
  for (const Case& c : cases) EXPECT_EQ(ver_tuple(c.v), c.t) << c.v.dump();
  // Parts compare as numbers, so 10 is above 9, where a comparison of the texts would put "1.2.10"
  // first.
  EXPECT_GT(ver_tuple("1.2.10"), ver_tuple("1.2.9"));
  // A tuple that is the beginning of a longer one is the smaller: {1, 2} is below {1, 2, 0}, so
  // "1.2.0" counts as newer than "1.2".
  EXPECT_LT(ver_tuple("1.2"), ver_tuple("1.2.0"));
}

// Members are destroyed in reverse order, so the updater goes first, while the store and the fake
// site it was given still exist, and the folder with the database goes last.
class UpdateCheck : public ::testing::Test {
 protected:
  TempDir tmp;
  DataStore store{(tmp / "z.db").string()};
  FakeSite fake;
  std::unique_ptr<Updater> upd;

  void SetUp() override { upd = make("1.44"); }
  // Makes an updater that does nothing until a test calls it: no loop is started and no backup
  // function is given. The fixed machine name lets payload() be compared whole.
  std::unique_ptr<Updater> make(const std::string& version) {
    UpdaterConfig c;
    c.site = fake.site();
    c.machine = [] { return std::string("ABCDEF0123456789"); };
    c.dl_dir = (tmp / "dl").string();
    return std::make_unique<Updater>(store, version, nullptr, c);
  }
  // One ping answered with this body and status.
  std::optional<std::string> ping_with(const Rec& answer, int status = 200) {
    fake.routes({{"/admin/ping.php", {{"status", status}, {"body", answer.dump()}}}});
    return upd->ping();
  }
  // A setting that was not written reads as the text "null" and so becomes a null record, which
  // lets one comparison cover both missing and stored values.
  Rec stored(const char* key) { return parse_json(store.meta(key, "null")); }
};

TEST_F(UpdateCheck, AnswersAreStoredAndReadBack) {
  const Rec latest = {{"app", "zelmoplus"}, {"version", "1.46"}, {"message", "Yeni"}, {"url", "https://x/1"}};
  // Written in looser forms than are stored: the id is text, the size has a fraction and the date
  // a time of day. The first case expects 12, 2048 and "2024-05-01" back.
  const Rec rel = {{"app", "zelmoplus"}, {"id", "12"},          {"version", "1.45"},
                   {"notes", "Qeyd"},    {"size", 2048.9},      {"date", "2024-05-01T10:00:00"}};
  struct Case {
    const char* what;
    Rec answer;
    Rec info, release;  // stored settings; release null: unchanged from the case before
    Rec target_version, target_id;
  } cases[] = {
      {"release beats the announcement", {{"latest", latest}, {"release", rel}},
       {{"version", "1.46"}, {"message", "Yeni"}, {"url", "https://x/1"}},
       {{"id", 12}, {"version", "1.45"}, {"notes", "Qeyd"}, {"size", 2048}, {"date", "2024-05-01"}}, "1.45", 12},
      {"latest_by_app first; no release member keeps it",
       {{"latest", latest}, {"latest_by_app", {{"zelmoplus", {{"version", "1.47"}}}}}},
       {{"version", "1.47"}, {"message", ""}, {"url", ""}}, nullptr, "1.45", 12},
      {"release null", {{"release", nullptr}}, {{"version", ""}, {"message", ""}, {"url", ""}}, Rec::object(),
       nullptr, nullptr},
      {"announcement only, another app's release",
       {{"latest", latest}, {"release", {{"app", "other"}, {"id", 3}, {"version", "9"}}}},
       {{"version", "1.46"}, {"message", "Yeni"}, {"url", "https://x/1"}}, Rec::object(), "1.46", 0},
      {"latest without app, empty app on the release, 1.44.0 is newer",
       {{"latest", {{"version", "2.0"}}}, {"release", {{"app", ""}, {"id", 5}, {"version", "1.44.0"}}}},
       {{"version", ""}, {"message", ""}, {"url", ""}},
       {{"id", 5}, {"version", "1.44.0"}, {"notes", ""}, {"size", 0}, {"date", ""}}, "1.44.0", 5},
      {"1.5 is older than 1.44; a release without id is skipped",
       {{"release", {{"id", 0}, {"version", "1.5"}}}}, {{"version", ""}, {"message", ""}, {"url", ""}},
       {{"id", 0}, {"version", "1.5"}, {"notes", ""}, {"size", 0}, {"date", ""}}, nullptr, nullptr},
      {"long version cut", {{"release", {{"id", 7}, {"version", "2.0000000000000000000001"}}}},
       {{"version", ""}, {"message", ""}, {"url", ""}},
       {{"id", 7}, {"version", "2.000000000000000000"}, {"notes", ""}, {"size", 0}, {"date", ""}},
       "2.000000000000000000", 7},
  };
  Rec release_before;
  // The order of the cases matters, as they share one store: the second sends no release member
  // and expects the release stored by the first. A null or foreign release, on the other hand,
  // empties the stored one.
  for (const Case& c : cases) {
    EXPECT_EQ(ping_with(c.answer), std::nullopt) << c.what;
    EXPECT_EQ(stored("update_info"), c.info) << c.what;
    const Rec want_rel = c.release.is_null() ? release_before : c.release;
    EXPECT_EQ(stored("update_release"), want_rel) << c.what;
    release_before = want_rel;
    // The results follow the tuple order against the running 1.44: "1.44.0" is {1, 44, 0} and
    // newer, "1.5" is {1, 5} and older. A newer release wins over the announcement even when the
    // announced version is higher, as in the first case (1.45 over 1.46).
    const Rec t = upd->target();
    EXPECT_EQ(t.is_null() ? Rec() : t["version"], c.target_version) << c.what;
    EXPECT_EQ(t.is_null() ? Rec() : t["release_id"], c.target_id) << c.what;
  }
  // An announced version gives its text and address, nothing to fetch.
  ping_with({{"latest", latest}, {"release", nullptr}});
  EXPECT_EQ(upd->target(), (Rec{{"version", "1.46"}, {"notes", "Yeni"}, {"size", 0}, {"date", ""},
                                {"release_id", 0}, {"url", "https://x/1"}}));
  const Rec info = upd->info();
  EXPECT_EQ(info["version"], "1.44");
  // The time of the check changes from run to run, so just its length is tested: a form like
  // "2024-05-01T10:00:00" has 19 characters.
  EXPECT_EQ(info["checked"].get<std::string>().size(), 19u);
  EXPECT_EQ(info["error"], nullptr);
  EXPECT_EQ(info["state"], (Rec{{"stage", "idle"}}));
  EXPECT_EQ(info["can_install"], false);
}

TEST_F(UpdateCheck, FailedChecksChangeNothing) {
  // A good check comes first, so that there are stored values to lose. Against an empty store the
  // comparisons below would prove little.
  ping_with({{"latest", {{"app", "zelmoplus"}, {"version", "1.50"}}}, {"release", {{"id", 1}, {"version", "1.49"}}}});
  const std::string info = store.meta("update_info"), rel = store.meta("update_release"),
                    checked = store.meta("update_checked");
  struct Case {
    Rec answer;
    int status;
    Rec error;
  } cases[] = {
      {{{"ok", false}, {"error", "Qadağandır"}}, 403, "Qadağandır"},
      {Rec::object(), 403, "Sayt xəta qaytardı (HTTP 403)"},
      {{{"error", std::string(500, 'x')}}, 500, std::string(300, 'x')},
      {Rec::array({1, 2}), 200, nullptr},  // no object: nothing to store, no error
      {{{"release", {{"id", "x1"}, {"version", "2"}}}}, 200, "invalid literal for int() with base 10: 'x1'"},
  };
  for (const Case& c : cases) {
    const auto err = ping_with(c.answer, c.status);
    EXPECT_EQ(err ? Rec(*err) : Rec(), c.error) << c.answer.dump();
    // The error is kept for info() as well as returned. The array case follows a failed one and
    // expects null, so an answer with nothing to store still clears the earlier error.
    EXPECT_EQ(upd->info()["error"], c.error);
    EXPECT_EQ(store.meta("update_release"), rel);
    EXPECT_EQ(store.meta("update_checked"), checked);
    if (c.status == 200 && c.answer.is_object()) continue;  // info is written before the bad id
    EXPECT_EQ(store.meta("update_info"), info);
  }
}

TEST_F(UpdateCheck, ThePingReport) {
  std::string name, shop;
  // This letter takes two bytes in UTF-8, so the name shows that the cut to 150 counts characters.
  // Cutting at 150 bytes would leave 75 letters.
  for (int i = 0; i < 200; ++i) name += "Ə";
  for (int i = 0; i < 150; ++i) shop += "Ə";
  store.set_meta("shop_name", name);
  const int64_t users = store.db().scalar("SELECT COUNT(*) FROM users").get<int64_t>();
  struct Case {
    const char *role, *no, *main;
    Rec node, main_machine;
  } cases[] = {{"", "3", "M1", 0, ""}, {"main", "3", "M1", 0, ""}, {"vuvov", "3", "M1", 3, "M1"},
               {"vuvov", "", "", 0, ""}};
  // The till number and the main machine are reported for the role "vuvov" alone; with the other
  // roles the same stored values give 0 and "". An empty number gives 0 as well.
  for (const Case& c : cases) {
    store.set_meta("node_role", c.role);
    store.set_meta("node_no", c.no);
    store.set_meta("main_machine", c.main);
    EXPECT_EQ(upd->payload(), (Rec{{"machine", "ABCDEF0123456789"}, {"app", "zelmoplus"}, {"version", "1.44"},
                                   {"shop", shop}, {"users", users}, {"node", c.node},
                                   {"main_machine", c.main_machine}}))
        << c.role;
  }
  // A till number that is no number: nothing is sent.
  store.set_meta("node_no", "üç");
  // The route would answer with success, so the empty log below shows that the ping stopped before
  // sending and was not refused by the site.
  fake.routes({{"/admin/ping.php", {{"body", "{}"}}}});
  EXPECT_EQ(upd->ping(), "invalid literal for int() with base 10: 'üç'");
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(UpdateCheck, TheLoopPingsByItselfAndStopsAtOnce) {
  fake.routes({{"/admin/ping.php", {{"body", R"({"latest": {"app": "zelmoplus", "version": "1.45"}})"}}}});
  UpdaterConfig c;
  c.site = fake.site();
  c.machine = [] { return std::string("M"); };
  c.first_ping = std::chrono::milliseconds(10);
  Updater u(store, "1.44", nullptr, c);
  u.loop();
  // The loop works on its own thread, so the test has to wait for it. The check time is written
  // after the answer is stored, so once it is there target() can be read.
  ASSERT_TRUE(wait_until([&] { return !store.meta("update_checked").empty(); }));
  EXPECT_EQ(u.target()["version"], "1.45");
  const auto t0 = std::chrono::steady_clock::now();
  u.stop();  // in the middle of a six-hour wait
  // The limit is far below the waiting time, so it can be met just when stop() interrupts the
  // wait. The single logged request shows that stopping sends no further ping.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(fake.log().size(), 1u);
}

}  // namespace
}  // namespace zp::testing
