// A till killed while its join to a centre is written: started again, it has
// the whole join (role, number, key, the centre's catalogue) or none of it
// (its own catalogue, a lone till that can join again).
#include <gtest/gtest.h>

#include "tests/multitill/multitill_fixture.h"

namespace zp {
namespace {

Rec meta_of(const std::string& db) {
  DataStore s(db);
  return s.all_meta();
}

TEST(MultiTill, JoinIsOneStepWhenKilledAsItIsWritten) {
  struct Case {
    const char* point;
    bool joined;  // after the restart
  };
  for (const Case& k : {Case{"node_join_writing", false}, Case{"node_join_written", true}}) {
    SCOPED_TRACE(k.point);
    testing::TempDir tmp;
    const uint16_t sync_port = bench::free_port();
    const std::vector<std::string> env = {"ZP_SYNC_PORT=" + std::to_string(sync_port),
                                          "ZP_FIND_PORT=" + std::to_string(bench::free_port()), "ZP_NO_PING=1"};
    std::vector<std::string> faulty = env;
    faulty.push_back(std::string("ZP_FAULT_POINT=") + k.point);
    Proc centre(tmp.file("centre")), till(tmp.file("till"));
    for (Proc* p : {&centre, &till}) std::filesystem::create_directories(p->dir);
    {
      DataStore s(centre.db());
      s.db().exec_script(
          "INSERT INTO products (unit_code, code, name, barcode, price, active, fold, stock) VALUES "
          "('U1', '1', 'Çay', '4760000000011', 2, 1, 'cay', 100), ('U2', '2', 'Su', '4760000000028', 1, 1, 'su', 50)");
      s.set_meta("shop_name", "Mərkəz dükanı");
    }
    {
      DataStore s(till.db());
      s.db().exec_script(
          "INSERT INTO products (unit_code, code, name, barcode, price, active, fold, stock) VALUES "
          "('K9', '9', 'Öz malı', '4760000000097', 3, 1, 'oz mali', 10)");
    }
    centre.start("CENTRE-1", env);
    till.start("TILL-A", faulty);
    // An unsent sale of its own: the join moves it to the history.
    const Rec cart = {{"lines", Rec::array({Rec{{"unit_code", "K9"}, {"qty", 1}}})}};
    const std::string sale = till.call("sell", Rec{{"cart", cart}, {"pay", Rec::object()}})["id"].get<std::string>();

    const std::string host = "127.0.0.1:" + std::to_string(sync_port);
    const Rec code = centre.call("node_pair_code");
    const auto h = bench::api_post(till.port, "node_join", Rec{{"host", host}, {"code", code["code"]}}.dump(),
                                   till.token, 60000);
    EXPECT_EQ(h.status, 0) << "the join answered: " << h.body;
    EXPECT_EQ(till.p.wait(30), -1);  // killed, not ended
    till.start("TILL-A", env);

    const Rec m = meta_of(till.db());
    auto meta = [&](const char* key) { return m.contains(key) ? py_str(m[key]) : std::string(); };
    if (k.joined) {
      EXPECT_EQ(meta("node_role"), "vuvov");
      EXPECT_EQ(meta("node_no"), "2");
      EXPECT_EQ(meta("main_url").find(std::to_string(sync_port)) != std::string::npos, true) << meta("main_url");
      EXPECT_FALSE(meta("node_token").empty());
      EXPECT_FALSE(meta("main_pin").empty());
      EXPECT_EQ(meta("main_machine"), "CENTRE-1");
      EXPECT_EQ(meta("main_shop"), "Mərkəz dükanı");
      EXPECT_EQ(count(till.db(), "SELECT COUNT(*) FROM sales WHERE id = ? AND syn = 2", {sale}), 1);
      EXPECT_EQ(count(till.db(), "SELECT COUNT(*) FROM log WHERE what LIKE 'Mərkəzə qoşuldu%'"), 1);
    } else {
      EXPECT_EQ(meta("node_role"), "");
      EXPECT_EQ(meta("node_token"), "");
      EXPECT_EQ(count(till.db(), "SELECT COUNT(*) FROM products WHERE unit_code = 'K9'"), 1);
      EXPECT_EQ(count(till.db(), "SELECT COUNT(*) FROM sales WHERE id = ? AND syn = 0", {sale}), 1);
      // The centre has already counted it in: joining again is one more step.
      const Rec again = centre.call("node_pair_code");
      const Rec j = till.call("node_join", Rec{{"host", host}, {"code", again["code"]}});
      EXPECT_EQ(j["state"]["role"], "vuvov");
    }
    // Either way the till ends up following the centre with its catalogue.
    ASSERT_TRUE(eventually([&] {
      const Rec s = till.call("node_state");
      return s["progress"].is_null() && s["online"] == true;
    })) << till.call("node_state").dump();
    EXPECT_EQ(count(till.db(), "SELECT COUNT(*) FROM products"), 2);
    EXPECT_EQ(count(till.db(), "SELECT COUNT(*) FROM products WHERE unit_code = 'K9'"), 0);
  }
}

}  // namespace
}  // namespace zp
