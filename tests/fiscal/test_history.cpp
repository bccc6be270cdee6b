// History the till did not write itself, through the real program and fake
// registers: the earlier version's journal, a data folder copied to a
// second computer, an old copy of the folder put back. What may have
// reached the register is listed to check and never sent blind; what was
// refused goes out once. A refused document settled by an admin is never
// sent afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/pyvalue.h"
#include "fiscal/fiscal_manager.h"
#include "fiscal/register_http.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/py_register.h"
#include "tests/fiscal/till_proc.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

void add_product(DataStore& store) {
  store.db().execute("INSERT INTO products (unit_code, code, name, price, active, fold, stock) "
                     "VALUES ('P', '7', 'Un', 2.5, 1, 'un', 100)");
}

const Rec NOT_JSON = "\x01 not json";

// One protocol's fake register, its settings, and the answers that make a
// sale refused or its answer unreadable.
class Registers {
 public:
  explicit Registers(const std::string& type) : type_(type) {
    if (type_ == "omnitech") omnitech_ = std::make_unique<FakeRegister>();
    else py_ = std::make_unique<PyRegister>(type_ == "azsmart" ? std::vector<std::string>{"azsmart", "M-1"}
                                                               : std::vector<std::string>{"mpos", "kassir", "pw"});
  }
  void switch_on(DataStore& store) {
    testing::switch_on(store, omnitech_ ? omnitech_->port() : py_->port());
    if (py_) store.set_meta("fiscal_type", type_);
    store.set_meta("fiscal_merchant", "M-1");
  }
  void script(const std::string& body) { omnitech_ ? omnitech_->script(200, body) : py_->script(200, body); }
  void refuse() {
    script(type_ == "azsmart" ? R"({"status": "error", "code": 12, "message": "Kağız qurtarıb"})"
                              : R"({"code": 12, "message": "Kağız qurtarıb"})");
  }
  int documents() { return omnitech_ ? omnitech_->documents() : py_->documents(); }

 private:
  std::string type_;
  std::unique_ptr<FakeRegister> omnitech_;
  std::unique_ptr<PyRegister> py_;
};

