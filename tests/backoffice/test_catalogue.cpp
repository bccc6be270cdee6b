// The catalogue handlers called on the back-office object: codes against
// worked numbers, and tables of list filters, groups, look-ups and bulk changes.
#include <set>
#include <thread>

#include "backoffice/zp_admin_handlers.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/backoffice/catalogue_mixin_probe.h"

namespace zp::testing {
namespace {

// The fixture sends each request through `handle`, the dispatcher that takes an operation name, so
// the tests cover the reply as a screen would get it. Most tests fill the tables with plain SQL,
// run a table of requests and compare the unit codes of the reply in order, which checks filtering
// and sorting in one string. Counters, locks and scale settings live in the meta table, and tests
// change them there between calls.
class CatalogueTest : public OpsTest {
 protected:
  const Rec admin = {{"name", "Admin Aynur"}, {"role", "admin"}};
  Admin& adm() { return *app->adm; }
  Rec h(const std::string& op, const Rec& d) { return adm().handle(op, d, admin); }
  void sql(const std::string& s) {
    Conn c = store.db();
    c.exec_script(s);
  }
  // For queries that are sure to return a row, such as a COUNT; the result is dereferenced as it
  // comes.
  Rec row(const std::string& q) {
    Conn c = store.db();
    return *c.one(q);
  }
  // Only AdminError, the refusal meant for the user, becomes text. A ValueError passes through, so
  // a test can't mistake bad input for a worded refusal.
  std::string refusal_of(const std::string& op, const Rec& d) {
    try {
      h(op, d);
      return "ok";
    } catch (const AdminError& e) {
      return e.what();
    }
  }
  // The unit codes of a reply's list, joined by blanks.
  static std::string codes(const Rec& list, const char* key = "unit_code") {
    std::string out;
    for (const Rec& r : list) out += (out.empty() ? "" : " ") + r[key].get<std::string>();
    return out;
  }
};

// Every code we hand out renders as an EAN-13 (the renderer refuses a wrong
// check digit) and reads back.
void expect_renders(const std::string& code, const TempDir& dir) {
  const std::string png = dir.file("c.png");
  // Starting at -1 means the check below can't pass unless the command's exit status was really
  // stored.
  int rc = -1;
  run("zint -b 13 -d " + code + " -o " + sh_quote(png) + " >/dev/null 2>&1", &rc);
  // ASSERT leaves only this helper, so the calling test goes on with its next code.
  ASSERT_EQ(rc, 0) << code;
  EXPECT_EQ(run("zbarimg --quiet --raw " + sh_quote(png) + " 2>/dev/null"), code + "\n");
}

// A product's last 30 days are read in pieces: more lines than a piece
// holds, four thousand of them in one second across a piece's end, refunds,
// lines from before the 30 days and another product's between them. The card
// and the refund without a receipt take each line once, as a plain join of
// the whole tables counts them.
TEST_F(CatalogueTest, AProductsThirtyDaysCountEveryLineOnceAcrossPieces) {
  // Sale i sits i * 5 minutes back, so those from about 8,900 on are older than the window (30
  // days are 43,200 minutes, or 8,640 sales). Sales 2000 to 6000 share one second instead, every
  // eighth is a refund, and P's quantity runs through 1, 2 and 3. Reading on by time alone would
  // lose or repeat lines inside the shared second.
  sql(R"SQL(
INSERT INTO products (unit_code, code, name, price) VALUES ('P', '1', 'Çay', 1), ('Q', '2', 'Süd', 1);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000)
INSERT INTO sales (id, no, kind, created_at)
SELECT 's' || i, i, CASE WHEN i % 8 = 0 THEN 'refund' ELSE 'sale' END,
       strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime',
                CASE WHEN i BETWEEN 2000 AND 6000 THEN '-20 days' ELSE printf('-%d minutes', i * 5) END) FROM n;
INSERT INTO sale_items (sale_id, unit_code, qty, price, net, created_at) SELECT id, 'P', 1 + no % 3, 1, 1, created_at FROM sales;
INSERT INTO sale_items (sale_id, unit_code, qty, price, net, created_at) SELECT id, 'Q', 1, 1, 1, created_at FROM sales WHERE no % 2 = 0;
)SQL");
  // The expected figure is computed from the same tables in one query, with refunds counted as
  // negative, so it holds whatever the time of day.
  const Rec want = row(
      "SELECT SUM(CASE WHEN s.kind = 'refund' THEN -i.qty ELSE i.qty END) AS q, COUNT(*) AS n FROM sale_items i "
      "JOIN sales s ON s.id = i.sale_id "
      "WHERE i.unit_code = 'P' AND s.created_at >= date('now', 'localtime', '-30 days')");
  // Makes sure the window really holds thousands of lines; with few, the comparison below would
  // prove little.
  ASSERT_GT(want["n"].get<int64_t>(), 5000);
  EXPECT_EQ(h("adm_product", {{"unit_code", "P"}})["sold_30"], r2(want["q"].get<double>()));
  // The newest sale still holding three; of two the register knows, in one
  // second, the higher number.
  const auto parent = [&](const Rec& asked) {
    // `asked` maps unit codes to the quantities being returned; no fitting sale gives null.
    const std::optional<Rec> s = store.find_parent_sale(asked);
    return s ? (*s)["id"] : Rec();
  };
  // The quantity is 1 + no % 3, so s1 sold two and s2 is the newest sale with three.
  EXPECT_EQ(parent({{"P", 3}}), "s2");
  // This refund takes back all three from s2. What was already returned counts against a sale, so
  // the search must move on to s5, the next one that sold three.
  sql("INSERT INTO sales (id, no, kind, parent_id, created_at) VALUES ('r2', 20000, 'refund', 's2', "
      "strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime'));"
      "INSERT INTO sale_items (sale_id, unit_code, qty, price, net, created_at) "
      "SELECT 'r2', 'P', 3, 1, 3, created_at FROM sales WHERE id = 'r2'");
  EXPECT_EQ(parent({{"P", 3}}), "s5");
  // Both numbers leave 2 when divided by 3, so both sold three. Having a fiscal id outranks being
  // newer, so they go before s5; they share a second, and the higher number decides.
  sql("UPDATE sales SET fiscal_id = 'F' || no WHERE no IN (2003, 5999)");
  EXPECT_EQ(parent({{"P", 3}}), "s5999");
}

