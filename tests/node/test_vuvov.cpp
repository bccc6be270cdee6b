// The extra till's client against a real centre, the centre's receiving of
// pushed records, and the applying of the centre's replies.
#include <gtest/gtest.h>

#include <mutex>

#include "app/zp_app.h"
#include "net/http_server.h"
#include "node/zp_vuvov.h"
#include "tests/node/node_fixture.h"
#include "tests/node/vuvov_probe.h"

namespace zp::testing {
namespace {

using zp_node::_post;
using zp_node::PostOptions;
using zp_node::SyncCommError;
using zp_node::VuvovProbe;

class VuvovTest : public NodeTest {
 protected:
  std::string url() { return "https://127.0.0.1:" + std::to_string(centre->sync_port()); }
  // The header is the till's number and token joined by a colon; the pin ties the request to the
  // running centre's public key.
  PostOptions opts(const std::string& header) {
    PostOptions o;
    o.pin = "sha256//" + pin();
    o.headers = {{"X-ZP-Node", header}};
    return o;
  }
  // Sorts a request's end into three: "node: ..." when the centre answered with an error, "comm"
  // when no usable answer came, "ok" otherwise. An empty base stands for the running centre, so a
  // test of a blank address has to pass a space.
  std::string post_error(const std::string& path, const PostOptions& o, const std::string& base = "") {
    try {
      _post(base.empty() ? url() : base, path, Rec::object(), o);
    } catch (const NodeError& e) {
      return std::string("node: ") + e.what();
    } catch (const SyncCommError& e) {
      return "comm";
    }
    return "ok";
  }
  // A complete sale record with no items. The number carries its till: 20000001 is in till 2's
  // range and 30000001 in till 3's, and the centre checks this against the till that pushes.
  static Rec sale(const std::string& id, int64_t no, const std::string& fiscal = "") {
    return {{"sale", {{"id", id}, {"no", no}, {"kind", "sale"}, {"created_at", "2026-12-17T10:00:00"},
                      {"total", 5}, {"subtotal", 5}, {"fiscal_id", fiscal}, {"shift_id", 1},
                      {"cashier", "A"}, {"customer_code", ""}, {"discount", 0}, {"cash", 5}, {"card", 0},
                      {"paid", 5}, {"change", 0}, {"disc_pct", 0}, {"bonus_used", 0}, {"bonus_earned", 0},
                      {"debt", 0}, {"parent_id", nullptr}}},
            {"items", Rec::array()}};
  }
};

TEST_F(VuvovTest, ClientTurnsRepliesIntoResultsAndFailures) {
  up();
  const Rec t = pair_till("M-2");
  const std::string h = header_of(t);
  // Extra slashes at the end of the address must not spoil the path that is joined to it.
  EXPECT_TRUE(_post(url() + "///", "/sync/ping", Rec::object(), opts(h)).contains("time"));
  EXPECT_EQ(post_error("/sync/none", opts(h)), "node: not found");
  EXPECT_EQ(post_error("/sync/ping", opts(":")), "node: AUTH");
  // An http:// address is taken as https; a wrong key ends the request before it is sent.
  EXPECT_EQ(post_error("/sync/ping", opts(h), "http://127.0.0.1:" + std::to_string(centre->sync_port())), "ok");
  PostOptions wrong = opts(h);
  // A well-formed pin of a freshly made key, so the request fails on the mismatch and not on the
  // pin's form.
  wrong.pin = "sha256//" + net::public_key_pin(net::make_self_signed("x").cert_pem);
  EXPECT_EQ(post_error("/sync/ping", wrong), "comm");
  EXPECT_EQ(post_error("/sync/ping", opts(h), " "), "comm");
  // A large body goes compressed and arrives whole.
  Rec big = {{"customers", Rec::array()}};
  for (int i = 0; i < 200; ++i) big["customers"].push_back({{"code", "K" + std::to_string(i)}, {"name", "Müştəri"}});
  const Rec d = _post(url(), "/sync/push", big, opts(h));
  // The reply names the customers it took, so a count of 200 shows that the body was read to its
  // end.
  EXPECT_EQ(d["customers"].size(), 200u);
}

TEST_F(VuvovTest, CentreStoresPushedRecordsOnce) {
  // S9 has a number from till 3's range, so in a push from till 2 it is neither stored nor listed
  // in the reply.
  const Rec body = {{"sales", Rec::array({sale("S1", 20000001), sale("S9", 30000001)})},
                    {"shifts", Rec::array({Rec{{"id", 20000005}, {"opened_at", "x"}}})},
                    {"money", Rec::array({Rec{{"id", 15}, {"delta", 3}}})},
                    {"debts", Rec::array({Rec{{"id", 4}, {"code", "K1"}, {"delta", 2}}})}};
  // The second round is a till sending again after a lost reply: it must get the same answer, or
  // it would go on sending, and the tables must not grow.
  for (int round = 0; round < 2; ++round) {
    const Rec r = centre->push(2, body);
    EXPECT_EQ(r["sales"], Rec::array({Rec::array({"S1", ""})}));
    EXPECT_EQ(r["shifts"].size(), 1u);
    EXPECT_EQ(r["money"], Rec::array({15}));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE id = 'S1' AND syn = 3"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE id = 'S9'"), 0);
  // The uid joins the till's number and the row's id on that till, here 2 and 15, so equal ids
  // from two tills stay apart. The pushed record had no note, which leaves the till's suffix as
  // the whole note.
  EXPECT_EQ(count("SELECT COUNT(*) FROM money WHERE uid = '2-15' AND note = ' · Vuvov 2' AND status = 'done'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cust_debt WHERE uid = '2-4' AND sale_id = '' AND syn = 3"), 1);
  // Inserting shift 20000005 with its own id makes SQLite raise the table's AUTOINCREMENT counter
  // to that value. The counter must end up below 10,000,000 again, or the centre's next shift
  // would get a number from a till's range.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_sequence WHERE name = 'shifts' AND seq < 10000000"), 1);

