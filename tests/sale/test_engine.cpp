// The engine object: the tax register's status line and the receipt-feed hook.
#include "tests/sale/sale_fixture.h"

namespace zp::testing {
namespace {

// A register whose switch and journal the test sets.
class StubFiscal : public NoFiscal {
 public:
  using NoFiscal::NoFiscal;
  bool on = true;
  size_t waiting = 0;
  bool enabled(const Rec&) override { return on; }
  std::vector<Rec> pending() override { return std::vector<Rec>(waiting, Rec{{"kind", "sale"}}); }
};

class StubPrinter : public NoPrinter {
 public:
  std::function<std::string()>* feed;
  explicit StubPrinter(std::function<std::string()>* f) : feed(f) {}
  bool loaded() const override { return true; }
  void set_feed_source(std::function<std::string()> src) override { *feed = std::move(src); }
};

TEST_F(SaleTest, WithoutRegisterTheStatusIsOffAndNothingPretendsToSucceed) {
  EXPECT_EQ(v.fiscal_status(), (Rec{{"level", "off"}, {"text", "Vergi kassası: söndürülüb"}}));
  store.set_meta("fiscal_on", "1");
  store.set_meta("fiscal_ip", "127.0.0.1");
  EXPECT_EQ(v.fiscal_status()["level"], "off");
  Rec cfg = v.fm->cfg();
  EXPECT_EQ(cfg["fiscal_ip"], "127.0.0.1");
  EXPECT_FALSE(v.fm->send_sale(Rec::object(), cfg).first);
  EXPECT_FALSE(v.fm->open_shift(cfg, false).first);
  EXPECT_FALSE(v.sync->export_sales().first);
  EXPECT_EQ(v.sync->folder(), "");
}

TEST_F(SaleTest, StatusLineFollowsTheLastAnswerAndTheJournal) {
  auto owned = std::make_unique<StubFiscal>(store);
  StubFiscal* fm = owned.get();
  Vuvov e(store, dir.path().string(), nullptr, std::move(owned));
  const Rec ok{{"level", "ok"}, {"text", "Vergi kassası: qoşulub"}};
  EXPECT_EQ(e.fiscal_status(), ok);  // nothing sent yet still reads as connected
  EXPECT_EQ(e.fiscal_state()["level"], "off");

  e._fiscal(false, "");
  EXPECT_EQ(e.fiscal_status(), (Rec{{"level", "err"}, {"text", ""}}));
  e._fiscal(false, "Şəbəkə xətası");
  fm->waiting = 2;
  EXPECT_EQ(e.fiscal_status(), (Rec{{"level", "warn"}, {"text", "Vurulmamış çek: 2"}}));
  fm->waiting = 0;
  EXPECT_EQ(e.fiscal_status(), (Rec{{"level", "err"}, {"text", "Şəbəkə xətası"}}));
  e._fiscal(true, "ignored");
  EXPECT_EQ(e.fiscal_status(), ok);
  e._fiscal(false, "x");
  fm->on = false;
  fm->waiting = 3;
  EXPECT_EQ(e.fiscal_status(), (Rec{{"level", "off"}, {"text", "Vergi kassası: söndürülüb"}}));

  // Answers are copies: changing one leaves the recorded state alone.
  Rec st = e.fiscal_state();
  st["text"] = "changed";
  EXPECT_EQ(e.fiscal_state()["text"], "x");
}

TEST_F(SaleTest, ReceiptFeedHookReadsTheSettingAtEachCall) {
  std::function<std::string()> feed;
  {
    Vuvov e(store, dir.path().string(), nullptr, nullptr, std::make_unique<StubPrinter>(&feed));
    ASSERT_TRUE(feed);
    Conn c = store.db();
    c.execute("DELETE FROM meta WHERE key = 'receipt_feed'");
    EXPECT_EQ(feed(), "12");
    for (const char* t : {"8", "", "abc"}) {
      store.set_meta("receipt_feed", t);
      EXPECT_EQ(feed(), t);
    }
    feed = nullptr;  // the hook must not outlive the engine
  }
  // No printing module: no hook, and printing does nothing.
  EXPECT_NO_THROW(v.print_sale(Rec::object(), true));
}

}  // namespace
}  // namespace zp::testing
