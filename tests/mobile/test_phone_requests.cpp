// The phone's requests through the dispatcher on a real database: sales,
// goods receipts, new products, counts, expenses and their cancelling.
#include <cstdlib>

#include "backoffice/zp_admin.h"
#include "core/timeutil.h"
#include "mobile/handler.h"
#include "tests/mobile/mobile_fixture.h"
#include "tests/sync_count.h"

namespace zp::testing {
namespace {

// Drives a real handler with messages as three phones would send them and checks both the replies
// and the rows left in the database. SetUp ties phone dk to the kassir, da to the admin and do to
// the operator, and stocks P1 at price 5 and P2 at price 2.5. Requests go through send, which ok
// and error wrap for the two outcomes, while q and stock read the result back from the store. The
// field now is the handler's clock, so a test moves time by assigning it. Money for expenses and
// supplier payments has to be put in first, with drawer_in or safe_in.
class PhoneRequests : public MobileTest {
 protected:
  std::unique_ptr<mobile::Handler> h;
  void SetUp() override {
    MobileTest::SetUp();
    now = static_cast<double>(std::time(nullptr));
    h = std::make_unique<mobile::Handler>(app.store, app.vuvov, *app.adm);
    // The lambda reads the field at each call, so a later assignment to now takes effect without
    // building a new handler.
    h->clock = [this] { return now; };
    mobile::_mset(store, "mb_devs", Rec{{"dk", {{"user", kassir}, {"name", "Nokia"}}}, {"da", {{"user", admin}}},
                                       {"do", {{"user", oper}}}});
    product(Rec{{"unit_code", "P1"}, {"name", "Çörək"}, {"barcode", "4760001"}, {"price", 5}, {"cost", 3}, {"stock", 10}});
    product(Rec{{"unit_code", "P2"}, {"name", "Süd"}, {"price", 2.5}, {"cost", 2}, {"stock", 100}});
    insert("suppliers", Rec{{"name", "Firma"}});
  }
  // Phones number every message; a message without a number gets a fresh one.
  int numbered = 0;
  // Takes the message by value, so the added number never reaches the caller's copy: sending the
  // same Rec twice without a cid makes two different messages. To test a repeat, give the cid
  // yourself.
  Rec send(const std::string& dev, Rec msg) {
    if (!msg.contains("cid")) msg["cid"] = "auto" + std::to_string(++numbered);
    return h->handle(dev, msg);
  }
  // A refusal is recorded as a failure with the whole reply printed, but the test goes on and gets
  // that reply back.
  Rec ok(const std::string& dev, const Rec& msg) {
    Rec r = send(dev, msg);
    EXPECT_EQ(r["t"], "ok") << r.dump();
    return r;
  }
  // Gives an empty string when the reply has no error, so an unexpected success shows up as a
  // mismatch with the expected text.
  std::string error(const std::string& dev, const Rec& msg) { return send(dev, msg).value("error", ""); }
  // Opens its own connection for each call and so reads what the handler has committed. The rows
  // come back as one array, which lets a test compare a whole result at once.
  Rec q(const std::string& sql, const Params& p = {}) {
    Conn c = store.db();
    Rec out = Rec::array();
    for (const Rec& r : c.query(sql, p)) out.push_back(r);
    return out;
  }
  double stock(const std::string& code) { return q("SELECT stock FROM products WHERE unit_code = ?", {code})[0]["stock"]; }
  void drawer_in(double amount) {
    app.adm->money_op(Rec{{"op", "vuvov_in"}, {"amount", amount}}, Rec{{"name", "Admin"}, {"role", "admin"}});
  }
  // Writes the ledger row directly instead of going through money_op. The ref is the same at each
  // call, so a second call in one test would add a row with the same ref.
  void safe_in(double amount) {
    insert("money", Rec{{"at", zp::now()}, {"account", "seyf"}, {"delta", amount}, {"kind", "safe_in"}, {"ref", "safe0"}});
  }
};

TEST_F(PhoneRequests, SaleOncePerClientIdWithItsPayment) {
  // The basket is the same in all cases: 1.5 × 5 + 2 × 2.5 = 12.5. Only the exact text "Kart" pays
  // by card; "kart" falls back to cash. With 20 given the change is 7.5, while a sum below the
  // total ("10") or an unreadable one ("abc") is recorded as exactly 12.5 paid.
  struct Case {
    Rec extra;
    double cash, card, paid, change;
    const char* m;
  } cases[] = {
      {Rec{{"m", "Kart"}}, 0, 12.5, 0, 0, "Kart"},
      {Rec{{"m", "kart"}, {"given", 20}}, 12.5, 0, 20, 7.5, "Nağd"},
      {Rec{{"given", "10"}}, 12.5, 0, 12.5, 0, "Nağd"},
      {Rec{{"given", "abc"}}, 12.5, 0, 12.5, 0, "Nağd"},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Three of the five lines add nothing and do not stop the sale: 0.0004 is too small a
    // quantity, ZZ is no known product and -1 is negative. The quantity "1,5" shows that a decimal
    // comma is read.
    Rec msg = Rec{{"t", "sale"}, {"cid", "s" + std::to_string(++i)},
                  {"items", {{{"id", "P1"}, {"q", "1,5"}}, {{"id", "P2"}, {"q", 2}}, {{"id", "P2"}, {"q", 0.0004}},
                             {{"id", "ZZ"}, {"q", 1}}, {{"id", "P1"}, {"q", -1}}}}};
    msg.update(c.extra);
    const Rec r = ok("dk", msg);
    EXPECT_EQ(r["total"], 12.5);
    EXPECT_EQ(r["m"], c.m);
    // The sale's id is derived from the phone and the client id, so the row can be found without
    // searching by number or time.
    const Rec row = q("SELECT cash, card, paid, change, cashier FROM sales WHERE id = ?", {mobile::_sale_id("dk", r["cid"])})[0];
    EXPECT_EQ(row, (Rec{{"cash", c.cash}, {"card", c.card}, {"paid", c.paid}, {"change", c.change}, {"cashier", "📱 Kassir"}}))
        << c.extra.dump();
  }
  // Delivered again with other goods: the first sale's summary, nothing sold.
  const Rec again = ok("dk", Rec{{"t", "sale"}, {"cid", "s1"}, {"items", {{{"id", "P2"}, {"q", 50}}}}});
  EXPECT_EQ(again["no"], "1");
  // Its reply gone from the record, a repeat still sells nothing.
  store.set_meta("mb_done", "");
  EXPECT_EQ(error("dk", Rec{{"t", "sale"}, {"cid", "s-1"}, {"items", {{{"id", "P2"}, {"q", 50}}}}}),
            "Bu əməliyyat artıq icra olunub");
  EXPECT_EQ(q("SELECT COUNT(*) n FROM sales")[0]["n"], 4);
  // Four sales took 1.5 and 2 each, leaving 4 of P1 and 92 of P2. The repeats with 50 of P2 would
  // show here.
  EXPECT_DOUBLE_EQ(stock("P1"), 10 - 4 * 1.5);
  EXPECT_DOUBLE_EQ(stock("P2"), 100 - 4 * 2);
  EXPECT_EQ(q("SELECT cashier FROM shifts")[0]["cashier"], "📱 Kassir");
  EXPECT_EQ(log_whats("📱 Kassir")[1], "Telefondan satış №1 12.50 ₼ (Kart)");

  // A known product without a quantity refuses the whole sale, whereas an unknown product is only
  // dropped and here leaves the basket empty. The second s9 gets its own answer, so a refused
  // message does not use up its client id. "--" has nothing left once its dashes are gone.
  EXPECT_EQ(error("dk", Rec{{"t", "sale"}, {"cid", "s9"}, {"items", {{{"id", "P1"}}}}}), "Say düzgün deyil");
  EXPECT_EQ(error("dk", Rec{{"t", "sale"}, {"cid", "s9"}, {"items", {{{"id", "ZZ"}, {"q", 1}}}}}), "Səbətdə mal yoxdur");
  EXPECT_EQ(error("dk", Rec{{"t", "sale"}, {"cid", "--"}, {"items", {{{"id", "P1"}, {"q", 1}}}}}),
            "Satışın nömrəsi yoxdur — telefonda yenidən göndərin");
  EXPECT_EQ(q("SELECT COUNT(*) n FROM sales")[0]["n"], 4);
}

TEST_F(PhoneRequests, LateTimesStayInsideTheOpenShift) {
  const char* tz = std::getenv("TZ");
  // Copied before setenv, because changing the environment may invalidate the pointer that getenv
  // returned.
  const std::string old = tz ? tz : "";
  // POSIX writes the offset with the opposite sign, so this zone is four hours ahead of UTC. The
  // phone sends UTC and the database holds local time; in a UTC zone a mix-up of the two would go
  // unnoticed.
  setenv("TZ", "<+04>-4", 1);
  // Makes the C library reread TZ, since localtime_r is not required to do so by itself.
  tzset();
  const std::time_t t = static_cast<std::time_t>(now);
  auto utc = [](std::time_t at) {
    char buf[32];
    std::tm tm{};
    gmtime_r(&at, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf);
  };
  auto local = [](std::time_t at) { return local_time_text(at, "%Y-%m-%dT%H:%M:%S"); };
  // No shift open: the sale opens one now, so its older time would fall before it.
  ok("dk", Rec{{"t", "sale"}, {"cid", "first"}, {"at", utc(t - 600)}, {"items", {{{"id", "P1"}, {"q", 1}}}}});
  EXPECT_GE(*iso_epoch(q("SELECT created_at FROM sales")[0]["created_at"]), now - 5);
  {
    Conn c = store.db();
    // Moves the opening back an hour, which gives the cases below a shift with room for earlier
    // times.
    c.execute("UPDATE shifts SET opened_at = ?", {local(t - 3600)});
  }
  // Gives the five cash expenses of 1 money to be taken from.
  drawer_in(50);
  struct Case {
    std::time_t at;
    // Says whether the sent time is stored. The opening second itself (t - 3600) still counts as
    // inside the shift, one second earlier does not, and neither does a time in the future. A time
    // that is not kept is replaced by the present one.
    bool kept;
  } cases[] = {{t - 600, true}, {t - 3600, true}, {t - 3601, false}, {t - 86400 * 14, false}, {t + 86400, false}};
  int i = 0;
  for (const Case& c : cases) {
    const std::string n = std::to_string(++i);
    const Rec sale = ok("dk", Rec{{"t", "sale"}, {"cid", "s" + n}, {"at", utc(c.at)}, {"items", {{{"id", "P1"}, {"q", 1}}}}});
    // The letter before the number keeps the two expenses apart. Under one client id the second
    // would be taken for a repeat of the first and get its reply.
    const Rec card = ok("da", Rec{{"t", "exp"}, {"cid", "k" + n}, {"at", utc(c.at)}, {"a", 1}, {"m", "Kart"}});
    const Rec cash = ok("da", Rec{{"t", "exp"}, {"cid", "c" + n}, {"at", utc(c.at)}, {"a", 1}});
    const std::vector<std::string> times = {
        q("SELECT created_at FROM sales WHERE id = ?", {mobile::_sale_id("dk", sale["cid"])})[0]["created_at"],
        q("SELECT at FROM money WHERE ref = ?", {card["id"]})[0]["at"],
        q("SELECT at FROM money WHERE ref = ?", {cash["id"]})[0]["at"]};
    for (const std::string& at : times) {
      // A kept time must match to the second in local form. Otherwise the stamp need only be
      // recent, as real time has moved on while now stood still.
      if (c.kept) EXPECT_EQ(at, local(c.at)) << n;
      else EXPECT_GE(*iso_epoch(at), now - 5) << n << " " << at;
    }
  }
  if (tz) setenv("TZ", old.c_str(), 1);
  else unsetenv("TZ");
  // Has to follow the restored TZ, or later tests in this process would still run four hours
  // ahead.
  tzset();
}

// A late phone sale (its time, its record and its log line) and the
// cancelling of it are one commit each, as much as any single write.
TEST_F(PhoneRequests, ASaleAndItsCancelCommitOnce) {
  // A reference to the live counter, so each figure below is a difference between two readings.
  const std::atomic<int64_t>& syncs = SyncCount::install();
  store.close_idle();  // kept connections were opened before the counting layer
  ok("dk", Rec{{"t", "sale"}, {"cid", "s0"}, {"items", {{{"id", "P2"}, {"q", 1}}}}});  // opens the shift
  {
    Conn c = store.db();
    // Puts the opening an hour back, so the late time used below, ten minutes ago, falls inside
    // the shift and is kept.
    c.execute("UPDATE shifts SET opened_at = ?", {local_time_text(static_cast<std::time_t>(now) - 3600, "%Y-%m-%dT%H:%M:%S")});
  }
  int64_t at = syncs;
  // One small write measures what a commit costs here, so the test does not depend on how many
  // syncs SQLite makes for each.
  store.set_meta("probe", "1");
  const int64_t one_commit = syncs - at;
  // Stops here if nothing was counted, because the comparisons below would then hold as 0 = 0.
  ASSERT_GT(one_commit, 0);

  const std::string dev = "dk", cid = "s1";
  const Rec user = q("SELECT * FROM users WHERE id = ?", {kassir})[0];
  // The handlers are called directly below, so the test itself has to prepare the user record that
  // PhoneCall carries besides the database row.
  const Rec au = mobile::_adm_user(user, "dk");
  const std::string late = local_time_text(static_cast<std::time_t>(now) - 600, "%Y-%m-%dT%H:%M:%S");
  const Rec msg{{"t", "sale"}, {"cid", cid}, {"at", late}, {"items", {{{"id", "P1"}, {"q", 2}}}}};
  at = syncs;
  // Bypasses the dispatcher, whose own bookkeeping would add to the count. The number is 2 because
  // s0 was the first sale, and the total is 2 × 5.
  EXPECT_EQ(mobile::_sale(*h, mobile::PhoneCall{dev, user, au, cid, msg}),
            (Rec{{"t", "ok"}, {"cid", "s1"}, {"what", "sale"}, {"no", "2"}, {"total", 10.0}, {"m", "Nağd"}}));
  EXPECT_EQ(syncs - at, one_commit);
  EXPECT_EQ(q("SELECT created_at FROM sales WHERE id = ?", {mobile::_sale_id("dk", "s1")})[0]["created_at"], late);
  EXPECT_EQ(log_whats("📱 Kassir").back(), "Telefondan satış №2 10.00 ₼ (Nağd)");

  // The dispatcher keeps the reply that the cancel finds the sale by.
  ok("dk", Rec{{"t", "sale"}, {"cid", "s2"}, {"items", {{{"id", "P1"}, {"q", 1}}}}});
  const std::string ccid = "c1";
  const Rec cancel{{"t", "cancel"}, {"cid", ccid}, {"ref", "s2"}};
  at = syncs;
  // Called directly, the cancel's reply has no cid; the same reply sent through the dispatcher
  // carries one.
  EXPECT_EQ(mobile::_cancel(*h, mobile::PhoneCall{dev, user, au, ccid, cancel}),
            (Rec{{"t", "ok"}, {"what", "cancel"}, {"ref", "s2"}, {"of", "sale"}, {"no", "3"}, {"total", 5.0}}));
  EXPECT_EQ(syncs - at, one_commit);
  EXPECT_EQ(log_whats("📱 Kassir").back(), "Telefondan satış ləğvi: çek №3 5.00 ₼");
  // P1 went from 10 to 8 with s1 and to 7 with s2, and the cancel brought one back. s0 sold only
  // P2.
  EXPECT_DOUBLE_EQ(stock("P1"), 8);
}

TEST_F(PhoneRequests, NewProducts) {
  // Runs of spaces in the name collapse to one, the price may have a decimal comma, and lid comes
  // back unchanged in the reply.
  const Rec r = ok("do", Rec{{"t", "newp"}, {"lid", "L1"},
                             {"p", {{"name", "  Yeni   Alma "}, {"price", "1,5"}, {"unit", "kq"}, {"category", "meyvə"}}}});
  EXPECT_EQ(r["lid"], "L1");
  const std::string code = r["id"];
  Rec p = q("SELECT name, price, cost, weighted, unit_name, group_code FROM products WHERE unit_code = ?", {code})[0];
  EXPECT_EQ(p["name"], "Yeni Alma");
  EXPECT_EQ(p["price"], 1.5);
  // Sold by "kq" and without a barcode, the product is weighted. Armud below has the same unit but
  // a barcode, and is not.
  EXPECT_EQ(p["weighted"], 1);
  ok("da", Rec{{"t", "newp"}, {"p", {{"name", "Armud"}, {"price", 2}, {"unit", "kq"}, {"barcode", "47-60 02"},
                                     {"category", "MEYVƏ"}}}});
  const Rec groups = q("SELECT code, name FROM groups");
  // Two categories that differ only in case, including the letter ə, share one group. This has to
  // hold before groups[0] is read.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["name"], "meyvə");
  p = q("SELECT barcode, weighted, group_code FROM products WHERE name = 'Armud'")[0];
  // The barcode loses its dash and space: "47-60 02" becomes 476002.
  EXPECT_EQ(p, (Rec{{"barcode", "476002"}, {"weighted", 0}, {"group_code", groups[0]["code"]}}));
  // An existing name is matched without regard to case, a name of one letter counts as missing,
  // and 0.004 rounds to a price of zero. The kassir is refused for lack of the right, although the
  // product itself would be acceptable.
  EXPECT_EQ(error("da", Rec{{"t", "newp"}, {"p", {{"name", "yeni alma"}, {"price", 1}}}}), "«yeni alma» adlı mal artıq var");
  EXPECT_EQ(error("da", Rec{{"t", "newp"}, {"p", {{"name", "X"}, {"price", 1}}}}), "Malın adını yazın");
  EXPECT_EQ(error("da", Rec{{"t", "newp"}, {"p", {{"name", "Gilas"}, {"price", 0.004}}}}), "Satış qiymətini yazın");
  EXPECT_EQ(error("dk", Rec{{"t", "newp"}, {"p", {{"name", "Gilas"}, {"price", 1}}}}), "Yeni mal yaratmaq hüququnuz yoxdur");
}

// The product is stored and then its log line fails: the phone is told of
// the product, with what failed after it.
TEST_F(PhoneRequests, ANewProductWhoseLogLineFailsIsAnsweredAsStored) {
  {
    Conn c = store.db();
    // Only log lines that begin with "Telefondan" are rejected, so other logging still works.
    // RAISE(FAIL) stops the statement without undoing what was written before it.
    c.exec_script("CREATE TRIGGER no_phone_log BEFORE INSERT ON log WHEN NEW.what LIKE 'Telefondan%' "
                  "BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END");
  }
  // Still an ok reply: it carries the id of the stored product, and the failure travels in warn.
  const Rec r = ok("da", Rec{{"t", "newp"}, {"cid", "w1"}, {"p", {{"name", "Heyva"}, {"price", 2}}}});
  EXPECT_EQ(q("SELECT unit_code FROM products WHERE name = 'Heyva'"), Rec::array({{{"unit_code", r["id"]}}}));
  EXPECT_EQ(r["warn"], "Yadda saxlanıldı, amma əməliyyat jurnalına yazılmadı: disk I/O error");
}

TEST_F(PhoneRequests, GoodsReceiptPaysFromDrawerThenSafe) {
  drawer_in(20);
  safe_in(80);
  // The total is 2.5 × 4 + 4 × 2 = 18, with k as the cost and p as the selling price. The second
  // line creates its product on the way, and the line with quantity 0 is dropped. The payment of
  // 50 is independent of the total and may exceed it.
  const Rec msg = Rec{{"t", "recv"}, {"cid", "r1"}, {"sup", "1"}, {"paid", 50}, {"note", " ilk  qaimə "},
                      {"items", {{{"id", "P1"}, {"q", "2,5"}, {"k", 4}, {"p", 6}},
                                 {{"new", {{"b", "99-88"}, {"n", "Kefir"}, {"c", "Süd"}, {"p", 3.5}}}, {"q", 4}, {"k", 2}},
                                 {{"id", "P2"}, {"q", 0}}}}};
  const Rec r = ok("da", msg);
  EXPECT_FALSE(r.contains("warn")) << r.dump();
  EXPECT_EQ(r["total"], 18.0);
  const Rec doc = q("SELECT kind, status, note, user, supplier_id FROM docs WHERE id = ?", {r["doc"]})[0];
  EXPECT_EQ(doc, (Rec{{"kind", "receipt"}, {"status", "done"}, {"note", "📱 ilk qaimə"}, {"user", "📱 Admin"},
                      {"supplier_id", 1}}));
  EXPECT_DOUBLE_EQ(stock("P1"), 12.5);
  // The receipt's p replaced the old selling price of 5.
  EXPECT_EQ(q("SELECT price FROM products WHERE unit_code = 'P1'")[0]["price"], 6.0);
  EXPECT_EQ(q("SELECT stock, price FROM products WHERE name = 'Kefir'")[0], (Rec{{"stock", 4.0}, {"price", 3.5}}));
  EXPECT_EQ(q("SELECT amount FROM sup_pay")[0]["amount"], 50.0);
  // A payment is not split. The drawer's 20 cannot cover 50, so the whole sum comes from the safe
  // in a single movement.
  EXPECT_EQ(q("SELECT account FROM money WHERE kind = 'sup_pay'").size(), 1u);
  EXPECT_EQ(q("SELECT account FROM money WHERE kind = 'sup_pay'")[0]["account"], "seyf");

  // Without the money section the receipt stands and nothing is paid.
  const Rec w = ok("do", Rec{{"t", "recv"}, {"sup", 1}, {"paid", 5}, {"items", {{{"id", "P2"}, {"q", 1}, {"p", 9}}}}});
  EXPECT_EQ(w["warn"], "Ödəniş yazılmadı: Xərc yazmaq hüququnuz yoxdur");
  EXPECT_EQ(q("SELECT COUNT(*) n FROM sup_pay")[0]["n"], 1);
  // An unreadable payment is refused before anything is saved.
  EXPECT_EQ(error("da", Rec{{"t", "recv"}, {"sup", 1}, {"paid", "çox"}, {"items", {{{"id", "P2"}, {"q", 1}}}}}),
            "Rəqəm düzgün deyil");
  // Only the admin's receipt and the operator's exist, so the one with the unreadable payment left
  // no document behind.
  EXPECT_EQ(q("SELECT COUNT(*) n FROM docs")[0]["n"], 2);
  EXPECT_EQ(error("dk", Rec{{"t", "recv"}, {"items", {{{"id", "P2"}, {"q", 1}}}}}), "Mal qəbulu hüququnuz yoxdur");
  EXPECT_EQ(error("da", Rec{{"t", "recv"}, {"items", {{{"id", "P2"}, {"q", 0}}}}}), "Qaimədə mal yoxdur");
}

TEST_F(PhoneRequests, CountsWaitAsDrafts) {
  // Three of the eight lines are kept: 7.56789 rounded to 7.568, "2.5" and 0, which is a valid
  // count. Unlike a sale's quantity, "2,5" with a comma is dropped here, as are negative, infinite
  // and missing numbers and the unknown product.
  const Rec r = ok("do", Rec{{"t", "inv"}, {"zone", "  Anbar   2 "},
                             {"items", {{{"id", "P1"}, {"n", 7.56789}}, {{"id", "P1"}, {"n", "2.5"}}, {{"id", "P2"}, {"n", 0}},
                                        {{"id", "P2"}, {"n", "2,5"}}, {{"id", "P2"}, {"n", -1}}, {{"id", "P2"}, {"n", "inf"}},
                                        {{"id", "ZZ"}, {"n", 1}}, {{"id", "P2"}}}}});
  EXPECT_EQ(r["n"], 3);
  const Rec doc = q("SELECT status, note FROM docs WHERE id = ?", {r["doc"]})[0];
  EXPECT_EQ(doc, (Rec{{"status", "draft"}, {"note", "📱 Telefon sayımı: Anbar 2 • Orxan"}}));
  // The two lines for P1 stay separate; they are neither added up nor replaced by the later one.
  EXPECT_EQ(q("SELECT qty FROM doc_items ORDER BY id"), Rec::parse(R"([{"qty": 7.568}, {"qty": 2.5}, {"qty": 0.0}])"));
  // A draft leaves the stock alone until someone approves it.
  EXPECT_DOUBLE_EQ(stock("P1"), 10);
  EXPECT_EQ(error("do", Rec{{"t", "inv"}, {"items", {{{"id", "P1"}, {"n", "x"}}}}}), "Sayımda mal yoxdur");
}

TEST_F(PhoneRequests, ExpensesByCardAndFromDrawerThenSafe) {
  drawer_in(10);
  safe_in(100);
  // A card expense needs no balance, as nothing was ever put into kart, and it belongs to no
  // shift. An empty category becomes "Digər", and the party ends up in the note.
  const Rec card = ok("da", Rec{{"t", "exp"}, {"a", "12,5"}, {"m", "Kart"}, {"cat", ""}, {"party", "Su  şirkəti"}});
  EXPECT_EQ(card["cat"], "Digər");
  EXPECT_EQ(q("SELECT account, delta, note, shift_id FROM money WHERE ref = ?", {card["id"]})[0],
            (Rec{{"account", "kart"}, {"delta", -12.5}, {"note", "📱 Su şirkəti"}, {"shift_id", nullptr}}));
  // Exactly what the drawer holds, which is still enough to pay from it.
  const Rec drawer = ok("da", Rec{{"t", "exp"}, {"a", 10}, {"cat", "İcarə"}, {"note", "may"}});
  EXPECT_EQ(q("SELECT account FROM money WHERE ref = ?", {drawer["id"]})[0]["account"], "vuvov");
  // The drawer is empty now, so the safe pays and keeps 100 - 10.01 = 89.99, the sum that the next
  // refusal names.
  const Rec safe = ok("da", Rec{{"t", "exp"}, {"a", 10.01}});
  EXPECT_EQ(q("SELECT account FROM money WHERE ref = ?", {safe["id"]})[0]["account"], "seyf");
  EXPECT_EQ(error("da", Rec{{"t", "exp"}, {"a", 500}}), "Xərc yazılmadı: Seyfdə 89.99 ₼ var");
  // An amount that rounds to zero and one that is absent are told apart by their errors.
  EXPECT_EQ(error("da", Rec{{"t", "exp"}, {"a", 0.004}}), "Məbləği yazın");
  EXPECT_EQ(error("da", Rec{{"t", "exp"}}), "Məbləğ düzgün deyil");
}

TEST_F(PhoneRequests, TwoPhonesWithOneClientIdEachGetTheirOwn) {
  // dk2 has the same user as dk, so only the phone can keep their messages apart.
  mobile::_mset(store, "mb_devs", Rec{{"dk", {{"user", kassir}}}, {"dk2", {{"user", kassir}}}, {"do", {{"user", oper}}}});
  const Rec a = ok("dk", Rec{{"t", "sale"}, {"cid", "1"}, {"m", "Kart"}, {"items", {{{"id", "P2"}, {"q", 0.8}}}}});
  const Rec b = ok("do", Rec{{"t", "sale"}, {"cid", "1"}, {"m", "Kart"}, {"items", {{{"id", "P2"}, {"q", 25}}}}});
  const Rec c = ok("dk2", Rec{{"t", "sale"}, {"cid", "1"}, {"items", {{{"id", "P1"}, {"q", 1}}}}});
  EXPECT_EQ(a["total"], 2.0);
  EXPECT_EQ(b["total"], 62.5);
  EXPECT_EQ(c["total"], 5.0);
  // 2 + 62.5 + 5 = 69.5: each of the three messages numbered "1" was stored as its own sale.
  EXPECT_EQ(q("SELECT COUNT(*) n, SUM(total) s FROM sales")[0], (Rec{{"n", 3}, {"s", 69.5}}));
  EXPECT_EQ(ok("do", Rec{{"t", "sale"}, {"cid", "1"}, {"items", {{{"id", "P1"}, {"q", 9}}}}}), b);  // its own repeat
  // A cancel finds only the phone's own message.
  ok("dk", Rec{{"t", "sale"}, {"cid", "7"}, {"items", {{{"id", "P1"}, {"q", 1}}}}});
  EXPECT_EQ(error("do", Rec{{"t", "cancel"}, {"cid", "x"}, {"ref", "7"}}),
            "Bu sənəd kompüterdə tapılmadı — ləğv ediləcək bir şey yoxdur");
  // The same ref exists on three phones; the total of 62.5 proves that the operator's own sale was
  // taken.
  EXPECT_EQ(ok("do", Rec{{"t", "cancel"}, {"cid", "y"}, {"ref", "1"}})["total"], 62.5);
  EXPECT_EQ(q("SELECT parent_id FROM sales WHERE kind = 'refund'")[0]["parent_id"], mobile::_sale_id("do", "1"));
}

TEST_F(PhoneRequests, RepliesKeptUnderTheBareClientIdStayThePhonesOwn) {
  // A sale, an expense and a receipt answered before replies were kept per
  // phone: its sale id and the keys of mb_done and mb_seen were the client id.
  mobile::_mset(store, "mb_devs", Rec{{"dk", {{"user", kassir}, {"at", now - 86400}}}, {"da", {{"user", admin}}},
                                     {"do", {{"user", oper}}}});
  // Gives the operator the right to spend, which the expense sent from do near the end needs.
  store.set_meta("rights", R"({"operator": {"money": "1"}})");
  drawer_in(10);
  const Rec sale = Rec{{"t", "sale"}, {"cid", "L1"}, {"items", {{{"id", "P1"}, {"q", 1}}}}};
  const Rec exp = Rec{{"t", "exp"}, {"cid", "L2"}, {"a", 3}};
  const Rec recv = Rec{{"t", "recv"}, {"cid", "L3"}, {"items", {{{"id", "P2"}, {"q", 4}}}}};
  Rec old = Rec::object();
  old["L1"] = ok("dk", sale);
  old["L2"] = ok("da", exp);
  old["L3"] = ok("do", recv);
  {
    Conn c = store.db();
    const std::string was = mobile::_sale_id("dk", "L1"), is = mobile::_old_sale_id("L1");
    // The items have to follow the sale to its new id, or the cancel below would find a sale
    // without goods.
    c.execute("UPDATE sales SET id = ? WHERE id = ?", {is, was});
    c.execute("UPDATE sale_items SET sale_id = ? WHERE sale_id = ?", {is, was});
    // Cuts each key down to what follows the first bar. For dk|L1, instr gives 3 and substr starts
    // at 4, leaving L1.
    c.execute("UPDATE mb_seen SET cid = substr(cid, instr(cid, '|') + 1)");
  }
  mobile::_mset(store, "mb_done", old);
  auto counts = [&] {
    return q("SELECT (SELECT COUNT(*) FROM sales) s, (SELECT COUNT(*) FROM money WHERE kind = 'expense') e, "
             "(SELECT COUNT(*) FROM docs) d");
  };
  const Rec before = counts();
  // Kept as raw text, so the check after the repeats also notices a rewrite with the same content.
  const std::string record = store.meta("mb_done");
  // Repeated by the phone that sent it: answered once more, nothing stored.
  EXPECT_EQ(send("dk", sale), old["L1"]);
  EXPECT_EQ(send("da", exp), old["L2"]);
  EXPECT_EQ(send("do", recv), old["L3"]);
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(store.meta("mb_done"), record);
  // The cancel, too, finds the sale under its old id.
  EXPECT_EQ(ok("dk", Rec{{"t", "cancel"}, {"cid", "c1"}, {"ref", "L1"}})["total"], 5.0);

  // Another phone's message of that client id is its own, and so is one of a
  // phone of the same user paired after the record.
  mobile::_mset(store, "mb_devs", Rec{{"dk", {{"user", kassir}, {"at", now - 86400}}}, {"da", {{"user", admin}}},
                                     {"do", {{"user", oper}}}, {"dk2", {{"user", kassir}, {"at", now + 60}}}});
  // A different number or id means that the message was carried out anew and not answered from the
  // old record.
  EXPECT_NE(ok("da", sale)["no"], old["L1"]["no"]);
  EXPECT_NE(ok("dk2", sale)["no"], old["L1"]["no"]);
  EXPECT_NE(ok("do", exp)["id"], old["L2"]["id"]);
  EXPECT_NE(ok("da", recv)["no"], old["L3"]["no"]);
  EXPECT_EQ(error("dk", Rec{{"t", "cancel"}, {"cid", "c2"}, {"ref", "L3"}}),
            "Bu sənəd kompüterdə tapılmadı — ləğv ediləcək bir şey yoxdur");
}

TEST_F(PhoneRequests, AMessageWithoutAClientIdActsNever) {
  drawer_in(100);
  const std::pair<Rec, const char*> msgs[] = {
      {Rec{{"t", "exp"}, {"a", "7,50"}, {"cat", "Su"}}, "Xərcin nömrəsi yoxdur — telefonda yenidən göndərin"},
      {Rec{{"t", "recv"}, {"items", {{{"id", "P2"}, {"q", 3}}}}}, "Mal qəbulunun nömrəsi yoxdur — telefonda yenidən göndərin"},
      {Rec{{"t", "inv"}, {"items", {{{"id", "P2"}, {"n", 3}}}}}, "Sayımın nömrəsi yoxdur — telefonda yenidən göndərin"},
  };
  for (const auto& [msg, text] : msgs)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h->handle("da", msg)["error"], text) << msg.dump();
  EXPECT_EQ(q("SELECT (SELECT COUNT(*) FROM money WHERE kind = 'expense') e, (SELECT COUNT(*) FROM docs) d")[0],
            (Rec{{"e", 0}, {"d", 0}}));
  EXPECT_DOUBLE_EQ(stock("P2"), 100);
}

TEST_F(PhoneRequests, CancellingWhatAPhoneDid) {
  // The kassir's sale, cancelled by its owner within 30 minutes, and only once.
  ok("dk", Rec{{"t", "sale"}, {"cid", "s1"}, {"m", "Kart"}, {"items", {{{"id", "P1"}, {"q", 2}}}}});
  ok("dk", Rec{{"t", "sale"}, {"cid", "s2"}, {"items", {{{"id", "P1"}, {"q", 1}}}}});
  ok("da", Rec{{"t", "sale"}, {"cid", "s3"}, {"items", {{{"id", "P1"}, {"q", 1}}}}});
  const std::string at = q("SELECT created_at FROM sales WHERE id = ?", {mobile::_sale_id("dk", "s1")})[0]["created_at"];
  const double made = *iso_epoch(at);
  // Exactly 30 minutes after the sale is still in time; the s2 case below is one second over and
  // refused.
  now = made + 30 * 60;
  EXPECT_EQ(ok("dk", Rec{{"t", "cancel"}, {"cid", "c1"}, {"ref", "s1"}}),
            (Rec{{"t", "ok"}, {"what", "cancel"}, {"ref", "s1"}, {"of", "sale"}, {"no", "1"}, {"total", 10.0}, {"cid", "c1"}}));
  // A new client id makes this a new request and no repeat, yet the sale is recognised as already
  // cancelled. The query below then finds a single refund.
  EXPECT_EQ(ok("dk", Rec{{"t", "cancel"}, {"cid", "c1b"}, {"ref", "s1"}})["already"], true);
  const Rec refund = q("SELECT kind, parent_id, cash, card, cashier FROM sales WHERE kind = 'refund'");
  // The refund holds positive amounts, goes back by card as the sale was paid, and points to the
  // sale through parent_id.
  EXPECT_EQ(refund, (Rec::array({Rec{{"kind", "refund"}, {"parent_id", mobile::_sale_id("dk", "s1")}, {"cash", 0.0},
                                     {"card", 10.0}, {"cashier", "📱 Kassir"}}})));
  // s2 may have been stamped a second after s1.
  const std::string at2 = q("SELECT created_at FROM sales WHERE id = ?", {mobile::_sale_id("dk", "s2")})[0]["created_at"];
  now = *iso_epoch(at2) + 30 * 60 + 1;
  EXPECT_EQ(error("dk", Rec{{"t", "cancel"}, {"ref", "s2"}}), "30 dəqiqədən köhnə satışı yalnız Admin ləğv edə bilər");
  // A phone finds only its own messages; an admin's at any age.
  EXPECT_EQ(error("dk", Rec{{"t", "cancel"}, {"ref", "s3"}}), "Bu sənəd kompüterdə tapılmadı — ləğv ediləcək bir şey yoxdur");
  // Even an admin reaches only what was sent from this phone; the role lifts the age limit, not
  // the lookup.
  EXPECT_EQ(error("da", Rec{{"t", "cancel"}, {"ref", "s2"}}), "Bu sənəd kompüterdə tapılmadı — ləğv ediləcək bir şey yoxdur");
  EXPECT_EQ(ok("da", Rec{{"t", "cancel"}, {"ref", "s3"}})["of"], "sale");
  // 10 - 2 - 1 - 1 from the sales, plus 2 and 1 from the cancelled s1 and s3.
  EXPECT_DOUBLE_EQ(stock("P1"), 9);

  // A count waiting for approval is deleted; an approved one is not.
  ok("do", Rec{{"t", "inv"}, {"cid", "i1"}, {"items", {{{"id", "P2"}, {"n", 1}}}}});
  const Rec i2 = ok("do", Rec{{"t", "inv"}, {"cid", "i2"}, {"items", {{{"id", "P2"}, {"n", 1}}}}});
  EXPECT_EQ(ok("do", Rec{{"t", "cancel"}, {"ref", "i1"}})["of"], "inv");
  // The count's document is gone, so a second cancel is an error here, while a sale, receipt or
  // expense answers with already.
  EXPECT_EQ(error("do", Rec{{"t", "cancel"}, {"ref", "i1"}}), "Sənəd kompüterdə tapılmadı");
  app.adm->h_doc_post(Rec{{"id", i2["doc"]}}, Rec{{"name", "Admin"}, {"role", "admin"}});
  EXPECT_EQ(error("do", Rec{{"t", "cancel"}, {"ref", "i2"}}), "Bu sayım artıq təsdiqlənib — ləğv üçün Admin ilə əlaqə saxlayın");

  // A posted receipt is taken back once; another user may not.
  const double before = stock("P2");
  const Rec r1 = ok("do", Rec{{"t", "recv"}, {"cid", "r1"}, {"items", {{{"id", "P2"}, {"q", 5}, {"k", 2}}}}});
  // The phone's user changed: the document is someone else's.
  mobile::_mset(store, "mb_devs", Rec{{"dk", {{"user", kassir}}}, {"da", {{"user", admin}}}, {"do", {{"user", kassir}}}});
  // The message is found, as the phone is the same, but the document belongs to the user who made
  // it.
  EXPECT_EQ(error("do", Rec{{"t", "cancel"}, {"ref", "r1"}}), "Yalnız öz sənədinizi ləğv edə bilərsiniz");
  mobile::_mset(store, "mb_devs", Rec{{"dk", {{"user", kassir}}}, {"da", {{"user", admin}}}, {"do", {{"user", oper}}}});
  EXPECT_EQ(ok("do", Rec{{"t", "cancel"}, {"cid", "c9"}, {"ref", "r1"}}),
            (Rec{{"t", "ok"}, {"what", "cancel"}, {"ref", "r1"}, {"of", "recv"}, {"no", r1["no"]}, {"cid", "c9"}}));
  EXPECT_EQ(ok("do", Rec{{"t", "cancel"}, {"ref", "r1"}})["already"], true);
  EXPECT_DOUBLE_EQ(stock("P2"), before);

  // A card expense is cancelled directly; a drawer expense of a closed shift is refused.
  const Rec e1 = ok("da", Rec{{"t", "exp"}, {"cid", "e1"}, {"a", 3}, {"m", "Kart"}});
  EXPECT_EQ(ok("da", Rec{{"t", "cancel"}, {"ref", "e1"}})["total"], 3.0);
  // Dashes are ignored in ref as well, so "e-1" means e1.
  EXPECT_EQ(ok("da", Rec{{"t", "cancel"}, {"ref", "e-1"}})["already"], true);
  // Puts enough into the drawer for e2 to be paid from there, which ties the expense to a shift.
  drawer_in(20);
  ok("da", Rec{{"t", "exp"}, {"cid", "e2"}, {"a", 5}});
  {
    Conn c = store.db();
    // Closes every shift, including the one that e2 belongs to.
    c.execute("UPDATE shifts SET closed_at = '2000-01-01T00:00:00'");
  }
  EXPECT_EQ(error("da", Rec{{"t", "cancel"}, {"ref", "e2"}}), "Bu vuvov hərəkəti bağlanmış növbədədir — ləğv olunmur");
  EXPECT_EQ(error("da", Rec{{"t", "cancel"}, {"ref", "--"}}), "Ləğv ediləcək sənəd göstərilməyib");
  EXPECT_EQ(error("da", Rec{{"t", "cancel"}, {"ref", "nope"}}),
            "Bu sənəd kompüterdə tapılmadı — ləğv ediləcək bir şey yoxdur");
}

}  // namespace
}  // namespace zp::testing
