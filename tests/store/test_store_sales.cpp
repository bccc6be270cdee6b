/*
 * Checks how the store writes, looks up, refunds and exports sales, each test working on a
 * database file of its own. Records are built by small helpers, go in through save_sale,
 * import_sale or mirror_sale, and are then judged both by the store's own readers and by plain SQL
 * on the tables. The three ways in differ: save_sale gives its own number and time, import_sale
 * keeps those of another till and applies the effects on stock and balances, mirror_sale stores a
 * history copy without effects. The searches for a refund's parent sale build on mirrored copies,
 * since their dates and numbers can be chosen freely.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "store/zp_store.h"
#include "store/zp_store_values.h"
#include "tests/testutil.h"

using zp::Rec;

namespace {

// The fixture behind all the sales tests. GoogleTest builds a new object for each test, so numbers
// start at 1 again and no test sees another's rows.
class Sales : public ::testing::Test {
 protected:
  // Must stay above the store: members are built in this order and destroyed in reverse, so the
  // directory exists before the database opens in it and outlives the store.
  zp::testing::TempDir dir{"zp-sales"};
  zp::DataStore st{dir.file("zelmoplus.db")};

  // The figures here are the starting point of the sums in the tests: U1 has 10 in stock, U2 has
  // 1, and U3 has neither cost nor stock, which covers the NULL case. Changing them changes the
  // expected values further down.
  void SetUp() override {
    auto c = st.db();
    c.exec_script(
        "INSERT INTO products (unit_code, code, name, price, cost, stock) VALUES "
        "('U1', '1', 'Çörək', 1.2, 0.8, 10), ('U2', '2', 'Pendir', 5, 3.5, 1), ('U3', '3', 'Su', 0.6, NULL, NULL);"
        "INSERT INTO customers (code, name) VALUES ('C1', 'Əli');");
  }

  // Builds one sale line. The price is worked out as net / qty, so qty must not be 0: 2.4 for 2
  // pieces gives a price of 1.2.
  static Rec line(const std::string& unit, double qty, double net, Rec extra = Rec::object()) {
    Rec it = {{"unit_code", unit}, {"code", ""}, {"name", "N " + unit}, {"qty", qty}, {"price", net / qty}, {"net", net}};
    // Laid over the defaults last, so a test can replace a field as well as add one. With {"qty",
    // "bir"} the price still comes from the numeric qty argument and only the stored quantity is
    // unreadable.
    for (auto& [k, v] : extra.items()) it[k] = v;
    return it;
  }
  // Builds a sale paid wholly in cash with no discount. It carries no id, number or time:
  // save_sale supplies them, while tests of import_sale and mirror_sale pass at least the id and
  // number through `extra`.
  static Rec rec(double total, Rec extra = Rec::object()) {
    Rec s = {{"kind", "sale"},  {"shift_id", 1},     {"cashier", "Kassir"}, {"subtotal", total},
             {"discount", 0.0}, {"total", total}, {"cash", total}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
  }
  // Reads one value by SQL, so what was written can be checked apart from the store's own look-up
  // methods.
  Rec q1(const std::string& sql, const zp::Params& p = {}) { return st.db().scalar(sql, p); }
  double stock(const char* unit) { return zp::num(q1("SELECT stock FROM products WHERE unit_code = ?", {unit})); }
  double bonus() { return zp::num(q1("SELECT balance FROM bonus WHERE code = 'C1'")); }
  // The table name is joined into the statement because SQL parameters can stand for values only,
  // not for names.
  int64_t count(const char* table) { return q1(std::string("SELECT COUNT(*) FROM ") + table).get<int64_t>(); }
};

TEST_F(Sales, NumbersStayInsideTheTillsRange) {
  struct Case {
    int64_t till;
    int64_t first;
    const char* label;
  } cases[] = {{0, 1, "1"}, {2, 20000001, "K2-1"}, {7, 70000001, "K7-1"}};
  for (const auto& c : cases) {
    // A new file for each till, so that the first number found is the start of that till's range
    // and not a continuation of the previous case.
    zp::testing::TempDir d("zp-range");
    zp::DataStore s(d.file("z.db"));
    // Has to be set before the first save, as the number is taken from this base: till 2 starts at
    // 20000001, which is its base of 20000000 plus 1.
    s.node_base = c.till * zp::NODE_BASE;
    // A record of another till (numbers in its own range) never moves ours.
    s.mirror_sale(rec(1, {{"id", "m1"}, {"no", c.till == 2 ? 30000009 : 20000009}}), Rec::array());
    auto [id, no] = s.save_sale(rec(5), Rec::array({line("U1", 1, 5)}));
    EXPECT_EQ(no, c.first) << c.till;
    EXPECT_EQ(zp::sale_label(no), c.label);
    // The record had no id, so this one was made by save_sale: 32 lower-case hexadecimal digits.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto [rid, rno] = s.save_sale(rec(5, {{"kind", "refund"}, {"parent_id", id}}), Rec::array({line("U1", 1, 5)}));
    EXPECT_EQ(rno, c.first + 1) << "refunds share the sequence";
  }
  // A centre that imported till 2's sales keeps numbering its own.
  st.import_sale(rec(3, {{"id", "k2"}, {"no", "20000005"}}), Rec::array());
  EXPECT_EQ(st.save_sale(rec(1), Rec::array()).second, 1);
  EXPECT_EQ(q1("SELECT no FROM sales WHERE id = 'k2'"), 20000005) << "number given as text stored as a number";
}

TEST_F(Sales, ConcurrentWritersNeverShareANumberNorLoseARow) {
  // Two store objects on one file (separate in-process locks) plus many
  // threads each: numbering must hold through the database's own locking.
  zp::DataStore other(dir.file("zelmoplus.db"));
  constexpr int kThreads = 12, kEach = 20;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      // Odd threads write through the second store and even ones through the first, six each, so
      // there is rivalry both inside one store and between the two.
      zp::DataStore& s = t % 2 ? other : st;
      for (int i = 0; i < kEach; ++i) {
        // The two stores' writers meet only in the file's lock, which is not
        // fair: on a busy machine one can wait past the busy timeout. Such a
        // sale is refused whole and sold again, as the cashier would.
        for (int tries = 0;; ++tries) {
          try {
            s.save_sale(rec(1, {{"customer_code", "C1"}, {"bonus_earned", 0.01}}),
                        Rec::array({line("U1", 0.5, 0.6), line("U2", 1, 5)}));
            // Leaves the retry loop once the sale is in. Without it the same sale would be written
            // again and the totals below would be too high.
            break;
          } catch (const zp::DbError& e) {
            // SQLite puts the basic error in the low byte and details above it, so the mask also
            // catches forms such as SQLITE_BUSY_SNAPSHOT (517 & 0xff is 5, SQLITE_BUSY). Other
            // errors, and a sixth busy answer in a row, are thrown on and end the test program,
            // since nothing in the thread catches them.
            if ((e.code & 0xff) != SQLITE_BUSY || tries == 5) throw;
          }
        }
      }
    });
  }
  // The sums below hold only once all writers are done, and the threads use local objects by
  // reference, so they must end before this scope does.
  for (auto& t : ts) t.join();
  const int n = kThreads * kEach;
  // 240 different numbers with a lowest of 1 and a highest of 240 can only be 1 to 240 without a
  // gap, so the size and the two ends together prove the whole sequence.
  std::set<int64_t> nos;
  for (auto& r : st.db().query("SELECT no FROM sales")) nos.insert(r["no"].get<int64_t>());
  EXPECT_EQ(static_cast<int>(nos.size()), n);
  EXPECT_EQ(*nos.begin(), 1);
  EXPECT_EQ(*nos.rbegin(), n);
  EXPECT_EQ(count("sale_items"), 2 * n);
  // 240 sales of 0.5 take U1 from 10 to -110, and U2 ends at -239: a sale is not held back by
  // stock that has run out.
  EXPECT_DOUBLE_EQ(stock("U1"), 10 - 0.5 * n);
  EXPECT_DOUBLE_EQ(stock("U2"), 1 - n);
  EXPECT_DOUBLE_EQ(bonus(), 0.01 * n);
}

TEST_F(Sales, LinesCostAndStock) {
  Rec items = Rec::array({
      line("U1", 2, 2.4),                                  // cost from the product
      line("U2", 0.125, 0.63, {{"cost", 0}}),              // cost given as 0: kept, no look-up
      line("U3", 1, 0.6),                                  // product without cost or stock
      line("NONE", 1, 1, {{"barcode", nullptr}}),          // no product: cost 0, no stock anywhere
      line("U1", 1, 1.2, {{"cost", 0.75}, {"extra", 1}}),  // given cost wins
  });
  // The time and number in the record are there to be ignored: a sale made here gets its own, as
  // the next checks show.
  auto [id, no] = st.save_sale(rec(5.83, {{"created_at", "2001-01-01T00:00:00"}, {"no", 99}}), items);
  EXPECT_EQ(no, 1);
  auto s = st.sale(id);
  ASSERT_TRUE(s);
  EXPECT_NE((*s)["created_at"], "2001-01-01T00:00:00");
  // Absent fields are not all stored alike: the fiscal id and parent become NULL, while a missing
  // customer code and a null barcode become empty text.
  EXPECT_EQ((*s)["fiscal_id"], nullptr);
  EXPECT_EQ((*s)["parent_id"], nullptr);
  EXPECT_EQ((*s)["syn"], 0);
  EXPECT_EQ((*s)["exported"], 0);
  EXPECT_EQ((*s)["customer_code"], "");
  // U1 takes 0.8 from its product, U2 keeps the given 0 although the product costs 3.5, and the
  // last U1 line keeps its own 0.75. A cost that is found nowhere is stored as 0.
  std::vector<std::pair<std::string, double>> want = {{"U1", 0.8}, {"U2", 0}, {"U3", 0}, {"NONE", 0}, {"U1", 0.75}};
  ASSERT_EQ((*s)["items"].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*s)["items"][i]["unit_code"], want[i].first) << "lines keep their order";
    EXPECT_DOUBLE_EQ(zp::num((*s)["items"][i]["cost"]), want[i].second) << i;
  }
  EXPECT_EQ((*s)["items"][3]["barcode"], "");
  // 10 - 2 - 1 for the two U1 lines. U2 is left with 1 - 0.125, and U3's missing stock counts as 0
  // and so goes to -1.
  EXPECT_DOUBLE_EQ(stock("U1"), 7);
  EXPECT_DOUBLE_EQ(stock("U2"), 0.875);
  EXPECT_DOUBLE_EQ(stock("U3"), -1);
  EXPECT_EQ(count("stock_log"), 0);

  // Refund lines carry positive quantities; the record's kind turns the direction, so stock goes
  // from 7 back to 9.
  st.save_sale(rec(1.2, {{"kind", "refund"}, {"parent_id", id}}), Rec::array({line("U1", 2, 2.4)}));
  EXPECT_DOUBLE_EQ(stock("U1"), 9) << "a refund puts the goods back";
}

TEST_F(Sales, BonusAndDebtOfSalesAndRefunds) {
  auto debt_rows = [&] { return st.db().query("SELECT code, delta, sale_id, note, who, shift_id, syn, cash, card FROM cust_debt ORDER BY id"); };
  auto [id, no] = st.save_sale(
      rec(20, {{"customer_code", "C1"}, {"bonus_earned", 0.34}, {"bonus_used", 1.0}, {"debt", 12.5}}),
      Rec::array({line("U1", 1, 20)}));
  // Earned less used, 0.34 - 1.0. The balance may go below zero.
  EXPECT_DOUBLE_EQ(bonus(), -0.66);
  // The signs differ by field: a refund brings its bonus amounts already negative, and they are
  // added just as a sale's are, but its debt is given as a positive 3 and becomes a delta of -3.
  // Negating the debt in the caller as well would raise what the customer owes.
  st.save_sale(rec(20, {{"kind", "refund"}, {"parent_id", id}, {"customer_code", "C1"}, {"bonus_earned", -0.34},
                        {"bonus_used", -1.0}, {"debt", 3}}),
               Rec::array({line("U1", 1, 20)}));
  EXPECT_DOUBLE_EQ(bonus(), 0);
  auto rows = debt_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Rec{{"code", "C1"}, {"delta", 12.5}, {"sale_id", id}, {"note", "Çek №1"}, {"who", "Kassir"},
                          {"shift_id", 1}, {"syn", 0}, {"cash", 0}, {"card", 0}}));
  EXPECT_EQ(rows[1]["delta"], -3.0);
  EXPECT_EQ(rows[1]["note"], "Qaytarma №2");
  // The balance is the sum of the rows, 12.5 - 3.
  EXPECT_DOUBLE_EQ(st.debt_of("C1"), 9.5);

  // On extra till 2 the note carries the till's label.
  st.node_base = 2 * zp::NODE_BASE;
  st.save_sale(rec(1, {{"customer_code", "C1"}, {"debt", 1}}), Rec::array());
  EXPECT_EQ(debt_rows().back()["note"], "Çek №K2-1");
  // Back in the range from 1, where the sale and its refund used 1 and 2. The next sale is
  // therefore number 3, the one looked up at the end.
  st.node_base = 0;

  // Debt rounding to nothing, and records without a customer, leave balances alone.
  st.save_sale(rec(1, {{"customer_code", "C1"}, {"debt", 0.004}}), Rec::array());
  st.save_sale(rec(1, {{"bonus_earned", 5}, {"debt", 7}}), Rec::array());
  // The three rows are the sale, its refund and the sale of till 2; the last two sales added none.
  EXPECT_EQ(debt_rows().size(), 3u);
  EXPECT_DOUBLE_EQ(bonus(), 0);
  EXPECT_EQ(q1("SELECT debt FROM sales WHERE no = 3"), 0.004) << "the row keeps the value as handed in";
}

TEST_F(Sales, AFailedWriteLeavesNothingAndFreesItsNumber) {
  Rec ok_items = Rec::array({line("U1", 1, 1.2)});
  // Sets the state that each failed call must leave untouched: one sale with one line, U1 at 9, a
  // bonus of 1 and no debt.
  st.save_sale(rec(1.2, {{"id", "dup"}, {"customer_code", "C1"}, {"bonus_earned", 1}}), ok_items);
  // Used after a good U1 line in its case, so an unchanged U1 stock shows that the good part of a
  // refused sale is not kept either.
  Rec missing_name = line("U2", 1, 5);
  missing_name.erase("name");
  struct Case {
    const char* what;
    Rec sale;
    Rec items;
  } cases[] = {
      {"same id again", rec(1.2, {{"id", "dup"}, {"customer_code", "C1"}, {"bonus_earned", 1}, {"debt", 2}}), ok_items},
      {"line without name", rec(5, {{"customer_code", "C1"}, {"debt", 2}}), Rec::array({line("U1", 1, 1.2), missing_name})},
      {"unreadable qty", rec(5, {{"customer_code", "C1"}}), Rec::array({line("U1", 1, 1.2, {{"qty", "bir"}})})},
  };
  Rec no_total = rec(1);
  no_total.erase("total");
  for (const auto& c : cases) {
    EXPECT_ANY_THROW(st.save_sale(c.sale, c.items)) << c.what;
    EXPECT_EQ(count("sales"), 1) << c.what;
    EXPECT_EQ(count("sale_items"), 1) << c.what;
    EXPECT_EQ(count("cust_debt"), 0) << c.what;
    EXPECT_DOUBLE_EQ(stock("U1"), 9) << c.what;
    EXPECT_DOUBLE_EQ(bonus(), 1) << c.what;
  }
  EXPECT_ANY_THROW(st.save_sale(no_total, ok_items));
  // Only "dup" was stored, as number 1, so the next sale has to be 2.
  EXPECT_EQ(st.save_sale(rec(1), Rec::array()).second, 2) << "the failed calls used no number";
}

TEST_F(Sales, RecordsOfOtherTills) {
  // syn and exported are set to values the receiver must not take over: the stored record ends
  // with syn 3 and exported 0, whatever the sender had.
  Rec pushed = rec(10, {{"id", "p1"}, {"no", 20000003}, {"created_at", "2024-05-01T10:00:00"}, {"syn", 0},
                        {"exported", 1}, {"customer_code", "C1"}, {"debt", 4}, {"bonus_earned", 0.5}});
  // The result tells whether the record was new. For an id already stored it is false, and the
  // lines and effects are not applied a second time.
  EXPECT_TRUE(st.import_sale(pushed, Rec::array({line("U1", 2, 10)})));
  Rec again = pushed;
  again["fiscal_id"] = "F-9";
  EXPECT_FALSE(st.import_sale(again, Rec::array({line("U1", 2, 10)})));
  // An empty fiscal id in a later push must not wipe the one already known, nor may an empty list
  // of lines remove the stored line.
  again["fiscal_id"] = "";
  EXPECT_FALSE(st.import_sale(again, Rec::array()));
  auto s = st.sale("p1");
  EXPECT_EQ((*s)["fiscal_id"], "F-9");
  EXPECT_EQ((*s)["syn"], 3);
  EXPECT_EQ((*s)["exported"], 0);
  EXPECT_EQ((*s)["created_at"], "2024-05-01T10:00:00");
  EXPECT_EQ((*s)["items"].size(), 1u);
  // The lines carry their record's time for the reports' index, and the
  // record shows them as before: an older till sends and reads the same.
  EXPECT_EQ(q1("SELECT created_at FROM sale_items WHERE sale_id = 'p1'"), "2024-05-01T10:00:00");
  // The names are compared in order, so a column added to the lines table, such as created_at,
  // shows up here if it leaks into the record handed out.
  std::vector<std::string> keys;
  for (const auto& [k, v] : (*s)["items"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sale_id", "unit_code", "code", "name", "barcode", "qty", "price",
                                            "disc_pct", "net", "cost"}));
  EXPECT_DOUBLE_EQ(stock("U1"), 8) << "effects applied once";
  EXPECT_DOUBLE_EQ(bonus(), 0.5);
  // State and note are joined so that one value checks both: the debt row is marked as received
  // like its sale, and number 20000003 reads as K2-3.
  EXPECT_EQ(q1("SELECT syn || ' ' || note FROM cust_debt"), "3 Çek №K2-3");

  Rec mirror = rec(7, {{"id", "m1"}, {"no", 30000001}, {"customer_code", "C1"}, {"debt", 7}, {"bonus_earned", 3}});
  // A mirrored sale is history only: U2 stays at 1, the bonus at 0.5 and the debt rows at one,
  // though the record names goods, a bonus and a debt.
  st.mirror_sale(mirror, Rec::array({line("U2", 1, 7)}));
  mirror["fiscal_id"] = "X";
  st.mirror_sale(mirror, Rec::array({line("U2", 1, 7)}));
  s = st.sale("m1");
  EXPECT_EQ((*s)["syn"], 2);
  EXPECT_EQ((*s)["fiscal_id"], nullptr) << "a second mirror writes nothing";
  EXPECT_EQ((*s)["items"].size(), 1u);
  EXPECT_DOUBLE_EQ(stock("U2"), 1);
  EXPECT_DOUBLE_EQ(bonus(), 0.5);
  EXPECT_EQ(count("cust_debt"), 1);

  // "K2-1" is a label and not a number. Digits given as text are accepted, but a label or a
  // missing number is refused and no row is left.
  Rec bad = rec(1, {{"id", "b1"}, {"no", "K2-1"}});
  EXPECT_ANY_THROW(st.import_sale(bad, Rec::array()));
  bad.erase("no");
  EXPECT_ANY_THROW(st.mirror_sale(bad, Rec::array()));
  EXPECT_FALSE(st.sale("b1"));
}

// A record moved in time (a phone sale takes the phone's time) moves its
// lines; a line another program wrote without a time gets its record's at
// the next start.
TEST_F(Sales, LinesKeepTheirRecordsTime) {
  auto [id, no] = st.save_sale(rec(1), Rec::array({line("U1", 1, 1)}));
  st.db().execute("INSERT INTO sale_items (sale_id, unit_code, qty, price, net) VALUES (?, 'U1', 1, 1, 1)", {id});
  // Changes the sale by plain SQL and touches no line, so the lines must follow inside the
  // database, whoever wrote them.
  st.db().execute("UPDATE sales SET created_at = '2024-01-02T03:04:05' WHERE id = ?", {id});
  EXPECT_EQ(q1("SELECT COUNT(*) FROM sale_items WHERE created_at = '2024-01-02T03:04:05'"), 2);
  st.db().execute("UPDATE sale_items SET created_at = NULL WHERE id = (SELECT max(id) FROM sale_items)");
  zp::DataStore again(st.path);
  // A NULL time equals nothing in SQL, so a line that was not filled in at the start would drop
  // out of the join and give 1.
  EXPECT_EQ(again.db().scalar("SELECT COUNT(*) FROM sale_items i JOIN sales s ON s.id = i.sale_id "
                              "WHERE i.created_at = s.created_at"),
            2);
}

// A fiscal id that arrives after the sale was accepted (syn 1) puts it back to pending (0), so
// that the addition is sent too. A pending sale stays as it is, and so do history copies (2) and
// received records (3).
TEST_F(Sales, SetFiscalSendsAcceptedRecordsAgain) {
  struct Case {
    int before, after;
  } cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 3}};
  for (const auto& c : cases) {
    auto [id, no] = st.save_sale(rec(1), Rec::array());
    st.db().execute("UPDATE sales SET syn = ? WHERE id = ?", {c.before, id});
    st.set_fiscal(id, "FX" + std::to_string(no));
    auto s = st.sale(id);
    EXPECT_EQ((*s)["syn"], c.after) << c.before;
    EXPECT_EQ((*s)["fiscal_id"], "FX" + std::to_string(no));
  }
  // An unknown id is passed over without an error.
  EXPECT_NO_THROW(st.set_fiscal("nobody", "F"));
}

TEST_F(Sales, LookUpsBySaleAndNumber) {
  EXPECT_FALSE(st.sale("nope"));
  auto [a, na] = st.save_sale(rec(1), Rec::array());
  auto [r, nr] = st.save_sale(rec(1, {{"kind", "refund"}, {"parent_id", a}}), Rec::array());
  EXPECT_EQ((*st.sale(a))["items"], Rec::array());
  EXPECT_EQ((*st.sale_by_no(na))["id"], a);
  EXPECT_FALSE(st.sale_by_no(nr)) << "refunds are not found by number";
  // A history copy carrying the same number comes after our own sale.
  st.db().execute("INSERT INTO sales (id, no, kind, shift_id, syn) VALUES ('h0', ?, 'sale', 1, 2)", {na});
  // The own sale is marked as accepted to show that it is preferred to the copy in that state as
  // well, not just while it is pending.
  st.db().execute("UPDATE sales SET syn = 1 WHERE id = ?", {a});
  EXPECT_EQ((*st.sale_by_no(na))["id"], a);
  st.db().execute("DELETE FROM sales WHERE id = ?", {a});
  EXPECT_EQ((*st.sale_by_no(na))["id"], "h0");
}

TEST_F(Sales, RecentSales) {
  auto c = st.db();
  // Gives 60 records a minute apart: every fifth is a refund, the first 30 belong to shift 1, and
  // the nine with i divisible by 7 are history copies.
  for (int i = 0; i < 60; ++i)
    c.execute("INSERT INTO sales (id, no, kind, created_at, shift_id, syn) VALUES (?, ?, ?, ?, ?, ?)",
              {"s" + std::to_string(i), i + 1, i % 5 == 0 ? "refund" : "sale",
               "2024-05-01T10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00", i < 30 ? 1 : 2,
               i % 7 == 0 ? 2 : 0});
  auto all = st.recent_sales();
  // 51 records are left without the nine copies, and the default limit cuts them to 50.
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all[0]["id"], "s59");
  for (const auto& r : all) EXPECT_NE(r["syn"], 2);
  // Zero, empty text and null all mean no particular shift. The limit of 80 is wide enough to show
  // all 51.
  for (Rec none : {Rec(0), Rec(""), Rec(nullptr)}) EXPECT_EQ(st.recent_sales(80, none).size(), 51u);
  auto shift1 = st.recent_sales(80, 1);
  EXPECT_EQ(shift1.size(), 30u) << "a shift's history copies and refunds are listed";
  EXPECT_EQ(shift1.front()["id"], "s29");
  EXPECT_EQ(st.recent_sales(3, 2).size(), 3u);
}

TEST_F(Sales, RefundsReduceWhatIsLeftLineByLine) {
  // U1 stands on two lines, 1 and 0.3, because refunds are added up by unit code and not by line.
  Rec items = Rec::array({line("U1", 1, 1.2), line("U2", 2, 10), line("U1", 0.3, 0.36)});
  auto [id, no] = st.save_sale(rec(11.56, {{"customer_code", "C1"}, {"bonus_used", 2}, {"bonus_earned", 0.5}}), items);
  EXPECT_EQ(st.refunded_qty(id), Rec::object());
  // With no refunds yet the bonus still has both keys, at zero, while the quantities are an empty
  // object.
  EXPECT_EQ(st.refunded_bonus(id), (Rec{{"used", 0.0}, {"earned", 0.0}}));

  auto refund = [&](Rec lines, double used, double earned) {
    // The amounts are negated as refund records carry them; refunded_bonus turns them round again
    // and reports 1.0 + 0.5 as 1.5 used.
    st.save_sale(rec(1, {{"kind", "refund"}, {"parent_id", id}, {"customer_code", "C1"}, {"bonus_used", -used},
                         {"bonus_earned", -earned}}),
                 lines);
  };
  refund(Rec::array({line("U1", 0.3, 0.36)}), 1.0, 0.125);
  refund(Rec::array({line("U1", 0.2, 0.24), line("U2", 1, 5)}), 0.5, 0.125);
  st.save_sale(rec(1, {{"kind", "refund"}}), Rec::array({line("U1", 1, 1.2)}));  // no parent: counts nowhere

  Rec back = st.refunded_qty(id);
  EXPECT_EQ(back.size(), 2u);
  EXPECT_DOUBLE_EQ(back["U1"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(back["U2"].get<double>(), 1.0);
  EXPECT_EQ(st.refunded_bonus(id), (Rec{{"used", 1.5}, {"earned", 0.25}}));
  // What the refund screen offers: each line's quantity less what came back.
  auto s = st.sale(id);
  // Both U1 lines are summed before the refunds are taken off: 1.3 - 0.5 leaves 0.8.
  double left_u1 = 0;
  for (const auto& it : (*s)["items"])
    if (it["unit_code"] == "U1") left_u1 += it["qty"].get<double>();
  EXPECT_NEAR(left_u1 - back["U1"].get<double>(), 0.8, 1e-9);
}

// Local calendar date `days_back` days before today, as stored dates begin.
std::string local_date(int days_back) {
  using namespace std::chrono;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Steps back in calendar days and not in blocks of 24 hours, so month ends and clock changes do
  // no harm: one day before 2024-03-01 is 2024-02-29. tm counts years from 1900 and months from 0,
  // hence the two corrections.
  sys_days d = sys_days(year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday) - days(days_back);
  year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

// Adds helpers for finding the sale that a refund without a receipt belongs to.
class ParentSearch : public Sales {
 protected:
  // Counts the calls of put, which name their sales p1, p2 and so on. Tests rely on these names,
  // so another put in the middle of a test shifts the ones after it.
  int n = 0;
  // A sale written as another till's copy, so its date (and number) can be chosen.
  std::string put(const std::string& created, Rec lines, Rec fiscal = nullptr, int64_t no = 0) {
    std::string id = "p" + std::to_string(++n);
    // A number of 0 means none was chosen, and 100 plus the counter is used instead.
    st.mirror_sale(rec(1, {{"id", id}, {"no", no ? no : 100 + n}, {"created_at", created}, {"fiscal_id", fiscal}}),
                   lines);
    return id;
  }
  void refund(const std::string& parent, Rec lines) {
    st.save_sale(rec(1, {{"kind", "refund"}, {"parent_id", parent}}), lines);
  }
  // `want` maps unit codes to the quantities being returned. "-" stands for no sale found and
  // cannot clash with an id made by put.
  std::string found(Rec want, double days = 30) {
    auto s = st.find_parent_sale(want, days);
    return s ? (*s)["id"].get<std::string>() : "-";
  }
};

TEST_F(ParentSearch, ChoosesTheSaleStillHoldingTheGoods) {
  const std::string today = local_date(0) + "T";
  EXPECT_EQ(found(Rec::object()), "-");
  std::string a = put(today + "08:00:00", Rec::array({line("U1", 1, 1), line("U2", 0.3, 1)}));
  // The two refunds leave p1 with 0.7 of U1 and about 0.1 of U2, the limits that the cases below
  // probe from both sides.
  refund(a, Rec::array({line("U1", 0.3, 0.3), line("U2", 0.1, 0.1)}));
  refund(a, Rec::array({line("U2", 0.1, 0.1)}));
  struct Case {
    Rec want;
    const char* id;
  } cases[] = {
      {{{"U1", 0.7}}, "p1"},
      {{{"U1", 0.71}}, "-"},
      {{{"U2", 0.1}}, "p1"},  // 0.3 - 0.1 - 0.1 falls short of 0.1 by a rounding error only
      {{{"U2", 0.11}}, "-"},
      {{{"U1", 0.5}, {"U2", 0.1}}, "p1"},
      {{{"U1", 0.5}, {"U3", 1}}, "-"},
      {{{"U3", 1}, {"U1", 0.5}}, "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.want), c.id) << c.want.dump();

  // The first wanted code alone picks the candidates.
  put(today + "09:00:00", Rec::array({line("U3", 1, 1)}));
  // No sale holds both goods: p1 has no U3 and p2 has no U1.
  EXPECT_EQ(found({{"U1", 0.1}, {"U3", 1}}), "-");
  // Fiscal sales come first even when older; then the newest.
  std::string older_fiscal = put(today + "06:00:00", Rec::array({line("U3", 2, 1)}), "F1");
  put(today + "10:00:00", Rec::array({line("U3", 2, 1)}));
  EXPECT_EQ(found({{"U3", 1}}), older_fiscal);
  // Takes the fiscal sale p3 out of the running. Of the two left with U3, p4 of ten o'clock is
  // newer than p2 of nine.
  refund(older_fiscal, Rec::array({line("U3", 2, 1)}));
  EXPECT_EQ(found({{"U3", 1}}), "p4") << "a fully refunded sale fails";
}

// Of the sales of one second the highest number is the latest, whatever the
// order they were written in; the fiscal ones and later seconds still come first.
TEST_F(ParentSearch, AmongSalesOfOneSecondTheNewestNumber) {
  const std::string at = local_date(0) + "T10:00:00";
  struct Sale {
    const char* at_or_later;  // "" for `at`, else a time of its own
    int64_t no;
    bool fiscal;
  };
  struct Case {
    std::vector<Sale> sales;
    int64_t want;
  } cases[] = {
      {{{"", 5, false}, {"", 6, false}, {"", 7, false}}, 7},
      {{{"", 7, false}, {"", 6, false}, {"", 5, false}}, 7},
      {{{"", 6, false}, {"", 7, false}, {"", 5, false}}, 7},
      {{{"", 9, false}, {"T10:00:01", 3, false}}, 3},
      {{{"", 4, true}, {"", 8, false}, {"", 2, true}}, 4},
  };
  // The first three cases hold the same numbers written in different orders. In the fourth, number
  // 3 wins by being a second later than 9; in the fifth, the fiscal 4 beats both the higher plain
  // 8 and the fiscal 2.
  for (const auto& c : cases) {
    st.db().execute("DELETE FROM sales");
    // Leads from the ids back to the numbers, because put goes on counting ids from one case to
    // the next.
    std::map<std::string, int64_t> numbers;
    for (const Sale& s : c.sales) {
      const std::string when = *s.at_or_later ? local_date(0) + s.at_or_later : at;
      numbers[put(when, Rec::array({line("U1", 1, 1)}), s.fiscal ? Rec("F" + std::to_string(s.no)) : Rec(), s.no)] =
          s.no;
    }
    const std::string id = found({{"U1", 1}});
    // An id that is not in the map, such as "-" for nothing found, becomes -1, which no case
    // expects.
    EXPECT_EQ(numbers.count(id) ? numbers[id] : -1, c.want) << "case of first number " << c.sales[0].no;
  }
}

TEST_F(ParentSearch, WindowFollowsTheLocalCalendar) {
  // Run far from UTC so that the local date differs from the UTC date now.
  const char* old_tz = std::getenv("TZ");
  // Copied because setenv may overwrite or free the text that getenv pointed to.
  std::string saved = old_tz ? old_tz : "";
  std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  // In POSIX zone texts the sign is reversed: WST+12 is twelve hours behind UTC and EST-12 twelve
  // ahead. At 09:00 UTC the first gives 21:00 of the day before, at 15:00 UTC the second gives
  // 03:00 of the next day, so the two dates differ at any hour.
  setenv("TZ", utc.tm_hour < 12 ? "WST+12" : "EST-12", 1);
  // Needed for the change to count: localtime_r is not bound to read TZ again by itself.
  tzset();

  put(local_date(31) + "T23:59:59", Rec::array({line("U1", 1, 1)}));
  // The oldest day of the window counts from its first second, whatever the time is now, while the
  // last second of the day before is already outside.
  std::string edge = put(local_date(30) + "T00:00:01", Rec::array({line("U2", 1, 1)}));
  EXPECT_EQ(found({{"U1", 1}}), "-");
  EXPECT_EQ(found({{"U2", 1}}), edge);
  // 29.9 acts as 29, which puts the day 30 days back out of reach.
  EXPECT_EQ(found({{"U2", 1}}, 29.9), "-") << "days are cut to whole days";
  put(local_date(0) + "T23:59:59", Rec::array({line("U3", 1, 1)}));
  // A window of 0 days is the whole of today, including times still to come.
  EXPECT_EQ(found({{"U3", 1}}, 0), "p3");

  // The zone belongs to the whole process, so later tests would inherit it. The checks above are
  // EXPECTs, which go on after a failure and so reach this point; an ASSERT would return before
  // it.
  if (old_tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(ParentSearch, LooksAtEightyCandidatesOnly) {
  const std::string today = local_date(0) + "T";
  std::string passing = put(today + "00:00:00", Rec::array({line("U1", 5, 1)}));
  // Puts 80 sales, p2 to p81, between 12:00:00 and 12:01:19. All are newer than p1 and hold too
  // little.
  for (int i = 0; i < 80; ++i) {
    char hms[16];
    std::snprintf(hms, sizeof hms, "12:%02d:%02d", i / 60, i % 60);
    put(today + hms, Rec::array({line("U1", 1, 1)}));
  }
  EXPECT_EQ(found({{"U1", 2}}), "-");
  // With one newer sale gone, p1 moves from place 81 to place 80 and is looked at.
  st.db().execute("DELETE FROM sales WHERE id = 'p2'");
  EXPECT_EQ(found({{"U1", 2}}), passing);
}

TEST_F(Sales, UnexportedAndMarks) {
  auto ids = [&] {
    std::vector<std::string> v;
    for (const auto& s : st.unexported()) v.push_back(s["id"].get<std::string>());
    return v;
  };
  EXPECT_TRUE(st.unexported().empty());
  auto [s1, n1] = st.save_sale(rec(5, {{"id", "s1"}}), Rec::array({line("U1", 1, 1.2), line("U2", 1, 3.8)}));
  st.mirror_sale(rec(2, {{"id", "m1"}, {"no", 30000001}}), Rec::array({line("U1", 1, 2)}));
  st.import_sale(rec(2, {{"id", "k1"}, {"no", 20000001}}), Rec::array({line("U1", 1, 2)}));
  st.save_sale(rec(1, {{"id", "r1"}, {"kind", "refund"}, {"parent_id", "s1"}}), Rec::array({line("U2", 1, 1)}));
  st.save_sale(rec(0, {{"id", "e1"}}), Rec::array());
  // A sale of this till from before it joined a centre carries syn 2 and still goes.
  st.save_sale(rec(1, {{"id", "o1"}}), Rec::array({line("U1", 1, 1)}));
  st.db().execute("UPDATE sales SET syn = 2 WHERE id = 'o1'");
  // History copies of other tills' sales never go to 1C from here.
  EXPECT_EQ((*st.sale("m1"))["exported"], 1);
  // k1 was stored before r1 but comes last; its number, 20000001, is the highest of the five.
  EXPECT_EQ(ids(), (std::vector<std::string>{"s1", "r1", "e1", "o1", "k1"}));
  auto list = st.unexported();
  EXPECT_EQ(list[0], *st.sale("s1")) << "each entry is the sale with its lines";
  // A sale without lines is still handed over, with an empty list.
  EXPECT_EQ(list[2]["items"], Rec::array());

  st.mark_exported({});
  EXPECT_EQ(ids().size(), 5u);
  // An id that is not found does not stop the others from being marked.
  st.mark_exported({"s1", "k1", "unknown"});
  EXPECT_EQ(ids(), (std::vector<std::string>{"r1", "e1", "o1"}));
  EXPECT_EQ((*st.sale("s1"))["exported"], 1);
}

}  // namespace
