// A day of sales on the AzSmart and Mpos registers through the manager:
// register down and up, retries, refunds against the sale's document, shifts.
#include <gtest/gtest.h>

#include <thread>

#include "core/pyvalue.h"
#include "fiscal/fiscal_manager.h"
#include "store/zp_store.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/fiscal_manager_probe.h"
#include "tests/fiscal/py_register.h"
#include "tests/fiscal/retry_together.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

// Runs the same scenarios against a fake AzSmart or Mpos register, chosen by the test parameter,
// through a real FiscalManager and its journal. Settings are written to the store and read back
// with fm.cfg(), so a test changes one call by editing its own copy. Documents that fail or must
// wait stay in the journal until a retry sends them, and the tests compare that journal with what
// the register received. Member order matters: the store needs the folder, the manager needs the
// store, and the register's arguments depend on azs.
class FamilyTest : public ::testing::TestWithParam<std::string> {
 protected:
  TempDir dir{"zp-fiscal"};
  DataStore store{dir.file("zelmoplus.db")};
  FiscalManager fm{store, dir.path().string()};
  const bool azs = GetParam() == "azsmart";
  PyRegister reg{azs ? std::vector<std::string>{"azsmart", "M-1"} : std::vector<std::string>{"mpos", "kassir", "pw"}};
  RefusingPort dead;

  // Merchant ID and password are stored for both protocols and match what the fake register was
  // started with; the journal check later searches for these two values.
  void SetUp() override {
    store.set_meta("fiscal_on", "1");
    store.set_meta("fiscal_type", GetParam());
    store.set_meta("fiscal_ip", "127.0.0.1");
    store.set_meta("fiscal_port", std::to_string(reg.port()));
    store.set_meta("fiscal_merchant", "M-1");
    store.set_meta("fiscal_pass", "pw");
    store.set_meta("business_name", "Bazar");
  }
  // Only the returned copy points at the refusing port. The stored settings stay as they are, so
  // the next fm.cfg() finds the register up again.
  Rec down() {
    Rec c = fm.cfg();
    c["fiscal_port"] = std::to_string(dead.port());
    return c;
  }
  // The card part is taken out of the cash part, so the two always add up to 5.0: a card of 4
  // leaves cash of 1.
  static Rec sale(const std::string& id, double card = 0) {
    return Rec{{"id", id},         {"total", 5.0},  {"cash_part", 5.0 - card}, {"card_part", card},
               {"credit_part", 0}, {"cashier", "Aysel"},
               {"items", {{{"name", "Şəkər"}, {"product_id", "9"}, {"quantity", 2}, {"price", 2.5}, {"net", 5.0}}}}};
  }
  std::string id(int n) { return azs ? "AZF00" + std::to_string(n) : "mp" + std::to_string(n); }
  // Mpos gives each document two ids: sending returns the short one, while a refund must name its
  // parent by the long one. AzSmart uses one id for both.
  std::string long_id(int n) { return azs ? id(n) : "MP-LONG-" + std::to_string(n); }
  // The last document the register took, as it was posted.
  Rec last_doc() {
    // Searched from the end and by shape, because shift requests are in the same list. AzSmart
    // posts the document at the top level, Mpos wraps it in "data".
    std::vector<Rec> rq = reg.requests();
    for (auto it = rq.rbegin(); it != rq.rend(); ++it) {
      if (azs && it->contains("items")) return *it;
      if (!azs && it->contains("data")) return (*it)["data"];
    }
    return Rec();
  }
  std::vector<Rec> rows() {
    // Rows are in the order they were written, and documents already sent are still among them.
    Conn c = FiscalManagerProbe::_db(fm);
    return c.query("SELECT * FROM docs ORDER BY id");
  }
};

