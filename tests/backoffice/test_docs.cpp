// Stock documents called on the back-office object itself: what the
// scenario file does not show, and what needs threads.
#include <atomic>
#include <thread>

#include "backoffice/zp_admin_handlers.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

// Calls the stock document handlers directly on the app's Admin object, passing the acting user as
// a record instead of logging in. Refusals arrive as AdminError and are compared as text through
// refusal_of; what was stored is read back with row and count. A document goes from draft to
// posted to cancelled, and the tests follow product stock, cost and the stock log through these
// steps. Some tests set stock by SQL between two steps to stand for sales.
class DocsTest : public OpsTest {
 protected:
  const Rec admin = {{"name", "Admin Aynur"}, {"role", "admin"}};
  Admin& adm() { return *app->adm; }

  // The handler's AdminError text, "ok" when it went through.
  template <class F>
  std::string refusal_of(F&& f) {
    // Only AdminError becomes text. Any other exception leaves the function and fails the test, so
    // a crash can't pass for a refusal.
    try {
      f();
      return "ok";
    } catch (const AdminError& e) {
      return e.what();
    }
  }
  // For queries that are sure to give a row, such as an aggregate or the single product a test has
  // created.
  Rec row(const std::string& sql) {
    Conn c = store.db();
    return *c.one(sql);
  }
};

TEST_F(DocsTest, HandleTakesEveryNameThroughOneTable) {
  // Null and false in place of the request data reach the handlers as if nothing had been sent, so
  // each answers with its own refusal for a missing field.
  EXPECT_EQ(refusal_of([&] { adm().handle("adm_docs", nullptr, admin); }), "Sənəd növü düzgün deyil");
  EXPECT_EQ(refusal_of([&] { adm().handle("adm_doc", false, admin); }), "Sənəd tapılmadı");
  EXPECT_EQ(refusal_of([&] { adm().handle("adm_nothing", Rec::object(), admin); }), "Naməlum əmr");
  // The bare prefix without a command name is refused like an unknown command.
  EXPECT_EQ(refusal_of([&] { adm().handle("adm", Rec::object(), admin); }), "Naməlum əmr");
  AdminTable t;
  register_admin_handlers(t);
  // Registration has already taken this name. Adding it again must throw, not silently replace the
  // first handler.
  EXPECT_THROW(t.add("h_doc", &Admin::h_doc), std::logic_error);
}

// All three settings must agree, and a folder of blanks counts as no folder. The same Admin object
// and the same login see each change, so the mode can't be remembered from an earlier read.
TEST_F(DocsTest, OneCModeFromThreeSettings) {
  struct Case {
    const char *dir, *enabled, *lock;
    bool on;
  } cases[] = {
      {"C:\\1C", "1", "1", true}, {"  ", "1", "1", false}, {"C:\\1C", "1", "0", false},
      {"C:\\1C", "0", "1", false}, {"", "1", "1", false},
  };
  const std::string token = login("1111");
  for (const auto& c : cases) {
    store.set_meta("onec_dir", c.dir);
    store.set_meta("onec_enabled", c.enabled);
    store.set_meta("onec_lock", c.lock);
    EXPECT_EQ(adm().onec_on(), c.on) << c.dir << c.enabled << c.lock;
    EXPECT_EQ(ok(token, "state")["onec_on"], c.on);
  }
}

TEST_F(DocsTest, RefusedSaveLeavesNothingAndLinesFollowTheirKind) {
  product({{"unit_code", "A"}, {"name", "Alma"}, {"price", 2.5}, {"cost", 1.2}, {"stock", 10}});
  // The first line is valid and the second is not: the save has to be refused as a whole, not stop
  // halfway with the first line stored.
  const Rec bad = {{"kind", "receipt"},
                   {"items", Rec::parse(R"([{"unit_code": "A", "qty": 2}, {"unit_code": "A", "qty": "-1"}])")}};
  EXPECT_EQ(refusal_of([&] { adm().h_doc_save(bad, admin); }), "Say mənfi ola bilməz");
  EXPECT_EQ(refusal_of([&] { adm().h_doc_save({{"kind", "receipt"}, {"items", Rec::parse(R"([{"unit_code": "A", "qty": 1, "cost": "1.2.3"}])")}}, admin); }),
            "Rəqəm düzgün deyil: 1.2.3");
  // Two counts that can't be negative add up to 0 only when both tables are empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM docs") + count("SELECT COUNT(*) FROM doc_items"), 0);

  // Case one stores the cost rounded to 0.0, but its total is 1000 × 0.00004 = 0.04, taken before
  // rounding. Case two has cost 0 and falls back to the product's 1.2. A write-off ignores the
  // cost sent and drops lines without a quantity. A count keeps them, since 0 is a result and
  // blank means not counted yet: (7 - 10) × 1.2 + (0 - 10) × 1.2 = -15.6.
  struct Case {
    std::string kind;
    const char* items;
    std::string lines;  // "qty cost price" per stored line
    double total;
  } cases[] = {
      {"receipt", R"([{"unit_code": "A", "qty": 1000, "cost": 0.00004}])", "1000.0 0.0 0.0", 0.04},
      {"receipt", R"([{"unit_code": "A", "qty": 2, "cost": 0, "price": "3,456"}])", "2.0 1.2 3.46", 2.4},
      {"writeoff", R"([{"unit_code": "A", "qty": 0}, {"unit_code": "A"}, {"unit_code": "A", "qty": 1, "cost": 9}])",
       "1.0 1.2 2.5", 1.2},
      {"count", R"([{"unit_code": "A", "qty": 7}, {"unit_code": "A", "qty": 0}, {"unit_code": "A", "qty": ""}])",
       "7.0 1.2 2.5|0.0 1.2 2.5|None 1.2 2.5", -15.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.items);
    const Rec card = adm().h_doc_save({{"kind", c.kind}, {"items", Rec::parse(c.items)}}, admin);
    std::string lines;
    for (const Rec& l : card["items"])
      lines += (lines.empty() ? "" : "|") + py_str(l["qty"]) + " " + py_str(l["cost"]) + " " + py_str(l["price"]);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(card["doc"]["total"], c.total);
  }
  // Numbers run per kind: the second receipt is 2, the first count 1.
  EXPECT_EQ(to_json(row("SELECT group_concat(kind || no, ' ') AS k FROM docs")["k"]), "\"receipt1 receipt2 writeoff1 count1\"");
}

