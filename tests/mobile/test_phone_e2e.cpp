// A phone's messages end to end: sealed by python3, pulled from the fake
// service, applied once, answered with replies python3 opens; and a phone
// sale beside a counter sale.
#include <fstream>
#include <thread>

#include "tests/mobile/mobile_fixture.h"

namespace zp::testing {
namespace {

// Joins the real bridge to a fake service, with python3 as an independent check on the sealing.
// The tests also read the saved database with an outside tool, so the results do not rest on the
// program's own reading.
class PhoneEndToEnd : public MobileTest {
 protected:
  FakeBridge fake;
  // The python3 judge of sealed packets (tests/mobile/seal_judge.py).
  std::string judge(const std::string& mode, const std::string& aad, const std::string& input) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // python3 reads it.
    std::ofstream(dir.file("judge.in")) << input;
    return run("/usr/bin/python3 " + std::string(ZP_SOURCE_DIR) + "/tests/mobile/seal_judge.py " + mode + " " +
               sh_quote(ZP_ENC_LABEL) + " " + sh_quote(ZP_TAG_LABEL) + " " + to_hex(key) + " " + sh_quote(aad) +
               " < " + sh_quote(dir.file("judge.in")));
  }
};

TEST_F(PhoneEndToEnd, SaleSealedByThePhoneIsAppliedOnceAndAnswered) {
  product(Rec{{"unit_code", "P1"}, {"name", "Çörək"}, {"price", 5}, {"stock", 10}});
  registered(Rec{{"dk", kassir}});
  now = static_cast<double>(std::time(nullptr));
  auto b = bridge(fake.url());
  b->cycle();
  // The label names direction and phone: messages are sealed under "in" and replies opened under
  // "out".
  const std::string blob =
      judge("seal", "S0:in:dk", R"({"t": "sale", "cid": "e2e-1", "m": "Kart", "items": [{"id": "P1", "q": "2"}]})");
  const Rec env = Rec{{"id", 1}, {"dev", "dk"}, {"blob", strip(blob)}};
  const Rec pull = Rec{{"ok", true}, {"devs", Rec::array()}, {"msgs", Rec::array({env})}};
  // The same envelope is served twice, as if the first answer had been lost.
  fake.script("pull", Rec::array({Rec{{"json", pull}}, Rec{{"json", pull}}}));
  std::vector<Rec> replies;
  for (int i = 0; i < 2; ++i) {
    now += 45;
    // Forgets earlier requests, so each round collects its own replies.
    fake.clear();
    b->cycle();
    for (const Rec& x : fake.bodies())
      if (x["op"] == "reply") replies.push_back(x);
  }
  ASSERT_EQ(replies.size(), 2u);
  const Rec first = parse_json(judge("open", "S0:out:dk", replies[0]["blob"]));
  EXPECT_EQ(first, (Rec{{"t", "ok"}, {"cid", "e2e1"}, {"what", "sale"}, {"no", "1"}, {"total", 10.0}, {"m", "Kart"}}));
  // Compares the opened replies, sale number included, which shows that the repeat made no second
  // sale.
  EXPECT_EQ(parse_json(judge("open", "S0:out:dk", replies[1]["blob"])), first);
  // The file itself, read by the sqlcipher tool: one sale, stock taken once.
  EXPECT_EQ(sqlcipher(store, dir.path().string(),
                      "SELECT COUNT(*), SUM(card), MIN(cashier) FROM sales; SELECT stock FROM products;"),
            "1|10.0|📱 Kassir\n8.0\n");
}

// Two threads sell the same product at once, which must lose no stock change and give no number
// twice.
TEST_F(PhoneEndToEnd, PhoneSaleBesideACounterSale) {
  product(Rec{{"unit_code", "P1"}, {"name", "Çörək"}, {"price", 5}, {"stock", 100}});
  registered(Rec{{"dk", kassir}});
  auto b = bridge(fake.url());
  // Each list is filled by one thread and read after the joins, so no lock is needed.
  std::vector<Rec> phone, counter;
  std::thread t1([&] {
    for (int i = 0; i < 10; ++i)
      phone.push_back(b->h.handle("dk", Rec{{"t", "sale"}, {"cid", "p" + std::to_string(i)},
                                           {"items", {{{"id", "P1"}, {"q", 1}}}}}));
  });
  std::thread t2([&] {
    for (int i = 0; i < 10; ++i)
      counter.push_back(vuvov.sell(Rec{{"lines", {{{"unit_code", "P1"}, {"qty", 2}}}}}, Rec{{"cash", 10}},
                                   Rec{{"name", "Aynur"}, {"role", "admin"}}));
  });
  t1.join();
  t2.join();
  for (const Rec& r : phone) EXPECT_EQ(r["t"], "ok") << r.dump();
  // Ten phone sales of 1 and ten counter sales of 2 take 30 from 100, leaving 70, with 20 distinct
  // numbers in one shift.
  EXPECT_EQ(sqlcipher(store, dir.path().string(),
                      "SELECT COUNT(*), COUNT(DISTINCT no), COUNT(DISTINCT shift_id) FROM sales; "
                      "SELECT stock FROM products;"),
            "20|20|1\n70.0\n");
}

}  // namespace
}  // namespace zp::testing