  // A push body replayed from outside is stored once more as nothing.
  up();
  // The newly paired till must be number 2, as in the direct pushes above, for its rows to meet
  // the uids already stored.
  const std::string h = header_of(pair_till("M-2"));
  for (int i = 0; i < 2; ++i) {
    const Rec r = sync("/sync/push", body, h);
    EXPECT_EQ(r["data"]["money"], Rec::array({15})) << r.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE id = 'S1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM money WHERE uid = '2-15'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cust_debt WHERE uid = '2-4'"), 1);

  // Till 3's record keeps its fiscal id whatever till 2 sends under the same id.
  centre->push(3, {{"sales", Rec::array({sale("S3", 30000002, "F-3")})}});
  // The number 20000009 is in till 2's own range, so the rule that dropped S9 does not help here;
  // the clash is in the id alone.
  centre->push(2, {{"sales", Rec::array({sale("S3", 20000009, "FORGED")})}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE id = 'S3' AND fiscal_id = 'F-3'"), 1);
  // Its own record's fiscal id arrives later.
  centre->push(2, {{"sales", Rec::array({sale("S1", 20000001, "F-1")})}});
  // S1 was first stored with an empty fiscal id, and a repeated push from its own till may still
  // fill it in.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE id = 'S1' AND fiscal_id = 'F-1'"), 1);
}

TEST_F(VuvovTest, PushedFiguresReadLikeTheApisAndABadOneRefusesThePush) {
  // Valid but untidy rows: an amount written as text with spaces around it, a quantity as text,
  // and a note and names longer than the centre keeps.
  Rec good = {{"shifts", Rec::array({Rec{{"id", 20000005}, {"opened_at", "x"}}})},
              {"customers", Rec::array({Rec{{"code", "K2-0001"}, {"name", std::string(200, 'a')}}})},
              {"sales", Rec::array({sale("S1", 20000001)})},
              {"money", Rec::array({Rec{{"id", 15}, {"delta", " 12.50 "}, {"note", std::string(300, 'n')}}})}};
  good["sales"][0]["items"] = Rec::array({Rec{{"unit_code", "U1"}, {"name", std::string(250, 'm')}, {"qty", "2"},
                                              {"price", 2.5}, {"net", 5}}});
  Rec bad_total = sale("S2", 20000002);
  bad_total["sale"]["total"] = "abc";
  Rec bad_qty = sale("S2", 20000002);
  // The quantity is a proper number and is refused for its size alone.
  bad_qty["items"] = Rec::array({Rec{{"unit_code", "U1"}, {"name", "Çay"}, {"qty", 1e7}, {"price", 1}, {"net", 1}}});
  // The row is added to the body's array called list, and error is the whole message expected from
  // the centre.
  struct Case {
    const char* list;
    Rec row;
    std::string error;
  };
  // Each message quotes the value, then names the record and the field, so the till's user can
  // find it. Covered are text that is no number, amounts too large either way, one just above a
  // billion, and NaN written as text. For a sale's item the line is counted from 1.
  const std::vector<Case> cases = {
      {"money", Rec{{"id", 16}, {"delta", "abc"}}, "Məbləğ düzgün deyil: abc (pul yazısı 16, delta)"},
      {"money", Rec{{"id", 16}, {"delta", 1e300}}, "Məbləğ düzgün deyil: 1e+300 (pul yazısı 16, delta)"},
      {"money", Rec{{"id", 16}, {"delta", 1e9 + 1}}, "Məbləğ düzgün deyil: 1000000001.0 (pul yazısı 16, delta)"},
      {"debts", Rec{{"id", 4}, {"code", "K1"}, {"cash", -1e15}},
       "Məbləğ düzgün deyil: -1000000000000000.0 (borc yazısı 4, cash)"},
      {"debts", Rec{{"id", 4}, {"code", "K1"}, {"card", "NaN"}}, "Məbləğ düzgün deyil: NaN (borc yazısı 4, card)"},
      {"sales", bad_total, "Məbləğ düzgün deyil: abc (satış S2, total)"},
      {"sales", bad_qty, "Məbləğ düzgün deyil: 10000000.0 (satış S2, sətir 1, qty)"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the good rows with the bad one added at the end of its
    // list, so the zero counts below prove that one bad row holds back the good ones too.
    Rec body = good;
    body[c.list].push_back(c.row);
    EXPECT_EQ(error_text<NodeError>([&] { centre->push(2, body); }), c.error);
  }
  // Nothing of a refused push was stored.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM shifts) + (SELECT COUNT(*) FROM customers) + (SELECT COUNT(*) FROM "
                  "sales) + (SELECT COUNT(*) FROM money) + (SELECT COUNT(*) FROM cust_debt)"),
            0);

  // Figures are stored as numbers and texts as long as the screens show them.
  centre->push(2, good);
  // The text " 12.50 " is stored as the real number 12.5. The note of 300 characters is cut to 200
  // before the suffix is added, so the suffix survives whole.
  EXPECT_EQ(count("SELECT COUNT(*) FROM money WHERE uid = '2-15' AND typeof(delta) = 'real' AND delta = 12.5 AND "
                  "length(note) = 200 + length(' · Vuvov 2')"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE code = 'K2-0001' AND length(name) = 150"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE sale_id = 'S1' AND length(name) = 200 AND qty = 2"), 1);

  // Over the wire the till is told why, and the money screen answers as before.
  up();
  Rec body = good;
  body["money"].push_back(Rec{{"id", 16}, {"delta", "abc"}});
  int st = 0;
  EXPECT_EQ(sync("/sync/push", body, header_of(pair_till("M-2")), &st),
            (Rec{{"ok", false}, {"error", "Məbləğ düzgün deyil: abc (pul yazısı 16, delta)"}}));
  // The refusal travels as ok: false in an ordinary 200 reply, not as an HTTP error.
  EXPECT_EQ(st, 200);
  // The one row is from the good push made directly above; the refused body held the same row and
  // added nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM money"), 1);
  EXPECT_TRUE(ok(login("1111"), "adm_money").is_object());
}

// A centre that was never given the code cannot complete a pairing, and
// learns nothing of the code from the till's request.
TEST_F(VuvovTest, PairingNeedsACentreThatKnowsTheCode) {
  // Guards asked and answer, which the server's thread and the test thread both use.
  std::mutex mu;
  std::vector<Rec> asked;  // what the stand-in received, path first
  Rec answer;              // its pairing reply's data
  net::HttpServerOptions o;
  o.tls = std::make_shared<net::TlsServerContext>(net::make_self_signed("stand-in"));
  // Port 0 lets the system choose a free port, which is read back with port().
  net::HttpServer stand_in(
      "127.0.0.1", 0,
      {{"POST", [&](net::HttpExchange& ex) {
          const std::string body = ex.read_body(std::stoul(ex.header("Content-Length").value_or("0")));
          std::lock_guard lk(mu);
          // Parsing with exceptions off turns a body that is not JSON into a discarded value, so
          // the handler still answers.
          asked.push_back(Rec::array({ex.target(), Rec::parse(body, nullptr, false)}));
          const std::string out =
              to_json(ex.target() == "/sync/hello" ? Rec{{"ok", true}, {"app", "zelmoplus"}, {"pair_proof", 1}}
                                                   : Rec{{"ok", true}, {"data", answer}});
          ex.send(200, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(out.size())}}, out);
        }}},
      o);
  stand_in.start();
  const uint16_t port = up();
  const std::string code = centre->pair_code()["code"];
  TillApp till;
  // Gives the refusal's text, or an empty string when the join succeeds.
  auto join_at = [&](uint16_t p) {
    return error_text<NodeError>(
        [&] { till.app.node->join(Rec("127.0.0.1:" + std::to_string(p)), code, Rec("Kassa")); });
  };
  // The fake reply has a number, a token and names like a real one, so the proof is the part that
  // the refusal must rest on.
  const Rec fake = {{"no", 2}, {"token", std::string(48, 'a')}, {"shop", "Saxta"}, {"machine", "CENTRE-1"}};
  // First no proof at all, then one that is present but wrong.
  for (const Rec& proof : {Rec(), Rec(std::string(64, '0'))}) {
    {
      // The lock is released before the join, because the handler takes it to answer and the join
      // waits for that answer.
      std::lock_guard lk(mu);
      answer = fake;
      if (!proof.is_null()) answer["proof"] = proof;
    }
    EXPECT_EQ(join_at(stand_in.port()),
              "Mərkəz qoşma kodunu təsdiqləmədi — bu ünvandakı kompüter mağazanın mərkəzi deyil (ünvanı yoxlayın)");
    // A refused join must leave neither the role nor the pin behind, or the till would hold on to
    // the wrong computer.
    EXPECT_EQ(till.store.meta("node_role", ""), "");
    EXPECT_EQ(till.store.meta("main_pin", ""), "");
  }
  {
    std::lock_guard lk(mu);
    // Two joins of two requests each, hello and then pair, which makes asked[1] the first pairing
    // request.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[1][0], "/sync/pair");
    EXPECT_FALSE(asked[1][1].contains("code")) << asked[1][1].dump();
    // Searching the whole text also catches the code under another key or inside a longer value.
    EXPECT_EQ(asked[1][1].dump().find(code), std::string::npos);
  }
  stand_in.stop();

