// The drawer and safe money ledger: amounts, balance tests, the rows of each
// operation, expense categories and the move to the safe at shift close.
#include "backoffice/zp_admin.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/backoffice/money_mixin_probe.h"

namespace zp::testing {
namespace {

// Runs the ledger's operations straight on the app's MoneyMixin, without the server, and compares
// the rows they leave in `money`. A balance is the sum of an account's deltas, "vuvov" for the
// drawer and "seyf" for the safe, so each expected figure follows from the operations before it in
// the same test. `op` turns a refusal into text, and `rows` gives the whole ledger in the order
// written. The first operation to touch the drawer opens shift 1, which its rows then carry.
class MoneyTest : public OpsTest {
 protected:
  // Passed as the acting user even when `cashier` is true, so that flag alone makes the difference
  // between the two. The log is looked up by this name.
  const Rec admin = {{"name", "Admin Aynur"}, {"role", "admin"}};
  MoneyMixin& m() { return *app->adm; }

  // The AdminError text of one operation, "ok" when it went through.
  std::string op(const Rec& d, bool cashier = false) {
    try {
      m().money_op(d, admin, cashier);
      // Other exceptions are not caught, so they fail the test instead of passing for a refusal.
      return "ok";
    } catch (const AdminError& e) {
      return e.what();
    }
  }
  // "account delta kind shift category" of each ledger row, in order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    Conn c = store.db();
    // Values are written as Python would: 100.0 for a whole amount, None for a safe row without a
    // shift. An empty category leaves the space at the end of the line.
    for (const Rec& r : c.query("SELECT account, delta, kind, shift_id, category FROM money ORDER BY id"))
      out.push_back(py_str(r["account"]) + " " + py_str(r["delta"]) + " " + py_str(r["kind"]) + " " +
                    py_str(r["shift_id"]) + " " + py_str(r["category"]));
    return out;
  }
  int64_t shifts() { return count("SELECT COUNT(*) FROM shifts"); }
};

// Half a hundredth rounds up, so 0.005 becomes 0.01, while 0.004 rounds to nothing and is refused
// like an empty field. A comma or inner spaces are accepted, and `true` does not count as 1.
TEST_F(MoneyTest, AmountsAsPeopleTypeThem) {
  struct Case {
    Rec amount;
    std::string want;  // the drawer row's delta, or the refusal
  } cases[] = {
      {"12,5", "12.5"},   {"1 000", "1000.0"}, {0.005, "0.01"},         {"0.005", "0.01"},
      {" 7 ", "7.0"},     {"nan", "Məbləği yazın"}, {"inf", "Məbləği yazın"}, {"", "Məbləği yazın"},
      {nullptr, "Məbləği yazın"}, {"0.004", "Məbləği yazın"}, {"-5", "Məbləği yazın"}, {"abc", "Məbləği yazın"},
      {true, "Məbləği yazın"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.amount));
    Rec d = {{"op", "vuvov_in"}};
    // A null case stands for a request without the field.
    if (!c.amount.is_null()) d["amount"] = c.amount;
    // The cases share one ledger and accepted deposits pile up, so the count is taken afresh for
    // each.
    const auto before = rows().size();
    const std::string got = op(d);
    if (got == "ok") {
      ASSERT_EQ(rows().size(), before + 1);
      EXPECT_EQ(rows().back(), "vuvov " + c.want + " in 1 ");
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// The cases also fix the order of the checks. A cashier's seyf_in without an amount hears of the
// amount, not of the role, and a cashier's unknown operation hears of the role before its name is
// judged. A cashier's move from the drawer to the safe gets past the role test and stops at the
// balance.
TEST_F(MoneyTest, RefusedOperationsWriteNothingAndKeepTheShiftTheyOpened) {
  struct Case {
    Rec d;
    bool cashier;
    std::string want;
    bool drawer;  // touches the drawer: a shift is opened before the balance test
  } cases[] = {
      {{{"op", "expense"}, {"amount", 1}, {"account", "seyf"}}, false, "Seyfdə 0.00 ₼ var", false},
      {{{"op", "seyf_out"}, {"amount", 1}}, false, "Seyfdə 0.00 ₼ var", false},
      {{{"op", "seyf_in"}, {"amount", 1}}, true, "Bu əməliyyat yalnız admin üçündür", false},
      {{{"op", "seyf_in"}}, true, "Məbləği yazın", false},
      {{{"op", "vuvov_out"}}, false, "Məbləği yazın", false},
      {{{"op", "steal"}, {"amount", 1}}, true, "Bu əməliyyat yalnız admin üçündür", false},
      {{{"op", "steal"}, {"amount", 1}}, false, "Naməlum əməliyyat", false},
      {{{"amount", 1}}, false, "Naməlum əməliyyat", false},
      {{{"op", "vuvov_in"}, {"amount", 50}, {"via", "seyf"}}, false, "Seyfdə 0.00 ₼ var", true},
      {{{"op", "vuvov_out"}, {"amount", 1}}, false, "Kassada 0.00 ₼ nağd var", true},
      {{{"op", "vuvov_out"}, {"amount", 1}, {"via", "seyf"}}, true, "Kassada 0.00 ₼ nağd var", true},
      {{{"op", "expense"}, {"amount", 1}}, false, "Kassada 0.00 ₼ nağd var", true},
  };
  // Stays true once set: the first eight cases leave no shift, the ninth opens one although it is
  // refused, and the rest must find that one.
  bool opened = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d.dump());
    EXPECT_EQ(op(c.d, c.cashier), c.want);
    EXPECT_EQ(rows().size(), 0u);
    opened = opened || c.drawer;
    EXPECT_EQ(count("SELECT COUNT(*) FROM shifts WHERE closed_at IS NULL"), opened ? 1 : 0);
  }
  EXPECT_EQ(shifts(), 1);  // the later drawer refusals found the open one
}

// Both accounts end at zero: the safe goes 100 - 50 + 20 - 5 - 65, the drawer 50 - 20 - 30. Each
// limit is tried one hundredth above what is there, 50.01 against 50.00 and 0.01 against nothing.
TEST_F(MoneyTest, RowsOfEachOperation) {
  EXPECT_EQ(op({{"op", "seyf_in"}, {"amount", 100}}), "ok");
  EXPECT_EQ(op({{"op", "vuvov_in"}, {"amount", 50}, {"via", "seyf"}, {"note", "  səhər  "}}), "ok");
  EXPECT_EQ(shifts(), 1);
  EXPECT_EQ(op({{"op", "vuvov_out"}, {"amount", "50.01"}}), "Kassada 50.00 ₼ nağd var");
  EXPECT_EQ(op({{"op", "vuvov_out"}, {"amount", 20}, {"via", "seyf"}}), "ok");
  EXPECT_EQ(op({{"op", "vuvov_out"}, {"amount", 30}}), "ok");  // exactly what is left
  EXPECT_EQ(op({{"op", "expense"}, {"amount", 5}, {"account", "seyf"}, {"category", " Su "}}), "ok");
  EXPECT_EQ(op({{"op", "seyf_out"}, {"amount", "65"}}), "ok");
  EXPECT_EQ(op({{"op", "seyf_out"}, {"amount", "0.01"}}), "Seyfdə 0.00 ₼ var");
  // A move writes the account that gives before the one that takes. Money brought from the safe is
  // "in" on the drawer's side, but money sent there is "transfer" on both.
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "seyf 100.0 safe_in None ",
                        "seyf -50.0 transfer None ",
                        "vuvov 50.0 in 1 ",
                        "vuvov -20.0 transfer 1 ",
                        "seyf 20.0 transfer None ",
                        "vuvov -30.0 out 1 ",
                        "seyf -5.0 expense None Su",
                        "seyf -65.0 safe_out None ",
                    }));
  // One reference and one time for the rows of one operation.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT ref) FROM money"), 6);
  // Eight rows came from six accepted operations. Joining the time to the reference would give
  // more than six if two rows of one operation differed in time.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT ref || at) FROM money"), 6);
  // Refusals leave no line, and the shift's opening is logged before the deposit that caused it.
  EXPECT_EQ(log_of("Admin Aynur"), (std::vector<std::string>{
                                       "Pul: Seyfə pul qoyuldu 100.00 ₼",
                                       "Növbə №1 açıldı",
                                       "Pul: Kassaya pul qoyuldu 50.00 ₼ — səhər",
                                       "Pul: Köçürmə 20.00 ₼",
                                       "Pul: Kassadan pul götürüldü 30.00 ₼",
                                       "Pul: Xərc 5.00 ₼",
                                       "Pul: Seyfdən pul götürüldü 65.00 ₼",
                                   }));
}

