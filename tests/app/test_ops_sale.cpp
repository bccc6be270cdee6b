// Sales, refunds, parked carts, shifts and the drawer through the API: what
// follows a stored sale, the shift close's follow-up steps and the refusals.
#include <atomic>

#include "rights/zp_rights.h"
#include "sale/collaborators.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/sync_count.h"

namespace zp::testing {
namespace {

// A receipt printer that is out of paper.
struct JammedPrinter : NoPrinter {
  bool loaded() const override { return true; }
  void print_report(const Rec&, const Rec&, bool) override { throw ZpError("paper out"); }
};

class SaleOpsTest : public OpsTest {
 protected:
  std::string admin, kassir;
  std::atomic<int> kicks{0}, backups{0};
  bool kick_fails = false;
  void SetUp() override {
    OpsTest::SetUp();
    admin = login("1111");
    kassir = login("3333");
    product({{"unit_code", "P"}, {"code", "7"}, {"name", "Un"}, {"price", 2.5}, {"stock", 100}});
    app->sync_kick = [this] {
      ++kicks;
      if (kick_fails) throw ZpError("sync gone");
    };
    app->shift_backup = [this] { ++backups; };
  }
  static Rec cart(double qty) { return Rec{{"lines", {{{"unit_code", "P"}, {"qty", qty}}}}}; }
};

TEST_F(SaleOpsTest, AStoredSaleIsAnsweredWhateverFollows) {
  store.set_meta("cart_restore", "{\"x\": 1}");
  EXPECT_EQ(err(kassir, "sell", {{"cart", Rec::object()}}), "Səbət boşdur");
  EXPECT_EQ(store.meta("cart_restore"), "{\"x\": 1}");
  EXPECT_EQ(kicks, 0);
  EXPECT_EQ(err(kassir, "sell", {{"cart", cart(1)}, {"pay", "cash"}}).rfind("Xəta: ", 0), 0u);
  EXPECT_EQ(err(kassir, "sell", {{"cart", cart(1)}, {"pay", {{"debt", "çox"}}}}).rfind("Xəta: ", 0), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);

  kick_fails = true;
  Rec s = ok(kassir, "sell", {{"cart", cart(2)}, {"pay", {{"cash_given", 5}, {"debt", "0"}}}});
  EXPECT_EQ(s["label"], "1");
  EXPECT_EQ(store.meta("cart_restore"), "");
  Rec r = ok(admin, "refund", {{"sale_id", s["id"]}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}});
  EXPECT_DOUBLE_EQ(r["total"].get<double>(), 2.5);
  EXPECT_EQ(err(admin, "refund", {{"sale_id", s["id"]}}), "Qaytarılacaq mal seçilməyib");
  EXPECT_EQ(err(admin, "refund_free"), "Qaytarılacaq mal seçilməyib");
  Rec free = ok(admin, "refund_free", {{"lines", {{{"unit_code", "P"}, {"qty", 4}}}}, {"pay", "card"}});
  EXPECT_TRUE(free["linked_no"].is_null());
  EXPECT_DOUBLE_EQ(free["card"].get<double>(), 10.0);
  EXPECT_EQ(kicks, 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 3);
  EXPECT_EQ(log_of("xəta").size(), 2u);  // only the two malformed requests
}

// The screen prices its cart (which saves it) and then sells it: the sale
// and the clearing of the saved cart are one commit.
TEST_F(SaleOpsTest, ASaleAfterPricingCommitsOnce) {
  const std::atomic<int64_t>& syncs = SyncCount::install();
  store.close_idle();  // kept connections were opened before the counting layer
  ok(kassir, "sell", {{"cart", cart(1)}});  // opens the shift
  int64_t at = syncs;
  store.set_meta("probe", "1");
  const int64_t one_commit = syncs - at;
  // At synchronous EXTRA: the journal, the folder of the new journal, the
  // journal's header, the file, the folder once the journal is gone.
  ASSERT_EQ(one_commit, 5);

  at = syncs;
  ok(kassir, "calc", {{"cart", cart(2)}});
  EXPECT_EQ(syncs - at, one_commit);
  EXPECT_NE(store.meta("cart_restore"), "");
  at = syncs;
  ok(kassir, "sell", {{"cart", cart(2)}});
  EXPECT_EQ(syncs - at, one_commit);
  EXPECT_EQ(store.meta("cart_restore"), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 2);
}

TEST_F(SaleOpsTest, ParkedCarts) {
  EXPECT_EQ(ok(kassir, "held"), (Rec{{"list", Rec::array()}}));
  store.set_meta("cart_restore", "[1]");
  EXPECT_EQ(ok(kassir, "hold"), (Rec{{"held", 1}}));
  EXPECT_EQ(store.meta("cart_restore"), "");
  EXPECT_EQ(ok(kassir, "hold", {{"cart", {{"lines", {1, 2}}, {"total", 7.5}}}}), (Rec{{"held", 2}}));
  Rec list = ok(kassir, "held")["list"];
  EXPECT_EQ(list[1]["lines"], 2);
  EXPECT_EQ(list[1]["total"], 7.5);
  EXPECT_EQ(ok(kassir, "unhold", {{"id", "1"}}), (Rec{{"cart", Rec::object()}}));
  EXPECT_EQ(ok(kassir, "unhold", {{"id", 1}}), (Rec{{"cart", nullptr}}));
  EXPECT_EQ(ok(kassir, "unhold", {{"id", 2.9}})["cart"]["total"], 7.5);
  EXPECT_EQ(err(kassir, "unhold", {{"id", "abc"}}).rfind("Xəta: ", 0), 0u);
  EXPECT_EQ(err(kassir, "unhold").rfind("Xəta: ", 0), 0u);
}

TEST_F(SaleOpsTest, ShiftReportsAndDrawer) {
  EXPECT_EQ(ok(kassir, "shift_report"), (Rec{{"shift", nullptr}, {"report", nullptr}}));
  EXPECT_EQ(ok(kassir, "cash_state"), (Rec{{"vuvov", 0.0}, {"shift", nullptr}}));
  EXPECT_EQ(err(kassir, "x_report"), "Açıq növbə yoxdur");
  EXPECT_EQ(err(kassir, "shift_close", {{"admin_pin", "1111"}}), "Açıq növbə yoxdur");

  // Refusals before the drawer is touched open no shift; a drawer operation
  // refused on its balance keeps the shift it opened.
  EXPECT_EQ(err(kassir, "cash_op", {{"op", "expense"}, {"amount", 5}}), "Bu əməliyyat yalnız admin üçündür");
  EXPECT_EQ(err(kassir, "cash_op", {{"amount", 5}}), "Bu əməliyyat yalnız admin üçündür");
  EXPECT_EQ(err(admin, "cash_op", {{"amount", 5}}), "Naməlum əməliyyat");
  EXPECT_EQ(err(admin, "cash_op", {{"op", "vuvov_in"}}), "Məbləği yazın");
  EXPECT_EQ(count("SELECT COUNT(*) FROM shifts"), 0);
  EXPECT_EQ(err(kassir, "cash_op", {{"op", "vuvov_out"}, {"amount", 5}, {"admin_pin", "1111"}}),
            "Kassada 0.00 ₼ nağd var");
  EXPECT_EQ(ok(kassir, "shift_report")["shift"]["id"], 1);

  Rec sh = ok(kassir, "shift_open")["shift"];
  EXPECT_EQ(sh["id"], 1);
  EXPECT_EQ(sh["cashier"], "Kassir Kamal");
  EXPECT_EQ(ok(admin, "shift_open")["shift"], sh);
  ok(kassir, "sell", {{"cart", cart(4)}, {"pay", {{"cash_given", 10}}}});
  Rec rep = ok(kassir, "shift_report");
  EXPECT_EQ(rep["report"]["cash_in_box"], 10.0);
  EXPECT_EQ(ok(kassir, "cash_state"), (Rec{{"vuvov", 10.0}, {"shift", 1}}));

  store.set_meta("printer", "Kassa");
  vuvov.printer = std::make_unique<JammedPrinter>();
  EXPECT_EQ(err(kassir, "x_report"), "Xəta: paper out");
}

TEST_F(SaleOpsTest, CloseMovesToSafeAndBacksUpEvenWhenTheZReportDoesNotPrint) {
  ok(kassir, "sell", {{"cart", cart(4)}, {"pay", {{"cash_given", 10}}}});
  store.set_meta("printer", "Kassa");
  vuvov.printer = std::make_unique<JammedPrinter>();
  zp_rights::save(store, Rec{{"kassir", {{"shift_close", "1"}}}});
  Rec r = ok(kassir, "shift_close", {{"to_safe", 25}});
  // The counted cash moves whole; a drawer record that held less is pointed out.
  EXPECT_EQ(r["messages"], Rec::array({"1C qovluğu seçilməyib", "Z-hesabat çap olunmadı: paper out",
                                       "Kassanın qeydində 10.00 ₼ nağd var idi; 25.00 ₼ seyfə köçürüldü"}));
  EXPECT_EQ(r["to_safe"], 25.0);
  EXPECT_EQ(backups, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM shifts WHERE closed_at IS NOT NULL"), 1);

  // to_safe: absent, 0, false or "" asks for nothing; "0" asks and moves nothing.
  struct Case {
    Rec to_safe;
    const char* want;  // "-" no key
    std::string note;  // the message about the safe, "" none
  } cases[] = {{nullptr, "-", ""}, {0, "-", ""},       {false, "-", ""},
               {"", "-", ""},      {"0", "None", ""}, {5, "5.0", "Kassanın qeydində 0.00 ₼ nağd var idi; 5.00 ₼ seyfə köçürüldü"}};
  for (const auto& c : cases) {
    ok(kassir, "shift_open");
    Rec body = Rec::object();
    if (!c.to_safe.is_null()) body["to_safe"] = c.to_safe;
    Rec closed = ok(kassir, "shift_close", body);
    EXPECT_EQ(closed.contains("to_safe") ? py_str(closed["to_safe"]) : "-", c.want) << py_repr(c.to_safe);
    std::string note;
    for (const Rec& m : closed["messages"])
      if (m.get<std::string>().starts_with("Kassanın qeydində")) note = m.get<std::string>();
    EXPECT_EQ(note, c.note) << py_repr(c.to_safe);
  }
  EXPECT_EQ(backups, 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM money"), 4);
  EXPECT_EQ(sqlcipher("SELECT SUM(delta) FROM money WHERE account = 'seyf';"), "30.0\n");
}

TEST_F(SaleOpsTest, SalesList) {
  ok(kassir, "sell", {{"cart", cart(1)}, {"pay", {{"cash_given", 5}}}});
  zp_rights::save(store, Rec{{"kassir", {{"shift_close", "1"}}}});
  ok(kassir, "shift_close");
  ok(kassir, "sell", {{"cart", cart(1)}, {"pay", {{"cash_given", 5}}}});
  EXPECT_EQ(ok(kassir, "sales")["list"].size(), 2u);
  Rec mine = ok(kassir, "sales", {{"shift_only", true}})["list"];
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["shift_id"], 2);
}

}  // namespace
}  // namespace zp::testing