  // The real centre proves the code and is pinned.
  EXPECT_EQ(join_at(port), "");
  // The same till and the same code work now, so the failed joins did no lasting harm to either.
  EXPECT_EQ(till.store.meta("node_role", ""), "vuvov");
  EXPECT_EQ(till.store.meta("main_pin", ""), "sha256//" + pin());
  till.app.node->stop();
}

// A centre of an older build reads only the plain code, which this till no
// longer sends: its hello names no proof, so the till tells the cashier to
// update the centre and sends it nothing that would spend the code's tries.
TEST_F(VuvovTest, AnOlderCentreIsToldOfAndSpendsNoTry) {
  std::mutex mu;
  std::vector<std::string> asked;
  // Changed under the lock by the handler, and read without it once the server has been stopped.
  int fails = 0;  // the older centre's count of wrong codes
  net::HttpServerOptions o;
  o.tls = std::make_shared<net::TlsServerContext>(net::make_self_signed("older"));
  net::HttpServer older(
      "127.0.0.1", 0,
      {{"POST", [&](net::HttpExchange& ex) {
          const Rec req = Rec::parse(ex.read_body(std::stoul(ex.header("Content-Length").value_or("0"))), nullptr, false);
          std::lock_guard lk(mu);
          asked.push_back(ex.target());
          // No pair_proof among these fields: that is how the till tells such a centre from a
          // current one.
          Rec out = {{"ok", true}, {"app", "zelmoplus"}, {"proto", 1}, {"shop", "Köhnə"}, {"machine", "OLD-1"}};
          // Whatever is not the plain code counts as a wrong try, so a pairing request that
          // carried a proof instead would raise fails.
          if (ex.target() == "/sync/pair" && !(req.is_object() && req.value("code", Rec()) == "123456")) {
            ++fails;
            out = {{"ok", false}, {"error", "Kod səhvdir"}};
          }
          const std::string body = to_json(out);
          ex.send(200, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(body.size())}}, body);
        }}},
      o);
  older.start();
  TillApp till;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(error_text<NodeError>([&] {
                till.app.node->join(Rec("127.0.0.1:" + std::to_string(older.port())), "123456", Rec("Kassa"));
              }),
              "Mərkəzin proqramı köhnədir — əvvəlcə mərkəzi kassanın proqramını yeniləyin");
  older.stop();
  EXPECT_EQ(fails, 0);
  // Both joins ended after the hello. The second asks anew, so a centre updated in the meantime
  // would be noticed.
  EXPECT_EQ(asked, (std::vector<std::string>{"/sync/hello", "/sync/hello"}));
  EXPECT_EQ(till.store.meta("node_role", ""), "");
}

