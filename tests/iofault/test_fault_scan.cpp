// Each write operation with its 1st, 2nd, ... write, sync or truncate
// failing, until it goes through: at every point the answer is ok exactly
// when the operation is stored, with its log line or a warning that says
// the line is missing, and the file stays sound. A power cut right after
// each acknowledged sale takes none of them back.
#include <atomic>
#include <functional>
#include <thread>

#include "mobile/handler.h"
#include "mobile/phone_users.h"
#include "sale/zp_logic_ops.h"
#include "tests/iofault/iofault_fixture.h"

namespace zp::testing {
namespace {

struct Op {
  const char* name;
  Rec body;
  const char* stored;  // counts the stored operations
  int log_lines;       // action-log lines the operation writes
  bool fiscal = false;
  bool z_owed = false;  // the register's old shift owes its Z: the operation tries it again after its commit
};

void PrintTo(const Op& op, std::ostream* os) {
  *os << op.name << (op.fiscal ? " with a register" : "") << (op.z_owed ? " owing a Z" : "");
}

const Rec CART = {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}}, {"pay", {{"cash", 5}}}};

const Op OPS[] = {
    {"sell", CART, "SELECT COUNT(*) FROM sales WHERE kind = 'sale'", 0},
    {"refund", Rec::object(), "SELECT COUNT(*) FROM sales WHERE kind = 'refund'", 1},
    {"adm_customer_pay", {{"code", "C1"}, {"amount", 1}}, "SELECT COUNT(*) FROM cust_debt WHERE delta < 0", 1},
    {"adm_doc_post", Rec::object(), "SELECT COUNT(*) FROM docs WHERE status = 'done'", 1},
    {"adm_product_save", {{"name", "Yeni"}, {"price", 3}, {"quick", true}},
     "SELECT COUNT(*) FROM products WHERE name = 'Yeni' AND instr((SELECT value FROM meta WHERE key = "
     "'quick_list'), unit_code) > 0",
     1},
    {"shift_close", Rec::object(), "SELECT COUNT(*) FROM shifts WHERE closed_at IS NOT NULL", 1},
    {"sell", CART, "SELECT COUNT(*) FROM sales WHERE kind = 'sale'", 0, true},
    {"shift_close", Rec::object(), "SELECT COUNT(*) FROM shifts WHERE closed_at IS NOT NULL", 1, true},
    // The Z taken by the try again is logged beside the operation's own lines.
    {"sell", CART, "SELECT COUNT(*) FROM sales WHERE kind = 'sale'", 1, true, true},
    {"refund", Rec::object(), "SELECT COUNT(*) FROM sales WHERE kind = 'refund'", 2, true, true},
};

const std::string FULL = "Xəta: Diskdə boş yer qalmayıb", FAILING = "Xəta: Disk xətası: yazmaq olmadı";

class IoFaultScan : public IoFaultTill, public ::testing::WithParamInterface<Op> {
 protected:
  Rec body;

  void SetUp() override {
    IoFaultTill::SetUp();
    if (GetParam().fiscal) reg = std::make_unique<FakeRegister>();
    start();
    stock_shop();
    prepare();
  }