// Each round makes a fresh draft and lets two threads post it. One must win, and the other must
// find the document already posted, whichever comes first.
TEST_F(DocsTest, TwoThreadsPostingOneDraftPostItOnce) {
  product({{"unit_code", "A"}, {"name", "Alma"}, {"price", 2}, {"cost", 1}, {"stock", 0}});
  for (int round = 0; round < 5; ++round) {
    const Rec card = adm().h_doc_save(
        {{"kind", "receipt"}, {"items", Rec::parse(R"([{"unit_code": "A", "qty": 3, "cost": 1}])")}}, admin);
    const Rec d = {{"id", card["doc"]["id"]}};
    // Both threads write these counters, and the lambdas hold them by reference, so the threads
    // are joined before the counters are read or go out of scope.
    std::atomic<int> posted{0}, refused{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; ++i)
      ts.emplace_back([&] {
        const std::string r = refusal_of([&] { adm().h_doc_post(d, admin); });
        if (r == "ok") posted.fetch_add(1);
        else if (r == "Sənəd artıq təsdiqlənib") refused.fetch_add(1);
        else ADD_FAILURE() << r;
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(posted.load(), 1);
    EXPECT_EQ(refused.load(), 1);
  }
  // Five rounds of 3 pieces give 15. A double posting would show here as extra stock and as a
  // sixth log entry.
  EXPECT_EQ(row("SELECT stock FROM products")["stock"], 15.0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_log"), 5);
}

// Two lines of one product: tested together against the stock, and each
// reversed from the product as the line before left it.
TEST_F(DocsTest, CancelTakesLinesOfOneProductTogether) {
  product({{"unit_code", "A"}, {"name", "Alma"}, {"price", 2}, {"cost", 1}, {"stock", 2}});
  const Rec items = Rec::parse(R"([{"unit_code": "A", "qty": 3, "cost": 2}, {"unit_code": "A", "qty": 3, "cost": 4}])");
  // Without an id the call saves and posts the document in one go.
  const Rec posted = adm().h_doc_post({{"kind", "receipt"}, {"items", items}}, admin);
  const Rec d = {{"id", posted["doc"]["id"]}};
  // The cost is a weighted average, taken line by line: (2 × 1 + 3 × 2) / 5 = 1.6, then (5 × 1.6 +
  // 3 × 4) / 8 = 2.5.
  EXPECT_EQ(row("SELECT cost FROM products")["cost"], 2.5);

  Conn(store.db()).execute("UPDATE products SET stock = 5");  // 3 sold
  // Each line's 3 would fit into the 5 on hand. Only their sum of 6 shows that received goods are
  // already gone.
  EXPECT_EQ(refusal_of([&] { adm().h_doc_cancel(d, admin); }),
            "Bu malların bir hissəsi artıq satılıb və ya silinib — ləğv olunmur: Alma (qalıq 5, qəbul 6)");

  // The refused attempt left the document posted, so with the stock back at 8 the same id can be
  // cancelled.
  Conn(store.db()).execute("UPDATE products SET stock = 8");
  EXPECT_EQ(refusal_of([&] { adm().h_doc_cancel(d, admin); }), "ok");
  const Rec p = row("SELECT stock, cost FROM products");
  EXPECT_EQ(p["stock"], 2.0);
  // Taking both lines out of the value brings back the starting cost: (8 × 2.5 - 3 × 2 - 3 × 4) /
  // 2 = 1.
  EXPECT_EQ(p["cost"], 1.0);
  EXPECT_EQ(to_json(row("SELECT group_concat(delta || '/' || after, ' ') AS r FROM stock_log WHERE reason = 'ləğv'")["r"]),
            "\"-3.0/5.0 -3.0/2.0\"");
}

}  // namespace
}  // namespace zp::testing
