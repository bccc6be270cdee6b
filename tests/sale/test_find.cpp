// Scanner and typed input: what each text turns into.
#include "core/pyvalue.h"
#include "tests/sale/sale_fixture.h"

namespace zp::testing {
namespace {

// Each text goes through v.find, and what() flattens the answer into one short string that the
// tests compare with the expected one. SetUp stores goods and customers whose codes, barcodes and
// names overlap where the order of the look-ups matters. Later tests change the scale settings in
// the store, or hang callbacks on v that record which texts are passed on to the centre.
class FindTest : public SaleTest {
 protected:
  void SetUp() override {
    product({{"unit_code", "U1"}, {"code", "1001"}, {"name", "Çörək ağ"}, {"barcode", "4760001000011"}, {"price", 1.0}});
    insert("barcodes", {{"barcode", "ALT-1"}, {"unit_code", "U1"}});
    // The code's leading zeros matter: this product is expected for a typed 42 and for the 00042
    // or 0042 cut out of a scale label.
    product({{"unit_code", "W42"}, {"code", "00042"}, {"name", "Pendir"}, {"barcode", ""}, {"price", 12.0},
             {"weighted", 1}});
    // A scanned box counts its pieces: the box barcode alone gives 12.0, and 2* before it gives 2
    // x 12 = 24.0.
    product({{"unit_code", "U3"}, {"code", "3003"}, {"name", "Su 0.5"}, {"barcode", "4760002000028"},
             {"box_barcode", "14760002000025"}, {"box_qty", 12}, {"box_price", 20.0}, {"price", 2.0}});
    // Empty barcode and box barcode: an empty code must never find it.
    product({{"unit_code", "U4"}, {"code", "4004"}, {"name", "Qutu"}, {"barcode", ""}, {"box_barcode", ""},
             {"box_qty", 6}, {"price", 3.0}});
    product({{"unit_code", "S1"}, {"code", "501"}, {"name", "Süd 1L"}, {"barcode", "111"}, {"price", 1.5}});
    product({{"unit_code", "S2"}, {"code", "502"}, {"name", "Süd 2L"}, {"barcode", "112"}, {"price", 2.8}});
    customer({{"code", "C1"}, {"card", "CARD77"}});
    // The product has to win: this text is expected to give U1, not C2.
    customer({{"code", "C2"}, {"card", "4760001000011"}});  // same as a product barcode
  }