  // A sale opens the shift; the refund takes from it, the post takes a draft.
  void prepare() {
    Rec sale = call("sell", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 300}}}}}}, {"pay", {{"cash", 750}}}});
    ASSERT_EQ(sale["ok"], true) << sale.dump();
    body = GetParam().body;
    if (std::string(GetParam().name) == "refund")
      body = {{"sale_id", sale["data"]["id"]}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}};
    if (std::string(GetParam().name) == "adm_doc_post") {
      Rec doc = call("adm_doc_save", {{"kind", "receipt"}, {"items", {{{"unit_code", "P"}, {"qty", 5}, {"cost", 1}}}}});
      ASSERT_EQ(doc["ok"], true) << doc.dump();
      body = {{"id", doc["data"]["doc"]["id"]}};
    }
  }

  // A till started afresh whose register's old shift owes the Z its opening
  // could not take: the operation's try again takes it.
  void owe_z() {
    stop();
    start();
    store->set_meta(ops::Z_OWED_KEY, std::string(FiscalLink::Z_FIRST_REFUSED) + "Kağız qurtarıb (kod 5)");
    reg->shift_open = true;
  }

  // One pass over the fault points; gives how many there were.
  int scan(fv::Error error, bool sticky) {
    const Op& op = GetParam();
    const std::string log_sql = "SELECT COUNT(*) FROM log WHERE who <> 'xəta'";
    for (int n = 1;; ++n) {
      if (op.z_owed) owe_z();
      const int64_t before = count(op.stored), logs = count(log_sql);
      fv::arm({"", fv::ANY, n, error, sticky});
      const Rec r = call(op.name, body);
      const bool hit = fv::fired();
      fv::disarm();
      const std::string at = std::string(op.name) + " at fault " + std::to_string(n) + ": " + r.dump();
      const int64_t stored = count(op.stored) - before, logged = count(log_sql) - logs;
      EXPECT_EQ(r.value("ok", false), stored == 1) << at;
      expect_plain(r);
      if (r.value("ok", false)) {
        Rec said = r["data"].value("warnings", Rec::array());
        for (const Rec& m : r["data"].value("messages", Rec::array())) said.push_back(m);
        const std::string text = said.dump();
        const bool warned = text.find("jurnalına yazılmadı") != std::string::npos ||
                            text.find("cavabı yadda saxlanılmadı") != std::string::npos;
        EXPECT_TRUE(logged == op.log_lines || (logged < op.log_lines && warned)) << at;
      } else {
        EXPECT_EQ(logged, 0) << at;
        const Rec e = r.value("error", Rec(""));
        EXPECT_TRUE(e == FULL || e == FAILING) << at;
      }
      expect_sound(at);
      if (!hit) {
        EXPECT_EQ(r.value("ok", false), true) << at;
        return n;
      }
      if (n > 300) {
        ADD_FAILURE() << "no end to the fault points";
        return n;
      }
      if (stored == 1) prepare();  // a shift to close again, a draft to post
    }
  }
};

TEST_P(IoFaultScan, AnswerSaysWhatWasStored) {
  const int full = scan(fv::Error::full, true);
  prepare();
  const int failing = scan(fv::Error::io, false);
  EXPECT_GT(full, 3);
  EXPECT_GT(failing, 3);
  // Everything works again without a restart.
  EXPECT_EQ(call("sell", CART)["ok"], true);
  EXPECT_FALSE(login().empty());
  if (GetParam().fiscal) {
    // What the faults left unsent goes with the retry, and nothing twice.
    const Rec retry = call("fiscal_retry");
    EXPECT_EQ(retry["data"]["failed"], 0) << retry.dump();
    EXPECT_EQ(reg->documents(), count("SELECT COUNT(*) FROM sales WHERE kind = 'sale' OR parent_id IS NOT NULL"));
  }
}

INSTANTIATE_TEST_SUITE_P(Ops, IoFaultScan, ::testing::ValuesIn(OPS), [](const auto& info) {
  return std::string(info.param.name) + (info.param.fiscal ? "_register" : "") + (info.param.z_owed ? "_z_owed" : "");
});

// The first read after each of an operation's commits in turn fails on the
// disk (as after another writer's failed rollback): the answer is ok exactly
// when the operation is stored, and one stored before its answer was read
// says so with a warning, so nobody saves it a second time. No answer tells
// the disk's failure as a damaged file or another program's lock.
class ReadAfterCommit : public IoFaultTill {
 protected:
  struct Case {
    const char* name;
    std::function<Rec()> body;
    const char* stored;
    bool reads_after;  // its answer reads the file after its commit (the payment's card comes from the cache)
  };

  // Arms the fault after commit k of zelmoplus.db on the thread that commits it.
  void fail_read_after(int k) {
    commits = 0;
    failed = false;
    fv::on_commit([this, k](const std::string& db) {
      if (!ends_with(db, "zelmoplus.db") || ++commits != k) return;
      saver = std::this_thread::get_id();
    });
    fv::on_read([this, k](const std::string& file) {
      if (commits < k || failed || std::this_thread::get_id() != saver.load() || !ends_with(file, "zelmoplus.db"))
        return;
      failed = true;
      fv::fail_this_read();
    });
  }
  void no_fault() {
    fv::on_commit(nullptr);
    fv::on_read(nullptr);
  }