TEST_P(FamilyTest, DayOfSales) {
  ASSERT_GT(reg.port(), 0);
  EXPECT_EQ(fm.send_sale(sale("s1", 4.0), fm.cfg()), (Outcome{true, id(1)}));
  // Sending the same sale id again returns the stored result; the register's log stays at one
  // document, so a repeated call can't register a sale twice.
  EXPECT_EQ(fm.send_sale(sale("s1", 4.0), fm.cfg()), (Outcome{true, id(1)}));
  EXPECT_EQ(reg.log().size(), 1u);

  // The refusal text carries the protocol's usual port number, while the port actually dialled is
  // that of the refusing one.
  const std::string port = azs ? "(8008)" : "(5544)";
  for (const char* s : {"s2", "s3"}) {
    auto [ok, msg] = fm.send_sale(sale(s, 2.0), down());
    EXPECT_FALSE(ok);
    EXPECT_NE(msg.find("aparat qoşulmanı rədd etdi"), std::string::npos) << msg;
    EXPECT_NE(msg.find(port), std::string::npos) << msg;
  }
  // A refund of a sale still waiting follows it.
  Rec items = {{{"name", "Şəkər"}, {"product_id", "9"}, {"quantity", 1}, {"price", 2.5}, {"net", 2.5}}};
  Rec parent = {{"id", "s2"}, {"total", 5.0}, {"card_part", 2.0}, {"credit_part", 0}, {"cashier", "Aysel"}};
  // The register is reachable here, yet the refund is queued: s2 has no document yet, and a refund
  // must name its parent's.
  EXPECT_EQ(fm.send_refund("r-2", parent, items, fm.cfg(), ""), (Outcome{false, FiscalManager::REFUND_QUEUED}));
  auto waiting = fm.pending();
  ASSERT_EQ(waiting.size(), 3u);
  EXPECT_EQ(waiting[2]["total"], 2.5);

  // Several retries run over the same list together, and each must report the same three results.
  // Ids 2, 3 and 4 show the journal order is kept, so s2 has its document before its refund goes
  // out.
  auto got = retry_together(fm, waiting, fm.cfg());
  for (auto& g : got) EXPECT_EQ(g, (std::vector<Outcome>{{true, id(2)}, {true, id(3)}, {true, id(4)}}));
  EXPECT_EQ(reg.log().size(), 4u);  // each document once
  EXPECT_TRUE(fm.pending().empty());
  Rec refund = last_doc();
  // The refund is split in the parent's proportions: 2.0 of 5.0 was paid by card, so 2.5 gives 1.0
  // card and 1.5 cash. AzSmart takes amounts in hundredths, hence 100 and 150. Its docNumber is
  // the till's id in capitals without the hyphen.
  if (azs) {
    EXPECT_EQ(refund["parentDocID"], long_id(2));
    EXPECT_EQ(refund["docNumber"], "R2");
    EXPECT_EQ(refund["departmentName"], "Bazar");
    EXPECT_EQ(refund["payments"]["cashlessAmount"], 100);
    EXPECT_EQ(refund["payments"]["cashAmount"], 150);
  } else {
    EXPECT_EQ(refund["parentDocumentId"], long_id(2));
    EXPECT_EQ(refund["cardPayment"], 1.0);
    EXPECT_EQ(refund["cashPayment"], 1.5);
    EXPECT_EQ(refund["cashierName"], "Aysel");
  }

  // A refund of the first sale, by another cashier.
  parent["id"] = "s1";
  parent["card_part"] = 4.0;
  // The parent already has a document, so this refund goes out at once. The cashier passed in
  // takes the place of the sale's own.
  EXPECT_EQ(fm.send_refund("r-1", parent, items, fm.cfg(), "Nigar"), (Outcome{true, id(5)}));
  refund = last_doc();
  EXPECT_EQ(azs ? refund["parentDocID"] : refund["parentDocumentId"], long_id(1));
  EXPECT_EQ(azs ? refund["employeeName"] : refund["cashierName"], "Nigar");
  Rec sale_doc = reg.requests()[0];
  if (azs) {
    EXPECT_EQ(sale_doc["docNumber"], "S1");
    EXPECT_EQ(sale_doc["payments"]["cashlessAmount"], 400);
  } else {
    EXPECT_EQ(sale_doc["data"]["cardPayment"], 4.0);
  }
  // The journal keeps the document alone: no password, no merchant ID.
  for (const Rec& r : rows()) {
    const std::string params = r["params"].get<std::string>();
    EXPECT_EQ(params.find("pw"), std::string::npos) << params;
    EXPECT_EQ(params.find("M-1"), std::string::npos) << params;
  }
  EXPECT_EQ(rows().back()["total"], 2.5);
}