  // "product:<unit_code>:<qty>", "box:...", "receipt:<text>", "customer:<code>",
  // "list:<n>:<qty>" or "error:<message>".
  std::string what(const Rec& q) {
    try {
      Rec r = v.find(q);
      // Asked before "product", because a box answer carries a product too and would otherwise be
      // reported as a single piece.
      if (r.contains("box")) return "box:" + py_str(r["product"]["unit_code"]) + ":" + py_str(r["qty"]);
      // py_str keeps the number's type visible: a plain scan gives the integer 1, a typed 3* gives
      // 3.0.
      if (r.contains("product")) return "product:" + py_str(r["product"]["unit_code"]) + ":" + py_str(r["qty"]);
      if (r.contains("receipt")) return "receipt:" + py_str(r["receipt"]);
      if (r.contains("customer")) return "customer:" + py_str(r["customer"]["code"]);
      if (r.contains("list")) return "list:" + std::to_string(r["list"].size()) + ":" + py_str(r["qty"]);
      // An answer of no known shape is printed whole, so the failed comparison shows what came
      // back.
      return "?" + to_json(r);
    } catch (const VuvovError& e) {
      return std::string("error:") + e.what();
    }
  }
};

// A typed quantity replaces the weight in a scale label (2* gives 2.0, not 2.5) but multiplies a
// box. Zero counts as no quantity, while a negative one is kept. With a quantity in front,
// receipts and customer cards are no longer found, only goods.
TEST_F(FindTest, InputsAndWhatTheyFind) {
  struct Case {
    Rec q;
    const char* want;
  } cases[] = {
      {nullptr, "error:Boş axtarış"},
      {"  \t ", "error:Boş axtarış"},
      {"4760001000011", "product:U1:1"},
      {" ALT-1 ", "product:U1:1"},
      {"3*4760001000011", "product:U1:3.0"},
      {"2,5*4760001000011", "product:U1:2.5"},
      {" 1.5 * ALT-1", "product:U1:1.5"},
      {"0*4760001000011", "product:U1:1"},
      {"-2*4760001000011", "product:U1:-2.0"},
      {"abc*4760001000011", "error:Say düzgün deyil: abc"},
      {"*4760001000011", "error:Say düzgün deyil: "},
      {"1, 2*1001", "error:Say düzgün deyil: 1, 2"},
      {"inf*1001", "error:Say düzgün deyil: inf"},
      {"2*", "error:«» tapılmadı"},
      {"2*  ", "error:«» tapılmadı"},
      {"14760002000025", "box:U3:12.0"},
      {"2*14760002000025", "box:U3:24.0"},
      {"0*14760002000025", "box:U3:12.0"},
      // Weighed goods: prefix 20, code 00042, weight 01250 grams, check digit.
      {"2000042012507", "product:W42:1.25"},
      {"200004201250", "product:W42:1.25"},
      {"2*2000042012507", "product:W42:2.0"},
      {"2000042000009", "product:W42:0.0"},
      {"2999999012507", "error:«2999999012507» tapılmadı"},
      {"9900042012507", "error:«9900042012507» tapılmadı"},
      {"1001", "product:U1:1"},
      {"0001001", "product:U1:1"},
      {"42", "product:W42:1"},
      {"zp 15", "receipt:zp 15"},
      {"k2-15", "receipt:k2-15"},
      {"K2-", "error:«K2-» tapılmadı"},
      {"3*ZP15", "error:«ZP15» tapılmadı"},
      {"CARD77", "customer:C1"},
      {"C1", "customer:C1"},
      {"2*CARD77", "error:«CARD77» tapılmadı"},
      {"süd", "list:2:1"},
      {"2*süd", "list:2:2.0"},
      {"PENDİR", "product:W42:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(what(c.q), c.want) << py_repr(c.q);
}

TEST_F(FindTest, ScaleSettingsDecideTheSplit) {
  // Blanks and empty items in the list do no harm to 27 and 28, and the lone 2 does not make
  // 2000042012507 find anything.
  store.set_meta("scale_prefixes", " 27 ,, 28,2");
  store.set_meta("scale_code_len", "4");
  store.set_meta("scale_weight_len", "4");
  // Split as 28, 0042, 0750: 750 grams is 0.75, and the digits after the weight are not used.
  EXPECT_EQ(what("2800420750123"), "product:W42:0.75");
  EXPECT_EQ(what("270042075012"), "product:W42:0.75");
  EXPECT_EQ(what("2000042012507"), "error:«2000042012507» tapılmadı");

  // After 28 and 0042 only the digit 1 is left, read as 1 gram, hence 0.001.
  auto [p, w] = v.scale_barcode("2800421");  // weight part shorter than set
  // Stops the test here if no product came back, since the next line dereferences p.
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["unit_code"], "W42");
  EXPECT_DOUBLE_EQ(w, 0.001);

  // Broken length settings are the shop's error, not a refusal for the cashier.
  store.set_meta("scale_code_len", "abc");
  EXPECT_THROW(v.find("2800420750123"), ValueError);
  // A text without a scale prefix must still be found while the length setting is unreadable.
  EXPECT_EQ(what("4760001000011"), "product:U1:1");
  store.set_meta("scale_code_len", "");
  store.set_meta("scale_weight_len", "");
  store.set_meta("scale_prefixes", "20");
  EXPECT_EQ(what("2000042012507"), "product:W42:1.25");
}

TEST_F(FindTest, SearchGivesAtMostFortyAndTheCentreIsAskedLast) {
  // One more match than the forty a list may hold, so the cut is really exercised.
  for (int i = 0; i < 41; ++i)
    product({{"unit_code", "M" + std::to_string(i)}, {"code", std::to_string(7000 + i)}, {"name", "Makaron " + std::to_string(i)},
             {"price", 1.0}});
  EXPECT_EQ(what("makaron"), "list:40:1");

  std::vector<std::string> asked_product, asked_customer;
  v.node_product = [&](const std::string& code) -> std::optional<Rec> {
    asked_product.push_back(code);
    if (code != "98765") return std::nullopt;
    // Stored as inactive, yet the product the centre hands over is still expected as the answer.
    product({{"unit_code", "N1"}, {"code", "98765"}, {"name", "Mərkəzdən"}, {"price", 4.0}, {"active", 0}});
    return store.product("N1");
  };
  v.node_customer = [&](const std::string& q) {
    asked_customer.push_back(q);
    // This callback returns nothing: the new customer reaches the answer only because find looks
    // in the store again afterwards.
    if (q == "NEWCARD") customer({{"code", "C9"}, {"card", "NEWCARD"}});
  };
  EXPECT_EQ(what("98765"), "product:N1:1");
  EXPECT_EQ(what("123"), "error:«123» tapılmadı");  // too short to ask the centre
  EXPECT_EQ(what("4760001000011"), "product:U1:1");  // found here: not asked
  EXPECT_EQ(asked_product, (std::vector<std::string>{"98765"}));
  EXPECT_EQ(what("NEWCARD"), "customer:C9");
  EXPECT_EQ(what("CARD77"), "customer:C1");
  // 123 is here although it was too short for the product question. 98765 is not, because a
  // product had already answered it, and CARD77 was known locally.
  EXPECT_EQ(asked_customer, (std::vector<std::string>{"123", "NEWCARD"}));
}

}  // namespace
}  // namespace zp::testing