TEST_F(MoneyTest, ExpenseCategories) {
  EXPECT_EQ(op({{"op", "seyf_in"}, {"amount", 100}}), "ok");
  EXPECT_EQ(op({{"op", "expense"}, {"amount", 1}, {"account", "seyf"}}), "ok");
  EXPECT_EQ(op({{"op", "expense"}, {"amount", 1}, {"account", "seyf"}, {"category", "Maaş"}}), "ok");
  // Neither a missing category nor the built-in "Maaş" is saved as the shop's own.
  EXPECT_EQ(store.meta("expense_cats"), "");
  EXPECT_EQ(op({{"op", "expense"}, {"amount", 1}, {"account", "seyf"}, {"category", "Çay"}}), "ok");
  EXPECT_EQ(op({{"op", "expense"}, {"amount", 1}, {"account", "seyf"}, {"category", "Çay"}}), "ok");
  EXPECT_EQ(store.meta("expense_cats"), "[\"Çay\"]");
  auto cats = MoneyMixinProbe::_cats(m());
  // The shop's own category is put before the closing "Digər", and typing it twice lists it once.
  ASSERT_EQ(cats.size(), 9u);
  EXPECT_EQ(cats[7], "Çay");
  EXPECT_EQ(cats[8], "Digər");
  // Unreadable JSON falls back to the built-in list.
  store.set_meta("expense_cats", "[oops");
  EXPECT_EQ(MoneyMixinProbe::_cats(m()), EXP_CATS);
  Conn c = store.db();
  EXPECT_EQ(c.scalar("SELECT group_concat(category, '|') FROM money WHERE kind = 'expense'"), "Digər|Maaş|Çay|Çay");
}