// The centre's answer to a push lists the stored sales and shifts as lists
// led by their id; an empty or other entry refuses the answer, and nothing
// is marked sent.
TEST(VuvovPushReply, EntriesThatAreNoListsRefuseTheAnswer) {
  Rec data;
  std::mutex mu;
  net::HttpServerOptions o;
  // The identity is kept in a variable because its certificate is needed twice, by the server and
  // for the till's pin below.
  const net::TlsIdentity id = net::make_self_signed("stand-in");
  o.tls = std::make_shared<net::TlsServerContext>(id);
  net::HttpServer stand_in("127.0.0.1", 0,
                           {{"POST", [&](net::HttpExchange& ex) {
                               ex.read_body(std::stoul(ex.header("Content-Length").value_or("0")));
                               std::lock_guard lk(mu);
                               const std::string out = to_json(Rec{{"ok", true}, {"data", data}});
                               ex.send(200, {{"Content-Length", std::to_string(out.size())}}, out);
                             }}},
                           o);
  stand_in.start();
  TillApp till;
  till.store.set_meta("node_role", "vuvov");
  till.store.set_meta("main_url", "https://127.0.0.1:" + std::to_string(stand_in.port()));
  till.store.set_meta("main_pin", "sha256//" + net::public_key_pin(id.cert_pem));
  struct Case {
    Rec data;
    std::string error;
    // The syn value that S1 must have after the push: 0 is still unsent, 1 is sent.
    int64_t synced;
  };
  // The third case matters most: its sale entry is valid and only the shift entry is bad, yet S1
  // must stay unsent. Sales may therefore not be marked for good before the shifts have been
  // checked.
  const std::vector<Case> cases = {
      {{{"sales", Rec::array({Rec::array()})}}, "a sale entry is not a list", 0},
      {{{"sales", Rec::array({"S1"})}}, "a sale entry is not a list", 0},
      {{{"sales", Rec::array({Rec::array({"S1"})})}, {"shifts", Rec::array({Rec::array()})}},
       "a shift entry is not a list", 0},
      {{{"sales", Rec::array({Rec::array({"S1"})})}}, "", 1},
  };
  for (const auto& c : cases) {
    // Every case gets a fresh unsent S1, deleted again at the end of the loop, so one case's mark
    // cannot show in the next.
    insert_row(till.store, "sales", {{"id", "S1"}, {"no", 1}, {"kind", "sale"}, {"syn", 0}});
    {
      std::lock_guard lk(mu);
      data = c.data;
    }
    EXPECT_EQ(error_text<ValueError>([&] { till.app.node->push(); }), c.error) << c.data.dump();
    Conn db = till.store.db();
    EXPECT_EQ(db.scalar("SELECT syn FROM sales WHERE id = 'S1'").get<int64_t>(), c.synced) << c.data.dump();
    db.execute("DELETE FROM sales");
  }
  stand_in.stop();
}