TEST_F(CatalogueTest, InStoreBarcodesCountAndSkipTakenCodes) {
  // The code is "20", the counter in ten digits and the check digit. For 1 the weighted sum is 2 +
  // 3 * 1 = 5, so the check digit is 5.
  EXPECT_EQ(h("adm_new_barcode", {})["barcode"], "2000000000015");
  EXPECT_EQ(store.meta("next_ibar20"), "1");
  // This is the code that number 2 would give. It is taken, so the handler goes on to 3 and stores
  // 3, not 2, as the last number used.
  sql("INSERT INTO barcodes (barcode, unit_code) VALUES ('2000000000022', 'X')");
  EXPECT_EQ(h("adm_new_barcode", {})["barcode"], "2000000000039");
  EXPECT_EQ(store.meta("next_ibar20"), "3");
  // Going past 99999 must widen the number inside the ten digits and not lengthen the code: 100000
  // gives 2000001000007, still 13 digits.
  store.set_meta("next_ibar20", "99999");
  const std::string big = h("adm_new_barcode", {})["barcode"];
  EXPECT_EQ(big, "2000001000007");
  EXPECT_EQ(store.meta("next_ibar20"), "100000");
  expect_renders("2000000000015", dir);
  expect_renders(big, dir);
  // A counter that is no number is an error and stays as it was; starting again from zero would
  // hand out old numbers.
  store.set_meta("next_ibar20", "x");
  EXPECT_THROW(h("adm_new_barcode", {}), ValueError);
  EXPECT_EQ(store.meta("next_ibar20"), "x");
}