TEST_F(MoneyTest, MoveToSafeAtCloseTakesTheCountedCashWhole) {
  EXPECT_EQ(op({{"op", "vuvov_in"}, {"amount", 4}}), "ok");
  std::string note;
  // Zero, empty, negative and unreadable counts move nothing and give null; the ledger below shows
  // no row from them.
  for (const Rec& none : {Rec(0), Rec(""), Rec("-5"), Rec("x")}) EXPECT_TRUE(m().z_to_safe(1, none, admin, &note).is_null());
  // Within the record of 4.00, so there is no note, and 1.50 stays.
  EXPECT_EQ(m().z_to_safe(1, "2,5", admin, &note), 2.5);
  EXPECT_EQ(note, "");
  // The record holds 1.50 now; the cashier carried 104.50 to the safe.
  EXPECT_EQ(m().z_to_safe(1, "104.50", admin, &note), 104.5);
  EXPECT_EQ(note, "Kassanın qeydində 1.50 ₼ nağd var idi; 104.50 ₼ seyfə köçürüldü");
  EXPECT_EQ(rows(), (std::vector<std::string>{"vuvov 4.0 in 1 ", "vuvov -2.5 transfer 1 ", "seyf 2.5 transfer None ",
                                              "vuvov -104.5 transfer 1 ", "seyf 104.5 transfer None "}));
  EXPECT_EQ(log_of("Admin Aynur").back(), "Növbə №1: 104.50 ₼ seyfə keçirildi");
  // Read from the file by a separate tool, so the rows are committed: 2.5 + 104.5.
  EXPECT_EQ(sqlcipher("SELECT SUM(delta) FROM money WHERE account = 'seyf';"), "107.0\n");
}

// The safe holds 50 after 1000 in and 950 out, so cancelling the deposit leaves -950. It goes
// through all the same, with the warning in the reply.
TEST_F(MoneyTest, ASafeDepositIsAlwaysCancelledWithAWarning) {
  EXPECT_EQ(op({{"op", "seyf_in"}, {"amount", 1000}}), "ok");
  EXPECT_EQ(op({{"op", "seyf_out"}, {"amount", 950}}), "ok");
  const int64_t deposit = count("SELECT id FROM money WHERE kind = 'safe_in'");
  EXPECT_EQ(m().h_money_cancel(Rec{{"id", deposit}}, admin),
            (Rec{{"ok", true}, {"warning", "Seyfin qalığı mənfiyə düşdü: -950.00 ₼"}}));
  Conn c = store.db();
  EXPECT_EQ(m()._safe_balance(c), -950.0);
  // A cancelled row no longer counts as 'done', and the balance sums the 'done' rows.
  EXPECT_EQ(sqlcipher("SELECT SUM(delta) FROM money WHERE account = 'seyf' AND status = 'done';"), "-950.0\n");
  // Cancelling the withdrawal brings the balance back; no warning then.
  const int64_t out = count("SELECT id FROM money WHERE kind = 'safe_out'");
  EXPECT_EQ(m().h_money_cancel(Rec{{"id", out}}, admin), (Rec{{"ok", true}}));
}

}  // namespace
}  // namespace zp::testing