TEST_P(FamilyTest, ShiftsAndTest) {
  Rec cfg = fm.cfg();
  // The fake register starts with its shift open. Asked to clear an earlier shift first, the
  // opening takes that shift's Z and then opens a new one, and says both in its message.
  EXPECT_EQ(fm.open_shift(cfg, true), (Outcome{true, "Vergi kassasında əvvəlki növbə açıq qalmışdı: onun Z-hesabatı vuruldu, yeni növbə açıldı"}));
  EXPECT_EQ(fm.close_shift(cfg), (Outcome{true, "Vergi kassasında növbə bağlandı (Z-hesabat)"}));
  EXPECT_EQ(fm.close_shift(cfg).first, false);
  // The test opens the device shift.
  EXPECT_EQ(fm.test(cfg), (Outcome{true, "Qoşuldu — növbə açıldı"}));
  // A shift that is already open still proves the connection, so the test succeeds. AzSmart's
  // answer is recognised and reworded, while Mpos's own text is passed on.
  EXPECT_EQ(fm.test(cfg), (Outcome{true, azs ? "Qoşuldu — növbə artıq açıqdır"
                                             : "Qoşuldu — aparat cavab verdi: Shift already opened"}));
  EXPECT_FALSE(fm.test(down()).first);
  if (azs) {
    EXPECT_EQ(reg.requests("/Open_shift")[0], (Rec{{"employeeName", "Kassir"}}));
    // A merchant ID of spaces counts as missing. A sale meets the same error, wrapped in the
    // not-sent text.
    cfg["fiscal_merchant"] = " ";
    const Outcome no_merchant{false, "AzSmart: Merchant ID yazılmayıb (Parametrlər → Vergi kassası)"};
    EXPECT_EQ(fm.test(cfg), no_merchant);
    EXPECT_EQ(fm.send_sale(sale("s9"), cfg), (Outcome{false, FiscalManager::not_sent(no_merchant.second)}));
  }
  // On AzSmart the merchant ID is still blank at this point, so these results also show that the
  // address is checked first.
  cfg["fiscal_ip"] = "";
  const Outcome no_ip{false, "Vergi kassasının IP ünvanı yazılmayıb (Parametrlər → Vergi kassası)"};
  EXPECT_EQ(fm.open_shift(cfg, false), no_ip);
  EXPECT_EQ(fm.close_shift(cfg), no_ip);
  EXPECT_EQ(fm.test(cfg), no_ip);
}

// A sale that finds the register's shift closed opens one: the try again of
// a Z owed before then asks the register nothing, for that shift holds this
// till shift's sales; once the close's Z took it, the try again opens anew.
TEST_P(FamilyTest, AShiftOpenedForASaleTakesNoZAgain) {
  const Rec cfg = fm.cfg();
  ASSERT_TRUE(fm.close_shift(cfg).first);
  EXPECT_TRUE(fm.send_sale(sale("s1"), cfg).first);
  // The count is taken after the sale, so a single extra request made by z_again would show.
  const size_t asked = reg.requests().size();
  EXPECT_EQ(fm.z_again(cfg), (Outcome{true, FiscalLink::Z_TAKEN_LATE}));
  EXPECT_EQ(reg.requests().size(), asked);
  ASSERT_TRUE(fm.close_shift(cfg).first);
  EXPECT_EQ(fm.z_again(cfg), (Outcome{true, "Vergi kassasında növbə açıldı"}));
}

INSTANTIATE_TEST_SUITE_P(Registers, FamilyTest, ::testing::Values("azsmart", "mpos"));

