// A centre and two extra tills, each a real program with its own data folder,
// paired through the API: the full load, sales of both tills reaching the
// centre once, and a change at the centre reaching both tills.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/zp_store_values.h"
#include "tests/multitill/multitill_fixture.h"

namespace zp {
namespace {

using bench::api_post;

constexpr int PRODUCTS = 2500;
constexpr double START_STOCK = 1000;

std::string unit(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "U%05d", i);
  return b;
}

void make_centre_shop(const std::string& path) {
  DataStore store(path);
  Conn c = store.db();
  Tx tx(c);
  for (int i = 0; i < PRODUCTS; ++i) {
    const std::string name = "Mal " + std::to_string(i);
    c.execute("INSERT INTO products (unit_code, code, name, barcode, price, active, fold, stock) "
              "VALUES (?, ?, ?, ?, 2.5, 1, ?, ?)",
              {unit(i), std::to_string(i + 1), name, "47600" + std::to_string(10000 + i),
               fold(std::string_view(name)), START_STOCK});
    c.execute("INSERT INTO barcodes (barcode, unit_code) VALUES (?, ?)", {"99" + std::to_string(i), unit(i)});
  }
  tx.commit();
  store.set_meta("shop_name", "Mərkəz dükanı");
}

TEST(MultiTill, PairLoadSellAndFollowTheCentre) {
  testing::TempDir tmp;
  const uint16_t sync_port = bench::free_port();
  const std::vector<std::string> env = {"ZP_SYNC_PORT=" + std::to_string(sync_port),
                                        "ZP_FIND_PORT=" + std::to_string(bench::free_port()), "ZP_NO_PING=1"};
  Proc centre(tmp.file("centre")), a(tmp.file("a")), b(tmp.file("b"));
  for (Proc* p : {&centre, &a, &b}) std::filesystem::create_directories(p->dir);
  make_centre_shop(centre.db());
  centre.start("CENTRE-1", env);
  a.start("TILL-A", env);
  b.start("TILL-B", env);

  int64_t expect_no = 2;
  for (Proc* t : {&a, &b}) {
    const Rec code = centre.call("node_pair_code");
    const Rec j = t->call("node_join", Rec{{"host", "127.0.0.1:" + std::to_string(sync_port)},
                                           {"code", code["code"]}, {"name", "Kassa"}});
    EXPECT_EQ(j.value("no", Rec()), expect_no);
    EXPECT_EQ(j.value("shop", Rec()), "Mərkəz dükanı");
    EXPECT_EQ(j["state"]["role"], "vuvov");
    ++expect_no;
  }
  // A used code pairs no one else.
  {
    auto h = api_post(b.port, "node_join",
                      Rec{{"host", "127.0.0.1:" + std::to_string(sync_port)}, {"code", "000000"}}.dump(), b.token,
                      30000);
    EXPECT_NE(h.body.find("Qoşma kodu yoxdur"), std::string::npos) << h.body;
  }

  for (Proc* t : {&a, &b}) {
    ASSERT_TRUE(eventually([&] {
      const Rec s = t->call("node_state");
      return s["progress"].is_null() && s["online"] == true;
    })) << t->call("node_state").dump();
    EXPECT_EQ(count(t->db(), "SELECT COUNT(*) FROM products"), PRODUCTS);
    EXPECT_EQ(count(t->db(), "SELECT COUNT(*) FROM barcodes"), PRODUCTS);
  }

  // Two sales on each till, told to the centre by the kick after each sale.
  std::vector<std::string> ids;
  for (Proc* t : {&a, &b})
    for (int i = 0; i < 2; ++i) {
      const Rec cart = {{"lines", Rec::array({Rec{{"unit_code", unit(i)}, {"qty", 3}}})}};
      const Rec r = t->call("sell", Rec{{"cart", cart}, {"pay", Rec::object()}});
      ids.push_back(r["id"].get<std::string>());
    }
  for (Proc* t : {&a, &b})
    ASSERT_TRUE(eventually([&] { return count(t->db(), "SELECT COUNT(*) FROM sales WHERE syn = 0") == 0; }));
  for (const auto& id : ids) EXPECT_EQ(count(centre.db(), "SELECT COUNT(*) FROM sales WHERE id = ? AND syn = 3", {id}), 1);
  {
    DataStore s(centre.db());
    Conn c = s.db();
    // Each unit was sold twice, 3 at a time.
    EXPECT_EQ(c.scalar("SELECT stock FROM products WHERE unit_code = ?", {unit(0)}).get<double>(), START_STOCK - 6);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sales WHERE no >= 20000000 AND no < 30000000").get<int64_t>(), 2);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sales WHERE no >= 30000000 AND no < 40000000").get<int64_t>(), 2);
  }

  // Till b sells while it, then the centre, is killed again and again: every
  // sale b answered reaches the centre once, and the centre's stock falls by
  // exactly what it holds.
  std::vector<std::string> acked;
  const std::pair<Proc*, const char*> victims[] = {{&b, "TILL-B"}, {&centre, "CENTRE-1"}};
  for (const auto& [victim, machine] : victims)
    for (int round = 0; round < 3; ++round) {
      std::atomic<bool> stop{false};
      std::thread seller([&] {
        const Rec cart = {{"lines", Rec::array({Rec{{"unit_code", unit(30)}, {"qty", 1}}})}};
        while (!stop) {
          auto h = api_post(b.port, "sell", Rec{{"cart", cart}, {"pay", Rec::object()}}.dump(), b.token, 5000);
          Rec r = Rec::parse(h.body, nullptr, false);
          if (r.is_object() && r.value("ok", false) == true) acked.push_back(r["data"]["id"].get<std::string>());
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(400 + 350 * round));
      victim->p.stop(SIGKILL);
      stop = true;
      seller.join();
      victim->start(machine, env);
    }
  ASSERT_FALSE(acked.empty());
  ASSERT_TRUE(eventually([&] { return count(b.db(), "SELECT COUNT(*) FROM sales WHERE syn = 0") == 0; }, 120s));
  for (const auto& id : acked) EXPECT_EQ(count(centre.db(), "SELECT COUNT(*) FROM sales WHERE id = ?", {id}), 1);
  {
    DataStore s(centre.db());
    Conn c = s.db();
    const int64_t held = c.scalar("SELECT COUNT(*) FROM sale_items WHERE unit_code = ?", {unit(30)}).get<int64_t>();
    EXPECT_GE(held, static_cast<int64_t>(acked.size()));
    EXPECT_EQ(held, count(b.db(), "SELECT COUNT(*) FROM sale_items WHERE unit_code = '" + unit(30) + "'"));
    EXPECT_EQ(c.scalar("SELECT stock FROM products WHERE unit_code = ?", {unit(30)}).get<double>(),
              START_STOCK - static_cast<double>(held));
  }

  // A change at the centre reaches both tills; their stock follows the centre's.
  {
    DataStore s(centre.db());
    Conn c = s.db();
    c.execute("UPDATE products SET price = 7.75 WHERE unit_code = ?", {unit(7)});
  }
  for (Proc* t : {&a, &b}) {
    EXPECT_TRUE(eventually([&] {
      DataStore s(t->db());
      return s.db().scalar("SELECT price FROM products WHERE unit_code = ?", {unit(7)}).get<double>() == 7.75;
    }));
    EXPECT_TRUE(eventually([&] {
      DataStore s(t->db());
      return s.db().scalar("SELECT stock FROM products WHERE unit_code = ?", {unit(0)}).get<double>() ==
             START_STOCK - 6;
    }));
  }

  // The centre goes away while till a sells; a leaves and joins the same
  // centre again: the sales the centre never got reach it, once each.
  const int64_t held_before = count(centre.db(), "SELECT COUNT(*) FROM sales WHERE syn = 3");
  centre.p.stop(SIGTERM);
  std::vector<std::string> offline;
  for (int i = 0; i < 2; ++i) {
    const Rec cart = {{"lines", Rec::array({Rec{{"unit_code", unit(20)}, {"qty", 1}}})}};
    offline.push_back(a.call("sell", Rec{{"cart", cart}, {"pay", Rec::object()}})["id"].get<std::string>());
  }
  // Leaving takes an admin's PIN and gives a lone till.
  const Rec left = a.call("node_leave", Rec{{"admin_pin", ZP_FIRST_ADMIN_PIN}});
  EXPECT_EQ(left["role"], "");
  centre.start("CENTRE-1", env);
  const Rec code = centre.call("node_pair_code");
  const Rec j = a.call("node_join", Rec{{"host", "127.0.0.1:" + std::to_string(sync_port)}, {"code", code["code"]}});
  EXPECT_EQ(j.value("no", Rec()), 2);
  for (const auto& id : offline) {
    EXPECT_EQ(count(centre.db(), "SELECT COUNT(*) FROM sales WHERE id = ?", {id}), 1);
    EXPECT_EQ(count(a.db(), "SELECT COUNT(*) FROM sales WHERE id = ? AND syn = 2", {id}), 1);
  }
  EXPECT_EQ(count(centre.db(), "SELECT COUNT(*) FROM sales WHERE syn = 3"), held_before + 2);
}

}  // namespace
}  // namespace zp
