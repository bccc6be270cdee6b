// The extra till's client against a real centre, the centre's receiving of
// pushed records, and the applying of the centre's replies.
#include <gtest/gtest.h>

#include "app/zp_app.h"
#include "node/zp_vuvov.h"
#include "tests/node/node_fixture.h"

namespace zp::testing {
namespace {

using zp_node::_post;
using zp_node::PostOptions;
using zp_node::SyncCommError;

class VuvovTest : public NodeTest {
 protected:
  std::string url() { return "https://127.0.0.1:" + std::to_string(centre->sync_port()); }
  PostOptions opts(const std::string& header) {
    PostOptions o;
    o.pin = "sha256//" + pin();
    o.headers = {{"X-ZP-Node", header}};
    return o;
  }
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
  EXPECT_TRUE(_post(url() + "///", "/sync/ping", Rec::object(), opts(h)).contains("time"));
  EXPECT_EQ(post_error("/sync/none", opts(h)), "node: not found");
  EXPECT_EQ(post_error("/sync/ping", opts(":")), "node: AUTH");
  // An http:// address is taken as https; a wrong key ends the request before it is sent.
  EXPECT_EQ(post_error("/sync/ping", opts(h), "http://127.0.0.1:" + std::to_string(centre->sync_port())), "ok");
  PostOptions wrong = opts(h);
  wrong.pin = "sha256//" + net::public_key_pin(net::make_self_signed("x").cert_pem);
  EXPECT_EQ(post_error("/sync/ping", wrong), "comm");
  EXPECT_EQ(post_error("/sync/ping", opts(h), " "), "comm");
  // A large body goes compressed and arrives whole.
  Rec big = {{"customers", Rec::array()}};
  for (int i = 0; i < 200; ++i) big["customers"].push_back({{"code", "K" + std::to_string(i)}, {"name", "Müştəri"}});
  const Rec d = _post(url(), "/sync/push", big, opts(h));
  EXPECT_EQ(d["customers"].size(), 200u);
}

TEST_F(VuvovTest, CentreStoresPushedRecordsOnce) {
  const Rec body = {{"sales", Rec::array({sale("S1", 20000001), sale("S9", 30000001)})},
                    {"shifts", Rec::array({Rec{{"id", 20000005}, {"opened_at", "x"}}})},
                    {"money", Rec::array({Rec{{"id", 15}, {"delta", 3}}})},
                    {"debts", Rec::array({Rec{{"id", 4}, {"code", "K1"}, {"delta", 2}}})}};
  for (int round = 0; round < 2; ++round) {
    const Rec r = centre->push(2, body);
    EXPECT_EQ(r["sales"], Rec::array({Rec::array({"S1", ""})}));
    EXPECT_EQ(r["shifts"].size(), 1u);
    EXPECT_EQ(r["money"], Rec::array({15}));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE id = 'S1' AND syn = 3"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE id = 'S9'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM money WHERE uid = '2-15' AND note = ' · Vuvov 2' AND status = 'done'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cust_debt WHERE uid = '2-4' AND sale_id = '' AND syn = 3"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_sequence WHERE name = 'shifts' AND seq < 10000000"), 1);

  // A push body replayed from outside is stored once more as nothing.
  up();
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
  centre->push(2, {{"sales", Rec::array({sale("S3", 20000009, "FORGED")})}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE id = 'S3' AND fiscal_id = 'F-3'"), 1);
  // Its own record's fiscal id arrives later.
  centre->push(2, {{"sales", Rec::array({sale("S1", 20000001, "F-1")})}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE id = 'S1' AND fiscal_id = 'F-1'"), 1);
}

TEST_F(VuvovTest, ApplyLaysUnsentSalesOverTheCentresFigures) {
  insert("sales", {{"id", "s1"}, {"no", 1}, {"kind", "sale"}, {"syn", 0}, {"customer_code", "K1"},
                   {"bonus_earned", 3}, {"bonus_used", 1}});
  insert("sale_items", {{"sale_id", "s1"}, {"unit_code", "P1"}, {"qty", 2}});
  insert("sales", {{"id", "r1"}, {"no", 2}, {"kind", "refund"}, {"syn", 0}});
  insert("sale_items", {{"sale_id", "r1"}, {"unit_code", "P1"}, {"qty", 0.5}});
  insert("cust_debt", {{"code", "K1"}, {"delta", 1}, {"syn", 0}});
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
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE unit_code = 'P2' AND stock = 10"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bonus WHERE code = 'K1' AND balance = 14.5"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE code = 'K1' AND syn = 1"), 1);
  // The centre's debt as one mirrored row beside the unsent one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cust_debt WHERE code = 'K1'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cust_debt WHERE code = 'K1' AND syn = 5 AND delta = 4"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 2);
  EXPECT_EQ(store.meta("shop_name"), "Dükan");
  EXPECT_EQ(store.meta("node_token"), "mine");

  // A page that fails at its 500th row leaves nothing of itself.
  Rec page = {{"products", Rec::array()}, {"meta", {{"shop_name", "Başqa"}}}};
  for (int i = 0; i < 600; ++i) {
    Rec p = {{"unit_code", "N" + std::to_string(i)}, {"name", "n"}};
    if (i == 499) p.erase("name");
    page["products"].push_back(p);
  }
  EXPECT_ANY_THROW(app->node->_apply(page));
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), 2);
  EXPECT_EQ(store.meta("shop_name"), "Dükan");
}

TEST_F(VuvovTest, MovedCentreMustNameTheRememberedComputerAndShowThePinnedKey) {
  const uint16_t port = up();
  const std::string here = "https://127.0.0.1:" + std::to_string(port);
  std::vector<Rec> answers;
  zp_node::VuvovConfig cfg;
  cfg.find = [&] { return answers; };
  zp_node::Vuvov till(*app, cfg);
  struct Case {
    std::string machine, pin;
    std::vector<Rec> found;
    std::string url_after;
  };
  const Rec other = {{"ip", "127.0.0.1"}, {"port", 1}, {"machine", "OTHER"}};
  const Rec real = {{"ip", "127.0.0.1"}, {"port", port}, {"machine", "CENTRE-1"}};
  const std::string good = "sha256//" + pin();
  const std::string bad = "sha256//" + net::public_key_pin(net::make_self_signed("x").cert_pem);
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
    for (int i = 0; i < 3; ++i) till._fail("Mərkəzlə əlaqə yoxdur: x");
    EXPECT_EQ(store.meta("main_url"), c.url_after) << c.machine << " " << c.found.size();
  }
  // "AUTH" shows its own text and never searches.
  store.set_meta("main_machine", "CENTRE-1");
  store.set_meta("main_pin", good);
  answers = {real};
  for (int i = 0; i < 3; ++i) till._fail("AUTH");
  EXPECT_EQ(store.meta("main_url"), "old");
  EXPECT_EQ(till.status()["err"], "Bu vuvov mərkəzdən ayrılıb — yenidən qoşun");
}

}  // namespace
}  // namespace zp::testing