  void scan(const Case& c) {
    bool warned = false;
    for (int k = 1;; ++k) {
      const std::string at = std::string(c.name) + ", a read after commit " + std::to_string(k);
      SCOPED_TRACE(at);
      ASSERT_LT(k, 40) << "no end to the commits";
      const int64_t before = count(c.stored);
      const Rec body = c.body();
      fail_read_after(k);
      const Rec r = call(c.name, body);
      no_fault();
      const bool stored = count(c.stored) - before == 1;
      EXPECT_EQ(r.value("ok", false), stored) << r.dump();
      expect_plain(r);
      expect_sound(at);
      if (!failed) break;
      if (stored && r["data"].dump().find("Yadda saxlanıldı, amma təzədən oxunmadı") != std::string::npos)
        warned = true;
    }
    EXPECT_EQ(warned, c.reads_after) << c.name;
  }

  std::atomic<int> commits{0};
  std::atomic<bool> failed{false};
  std::atomic<std::thread::id> saver{};
};

constexpr const char* BONUS_PCT = "SELECT CAST(COALESCE(MAX(pct), 0) AS INTEGER) FROM bonus";

TEST_F(ReadAfterCommit, TheBackOfficeAnswersWhatWasStored) {
  start();
  stock_shop();
  auto body = [](Rec b) { return [b] { return b; }; };
  const Rec receipt{{"kind", "receipt"}, {"items", {{{"unit_code", "P"}, {"qty", 5}, {"cost", 1}}}}};
  const Case cases[] = {
      {"adm_product_save", body({{"name", "Yeni"}, {"price", 3}}), "SELECT COUNT(*) FROM products WHERE name = 'Yeni'",
       true},
      {"adm_customer_pay", body({{"code", "C1"}, {"amount", 1}}), "SELECT COUNT(*) FROM cust_debt WHERE delta < 0",
       false},
      {"adm_customer_save", body({{"name", "Təzə"}}), "SELECT COUNT(*) FROM customers WHERE name = 'Təzə'", true},
      {"adm_supplier_save", [n = 0]() mutable { return Rec{{"name", "Firma " + std::to_string(++n)}}; },
       "SELECT COUNT(*) FROM suppliers", false},
      {"adm_doc_save", body(receipt), "SELECT COUNT(*) FROM docs WHERE status = 'draft'", true},
      {"adm_doc_post", body(receipt), "SELECT COUNT(*) FROM docs WHERE status = 'done'", true},
      {"refund_free", body({{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}),
       "SELECT COUNT(*) FROM sales WHERE kind = 'refund'", false},
      // Each try one percent more than the last one stored.
      {"customer_bonus_pct", [this] { return Rec{{"code", "C1"}, {"pct", count(BONUS_PCT) + 1}}; }, BONUS_PCT, true},
  };
  for (const Case& c : cases) scan(c);
}

// With the tax register on, a sale, a refund and a free refund (linked to
// the sale) under the same fault: each answered ok exactly when stored, and
// after the retry the register holds each stored document once.
TEST_F(ReadAfterCommit, WithTheRegisterEachDocumentGoesOnce) {
  reg = std::make_unique<FakeRegister>();
  start();
  stock_shop();
  const Rec big = call("sell", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 300}}}}}}, {"pay", {{"cash", 750}}}});
  ASSERT_EQ(big["ok"], true) << big.dump();
  const Rec back{{"sale_id", big["data"]["id"]}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}};
  const Case cases[] = {
      {"sell", [] { return CART; }, "SELECT COUNT(*) FROM sales WHERE kind = 'sale'", false},
      {"refund", [&] { return back; }, "SELECT COUNT(*) FROM sales WHERE kind = 'refund'", false},
      {"refund_free", [] { return Rec{{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}; },
       "SELECT COUNT(*) FROM sales WHERE kind = 'refund'", false},
  };
  for (const Case& c : cases) scan(c);
  const Rec retry = call("fiscal_retry");
  EXPECT_EQ(retry["data"]["failed"], 0) << retry.dump();
  EXPECT_EQ(reg->documents(), count("SELECT COUNT(*) FROM sales WHERE kind = 'sale' OR parent_id IS NOT NULL"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE fiscal_id IS NULL AND (kind = 'sale' OR parent_id IS NOT NULL)"), 0);
  EXPECT_EQ(call("fiscal_retry")["data"], (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
}

// The phone's goods receipt, with a read failing after each of its commits
// in turn, then with each of its writes failing once: whatever the first
// delivery answered (or if it was left for the next pull), the next delivery
// of the same message posts nothing again. One receipt, its stock once.
TEST_F(ReadAfterCommit, ThePhonesReceiptIsPostedOnce) {
  start();
  stock_shop();
  const Rec admin_id = store->user_by_pin("1111").value()["id"];
  mobile::_mset(*store, "mb_devs", Rec{{"d1", {{"user", admin_id}, {"name", "Tel"}, {"at", 1}}}});
  mobile::Handler phone(*store, *vuvov, *app->adm);
  const std::string posted = "SELECT COUNT(*) FROM docs WHERE status = 'done' AND kind = 'receipt'";
  int n = 0;
  auto deliver = [&](const std::function<void()>& fault, const std::string& at) {
    SCOPED_TRACE(at);
    const Rec msg{{"t", "recv"}, {"cid", "R" + std::to_string(++n)}, {"items", {{{"id", "P"}, {"q", 5}, {"k", 1}}}}};
    const int64_t before = count(posted);
    const double stock = store->product("P").value()["stock"].get<double>();
    fault();
    Rec first;
    try {
      first = phone.handle("d1", msg);
    } catch (const DbError&) {
      // left for the next pull
    }
    no_fault();
    fv::disarm();
    const Rec again = phone.handle("d1", msg);
    EXPECT_EQ(again["t"], "ok") << again.dump();
    if (first.is_object()) {
      EXPECT_EQ(first["t"], "ok") << first.dump();
      EXPECT_EQ(again["doc"], first["doc"]);
    }
    EXPECT_EQ(count(posted) - before, 1);
    EXPECT_EQ(store->product("P").value()["stock"].get<double>() - stock, 5.0);
    expect_sound(at);
  };
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 40) << "no end to the commits";
    deliver([&] { fail_read_after(k); }, "a read after commit " + std::to_string(k));
    if (!failed) break;
  }
  for (int w = 1;; ++w) {
    ASSERT_LT(w, 200) << "no end to the writes";
    deliver([&] { fv::arm({"zelmoplus.db", fv::WRITE, w, fv::Error::io, false}); }, "write " + std::to_string(w));
    if (!fv::fired()) break;
  }
}

// Another program holds the file past the wait: the sale is refused in the
// till's words, nothing stored, and goes through once the file is free.
TEST_F(IoFaultTill, ASaleWhileAnotherProgramHoldsTheFile) {
  start();
  stock_shop();
  const int64_t before = count("SELECT COUNT(*) FROM sales");
  Conn other = db_connect(store->path, 0);
  other.exec_script("BEGIN EXCLUSIVE");
  const Rec r = call("sell", CART);
  other.rollback();
  EXPECT_EQ(r, (Rec{{"ok", false}, {"error", "Xəta: Bazanı başqa proqram tutub. O proqramı bağlayıb yenidən cəhd edin"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), before);
  EXPECT_EQ(call("sell", CART)["ok"], true);
}

// A power cut right after each acknowledged sale and debt payment: the
// restarted till has every one of them.
TEST_F(IoFaultTill, PowerLossKeepsEveryAcknowledgedSale) {
  start();
  stock_shop();
  std::vector<std::string> sales;
  int64_t paid = 0;
  for (int i = 0; i < 6; ++i) {
    fv::settle();
    const bool sale = i % 2 == 0;
    const Rec r = sale ? call("sell", CART) : call("adm_customer_pay", {{"code", "C1"}, {"amount", 1}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    if (sale) sales.push_back(r["data"]["id"]);
    else ++paid;
    fv::power_loss();
    stop();
    fv::power_on();
    start();
    const std::string at = "after call " + std::to_string(i + 1);
    expect_sound(at);
    for (const std::string& id : sales) EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE id = ?", {id}), 1) << at;
    EXPECT_EQ(count("SELECT COUNT(*) FROM cust_debt WHERE delta < 0"), paid) << at;
  }
}

}  // namespace
}  // namespace zp::testing