// VAT-free goods go to an Mpos register with their own VAT type; with none
// set, with the shop-wide one. A refund's lines follow the same rule.
TEST(MposVatFree, LinesCarryTheirVatType) {
  TempDir dir{"zp-fiscal"};
  DataStore store{dir.file("zelmoplus.db")};
  FiscalManager fm{store, dir.path().string()};
  PyRegister reg{{"mpos", "kassir", "pw"}};
  ASSERT_GT(reg.port(), 0);
  for (auto [k, v] : std::vector<std::pair<const char*, std::string>>{
           {"fiscal_type", "mpos"}, {"fiscal_ip", "127.0.0.1"}, {"fiscal_port", std::to_string(reg.port())},
           {"fiscal_pass", "pw"}, {"fiscal_vtype", "4"}})
    store.set_meta(k, v);
  const Rec items = {{{"name", "Çörək"}, {"quantity", 1}, {"price", 1.0}, {"net", 1.0}, {"vat", 0}},
                     {{"name", "Pivə"}, {"quantity", 1}, {"price", 2.0}, {"net", 2.0}, {"vat", 1}}};
  auto vat_types = [&] {
    std::vector<int64_t> out;
    // This relies on the document being the last thing posted, so call it right after a send.
    const Rec last = reg.requests().back();
    for (const Rec& l : last["data"]["items"]) out.push_back(l["vatType"].get<int64_t>());
    return out;
  };
  // The first line has VAT 0 and the second doesn't, so only the first follows the VAT-free
  // setting: {2, 4} when it is 2. The sale id includes the setting, because a repeated id would be
  // answered from the journal and post nothing.
  for (auto [free, want] : std::vector<std::pair<std::string, std::vector<int64_t>>>{{"2", {2, 4}}, {"", {4, 4}}}) {
    store.set_meta("fiscal_vtype_free", free);
    const Rec sale = {{"id", "s" + free}, {"total", 3.0}, {"card_part", 0}, {"credit_part", 0}, {"items", items}};
    ASSERT_TRUE(fm.send_sale(sale, fm.cfg()).first) << free;
    EXPECT_EQ(vat_types(), want) << free;
  }
  // The loop ends on a different value, so the setting is put back before the refund is checked.
  store.set_meta("fiscal_vtype_free", "2");
  ASSERT_TRUE(fm.send_refund("r1", Rec{{"id", "s"}, {"total", 3.0}}, items, fm.cfg(), "").first);
  EXPECT_EQ(vat_types(), (std::vector<int64_t>{2, 4}));
}

TEST(FamilySettings, ProtocolChoiceAndVatType) {
  // Missing or unreadable values fall back to 6, but "0" and "-1" are kept as given: zero doesn't
  // mean unset, and no range is enforced.
  for (auto [v, want] : std::vector<std::pair<Rec, int64_t>>{
           {Rec(), 6}, {"", 6}, {"3", 3}, {" 2 ", 2}, {"0", 0}, {"-1", -1}, {"6.0", 6}, {"x", 6}}) {
    Rec c = Rec::object();
    if (!v.is_null()) c["fiscal_vtype"] = v;
    EXPECT_EQ(FiscalManager::vtype(c), want) << v.dump();
  }
  EXPECT_EQ(FiscalManager::vtype(Rec()), 6);
  // VAT-free goods: the same reading, and the shop-wide type when unset.
  for (auto [free, want] : std::vector<std::pair<std::string, int64_t>>{{"", 3}, {" 2 ", 2}, {"0", 0}, {"x", 3}})
    EXPECT_EQ(FiscalManager::vtype_free(Rec{{"fiscal_vtype", "3"}, {"fiscal_vtype_free", free}}), want) << free;
  EXPECT_EQ(FiscalManager::vtype_free(Rec()), 6);
  TempDir dir{"zp-fiscal"};
  DataStore store{dir.file("zelmoplus.db")};
  FiscalManager fm{store, dir.path().string()};
  // The index is the client's place in the variant: 0 Mpos, 1 AzSmart, 2 Omnitech. The type must
  // match exactly; a capital letter or a leading space is enough to fall through to Omnitech.
  for (auto [type, index] : std::vector<std::pair<std::string, size_t>>{
           {"mpos", 0}, {"azsmart", 1}, {"Mpos", 2}, {" mpos", 2}, {"AzSmart", 2}, {"Omnitech", 2}, {"", 2}}) {
    Rec c = fm.cfg();
    c["fiscal_type"] = type;
    c["fiscal_ip"] = "h";
    c["fiscal_merchant"] = "m";
    EXPECT_EQ(fm.client(c).index(), index) << type;
  }
  Rec c = fm.cfg();
  c["fiscal_type"] = "mpos";
  c["fiscal_ip"] = "h";
  // No port was stored, so the address shows the Mpos default of 5544. std::get throws if another
  // client was chosen.
  EXPECT_EQ(std::get<fiscal::MposClient>(fm.client(c)).url(), "http://h:5544/api/v2/orders/checkout");
}

}  // namespace
}  // namespace zp::testing
