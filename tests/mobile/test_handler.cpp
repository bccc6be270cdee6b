// Phone users and rights, the bridge's JSON settings, and the dispatcher that
// turns one phone message into its reply.
#include <cstdlib>
#include <ctime>

#include "mobile/handler.h"
#include "tests/mobile/mobile_fixture.h"

namespace zp::testing {
namespace {

using mobile::_can;
using mobile::_mj;
using mobile::_mset;
using mobile::_user;

// Checks _can for five kinds of user, then again after each change of the stored rights, which
// must take effect without reloading the user rows.
TEST_F(MobileTest, PhoneRightsFollowRoleAndOperatorRights) {
  insert("users", Rec{{"name", "Boş"}, {"role", ""}});
  insert("users", Rec{{"name", "Usta"}, {"role", "service"}});
  // The indexes rely on users() listing the two new rows after three earlier ones.
  const Rec nobody = *_user(store, store.users()[3]["id"]);
  const Rec service = *_user(store, store.users()[4]["id"]);
  const Rec a = *_user(store, admin), k = *_user(store, kassir), o = *_user(store, oper);
  const char* keys[] = {"sale", "dash", "recv", "inv", "price", "exp", "newp"};
  // Gives one digit per right in the order of keys, so "1111101" means that exp alone is refused.
  auto row = [&](const Rec& u) {
    std::string s;
    for (const char* key : keys) s += _can(store, u, key) ? '1' : '0';
    return s;
  };
  EXPECT_EQ(row(a), "1111111");
  EXPECT_TRUE(_can(store, a, "anything"));
  EXPECT_EQ(row(k), "1000000");
  EXPECT_EQ(row(nobody), "1000000");
  EXPECT_EQ(row(service), "1000000");
  EXPECT_EQ(row(o), "1111101");  // the operator's defaults: no money
  store.set_meta("rights", R"({"operator": {"money": "1"}})");
  EXPECT_EQ(row(o), "1111111");
  // A right set to "pin" counts as refused on the phone, so exp goes. Turning products off takes
  // away both price and newp.
  store.set_meta("rights", R"({"operator": {"money": "pin", "products": "0"}})");
  EXPECT_EQ(row(o), "1111000");
  // Without panel the operator keeps only sale, even though money is granted.
  store.set_meta("rights", R"({"operator": {"panel": "pin", "money": "1"}})");
  EXPECT_EQ(row(o), "1000000");
  // Rights stored for the cashier add nothing: that role stays at selling.
  store.set_meta("rights", R"({"kassir": {"docs": "1", "panel": "1"}})");
  EXPECT_EQ(row(k), "1000000");
}

// An absent id gives an empty result, numeric text finds the same row as the number, and other
// text throws.
TEST_F(MobileTest, UserRowsAndJsonSettings) {
  EXPECT_FALSE(_user(store, nullptr));
  EXPECT_FALSE(_user(store, ""));
  EXPECT_FALSE(_user(store, 0));
  EXPECT_EQ(_user(store, std::to_string(oper)), _user(store, oper));
  EXPECT_EQ((*_user(store, oper))["name"], "Orxan");
  EXPECT_THROW(_user(store, "abc"), ValueError);

  // Text that is not JSON and JSON that is not an object both read as an empty object, so callers
  // can look up keys without checking the type.
  for (const char* raw : {"", "not json", "[1, 2]", "\"text\"", "7"}) {
    store.set_meta("mb_devs", raw);
    EXPECT_EQ(mobile::devices(store), Rec::object()) << raw;
  }
  _mset(store, "mb_x", Rec{{"name", "Mağaza"}, {"n", 1.0}});
  // The stored text keeps letters as UTF-8 and 1.0 as a decimal.
  EXPECT_EQ(store.meta("mb_x"), R"({"name": "Mağaza", "n": 1.0})");
  EXPECT_EQ(_mj(store, "mb_x", Rec::object())["name"], "Mağaza");
  // The default also sets the expected type: an object stored where an array is asked for gives
  // back the default.
  EXPECT_EQ(_mj(store, "mb_x", Rec::array()), Rec::array());
}

TEST(PhoneNumbers, NumReadsDecimalTextOnly) {
  struct Case {
    Rec v;
    // NaN is unequal even to itself, so the loop has to test for it with isnan instead of
    // comparing.
    double want;  // NAN: refused
  } cases[] = {
      {"3", 3},           {"2,5", 2.5},     {2.5, 2.5},       {"1 250,5", 1250.5}, {"-1.5e2", -150},
      {".5", 0.5},        {"1.250,5", NAN}, {"abc", NAN},     {"", NAN},           {nullptr, NAN},
      {true, NAN},        {"1e400", NAN},   {"inf", NAN},     {"nan", NAN},        {"1_000", NAN},
      {"0x10", NAN},      {"1\t", NAN},     {Rec::array(), NAN},
  };
  for (const Case& c : cases) {
    if (std::isnan(c.want)) {
      EXPECT_EQ(error_text<ValueError>([&] { mobile::_num(c.v, "Say"); }), "Say düzgün deyil") << c.v.dump();
    } else {
      EXPECT_EQ(mobile::_num(c.v, "Say"), c.want) << c.v.dump();
    }
  }
  EXPECT_EQ(error_text<ValueError>([] { mobile::_num(nullptr); }), "Rəqəm düzgün deyil");
}

TEST(PhoneNumbers, LateTimesOnly) {
  const char* tz = std::getenv("TZ");
  // The old value is copied because setenv may overwrite the text that getenv points to.
  const std::string old = tz ? tz : "";
  // POSIX writes the offset with its sign reversed, so this zone is four hours ahead of UTC. The
  // tzset call makes the C library take it up.
  setenv("TZ", "<+04>-4", 1);
  tzset();
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = 10;
  // -1 lets mktime work out daylight saving itself.
  tm.tm_isdst = -1;
  const double ten = static_cast<double>(mktime(&tm));  // 2024-05-01 10:00 local
  // 06:00 UTC is 10:00 local and lies 121 seconds back, just far enough to count as late. The same
  // moment is refused below at 119 seconds, so the limit lies between the two.
  EXPECT_EQ(mobile::_late_at("2024-05-01T06:00:00Z", ten + 121), "2024-05-01T10:00:00");
  EXPECT_EQ(mobile::_late_at("2024-05-01T10:00:00.9", ten + 121), "2024-05-01T10:00:00");
  EXPECT_EQ(mobile::_late_at("2024-05-01T08:00:00+02:00", ten + 600), "2024-05-01T10:00:00");
  // A date without a time means local midnight, here ten hours back.
  EXPECT_EQ(mobile::_late_at("2024-05-01", ten), "2024-05-01T00:00:00");
  for (const Rec& v : {Rec("2024-05-01T10:00:00"), Rec("2024-05-01T10:05:00"), Rec(""), Rec("dünən"), Rec(),
                       Rec("2024-02-30T10:00:00Z")})
    EXPECT_FALSE(mobile::_late_at(v, ten + 119)) << v.dump();
  if (tz) setenv("TZ", old.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Runs the real dispatcher over stub actions. Each stub except cancel logs its run in ran, so a
// test can tell a fresh run from a refusal or a stored reply.
class HandlerTest : public MobileTest {
 protected:
  std::unique_ptr<mobile::Handler> h;
  std::vector<std::string> ran;
  void SetUp() override {
    MobileTest::SetUp();
    h = std::make_unique<mobile::Handler>(app.store, app.vuvov, *app.adm);
    for (const char* k : {"sale", "recv", "inv", "exp"})
      h->set_kind(k, [this, k](mobile::Handler&, const mobile::PhoneCall& c) {
        ran.push_back(std::string(k) + ":" + c.au["name"].get<std::string>() + ":" + c.au["term"].get<std::string>());
        // The empty message makes the handler fall back to its general error text.
        if (c.msg.value("fail", false)) throw std::runtime_error("");
        return Rec{{"t", "ok"}, {"cid", c.cid}, {"what", k}};
      });
    // Returns a bare id; the handler has to build the full reply around it, with the lid from the
    // message or empty text.
    h->set_kind("newp", [this](mobile::Handler&, const mobile::PhoneCall&) {
      ran.push_back("newp");
      return Rec("K000123");
    });
    // Leaves out cid, which the handler must add to the reply.
    h->set_kind("cancel", [](mobile::Handler&, const mobile::PhoneCall& c) {
      return Rec{{"t", "ok"}, {"what", "cancel"}, {"ref", c.msg["ref"]}};
    });
    // Three phones belong to a cashier, an admin and an operator. dx points to a user that does
    // not exist, and da has no name, which brings in the default till name.
    Rec devs = Rec{{"dk", {{"user", kassir}, {"name", "Nokia"}}}, {"da", {{"user", admin}}}, {"do", {{"user", oper}}},
                   {"dx", {{"user", 999}}}};
    _mset(store, "mb_devs", devs);
  }
};

TEST_F(HandlerTest, UsersRightsAndKinds) {
  struct Case {
    std::string dev;
    Rec msg;
    Rec reply;
  } cases[] = {
      {"dk", Rec{{"t", "sale"}, {"cid", "a-b c"}}, Rec{{"t", "ok"}, {"cid", "abc"}, {"what", "sale"}}},
      {"dk", Rec{{"t", "recv"}}, Rec{{"t", "err"}, {"cid", ""}, {"what", "recv"}, {"error", "Mal qəbulu hüququnuz yoxdur"}}},
      {"dk", Rec{{"t", "inv"}}, Rec{{"t", "err"}, {"cid", ""}, {"what", "inv"}, {"error", "Sayım hüququnuz yoxdur"}}},
      {"dk", Rec{{"t", "exp"}, {"cid", 42}},
       Rec{{"t", "err"}, {"cid", "42"}, {"what", "exp"}, {"error", "Xərc yazmaq hüququnuz yoxdur"}}},
      {"dk", Rec{{"t", "newp"}}, Rec{{"t", "err"}, {"cid", ""}, {"what", "newp"}, {"error", "Yeni mal yaratmaq hüququnuz yoxdur"}}},
      {"do", Rec{{"t", "exp"}}, Rec{{"t", "err"}, {"cid", ""}, {"what", "exp"}, {"error", "Xərc yazmaq hüququnuz yoxdur"}}},
      {"da", Rec{{"t", "newp"}, {"cid", "n1"}}, Rec{{"t", "ok"}, {"cid", "n1"}, {"what", "newp"}, {"id", "K000123"}, {"lid", ""}}},
      {"da", Rec{{"t", "newp"}, {"cid", "n2"}, {"lid", 5}},
       Rec{{"t", "ok"}, {"cid", "n2"}, {"what", "newp"}, {"id", "K000123"}, {"lid", 5}}},
      {"da", Rec{{"t", "cancel"}, {"cid", "c2"}, {"ref", "s1"}},
       Rec{{"t", "ok"}, {"what", "cancel"}, {"ref", "s1"}, {"cid", "c2"}}},
      {"da", Rec{{"t", "Sale"}}, Rec{{"t", "err"}, {"cid", ""}, {"what", "Sale"}, {"error", "Naməlum əməliyyat"}}},
      {"da", Rec{{"cid", "x9"}}, Rec{{"t", "err"}, {"cid", "x9"}, {"what", nullptr}, {"error", "Naməlum əməliyyat"}}},
      {"da", Rec{{"t", "sale"}, {"cid", "f0"}, {"fail", true}},
       Rec{{"t", "err"}, {"cid", "f0"}, {"what", "sale"}, {"error", "Proqramda xəta"}}},
      {"dx", Rec{{"t", "sale"}}, Rec{{"t", "err"}, {"cid", ""}, {"what", "sale"},
                                     {"error", "Bu telefonun istifadəçisi yoxdur — proqramda yenidən qoşun"}}},
      {"nope", Rec{{"t", "recv"}}, Rec{{"t", "err"}, {"cid", ""}, {"what", "recv"},
                                       {"error", "Bu telefonun istifadəçisi yoxdur — proqramda yenidən qoşun"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(h->handle(c.dev, c.msg), c.reply) << c.msg.dump();
  // The operator may create a product through the goods-receipt right.
  store.set_meta("rights", R"({"operator": {"products": "0"}})");
  // _can refuses newp to an operator without products, so this passes by way of recv, which the
  // operator still holds.
  EXPECT_EQ(h->handle("do", Rec{{"t", "newp"}, {"cid", "n3"}})["t"], "ok");
  EXPECT_EQ(ran.front(), "sale:📱 Kassir:📱 Nokia");
  // The last entry is the operator's newp, so the one before it is the admin's failing sale: an
  // action is logged even when it then throws.
  EXPECT_EQ(ran[ran.size() - 2], "sale:📱 Admin:📱 Telefon");
}

// The record is keyed by phone and reduced cid, such as "dk|r1", and is looked up before the
// phone's user.
TEST_F(HandlerTest, RepeatsAreAnsweredFromTheRecordOfTheirPhone) {
  const Rec first = h->handle("dk", Rec{{"t", "sale"}, {"cid", "r1"}});
  // Another phone's message of the same client id is its own.
  EXPECT_EQ(h->handle("da", Rec{{"t", "sale"}, {"cid", "r1"}})["t"], "ok");
  EXPECT_EQ(ran.size(), 2u);
  // The same phone, even unpaired since: the stored reply, nothing run.
  _mset(store, "mb_devs", Rec::object());
  // "r-1" reduces to r1, so it finds the reply stored for the first message.
  EXPECT_EQ(h->handle("dk", Rec{{"t", "sale"}, {"cid", "r-1"}}), first);
  EXPECT_EQ(h->handle("zz", Rec{{"t", "sale"}, {"cid", "r1"}})["error"],
            "Bu telefonun istifadəçisi yoxdur — proqramda yenidən qoşun");
  EXPECT_EQ(ran.size(), 2u);
  // Failures are not kept: the repeat runs again.
  _mset(store, "mb_devs", Rec{{"dk", {{"user", kassir}}}});
  h->handle("dk", Rec{{"t", "sale"}, {"cid", "f1"}, {"fail", true}});
  h->handle("dk", Rec{{"t", "sale"}, {"cid", "f1"}, {"fail", true}});
  // Two runs from before plus both failing ones make four.
  EXPECT_EQ(ran.size(), 4u);
  EXPECT_FALSE(_mj(store, "mb_done", Rec::object()).contains("dk|f1"));
  // Only letters and digits count, 24 of them at most.
  h->handle("dk", Rec{{"t", "sale"}, {"cid", std::string(30, 'z')}});
  EXPECT_TRUE(_mj(store, "mb_done", Rec::object()).contains("dk|" + std::string(24, 'z')));
}

// Without a usable cid a repeat could not be recognised, so null, empty text and "--", which
// reduces to nothing, are refused for each kind before its action runs.
TEST_F(HandlerTest, EveryActingKindNeedsAClientId) {
  const std::pair<const char*, const char*> kinds[] = {
      {"sale", "Satışın"}, {"recv", "Mal qəbulunun"}, {"newp", "Yeni malın"},
      {"inv", "Sayımın"},  {"exp", "Xərcin"},         {"cancel", "Ləğvin"},
  };
  for (const auto& [kind, whose] : kinds)
    for (const Rec& cid : {Rec(), Rec(""), Rec("--")})
      EXPECT_EQ(h->handle("da", Rec{{"t", kind}, {"cid", cid}, {"ref", "s1"}}),
                (Rec{{"t", "err"}, {"cid", ""}, {"what", kind},
                     {"error", std::string(whose) + " nömrəsi yoxdur — telefonda yenidən göndərin"}}));
  EXPECT_TRUE(ran.empty());
  // A refused right is told first.
  EXPECT_EQ(h->handle("dk", Rec{{"t", "exp"}})["error"], "Xərc yazmaq hüququnuz yoxdur");
}

TEST_F(HandlerTest, ReplyRecordKeepsTheNewest300AndOldRepeatsDoNothing) {
  // One message more than the record holds, so that m0 is pushed out.
  for (int i = 0; i < 301; ++i) h->handle("dk", Rec{{"t", "sale"}, {"cid", "m" + std::to_string(i)}});
  const Rec done = _mj(store, "mb_done", Rec::object());
  EXPECT_EQ(done.size(), 300u);
  EXPECT_FALSE(done.contains("dk|m0"));
  EXPECT_EQ(done.begin().key(), "dk|m1");
  const size_t before = ran.size();
  // The stored reply to m0 is gone, yet the handler still knows that it ran and answers with an
  // error instead of selling again.
  EXPECT_EQ(h->handle("dk", Rec{{"t", "sale"}, {"cid", "m0"}}),
            (Rec{{"t", "err"}, {"cid", "m0"}, {"what", "sale"}, {"error", "Bu əməliyyat artıq icra olunub"}}));
  EXPECT_EQ(ran.size(), before);
}

}  // namespace
}  // namespace zp::testing