// Two screens asking at once get two codes.
TEST_F(CatalogueTest, InStoreBarcodesAskedAtOnceDiffer) {
  std::vector<std::string> got(8);
  std::vector<std::thread> ts;
  // The vector has its full size before the threads start, and each writes only its own slot, so
  // the results need no lock.
  for (size_t i = 0; i < got.size(); ++i)
    ts.emplace_back([&, i] { got[i] = h("adm_new_barcode", {})["barcode"].get<std::string>(); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
  // Eight requests move the counter by exactly eight, so no number was lost or given twice.
  EXPECT_EQ(store.meta("next_ibar20"), "8");
}

TEST_F(CatalogueTest, ScaleBarcodesFollowTheFormat) {
  // The code is prefix, PLU, zeros for the weight and a check digit. Prefix 22 is used when it is
  // listed or the list is blank, otherwise the first one listed. A PLU that is too long keeps its
  // last digits: with four places 987654 becomes 7654. The first twelve digits are filled up with
  // zeros or cut: 22 + 000007 + 00000 is 13 digits, so the last zero goes before the check digit 1
  // is added.
  struct Case {
    const char *prefixes, *code_len, *weight_len;
    Rec plu;
    const char* want;
  } cases[] = {
      {"20,21,22,23,24,25,26,27,28,29", "5", "5", 7, "2200007000005"},
      {"", "", "", 12, "2200012000007"},
      {" , ", "5", "5", "00012", "2200012000007"},
      {"23, 24", "5", "5", 12, "2300012000004"},
      {"22", "4", "5", 987654, "2276540000000"},
      {"22", "6", "5", 7, "2200000700001"},
      {"2", "5", "5", 7, "2000070000007"},
  };
  for (const Case& c : cases) {
    store.set_meta("scale_prefixes", c.prefixes);
    store.set_meta("scale_code_len", c.code_len);
    store.set_meta("scale_weight_len", c.weight_len);
    const std::string got = CatalogueMixinProbe::_weight_barcode(adm(), c.plu);
    EXPECT_EQ(got, c.want) << c.prefixes << " " << c.plu;
    expect_renders(got, dir);
  }
}

TEST_F(CatalogueTest, WeighedGoodsGetTheAskedOwnOrLowestFreePlu) {
  // Among weighed goods 1, 2, 3 and 7 are taken, so the lowest free PLU is 4. N4 has code 4 but is
  // not weighed and doesn't block it.
  sql("INSERT INTO products (unit_code, code, name, weighted) VALUES ('W1', '1', 'a', 1), ('W2', '02', 'b', 1), "
      "('W3', '3', 'c', 1), ('N4', '4', 'd', 0), ('W7', '00007', 'e', 1)");
  // Only the digits of the asked PLU count, so "a1b2" means 12. One that is too long is dropped,
  // not cut: a weighed product then keeps its own PLU and anything else gets the lowest free one.
  // A PLU held by another weighed product is refused.
  struct Case {
    Rec d;
    const char* plu;  // or the refusal
  } cases[] = {
      {{{"plu", "a1b2"}}, "12"},
      {{{"plu", "00012"}}, "12"},
      {{{"plu", "987654"}}, "4"},                       // too long: lowest free
      {{{"unit_code", "W7"}, {"plu", "987654"}}, "7"},  // its own
      {{{"unit_code", "N4"}}, "4"},                     // not weighed: lowest free
      {{{"unit_code", "W2"}, {"plu", "2"}}, "2"},       // never blocked by itself
      {{{"plu", "0002"}}, "PLU 2 başqa maldadır"},
  };
  for (const Case& c : cases) {
    try {
      const Rec r = h("adm_weight_barcode", c.d);
      EXPECT_EQ(r["plu"], c.plu) << c.d.dump();
      // The barcode must belong to the PLU that was given out, which may differ from the one asked
      // for.
      EXPECT_EQ(r["barcode"], CatalogueMixinProbe::_weight_barcode(adm(), r["plu"]));
    } catch (const AdminError& e) {
      EXPECT_EQ(std::string(e.what()), c.plu) << c.d.dump();
    }
  }
}

TEST_F(CatalogueTest, ProductListFiltersSortsAndSums) {
  sql("INSERT INTO groups (code, name) VALUES ('G1', 'Ərzaq'), ('G2', 'Ev')");
  // Each row sits at an edge: B has negative stock and expires on the last day counted, D expires
  // one day after that and names a group that doesn't exist, C is below its minimum and already
  // expired, E is inactive, and F has a code that is no number.
  sql("INSERT INTO products (unit_code, code, name, fold, barcode, group_code, price, cost, stock, min_stock, "
      "active, weighted, expiry) VALUES "
      "('A', '10', 'Alma', 'alma', '111', 'G1', 2, 1, 5, 0, 1, 0, NULL), "
      "('B', '3', 'Banan', 'banan', '222', 'G1', 3, 2, -2, 0, 1, 1, date('now', 'localtime', '+30 days')), "
      "('C', '20', 'Çörək', 'corek', '333', NULL, 1, 0.5, 1, 4, 1, 1, date('now', 'localtime', '-1 days')), "
      "('D', '7', 'Dəftər', 'defter', '444', 'GONE', 4, 3, 0, 0, 1, 0, date('now', 'localtime', '+31 days')), "
      "('E', '5', 'Ezilmiş alma', 'ezilmis alma', '555', '', 1, 1, 2, 0, 0, 0, date('now', 'localtime')), "
      "('F', 'x', 'Fındıq', 'findiq', '666', 'G2', 9, 6, 10, 0, 1, 0, '')");
  sql("INSERT INTO barcodes (barcode, unit_code) VALUES ('9999', 'D')");
  // `want` is the order of the list. Extra barcodes match only in full, so "99" doesn't find 9999.
  // Sorting by PLU keeps weighed goods first in both directions, and F's code "x" sorts before 7.
  // An unknown sort falls back to names and ignores the direction. A negative limit doesn't cut
  // the list.
  struct Case {
    Rec d;
    const char* want;
  } cases[] = {
      // Names sort as the database's bytes: "Çörək" after "Fındıq".
      {Rec::object(), "A B D F C"},
      {{{"filter", "inactive"}}, "E"},
      {{{"filter", "low"}}, "C"},
      {{{"filter", "zero"}}, "B D"},
      {{{"filter", "expiry"}}, "B C"},
      {{{"filter", "odd"}}, "A B D F C"},
      {{{"group", "-"}}, "D C"},
      {{{"group", "G1"}}, "A B"},
      {{{"q", "9999"}}, "D"},
      {{{"q", "99"}}, ""},
      {{{"q", "%"}}, "A B D F C"},
      {{{"q", "ALMA"}, {"filter", "all"}}, "A"},
      {{{"q", "an"}}, "B"},
      {{{"q", "f"}}, "F D"},  // "findiq" begins with it, "defter" only holds it
      {{{"sort", "plu"}, {"dir", "desc"}}, "C B A D F"},
      {{{"sort", "plu"}}, "B C F D A"},
      {{{"sort", "value"}, {"dir", "desc"}}, "F A C B D"},
      {{{"sort", "grp"}}, "D C F A B"},
      {{{"sort", "name; DROP TABLE products"}, {"dir", "desc"}}, "A B D F C"},
      {{{"limit", -5}, {"offset", 1}}, "B D F C"},
      {{{"limit", "2"}, {"offset", "1"}}, "B D"},
      {{{"offset", 9}}, ""},
  };
  for (const Case& c : cases) {
    const Rec r = h("adm_products", c.d);
    EXPECT_EQ(codes(r["list"]), c.want) << c.d.dump();
  }
  const Rec all = h("adm_products", Rec::object());
  EXPECT_EQ(all["total"], 5);
  // Negative stock counts as zero in the sums: A gives 5 * 1, C 1 * 0.5 and F 10 * 6, while B's -2
  // takes nothing away.
  EXPECT_EQ(all["value"], 5 + 0.5 + 60);
  EXPECT_EQ(all["price_sum"], 10 + 1 + 90);
  EXPECT_EQ(all["qty_sum"], 16.0);
  EXPECT_EQ(all["list"][1]["group_name"], "Ərzaq");
  EXPECT_EQ(all["list"][2]["group_name"], nullptr);
  // Grouped replies leave the list empty and sort groups by value, here 60, 5 and 0.5. Under "-"
  // come both C, which has no group, and D, whose group has no row.
  const Rec g = h("adm_products", {{"by_group", 1}, {"limit", "3"}});
  EXPECT_EQ(g["list"], Rec::array());
  EXPECT_EQ(codes(g["groups"], "code"), "G2 G1 -");
  EXPECT_EQ(g["groups"][1]["n"], 2);
  EXPECT_EQ(g["groups"][1]["value"], 5);
  EXPECT_EQ(g["groups"][2]["name"], "Qrupsuz");
  EXPECT_EQ(g["groups"][2]["n"], 2);
  const Rec none = h("adm_products", {{"by_group", true}, {"q", "yoxdur"}});
  EXPECT_EQ(none["groups"], Rec::array());
  EXPECT_EQ(none["total"], 0);
  // Numbers sent as text are accepted above, but only whole ones; anything else is an error and
  // doesn't fall back to a default.
  EXPECT_THROW(h("adm_products", {{"limit", "2.5"}}), ValueError);
  EXPECT_THROW(h("adm_products", {{"offset", "x"}}), ValueError);
}

TEST_F(CatalogueTest, GroupCodesAndCountSheets) {
  EXPECT_EQ(h("adm_group_save", {{"name", "  Süd \t  məhsulları "}}), (Rec{{"code", "G0001"}, {"name", "Süd məhsulları"}}));
  EXPECT_EQ(store.meta("next_gcode"), "1");
  // The next number, 6, is taken by the group inserted below, so the new one becomes G0007 and the
  // counter stores 7.
  store.set_meta("next_gcode", "5");
  sql("INSERT INTO groups (code, name) VALUES ('G0006', 'İdxal')");
  EXPECT_EQ(h("adm_group_save", {{"name", "Çay"}})["code"], "G0007");
  EXPECT_EQ(store.meta("next_gcode"), "7");
  store.set_meta("next_gcode", "9999");
  // Four digits are the least width, not the limit: after 9999 the code grows by one digit.
  EXPECT_EQ(h("adm_group_save", {{"name", "Çay"}})["code"], "G10000");
  // With a code in the request, the group is saved under that code, whether it exists or not, and
  // the counter stays at 10000.
  EXPECT_EQ(h("adm_group_save", {{"code", "G0001"}, {"name", "Süd"}})["code"], "G0001");
  EXPECT_EQ(h("adm_group_save", {{"code", "MY"}, {"name", "Öz"}})["code"], "MY");
  EXPECT_EQ(store.meta("next_gcode"), "10000");
  EXPECT_EQ(refusal_of("adm_group_save", {{"name", " \n "}}), "Qrupun adını yazın");
  store.set_meta("next_gcode", "bad");
  EXPECT_THROW(h("adm_group_save", {{"name", "X"}}), ValueError);
  EXPECT_EQ(h("adm_groups", {})["list"].size(), 5u);

  // p4 has a null group, p5 an empty one and p6 a code without a group; p3 is inactive and must
  // not be counted.
  sql("INSERT INTO products (unit_code, name, group_code, active) VALUES ('p1', 'b', 'G0001', 1), "
      "('p2', 'a', 'G0001', 1), ('p3', 'c', 'G0001', 0), ('p4', 'd', NULL, 1), ('p5', 'e', '', 1), "
      "('p6', 'f', 'NOPE', 1)");
  const Rec groups = h("adm_groups", {})["list"];
  EXPECT_EQ(codes(groups, "code"), "G0001 G0007 G10000 MY G0006");
  EXPECT_EQ(groups[0]["n"], 2);
  EXPECT_EQ(groups[3]["n"], 0);
  EXPECT_EQ(codes(h("adm_group_products", {{"group", "G0001"}})["list"]), "p2 p1");
  // Unlike the product list, "-" here means only null or empty, so p6 with its unknown group is
  // left out.
  EXPECT_EQ(codes(h("adm_group_products", {{"group", "-"}})["list"]), "p4 p5");
  // Without a group in the request an empty one is looked for, and in SQL a null is not equal to
  // that, so p4 doesn't appear.
  EXPECT_EQ(codes(h("adm_group_products", Rec::object())["list"]), "p5");
  // "*" has no cap; the others stop at 2000.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2100) "
      "INSERT INTO products (unit_code, name, group_code, active) SELECT 'm' || i, 'z' || i, 'G0007', 1 FROM n");
  // The 2,100 new products and the five active ones from before.
  EXPECT_EQ(h("adm_group_products", {{"group", "*"}})["list"].size(), 2105u);
  EXPECT_EQ(h("adm_group_products", {{"group", "G0007"}})["list"].size(), 2000u);
  // With the lock on, changing groups is refused while listing them still works.
  sql("INSERT OR REPLACE INTO meta (key, value) VALUES ('onec_dir', '/x'), ('onec_enabled', '1'), ('onec_lock', '1')");
  EXPECT_EQ(refusal_of("adm_group_save", {{"name", "X"}}), "Anbar 1C-dən idarə olunur (Parametrlər → 1C)");
  EXPECT_EQ(h("adm_groups", {})["list"].size(), 5u);
}

TEST_F(CatalogueTest, FindSearchAndPriceChanges) {
  // U1 and U3 lie on either side of a seven-day window of price changes. U2 changed just now but
  // is inactive, so it must stay out of every list.
  sql("INSERT INTO products (unit_code, code, name, fold, barcode, active, price_changed_at) VALUES "
      "('U1', '123', 'Qənd', 'qend', '4760001', 1, strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime', '-6 days')), "
      "('U2', '9', 'Qəndil', 'qendil', '4760002', 0, strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime')), "
      "('U3', '1234567', 'Qənd tozu', 'qend tozu', '991234', 1, "
      "strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime', '-8 days'))");
  sql("INSERT INTO barcodes (barcode, unit_code) VALUES ('EXTRA1', 'U1'), ('EXTRA2', 'U2')");
  // An exact hit comes from a barcode or a short code with its leading zeros dropped: "000123"
  // finds 123. The seven digits of U3's code are not tried that way, so it appears only as a
  // search result. `suggest` turns the exact look-up off, and a limit of -5 still returns one row.
  struct Case {
    Rec d;
    const char* exact;  // "" for none
    const char* list;
  } cases[] = {
      {{{"q", "  "}}, "", ""},
      {{{"q", "EXTRA1"}}, "U1", "U1"},
      {{{"q", "4760001"}}, "U1", "U1"},
      {{{"q", "EXTRA2"}}, "", ""},  // inactive: name search finds nothing
      {{{"q", "000123"}}, "U1", "U1"},
      {{{"q", "1234567"}}, "", "U3"},
      {{{"q", "4760001"}, {"suggest", true}}, "", "U1"},
      {{{"q", "qənd"}, {"limit", -5}}, "", "U1"},
  };
  for (const Case& c : cases) {
    const Rec r = h("adm_find", c.d);
    // The reply has no `exact` key at all when nothing fits, so its presence is tested before it
    // is read.
    EXPECT_EQ(r.contains("exact") ? r["exact"]["unit_code"].get<std::string>() : "", c.exact) << c.d.dump();
    EXPECT_EQ(codes(r["list"]), c.list) << c.d.dump();
  }
  EXPECT_EQ(h("adm_find", {{"q", "qənd"}, {"limit", 500}})["list"].size(), 2u);
  EXPECT_THROW(h("adm_find", {{"q", "qənd"}, {"limit", "x"}}), ValueError);
  // The same bad limit as above does no harm here, because an exact hit is answered without it.
  EXPECT_EQ(h("adm_find", {{"q", "EXTRA1"}, {"limit", "x"}})["exact"]["unit_code"], "U1");

  sql("INSERT INTO suppliers (name, phone) VALUES ('Bakı Ərzaq', '+994501234567'), ('Other', '0771112233')");
  sql("INSERT INTO customers (code, name, phone, card, fold) VALUES ('C1', 'Əli', '0501234000', 'CARD-778899', 'eli')");
  // Part of a number is enough in each table: 1234 sits inside the firm's phone, the customer's
  // phone and U3's code.
  const Rec all = h("adm_search_all", {{"q", "1234"}});
  EXPECT_EQ(codes(all["firms"], "name"), "Bakı Ərzaq");
  EXPECT_EQ(codes(all["customers"], "code"), "C1");
  EXPECT_EQ(codes(all["products"]), "U3");
  EXPECT_EQ(codes(h("adm_search_all", {{"q", "7788"}})["customers"], "code"), "C1");
  EXPECT_EQ(h("adm_search_all", {{"q", " "}}),
            (Rec{{"products", Rec::array()}, {"firms", Rec::array()}, {"customers", Rec::array()}}));

  EXPECT_EQ(codes(h("adm_price_changed", {})["list"]), "U1");
  // Zero days gives the same list as no `days` at all, so U1's change six days ago is still shown.
  EXPECT_EQ(codes(h("adm_price_changed", {{"days", 0}})["list"]), "U1");
  EXPECT_EQ(codes(h("adm_price_changed", {{"days", "9"}})["list"]), "U1 U3");
}

TEST_F(CatalogueTest, BulkChangesBindEveryCodeInOneStatement) {
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
      "INSERT INTO products (unit_code, name, updated_at) SELECT 'c' || i, 'n', 'old' FROM n");
  Rec many = Rec::array();
  // A thousand more codes than one call takes: the first 5,000 are changed, c5001 stays active,
  // and the reply counts only those handled.
  for (int i = 1; i <= 6000; ++i) many.push_back("c" + std::to_string(i));
  EXPECT_EQ(h("adm_products_bulk", {{"codes", many}, {"action", "inactive"}})["n"], 5000);
  EXPECT_EQ(row("SELECT COUNT(*) AS n FROM products WHERE active = 0")["n"], 5000);
  EXPECT_EQ(row("SELECT active FROM products WHERE unit_code = 'c5001'")["active"], 1);
  // The bulk change leaves `updated_at` alone, even on the rows it changed.
  EXPECT_EQ(row("SELECT COUNT(*) AS n FROM products WHERE updated_at != 'old'")["n"], 0);

  // The cases run in turn on the same product, so the 0.0 for "bad" must overwrite the 2.5 written
  // before it. A decimal comma is read as a point, a missing group or supplier clears the field,
  // 7.9 is cut to 7, and a code without a product is passed over.
  struct Case {
    Rec d;
    const char* column;
    Rec want;  // on c1, or the reply's n when column is null
  } cases[] = {
      {{{"codes", {"c1", "", nullptr, "c1"}}, {"action", "min"}, {"value", "2,5"}}, "min_stock", 2.5},
      {{{"codes", {"c1"}}, {"action", "min"}, {"value", "bad"}}, "min_stock", 0.0},
      {{{"codes", {"c1"}}, {"action", "group"}}, "group_code", ""},
      {{{"codes", {"c1"}}, {"action", "supplier"}, {"supplier_id", 7.9}}, "supplier_id", 7},
      {{{"codes", {"c1"}}, {"action", "supplier"}}, "supplier_id", 0},
      {{{"codes", {"c1", "nobody"}}, {"action", "vat0"}}, "vat", 0},
  };
  for (const Case& c : cases) {
    h("adm_products_bulk", c.d);
    Conn cn = store.db();
    EXPECT_EQ(cn.scalar(std::string("SELECT ") + c.column + " FROM products WHERE unit_code = 'c1'"), c.want)
        << c.d.dump();
  }
  // Empty and null codes are dropped but a repeated one is not merged, so the reply and the log
  // both say 2 for a single product.
  EXPECT_EQ(h("adm_products_bulk", {{"codes", {"c1", "", nullptr, "c1"}}, {"action", "vat1"}})["n"], 2);
  EXPECT_EQ(row("SELECT what FROM log ORDER BY id DESC LIMIT 1")["what"], "Toplu dəyişiklik (vat1): 2 mal");
  EXPECT_EQ(refusal_of("adm_products_bulk", Rec::object()), "Mal seçilməyib");
  EXPECT_EQ(refusal_of("adm_products_bulk", {{"codes", {"c1"}}, {"action", "drop"}}), "Naməlum əməliyyat");
  // A supplier that is no number is an error, unlike the minimum stock above, where unreadable
  // text becomes 0.
  EXPECT_THROW(h("adm_products_bulk", {{"codes", {"c1"}}, {"action", "supplier"}, {"supplier_id", "x"}}),
               ValueError);
  sql("INSERT OR REPLACE INTO meta (key, value) VALUES ('onec_dir', '/x'), ('onec_enabled', '1'), ('onec_lock', '1')");
  EXPECT_EQ(refusal_of("adm_products_bulk", {{"codes", {"c1"}}, {"action", "vat0"}}),
            "Anbar 1C-dən idarə olunur (Parametrlər → 1C)");
}

}  // namespace
}  // namespace zp::testing
