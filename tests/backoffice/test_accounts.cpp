// Customer accounts and the money screen through the real API: the
// customer list's filters, the ledger list and its cancels, and debt
// payments racing each other and the shift close.
#include <atomic>
#include <thread>

#include "core/text.h"
#include "store/zp_store_values.h"
#include "tests/scenario.h"

namespace zp::testing {
namespace {

class AccountsTest : public OpsTest {
 protected:
  std::string admin;
  void SetUp() override {
    OpsTest::SetUp();
    admin = login("1111");
  }
  // Writes the row straight into the table, so it must supply the fold column itself: the folded
  // name is what lets "cay" find "Çay evi".
  void customer(const std::string& code, const std::string& name, const std::string& card, const std::string& phone) {
    insert("customers", Rec{{"code", code}, {"name", name}, {"card", card}, {"phone", phone}, {"fold", fold(std::string_view(name))}});
  }
  // A positive delta raises the debt; payments add negative rows to the same table.
  void debt(const std::string& code, double delta) {
    insert("cust_debt", Rec{{"at", "2026-01-01T08:00:00"}, {"code", code}, {"delta", delta}});
  }
  // The codes of a list reply, in order.
  static std::string codes(const Rec& data, const char* key = "code") {
    // Joining with single blanks lets one comparison check both which rows came and their order.
    std::string out;
    for (const Rec& r : data["list"]) out += (out.empty() ? "" : " ") + py_str(r[key]);
    return out;
  }
};

TEST_F(AccountsTest, CustomerListFindsByNameCardPhoneAndCode) {
  customer("C1", "Çay evi", "5871", "050 111 22 33");
  customer("C2", "Bakı", "9999", "070");
  customer("C3", "Alma", "A3", "");
  debt("C1", 0.004);
  debt("C2", 0.01);
  insert("bonus", Rec{{"code", "C1"}, {"balance", 0.01}});
  insert("bonus", Rec{{"code", "C2"}, {"balance", 0.004}});
  // Amounts below half a hundredth count as nothing: 0.004 puts C1 outside the debt filter and C2
  // outside the bonus filter, while 0.01 is enough. The list is sorted by name, hence Alma, Bakı,
  // Çay evi. Card and phone match on any part, as "87" does in 5871.
  const struct {
    Rec body;
    const char* want;
  } cases[] = {
      {Rec::object(), "C3 C2 C1"},
      {{{"filter", "debt"}}, "C2"},
      {{{"filter", "bonus"}}, "C1"},
      {{{"q", "cay"}}, "C1"},
      {{{"q", " ÇAY "}}, "C1"},
      {{{"q", "87"}}, "C1"},
      {{{"q", "111 22"}}, "C1"},
      {{{"q", "C2"}}, "C2"},
      {{{"q", "C"}}, "C1"},  // "çay" folds to "cay"; a bare letter is no code
      {{{"q", "zzz"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(codes(ok(admin, "adm_customers", c.body)), c.want) << c.body.dump();

  for (int i = 0; i < 350; ++i) customer("X" + std::to_string(i), "Müştəri " + std::to_string(i), "", "");
  const Rec all = ok(admin, "adm_customers");
  // The reply stops at 300 rows, but the total counts all 353, the three named customers and the
  // 350 added here.
  EXPECT_EQ(all["list"].size(), 300u);
  EXPECT_EQ(all["total"], 353);
  EXPECT_EQ(all["debt"], 0.01);
  EXPECT_EQ(all["bonus"], 0.01);
}

TEST_F(AccountsTest, EightPaymentsAgainstADebtOfFiveTakeExactlyFive) {
  customer("C1", "Əli", "", "");
  debt("C1", 5.0);
  std::atomic<int> accepted{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      // Reading the debt and writing the payment must be one step. Were they separate, several
      // threads could see the same last unit of debt and more than five would be accepted.
      if (call(admin, "adm_customer_pay", Rec{{"code", "C1"}, {"amount", 1}})["ok"] == true) ++accepted;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(accepted, 5);
  // Six rows are the opening debt and five payments of 1, which bring the sum to zero.
  EXPECT_EQ(sqlcipher("SELECT ROUND(SUM(delta), 2), COUNT(*) FROM cust_debt WHERE code = 'C1'"), "0.0|6\n");
}

TEST_F(AccountsTest, PaymentsNeverLandOnAClosedShift) {
  customer("C1", "Əli", "", "");
  debt("C1", 1000.0);
  std::atomic<bool> done{false};
  std::mutex mu;
  std::map<int64_t, double> reported;  // shift id -> the Z report's debt payments in cash
  // Closes the open shift and keeps the cash figure its report gave. A refusal is swallowed
  // because an exception leaving the closer thread would terminate the whole test program.
  auto close = [&] {
    try {
      const Rec r = vuvov.close_shift("Test");
      std::lock_guard lk(mu);
      reported[r["shift"]["id"].get<int64_t>()] = to_float(r["report"]["debt_in_cash"]);
    } catch (const VuvovError&) {
      // no shift open at that moment
    }
  };
  std::thread closer([&] {
    while (!done) {
      close();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // A payment that throws still stops and joins the closer first.
  struct Join {
    std::atomic<bool>& done;
    std::thread& t;
    ~Join() {
      // The flag has to be raised before join(), otherwise the closer would loop on and join()
      // would never return.
      done = true;
      t.join();
    }
  };
  int paid = 0;
  {
    Join join{done, closer};
    for (int i = 0; i < 60; ++i)
      if (call(admin, "adm_customer_pay", Rec{{"code", "C1"}, {"amount", 0.5}})["ok"] == true) ++paid;
  }
  // Closes the shift that took the last payments, so that it has a report to compare as well.
  close();
  EXPECT_EQ(paid, 60);
  // With only one shift closed, payments and closing would never have met and the checks below
  // would show little.
  ASSERT_GT(reported.size(), 1u);
  // The opening debt has a positive delta and no shift, so only payments are looked at here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cust_debt WHERE delta < 0 AND shift_id IS NULL"), 0);
  Conn c = store.db();
  // A payment that slipped into a shift after its closing would make the sum of the rows larger
  // than the figure reported at that moment.
  for (const auto& [sid, z] : reported)
    EXPECT_DOUBLE_EQ(to_float(c.scalar("SELECT COALESCE(ROUND(SUM(cash), 2), 0) FROM cust_debt WHERE shift_id = ?",
                                       {sid})),
                     z)
        << "shift " << sid;
}

class MoneyListTest : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    Conn c = store.db();
    // Shift 1 is closed and shift 2 open. Rows of vuvov carry a shift, rows of seyf have none. A
    // transfer is two rows with opposite amounts and a shared ref: r3 moves 30 into seyf, r4 moves
    // 20 back. In r3 the vuvov row comes first, in r4 the seyf row, so nothing can lean on the
    // order within a pair.
    c.exec_script(
        "INSERT INTO shifts (id, opened_at, closed_at, cashier) VALUES (1, '2026-11-30T08:00:00', "
        "'2026-11-30T20:00:00', 'K'), (2, '2026-12-01T08:00:00', NULL, 'K');"
        "INSERT INTO money (id, at, account, delta, kind, category, shift_id, ref) VALUES"
        " (1, '2026-11-30T10:00:00', 'vuvov', 50, 'in', '', 1, 'r1'),"
        " (2, '2026-12-01T09:00:00', 'seyf', 200, 'safe_in', '', NULL, 'r2'),"
        " (3, '2026-12-01T09:30:00', 'vuvov', 100, 'in', '', 2, 'r7'),"
        " (4, '2026-12-02T09:00:00', 'vuvov', -30, 'transfer', '', 2, 'r3'),"
        " (5, '2026-12-02T09:00:00', 'seyf', 30, 'transfer', '', NULL, 'r3'),"
        " (6, '2026-12-02T10:00:00', 'seyf', -20, 'transfer', '', NULL, 'r4'),"
        " (7, '2026-12-02T10:00:00', 'vuvov', 20, 'transfer', '', 2, 'r4'),"
        " (8, '2026-12-03T11:00:00', 'vuvov', -5, 'expense', 'Nəqliyyat', 2, 'r5'),"
        " (9, '2026-12-03T12:00:00', 'seyf', -7, 'expense', 'İcarə', NULL, 'r6'),"
        " (10, '2026-12-03T13:00:00', 'seyf', -4, 'sup_pay', '', NULL, 'sp1');");
  }
  std::string status(int id) { return sqlcipher("SELECT status FROM money WHERE id = " + std::to_string(id)); }
};

TEST_F(MoneyListTest, PeriodsAccountsKindsAndTitles) {
  const Rec period{{"from", "2026-11-01"}, {"to", "2026-12-31"}};
  auto with = [&](Rec extra) {
    Rec b = period;
    b.update(extra);
    return b;
  };
  // Newest rows come first, and equal times are ordered by falling id. The end date covers its
  // whole day, and a time in "from" is ignored: 23:59:59 still lists the rows from 11:00 on. An
  // unknown account such as "bank" does not filter at all.
  const struct {
    Rec body;
    const char* want;
  } cases[] = {
      {period, "10 9 8 7 6 5 4 3 2 1"},
      {{{"from", "2026-12-02"}, {"to", "2026-12-02"}}, "7 6 5 4"},
      {{{"from", "2026-12-03T23:59:59"}, {"to", "2026-12-03"}}, "10 9 8"},
      {with({{"account", "seyf"}}), "10 9 6 5 2"},
      {with({{"account", "vuvov"}}), "8 7 4 3 1"},
      {with({{"account", "bank"}}), "10 9 8 7 6 5 4 3 2 1"},
      {with({{"kind", "expense"}}), "9 8"},
      {with({{"kind", "expense"}, {"account", "seyf"}}), "9"},
  };
  for (const auto& c : cases) EXPECT_EQ(codes(ok(admin, "adm_money", c.body), "id"), c.want) << c.body.dump();

  const Rec all = ok(admin, "adm_money", period);
  std::map<int64_t, Rec> by_id;
  for (const Rec& r : all["list"]) by_id[r["id"].get<int64_t>()] = r;
  // The title follows the direction of the transfer, so both rows of a pair read the same
  // whichever account they belong to.
  EXPECT_EQ(by_id[4]["title"], "Kassadan seyfə");
  EXPECT_EQ(by_id[5]["title"], "Kassadan seyfə");
  EXPECT_EQ(by_id[6]["title"], "Seyfdən kassaya");
  EXPECT_EQ(by_id[7]["title"], "Seyfdən kassaya");
  EXPECT_EQ(by_id[1]["closed"], true);  // a drawer row of the closed shift
  EXPECT_EQ(by_id[3]["closed"], false);
  EXPECT_EQ(by_id[2]["closed"], false);  // the safe has no shifts
  // 200 + 30 - 20 - 7 - 4 = 199. The expenses below are 5 + 7 = 12; the supplier payment and the
  // transfers do not count among them.
  EXPECT_EQ(all["seyf"], 199.0);
  EXPECT_EQ(all["period_exp"], 12.0);
  EXPECT_EQ(all["shift"], 2);
  EXPECT_EQ(all["from"], "2026-11-01");
  EXPECT_EQ(all["to"], "2026-12-31");

  // The default period runs from the first of this month to today.
  const std::string today = now().substr(0, 10);
  insert("money", Rec{{"at", today + "T00:00:01"}, {"account", "seyf"}, {"delta", 1}, {"kind", "safe_in"}, {"ref", "t"}});
  const Rec def = ok(admin, "adm_money");
  // The first eight characters hold year and month with both dashes, so adding "01" gives the
  // first day.
  EXPECT_EQ(def["from"], today.substr(0, 8) + "01");
  EXPECT_EQ(def["list"][0]["ref"], "t");
}

TEST_F(MoneyListTest, CancelsTakeTheWholeOperation) {
  // The steps run in order on one database, so the second attempt at 8 meets a row already
  // cancelled. Cancelling the deposit of 200 takes seyf from 199 to -1 and is still accepted.
  // Naming either row of a transfer cancels both.
  const struct {
    int id;
    const char* error;  // "" for accepted
    std::vector<int> cancelled;
  } steps[] = {
      {8, "", {8}},  // an expense of the open shift
      {8, "Hərəkət tapılmadı və ya artıq ləğv olunub", {}},
      {1, "Bu vuvov hərəkəti bağlanmış növbədədir — ləğv olunmur", {}},
      {10, "Firmaya ödənişi firmanın kartında ləğv edin", {}},
      {2, "", {2}},  // a deposit is always undone, even below zero
      {5, "", {4, 5}},                 // a transfer named by its safe row
      {6, "", {6, 7}},
      {99, "Hərəkət tapılmadı və ya artıq ləğv olunub", {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(err(admin, "adm_money_cancel", Rec{{"id", s.id}}), s.error);
    for (int id : s.cancelled) EXPECT_EQ(status(id), "cancelled\n") << id;
  }
  EXPECT_EQ(status(1), "done\n");
  // Four steps were accepted, and each writes one line: a transfer counts once although two rows
  // change.
  EXPECT_EQ(count("SELECT COUNT(*) FROM log WHERE what LIKE 'Pul hərəkəti ləğv edildi:%'"), 4);
}

}  // namespace
}  // namespace zp::testing