TEST_F(VuvovTest, ApplyLaysUnsentSalesOverTheCentresFigures) {
  // The centre does not know of rows with syn 0 yet, so its figures have to be corrected by them.
  // For P1 that is 10 - 2 sold + 0.5 returned = 8.5, and for K1's bonus 12.5 + 3 earned - 1 used =
  // 14.5.
  insert("sales", {{"id", "s1"}, {"no", 1}, {"kind", "sale"}, {"syn", 0}, {"customer_code", "K1"},
                   {"bonus_earned", 3}, {"bonus_used", 1}});
  insert("sale_items", {{"sale_id", "s1"}, {"unit_code", "P1"}, {"qty", 2}});
  insert("sales", {{"id", "r1"}, {"no", 2}, {"kind", "refund"}, {"syn", 0}});
  insert("sale_items", {{"sale_id", "r1"}, {"unit_code", "P1"}, {"qty", 0.5}});
  insert("cust_debt", {{"code", "K1"}, {"delta", 1}, {"syn", 0}});
  // This debt was already sent, so the centre's figure contains it. It has to give way to the
  // mirrored row, or it would be counted twice.
  insert("cust_debt", {{"code", "K1"}, {"delta", 9}, {"syn", 1}});
  store.set_meta("node_token", "mine");
  const Rec r = {{"products", Rec::array({Rec{{"unit_code", "P1"}, {"name", "A"}, {"stock", 10}, {"extra", 1}},
                                         Rec{{"unit_code", "P2"}, {"name", "B"}, {"stock", 10}}})},
                 {"customers", Rec::array({Rec{{"code", "K1"}, {"name", "X"}, {"_bonus", 12.5}, {"_debt", 4}}})},
                 {"users", Rec::array({Rec{{"id", 7}, {"name", "U"}, {"role", "admin"}},
                                       Rec{{"id", 8}, {"name", "V"}, {"role", "kassir"}}})},
                 {"meta", {{"shop_name", "Dükan"}, {"node_token", "theirs"}}}};
  app->node->_apply(r);
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE unit_code = 'P1' AND stock = 8.5"), 1);
  // No unsent sale touches P2, so the centre's stock is taken as it is.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE unit_code = 'P2' AND stock = 10"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bonus WHERE code = 'K1' AND balance = 14.5"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE code = 'K1' AND syn = 1"), 1);
  // The centre's debt as one mirrored row beside the unsent one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cust_debt WHERE code = 'K1'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cust_debt WHERE code = 'K1' AND syn = 5 AND delta = 4"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 2);
  EXPECT_EQ(store.meta("shop_name"), "Dükan");
  // The shop's name follows the centre, but the till's own token must survive a reply that carries
  // one, since the till identifies itself with it.
  EXPECT_EQ(store.meta("node_token"), "mine");

  // A page that fails at its 500th row leaves nothing of itself.
  Rec page = {{"products", Rec::array()}, {"meta", {{"shop_name", "Başqa"}}}};
  for (int i = 0; i < 600; ++i) {
    Rec p = {{"unit_code", "N" + std::to_string(i)}, {"name", "n"}};
    // Index 499 is the 500th row. Without a name it cannot be stored, while the 499 rows before it
    // can.
    if (i == 499) p.erase("name");
    page["products"].push_back(p);
  }
  EXPECT_ANY_THROW(app->node->_apply(page));
  // The two products are those of the first reply, and the shop's name is unchanged too, so rows
  // and meta are undone together.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), 2);
  EXPECT_EQ(store.meta("shop_name"), "Dükan");
}