// The earlier version kept every failure as a plain one with its text, an
// answer with the document's ids and an error code (taken, with a warning)
// as a refusal, and a row for every try while the register was on; it had
// no identity. Its journal, one case a record, in the order the shop sold
// them, in each protocol; what may be on the register is settled in one step.
TEST(FiscalHistory, TheEarlierVersionsJournalAfterTheFirstStartAndThreeRetries) {
  for (const std::string type : {"omnitech", "mpos", "azsmart"}) {
    SCOPED_TRACE(type);
    TempDir dir{"zp-fiscal-earlier"};
    Registers reg(type);
    const std::string cannot = "Vergi kassasına qoşulmaq olmadı (http://127.0.0.1:8989/v2): ";
    const char* lost = FiscalManager::EARLIER_LOST;
    const char* answered = FiscalManager::EARLIER_ANSWERED;
    struct Case {
      const char* what;
      std::string stored;  // the row's error; "ok": accepted; "": no row
      const char* status;  // after the first start; nullptr: not listed
      std::string error;
      bool extra = false;  // an extra till's record, as a centre holds them
      bool taken = false;  // the register holds it
    } cases[] = {
        {"accepted", "ok", nullptr, "", false, true},
        {"an extra till's, no row, between two with one", "", nullptr, "", true},
        {"reset after sending", cannot + "Connection reset by peer", "asking", lost},
        {"time-out", cannot + "aparat cavab vermir — sönülü ola bilər, ya da IP ünvanı səhvdir / şəbəkədə deyil",
         "asking", lost},
        {"unreadable answer", "Vergi kassasının cavabı oxunmadı: <<kağız>>", "asking", lost},
        {"refused connection", cannot + fiscal::OMNITECH_REFUSED, "fail", cannot + fiscal::OMNITECH_REFUSED},
        {"no route", cannot + "aparata yol yoxdur — kompüter ilə aparat eyni şəbəkədə deyil", "fail",
         cannot + "aparata yol yoxdur — kompüter ilə aparat eyni şəbəkədə deyil"},
        {"no address set", "Vergi kassasının IP ünvanı yazılmayıb (Servis → Vergi kassası)", "fail",
         "Vergi kassasının IP ünvanı yazılmayıb (Servis → Vergi kassası)"},
        {"the register's refusal", "Kağız qurtarıb (kod 5)", "asking", answered},
        {"taken, answered with ids and an error", "Kağız azalıb (kod 1)", "asking", answered, false, true},
        {"no row, the register on", "", "asking", FiscalManager::EARLIER},
        {"accepted", "ok", nullptr, "", false, true},
        {"no row, the register off", "", nullptr, ""},
        {"no row, the register off", "", nullptr, ""},
        {"no row, the register off", "", nullptr, ""},
        {"accepted", "ok", nullptr, "", false, true},
    };
    std::vector<std::string> ids;
    {
      DataStore store(dir.file("zelmoplus.db"));
      add_product(store);
      reg.switch_on(store);
      FiscalManager fm(store, dir.path().string());
      int n = 0;
      for (const Case& c : cases) {
        char at[32];
        std::snprintf(at, sizeof at, "2026-03-02T10:%02d:00", n++);
        Conn k = store.db();
        store.node_base = c.extra ? NODE_BASE : 0;
        const std::string id = store
                                   .save_sale(k,
                                              {{"shift_id", 1}, {"subtotal", 5.0}, {"discount", 0}, {"total", 5.0},
                                               {"cash", 5.0}, {"cashier", "Aysel"}},
                                              Rec::array(), std::string(at))
                                   .first;
        store.node_base = 0;
        ids.push_back(id);
        if (c.stored.empty()) continue;
        // Its document as the register is sent it, refused where it failed.
        if (!c.taken) reg.refuse();
        fm.send_sale({{"id", id}, {"total", 5.0}, {"cash_part", 5.0}, {"card_part", 0}, {"credit_part", 0},
                      {"cashier", "Aysel"},
                      {"items", {{{"name", "Un"}, {"product_id", "P"}, {"quantity", 2}, {"price", 2.5}, {"net", 5.0}}}}},
                     fm.cfg());
        if (c.stored == "ok") continue;
        // As the earlier version kept it: failed with the text, no ids, no answer.
        Conn::open(dir.file("fiscal.db"), 1000)
            .execute("UPDATE docs SET status='fail', error=?, long_id=NULL, short_id=NULL, doc_number=NULL,"
                     " response=NULL WHERE sale_id=?",
                     {c.stored, id});
        store.db().execute("UPDATE sales SET fiscal_id=NULL WHERE id=?", {id});
      }
      // As the earlier version left them: no identity, no marks.
      Conn::open(dir.file("fiscal.db"), 1000).execute("DROP TABLE ident");
      store.set_meta("fiscal_journal", "");
      store.db().execute("DELETE FROM fiscal_due");
    }
    const int sent = reg.documents();
    ASSERT_EQ(sent, 4);

    Rec want = Rec::array(), waiting = Rec::array();
    for (size_t i = 0; i < std::size(cases); ++i) {
      // Found to check on the register: listed after the journal's own rows.
      if (cases[i].status && cases[i].stored.empty()) continue;
      if (cases[i].status) want.push_back(Rec{ids[i], cases[i].status, cases[i].error});
    }
    for (size_t i = 0; i < std::size(cases); ++i)
      if (cases[i].status && cases[i].stored.empty()) want.push_back(Rec{ids[i], cases[i].status, cases[i].error});
    for (const Rec& r : want)
      if (r[1] == "asking") waiting.push_back(r);

    Till till(dir.path().string());
    till.start();
    EXPECT_EQ(till.listed(), want);
    // The ones that never reached the register go out once; none that may be on it does.
    EXPECT_EQ(till.call("fiscal_retry"), (Rec{{"ok", 3}, {"failed", 0}, {"error", ""}}));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(till.call("fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
    EXPECT_EQ(reg.documents(), sent + 3);
    EXPECT_EQ(till.listed(), waiting);
    EXPECT_EQ(till.call("state")["fiscal"]["text"], "Yoxlanılmalı çek: 6 (vergi kassasında vurulmuş ola bilər)");

    // One look at the register, one settle for them all: the one it holds
    // under the id it shows, the rest not on it. A refusal in the list
    // settles none.
    Rec docs = Rec::array();
    std::string held;
    for (size_t i = 0; i < std::size(cases); ++i) {
      if (!cases[i].status || std::string(cases[i].status) != "asking") continue;
      if (cases[i].taken) held = ids[i];
      docs.push_back(cases[i].taken ? Rec{{"sale_id", ids[i]}, {"kind", "sale"}, {"fiscal_id", "S-HELD"}}
                                    : Rec{{"sale_id", ids[i]}, {"kind", "sale"}, {"not_registered", true}});
    }
    Rec bad = docs;
    bad.push_back(Rec{{"sale_id", ids[0]}, {"kind", "sale"}, {"not_registered", true}});
    EXPECT_EQ(till.reply("fiscal_settle", Rec{{"docs", bad}})["error"], FiscalManager::NOT_WAITING);
    EXPECT_EQ(till.reply("fiscal_settle", Rec{{"docs", Rec::array()}})["error"], "Təsdiqlənəcək çek seçilməyib");
    EXPECT_EQ(till.reply("fiscal_settle", Rec{{"docs", "all"}})["error"], "docs siyahı olmalıdır");
    Rec twice = docs;
    twice.push_back(docs[0]);
    EXPECT_EQ(till.reply("fiscal_settle", Rec{{"docs", twice}})["error"], "Bir çek siyahıda iki dəfə verilib");
    EXPECT_EQ(till.listed(), waiting);
    EXPECT_EQ(till.call("fiscal_settle", Rec{{"docs", docs}}), (Rec{{"ok", true}, {"warnings", Rec::array()}}));
    EXPECT_EQ(till.call("fiscal_retry")["ok"], static_cast<int64_t>(docs.size()) - 1);
    EXPECT_EQ(till.call("fiscal_retry")["ok"], 0);
    EXPECT_EQ(till.listed(), Rec::array());
    EXPECT_EQ(reg.documents(), sent + 3 + static_cast<int>(docs.size()) - 1);
    till.kill();
    DataStore store(dir.file("zelmoplus.db"));
    EXPECT_EQ(store.sale(held).value()["fiscal_id"], "S-HELD");
  }
}

// Till A sold: one sale through, one refused, one whose answer could not be
// read. Its data folder, stopped, copied whole to a second computer, or to
// a second folder of the same computer (one machine id, its home folder
// the same, copied, or fresh): both start and retry, and the register holds
// each document once.
TEST(FiscalHistory, AFolderCopiedToASecondComputerOrFolder) {
  enum class Home { same, copied, fresh };
  const struct {
    const char* type;
    const char* machine;  // B's machine id; A's is PC-A
    Home home;
    const char* why;
  } cases[] = {
      {"omnitech", "PC-B", Home::same, FiscalManager::MOVED},
      {"mpos", "PC-B", Home::same, FiscalManager::MOVED},
      {"azsmart", "PC-B", Home::same, FiscalManager::MOVED},
      {"omnitech", "PC-A", Home::same, FiscalManager::FOLDER_MOVED},
      {"omnitech", "PC-A", Home::copied, FiscalManager::FOLDER_MOVED},
      {"omnitech", "PC-A", Home::fresh, FiscalManager::FOLDER_MOVED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.machine + " home " + std::to_string(static_cast<int>(c.home)));
    TempDir a{"zp-fiscal-pc-a"}, b{"zp-fiscal-pc-b"}, home_a{"zp-fiscal-home-a"}, home_b{"zp-fiscal-home-b"};
    Registers reg(c.type);
    {
      DataStore store(a.file("zelmoplus.db"));
      add_product(store);
      reg.switch_on(store);
    }
    const std::string conf_a = "XDG_CONFIG_HOME=" + home_a.path().string();
    const std::string conf_b = "XDG_CONFIG_HOME=" + (c.home == Home::same ? home_a : home_b).path().string();
    Till till_a(a.path().string(), {"--machine-id", "PC-A"}, {conf_a});
    till_a.start();
    EXPECT_TRUE(truthy(till_a.sell()["fiscal"]));
    reg.refuse();
    const std::string refused = till_a.sell()["id"];
    reg.script(NOT_JSON);
    const std::string lost = till_a.sell()["id"];
    till_a.kill();
    fs::remove_all(b.path());
    fs::copy(a.path(), b.path(), fs::copy_options::recursive);
    if (c.home == Home::copied) {
      fs::remove_all(home_b.path());
      fs::copy(home_a.path(), home_b.path(), fs::copy_options::recursive);
    }
    ASSERT_EQ(reg.documents(), 1);

    Till till_b(b.path().string(), {"--machine-id", c.machine}, {conf_b});
    till_a.start();
    till_b.start();
    const Rec lost_row = till_a.listed()[1];
    EXPECT_EQ(lost_row[1], "asking");
    EXPECT_EQ(till_b.listed(), Rec::array({Rec{refused, "asking", c.why}, Rec{lost, "asking", lost_row[2]}}));
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(till_a.call("fiscal_retry")["ok"], i == 0 ? 1 : 0);
      EXPECT_EQ(till_b.call("fiscal_retry")["ok"], 0);
    }
    EXPECT_EQ(reg.documents(), 2);
    // Started again where it now is, the folder is its own.
    till_b.kill();
    till_b.start();
    EXPECT_EQ(till_b.listed().size(), 2u);
    EXPECT_TRUE(truthy(till_b.sell()["fiscal"]));
    EXPECT_EQ(till_b.listed().size(), 2u);
    EXPECT_EQ(till_b.call("fiscal_retry")["ok"], 0);
    EXPECT_EQ(reg.documents(), 3);
    till_a.kill();
    till_b.kill();
  }
}

// A copy of the data folder, taken while a sale was refused and another's
// answer lost, put back on the same computer after the refused one went
// through and the lost one was settled: nothing goes again.
TEST(FiscalHistory, AnOldCopyOfTheFolderPutBack) {
  TempDir dir{"zp-fiscal-back"}, copy{"zp-fiscal-copy"};
  Registers reg("omnitech");
  {
    DataStore store(dir.file("zelmoplus.db"));
    add_product(store);
    reg.switch_on(store);
  }
  Till till(dir.path().string());
  till.start();
  EXPECT_EQ(till.sell()["fiscal"], "S1");
  reg.refuse();
  const std::string refused = till.sell()["id"];
  reg.script(NOT_JSON);
  const std::string lost = till.sell()["id"];
  till.kill();
  fs::remove_all(copy.path());
  fs::copy(dir.path(), copy.path(), fs::copy_options::recursive);

  till.start();
  EXPECT_EQ(till.call("fiscal_retry")["ok"], 1);
  till.call("fiscal_settle", Rec{{"sale_id", lost}, {"kind", "sale"}, {"fiscal_id", "S9"}});
  EXPECT_EQ(till.listed(), Rec::array());
  till.kill();
  EXPECT_EQ(reg.documents(), 2);

  fs::remove_all(dir.path());
  fs::copy(copy.path(), dir.path(), fs::copy_options::recursive);
  till.start();
  const Rec listed = till.listed();
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(listed[0], (Rec{refused, "asking", FiscalManager::OLD_COPY}));
  EXPECT_EQ(listed[1][0], lost);
  EXPECT_EQ(listed[1][1], "asking");
  EXPECT_EQ(till.call("fiscal_retry")["ok"], 0);
  EXPECT_EQ(reg.documents(), 2);
  till.kill();
}

// A refused sale typed on the register by hand, another never to be sent:
// settled by an admin, no retry sends either, with the settle's strict types.
TEST(FiscalHistory, ARefusedDocumentSettledByHand) {
  TempDir dir{"zp-fiscal-hand"};
  Registers reg("omnitech");
  {
    DataStore store(dir.file("zelmoplus.db"));
    add_product(store);
    reg.switch_on(store);
  }
  Till till(dir.path().string());
  till.start();
  EXPECT_EQ(till.sell()["fiscal"], "S1");
  reg.refuse();
  const std::string typed = till.sell()["id"];
  reg.refuse();
  const std::string never = till.sell()["id"];
  EXPECT_EQ(till.listed().size(), 2u);
  auto settle = [&](const std::string& id, Rec how) {
    how["sale_id"] = id;
    how["kind"] = "sale";
    return till.reply("fiscal_settle", how);
  };
  EXPECT_EQ(settle(never, {{"not_to_send", "true"}})["error"], "not_to_send true və ya false olmalıdır");
  EXPECT_EQ(settle(never, {{"not_registered", true}})["error"], FiscalManager::NOT_ASKED_ONCE);
  EXPECT_EQ(settle(typed, {{"fiscal_id", 7}})["error"], "Fiskal ID mətn olmalıdır");
  EXPECT_EQ(till.listed().size(), 2u);
  EXPECT_EQ(settle(typed, {{"fiscal_id", "E-77"}})["ok"], true);
  EXPECT_EQ(settle(never, {{"not_to_send", true}})["ok"], true);
  EXPECT_EQ(settle(never, {{"not_to_send", true}})["error"], FiscalManager::NOT_WAITING);
  EXPECT_EQ(till.listed(), Rec::array());
  EXPECT_EQ(till.call("fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(till.call("state")["fiscal"]["text"], "Vergi kassası: qoşulub");
  till.kill();
  till.start();
  EXPECT_EQ(till.listed(), Rec::array());
  EXPECT_EQ(till.call("fiscal_retry")["ok"], 0);
  EXPECT_EQ(reg.documents(), 1);
  till.kill();
}

}  // namespace
}  // namespace zp::testing
