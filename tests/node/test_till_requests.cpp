// The extra till's five requests to the centre, each against a centre that
// answers late, refuses the till, fails, or does not know the path.
#include <gtest/gtest.h>

#include <thread>

#include "app/zp_app.h"
#include "node/zp_vuvov.h"
#include "sale/zp_logic.h"
#include "tests/node/node_fixture.h"

namespace zp::testing {
namespace {

// Answer hands the request to the centre's real handler. Late replies with an empty object after a
// wait, and the other three throw, so the till gets an error instead of data.
enum Mode { Answer, Late, Refuse, Fail, Unknown };

class TillRequestsTest : public NodeTest {
 protected:
  // Atomic because the test thread sets it while the centre's handlers read it on other threads.
  std::atomic<int> mode{Answer};
  std::unique_ptr<TillApp> till;

  void SetUp() override {
    NodeTest::SetUp();
    for (const char* path : {"/sync/sale", "/sync/product", "/sync/customer", "/sync/quick", "/sync/customer_add"}) {
      // The real handler is copied out before its slot is overwritten; the wrapper holds that
      // copy, so calling it does not come back to the wrapper.
      Main::Route real = centre->routes[path];
      centre->routes[path] = [this, real](Main& m, int64_t no, const Rec& d) -> Rec {
        switch (mode.load()) {
          case Late:
            // 5.5 seconds outlasts the till's patience: the Late row below expects a connection
            // error, not this empty object.
            std::this_thread::sleep_for(std::chrono::milliseconds(5500));
            return Rec::object();
          case Refuse:
            throw NodeError("AUTH");
          case Fail:
            throw std::runtime_error("disk");
          case Unknown:
            throw NodeError("not found");
        }
        return real(m, no, d);
      };
    }
    const uint16_t port = up();
    till = std::make_unique<TillApp>();
    const Rec code = centre->pair_code();
    till->app.node->join(Rec("127.0.0.1:" + std::to_string(port)), code["code"], Rec("Kassa"));
    ASSERT_TRUE(wait_online());
  }
  void TearDown() override {
    till.reset();
    NodeTest::TearDown();
  }
  bool wait_online() {
    return wait_until([&] {
      const Rec s = till->app.node->status();
      return s["online"] == true && s["progress"].is_null();
    }, std::chrono::seconds(60));
  }
  // Turns a call into text that a table can hold: the result's JSON, or the NodeError's message
  // behind a prefix. Other exceptions pass through and fail the test.
  std::string outcome(const std::function<Rec()>& f) {
    try {
      return f().dump();
    } catch (const NodeError& e) {
      return std::string("NodeError: ") + e.what();
    }
  }
};

TEST_F(TillRequestsTest, FailuresOfEachRequest) {
  product({{"unit_code", "U9"}, {"code", "9"}, {"name", "Yeni"}, {"barcode", "4760000000097"}, {"price", 1}});
  insert("customers", Rec{{"code", "M00009"}, {"name", "Nigar"}, {"card", "9090"}, {"fold", "nigar"}});
  const Rec user{{"name", "Kassa"}, {"role", "admin"}};
  auto& n = *till->app.node;
  // After each of the first three failures the till makes the customer itself, so its counter
  // moves on by one a row, from K2-0001 to K2-0003. An unknown path comes back as an error
  // instead. The quick list has no such fallback and reports all four failures.
  const struct {
    Mode mode;
    const char* quick;
    const char* added;  // customer_add: the code made, or the error
  } cases[] = {
      {Late, "NodeError: Mərkəzlə əlaqə yoxdur — tez seçimi sonra dəyişin", "K2-0001"},
      {Refuse, "NodeError: AUTH", "K2-0002"},
      {Fail, "NodeError: Mərkəzdə xəta: disk", "K2-0003"},
      {Unknown, "NodeError: not found", "NodeError: not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    mode = c.mode;
    EXPECT_FALSE(n.fetch_sale(1));
    EXPECT_FALSE(n.fetch_product("4760000000097"));
    n.fetch_customer("9090");
    EXPECT_EQ(outcome([&] { return n.quick_toggle("U9", user); }), c.quick);
    const std::string added = outcome([&] { return n.customer_add(Rec{{"name", "Yeni müştəri"}}, user); });
    if (std::string(c.added).starts_with("K"))
      EXPECT_NE(added.find(std::string("\"code\":\"") + c.added + "\""), std::string::npos) << added;
    else
      EXPECT_EQ(added, c.added);
    EXPECT_EQ(till->app.node->status()["online"], true);  // look-ups never touch the loop's state
  }
  // None of the four modes reaches the real handler, so no toggle may show in the centre's list.
  EXPECT_EQ(store.meta("quick_list", ""), "");

  // Answered: the same calls store what the centre has.
  mode = Answer;
  EXPECT_EQ(py_str(n.fetch_product("4760000000097").value()["unit_code"]), "U9");
  n.fetch_customer("9090");
  EXPECT_TRUE(till->store.customer_by_card("9090"));
  EXPECT_EQ(outcome([&] { return n.quick_toggle("U9", user); }), R"({"quick":true,"quick_n":1})");
}

// Here the centre does answer, and its reason for saying no must win over the till's fallback of
// making the customer itself.
TEST_F(TillRequestsTest, CentreRefusalsOfANewCustomerReachTheTillAndNothingIsMadeHere) {
  insert("customers", Rec{{"code", "M00009"}, {"name", "Nigar"}, {"card", "9090"}, {"fold", "nigar"}});
  const Rec user{{"name", "Kassa"}, {"role", "kassir"}};
  auto& n = *till->app.node;
  EXPECT_EQ(outcome([&] { return n.customer_add(Rec{{"name", "Orxan"}, {"card", "9090"}}, user); }),
            "NodeError: Kart 9090 artıq «Nigar» müştərisindədir");
  EXPECT_EQ(outcome([&] { return n.customer_add(Rec{{"name", " "}}, user); }), "NodeError: Müştərinin adını yazın");
  // Nigar's code starts with M, so her record does not count here even if it has been synced to
  // the till.
  EXPECT_EQ(till->store.db().scalar("SELECT COUNT(*) FROM customers WHERE code LIKE 'K%'").get<int64_t>(), 0);
}

}  // namespace
}  // namespace zp::testing