TEST_F(VuvovTest, MovedCentreMustNameTheRememberedComputerAndShowThePinnedKey) {
  const uint16_t port = up();
  const std::string here = "https://127.0.0.1:" + std::to_string(port);
  std::vector<Rec> answers;
  zp_node::VuvovConfig cfg;
  // The search is replaced by a list held by reference, so a case sets what the network answers by
  // assigning to answers.
  cfg.find = [&] { return answers; };
  // A second client on the fixture's own store, driven by hand through the probe, so failures come
  // exactly when the test wants them.
  zp_node::Vuvov till(app->store, cfg);
  struct Case {
    std::string machine, pin;
    std::vector<Rec> found;
    std::string url_after;
  };
  const Rec other = {{"ip", "127.0.0.1"}, {"port", 1}, {"machine", "OTHER"}};
  const Rec real = {{"ip", "127.0.0.1"}, {"port", port}, {"machine", "CENTRE-1"}};
  const std::string good = "sha256//" + pin();
  const std::string bad = "sha256//" + net::public_key_pin(net::make_self_signed("x").cert_pem);
  // In the first case OTHER is passed over and the second answer is taken. In the rest the address
  // must stay "old", since the name and the key both have to match.
  const std::vector<Case> cases = {
      {"CENTRE-1", good, {other, real}, here},  // the remembered computer, with its key
      {"CENTRE-1", bad, {real}, "old"},         // right name, another key
      {"CENTRE-1", good, {other}, "old"},       // only strangers answer
      {"", good, {real}, "old"},                // nothing remembered: nothing redirects
  };
  for (const auto& c : cases) {
    store.set_meta("main_url", "old");
    store.set_meta("main_machine", c.machine);
    store.set_meta("main_pin", c.pin);
    answers = c.found;
    // Three failures in a row give the client cause to search before the address is checked.
    for (int i = 0; i < 3; ++i) VuvovProbe::_fail(till, "Mərkəzlə əlaqə yoxdur: x");
    EXPECT_EQ(store.meta("main_url"), c.url_after) << c.machine << " " << c.found.size();
  }
  // "AUTH" shows its own text and never searches.
  store.set_meta("main_machine", "CENTRE-1");
  store.set_meta("main_pin", good);
  answers = {real};
  // The same three failures and a matching centre in reach, but the text is AUTH: the centre was
  // found and turned the till away, so a new address would not help.
  for (int i = 0; i < 3; ++i) VuvovProbe::_fail(till, "AUTH");
  EXPECT_EQ(store.meta("main_url"), "old");
  EXPECT_EQ(till.status()["err"], "Bu vuvov mərkəzdən ayrılıb — yenidən qoşun");
}

}  // namespace
}  // namespace zp::testing
