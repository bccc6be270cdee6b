// Fills a new database with a realistic shop. Rows go in through prepared
// statements in big transactions; the schema's own indexes stay in place, so
// the history is indexed exactly as the program indexes it.
#include "bench/shop.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <stdexcept>

#include "bench/sql_stmt.h"
#include "core/timeutil.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp::bench {

namespace {

// A kind's place in this table is its group: place k gets group code 100 + k, here and again for
// each product, so a new entry belongs at the end if the existing codes are to keep their names.
const char* const KINDS[] = {"Süd", "Qatıq", "Pendir", "Kərə yağı", "Çörək", "Şəkər tozu", "Düyü", "Makaron",
                             "Qara çay", "Qəhvə", "Şokolad", "Peçenye", "Mineral su", "Limonad", "Meyvə şirəsi",
                             "Kolbasa", "Sosiska", "Toyuq filesi", "Mal əti", "Balıq konservi", "Yumurta", "Un",
                             "Duz", "Qara bibər", "Ketçup", "Mayonez", "Şampun", "Sabun", "Diş pastası",
                             "Yuyucu toz", "Qab yuyan", "Salfet", "Tualet kağızı", "Dondurma", "Kərə yağı duzlu",
                             "Günəbaxan yağı", "Zeytun yağı", "Mürəbbə", "Bal", "Noxud"};
const char* const BRANDS[] = {"Atena",  "Bərəkət", "Gilan",   "Xəzər",  "Sevinc", "Nur",    "Ulduz",  "Qafqaz",
                              "Göygöl", "Şəki",    "Naxçıvan", "Lənkəran", "Quba", "Şamaxı", "Zaqatala", "Ağdam",
                              "Sahil",  "Dalğa",   "Çinar",   "Palıd",  "İnci",   "Ləziz",  "Dadlı",  "Təzə",
                              "Kənd",   "Ailə",    "Bahar",   "Yay",    "Payız",  "Qış",    "Günəş",  "Ay",
                              "Ocaq",   "Çəmən",   "Bulaq",   "Dağ",    "Ova",    "Bağ",    "Bostan", "Sünbül"};
const char* const SIZES[] = {"0.5 l", "1 l", "1.5 l", "250 q", "500 q", "1 kq", "2 kq", "10 əd", "400 q", "900 ml"};
const char* const FIRST[] = {"Aynur", "Kamal", "Orxan", "Leyla", "Rəşad", "Günay", "Elvin", "Nərmin", "Tural",
                             "Səbinə", "Fuad", "Aysel", "Vüqar", "Şəbnəm", "İlkin", "Nigar", "Cavid", "Lalə"};
const char* const LAST[] = {"Məmmədov", "Əliyeva", "Hüseynov", "Quliyeva", "Həsənov", "İsmayılova", "Babayev",
                            "Rəhimova", "Cəfərov", "Nəsirova", "Şükürov", "Orucova", "Qasımov", "Əhmədova"};

// N comes from the array itself, so any 64-bit draw is a valid index: with the 10 sizes, i = 23
// gives entry 3, "250 q". It needs a real array, as a pointer would not match.
template <size_t N>
const char* pick(const char* const (&a)[N], uint64_t i) {
  return a[i % N];
}

// The prefix 476, n in nine digits, and the EAN-13 check digit over those twelve, weighted 1, 3,
// 1, 3 and so on. For n = 0 the sum is 4 + 21 + 6 = 31, so the digit is 9; the outer % 10 turns a
// 10 into 0. n must lie in 0 to 999999999 to fill exactly nine places.
std::string ean13(int64_t n) {
  char d[14];
  std::snprintf(d, sizeof d, "476%09lld", static_cast<long long>(n));
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (d[i] - '0') * (i % 2 ? 3 : 1);
  d[12] = static_cast<char>('0' + (10 - sum % 10) % 10);
  d[13] = 0;
  return d;
}

// Takes two draws from rng and writes each as 16 digits, lowest four bits first. The ids are
// therefore as repeatable as the generator handed in.
std::string hex_id(std::mt19937_64& rng) {
  static const char* hx = "0123456789abcdef";
  std::string s(32, '0');
  uint64_t a = rng(), b = rng();
  for (int i = 0; i < 16; ++i) s[i] = hx[(a >> (i * 4)) & 15], s[16 + i] = hx[(b >> (i * 4)) & 15];
  return s;
}

std::string stamp(std::time_t t) { return local_time_text(t, "%Y-%m-%dT%H:%M:%S"); }

// Rounds to whole hundredths, halves away from zero. Applied after each sum or product, it keeps
// binary drift such as 0.30000000000000004 out of the stored amounts.
double money(double v) { return std::round(v * 100.0) / 100.0; }

// Keeps a transaction open for its whole life and commits what is left when it goes out of scope,
// also when an exception ends the scope. SQLite does not nest BEGIN, so two must not live on one
// connection together; this is why each phase of build_shop has its own block. Declared ahead of
// the statements there, it is destroyed after them.
class Batch {
 public:
  Batch(sqlite3* db, int64_t every) : db_(db), every_(every) { raw_exec(db_, "BEGIN"); }
  ~Batch() {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
  // Counts calls, not rows. Called once a product, customer or sale is complete, it puts the
  // commit between two of them, never between a sale and its lines.
  void tick() {
    if (++n_ % every_ == 0) raw_exec(db_, "COMMIT; BEGIN");
  }

 private:
  sqlite3* db_;
  // every_ is a divisor and must not be 0.
  int64_t every_, n_ = 0;
};

}  // namespace

// Products, customers and sales are built in that order because sales copy product rows and name
// customers by code. Codes and shift ids start from fixed numbers, so the database is expected to
// be empty, and size.products must be at least 1 for a sale to be drawn.
void build_shop(const std::string& db_path, const ShopSize& size, void (*log)(const std::string&)) {
  { DataStore store(db_path); }  // schema, settings and first users
  Conn conn = db_connect(db_path);
  sqlite3* db = conn.raw();
  // These settings last as long as this connection and are not stored in the file. A negative
  // cache_size counts KiB, so this is close to 1 GB; synchronous OFF spares the wait for the disk
  // at commits.
  raw_exec(db, "PRAGMA cache_size = -1000000; PRAGMA synchronous = OFF; PRAGMA temp_store = MEMORY");
  // The fixed seed makes the draws the same on every run. One draw more or less anywhere shifts
  // all that follow from this generator.
  std::mt19937_64 rng(20240501);
  const std::string t0 = now();

  log("groups and products");
  // Prices by product index, kept so that a sale can be totalled without a query. They must equal
  // the price column, from which the sale lines are copied.
  std::vector<double> price(static_cast<size_t>(size.products));
  {
    Batch b(db, 50000);
    RawStmt g(db, "INSERT INTO groups (code, name, parent) VALUES (?, ?, '')");
    for (size_t k = 0; k < std::size(KINDS); ++k)
      g.bind(1, std::to_string(100 + k)).bind(2, KINDS[k]).run();
    RawStmt p(db,
              "INSERT INTO products (unit_code, code, name, barcode, price, weighted, unit_name, coef, group_code, "
              "active, updated_at, fold, cost, stock, source) VALUES (?,?,?,?,?,0,?,1,?,1,?,?,?,?,'1c')");
    RawStmt x(db, "INSERT INTO barcodes (barcode, unit_code) VALUES (?, ?)");
    for (int64_t i = 0; i < size.products; ++i) {
      // One draw serves the whole product: kind, brand, size, price and article number are taken
      // from it at different shifts.
      const uint64_t r = rng();
      const size_t kind = r % std::size(KINDS);
      std::string name = std::string(KINDS[kind]) + " " + pick(BRANDS, r >> 8) + " " + pick(SIZES, r >> 16) +
                         " art." + std::to_string(r >> 40 & 0xffff);
      // From 0.30 to 40.29: a remainder of 1250 gives 0.3 + 12.50 = 12.80, and the cost below is
      // then 10.24.
      price[static_cast<size_t>(i)] = money(0.3 + static_cast<double>((r >> 24) % 4000) / 100.0);
      // The sales rebuild this code from the product's index, so both places must use the same
      // 100000.
      const std::string unit = std::to_string(100000 + i);
      char code[32];
      std::snprintf(code, sizeof code, "%09lld", static_cast<long long>(i + 1));
      p.bind(1, unit).bind(2, code).bind(3, name).bind(4, ean13(i)).bind(5, price[static_cast<size_t>(i)])
          .bind(6, "əd").bind(7, std::to_string(100 + kind)).bind(8, t0).bind(9, fold(std::string_view(name)))
          .bind(10, money(price[static_cast<size_t>(i)] * 0.8)).bind(11, 1000000.0)
          .run();
      // Every tenth product gets a second barcode. Numbering it from size.products up keeps it
      // apart from the first ones: of 1000 products, number 20 gets ean13(1020), while the first
      // barcodes end at ean13(999).
      if (i % 10 == 0) x.bind(1, ean13(size.products + i)).bind(2, unit).run();
      b.tick();
    }
  }

  log("customers");
  {
    Batch b(db, 50000);
    RawStmt c(db,
              "INSERT INTO customers (code, name, card, discount, group_code, fold, phone, source) "
              "VALUES (?,?,?,?,'',?,?,'1c')");
    RawStmt bo(db, "INSERT INTO bonus (code, balance) VALUES (?, ?)");
    for (int64_t i = 0; i < size.customers; ++i) {
      const uint64_t r = rng();
      std::string name = std::string(pick(FIRST, r)) + " " + pick(LAST, r >> 8);
      char code[32], card[32], phone[40];
      std::snprintf(code, sizeof code, "C%05lld", static_cast<long long>(i + 1));
      std::snprintf(card, sizeof card, "2%012lld", static_cast<long long>(i + 1));
      std::snprintf(phone, sizeof phone, "+99450%07lld", static_cast<long long>(r % 10000000));
      // Every tenth customer has a discount of 5, and every third a bonus balance between 0.00 and
      // 49.99.
      c.bind(1, code).bind(2, name).bind(3, card).bind(4, i % 10 == 0 ? 5.0 : 0.0)
          .bind(5, fold(std::string_view(name))).bind(6, phone).run();
      if (i % 3 == 0) bo.bind(1, code).bind(2, money(static_cast<double>(r % 5000) / 100.0)).run();
      b.tick();
    }
  }

  log("shifts and sales");
  {
    const int64_t per = std::max<int64_t>(1, size.shift_sales);
    // Rounded up, so a last shift that is not full still counts: 2500 sales at 1000 a shift make 3
    // shifts, the third with 500.
    const int64_t closed = (size.sales + per - 1) / per;
    const bool recent = size.recent_days > 0;
    // Without recent days the open shift gets `per` sales of its own.
    const int64_t past = recent ? size.sales : size.sales + per;
    // One day per shift. The open shift is number closed + 1 and starts closed days and 9 hours
    // after this moment, which is 15 hours before now.
    std::time_t first_day = std::time(nullptr) - static_cast<std::time_t>((closed + 1) * 86400);
    if (recent) {
      const std::time_t t = std::time(nullptr);
      std::tm midnight = *std::localtime(&t);
      midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
      // Chosen so that the last recent day is today, opening at 9:00. With 3 closed shifts and 7
      // recent days it goes back 9 days, and the last day, j = 6, is 3 + 6 = 9 days on.
      first_day = std::mktime(&midnight) - static_cast<std::time_t>((size.recent_days + closed - 1) * 86400);
    }
    Batch b(db, 20000);
    RawStmt sh(db, "INSERT INTO shifts (id, opened_at, closed_at, cashier) VALUES (?, ?, ?, ?)");
    RawStmt s(db,
              state_sql<"INSERT INTO sales (id, no, kind, created_at, shift_id, cashier, customer_code, subtotal, discount, "
              "total, cash, card, paid, change, disc_pct, bonus_used, bonus_earned, debt, syn, exported) "
              "VALUES (?,?,'sale',?,?,?,?,?,0,?,?,?,?,0,0,0,0,?,{pending},?)">);
    // Name, price and cost are copied from the product row inside SQLite. The numbered
    // placeholders let the quantity ?2 serve twice; a unit code with no product would add no row
    // and raise no error.
    RawStmt it(db,
               "INSERT INTO sale_items (sale_id, unit_code, code, name, barcode, qty, price, disc_pct, net, cost, "
               "created_at) SELECT ?1, unit_code, code, name, barcode, ?2, price, 0, ROUND(?2 * price, 2), cost, ?4 "
               "FROM products WHERE unit_code = ?3");
    RawStmt d(db,
              "INSERT INTO cust_debt (at, code, delta, sale_id, note, who, shift_id) VALUES (?,?,?,?,?,?,?)");
    const int64_t hot = std::min<int64_t>(size.products, 3000);
    int64_t no = 0;
    // One sale of 3 lines at `at`, drawn from `g`; `card` gives it to the
    // card customer, else one sale in ten has a customer of the others.
    auto sale = [&](std::mt19937_64& g, int64_t shift, const std::string& at, bool open, bool card) {
      // A sale takes six draws whatever it becomes: this one, two for the id and one per line. Its
      // customer and way of paying come from other bits of r, so they never shift the later sales.
      const uint64_t r = g();
      const std::string id = hex_id(g);
      double sum = 0;
      for (int k = 0; k < 3; ++k) {
        const uint64_t q = g();
        // Eight lines in ten go to the first 3000 products at most, the rest to the whole range,
        // so some products sell far more often than others.
        const int64_t pi = (q % 10 < 8) ? static_cast<int64_t>((q >> 8) % hot)
                                        : static_cast<int64_t>((q >> 8) % size.products);
        const int qty = 1 + static_cast<int>((q >> 40) % 3);
        sum += money(qty * price[static_cast<size_t>(pi)]);
        it.bind(1, id).bind(2, static_cast<double>(qty)).bind(3, std::to_string(100000 + pi)).bind(4, at).run();
      }
      sum = money(sum);
      // The draw below divides by customers - 1 and adds 2, so it needs a second customer and
      // never yields C00001: 200 customers give C00002 to C00200.
      const bool has_cust = size.customers > 0 && (card || (r % 10 == 0 && size.customers > 1));
      char cust[32] = "";
      if (card) std::snprintf(cust, sizeof cust, "%s", CARD_CUSTOMER);
      else if (has_cust)
        std::snprintf(cust, sizeof cust, "C%05lld", static_cast<long long>((r >> 8) % (size.customers - 1) + 2));
      const int way = static_cast<int>((r >> 32) % 100);
      // The whole sum goes to one of debt, card or cash. With a customer, way 0 to 29 is debt, 30
      // to 69 cash and 70 up card; without one, everything below 70 is cash.
      const double debt = (has_cust && way < 30) ? sum : 0.0;
      const double card_paid = (!debt && way >= 70) ? sum : 0.0;
      const double cash = money(sum - debt - card_paid);
      ++no;
      // The sale row follows its lines because its total is known only after them. The cash part
      // is bound twice, as cash and as paid, and sales of an open shift are marked not exported.
      s.bind(1, id).bind(2, no).bind(3, at).bind(4, shift).bind(5, "Kassir").bind(6, cust).bind(7, sum)
          .bind(8, sum).bind(9, cash).bind(10, card_paid).bind(11, cash).bind(12, debt).bind(13, open ? 0 : 1)
          .run();
      // The debt also goes into the ledger under the same sale id, so the ledger and the debt
      // column of the sale agree.
      if (debt > 0)
        d.bind(1, at).bind(2, cust).bind(3, debt).bind(4, id).bind(5, "Çek №" + std::to_string(no))
            .bind(6, "Kassir").bind(7, shift).run();
      b.tick();
    };
    auto shift_row = [&](int64_t id, std::time_t day, bool open) {
      sh.bind(1, id).bind(2, stamp(day)).bind(4, "Kassir");
      // A null closed_at is what makes a shift open, and shop_info finds it by that.
      if (open) sh.bind_null(3);
      else sh.bind(3, stamp(day + 12 * 3600));
      sh.run();
    };
    // Spreads about 50 card sales evenly over the history, each in the middle of its step: 100000
    // sales give a step of 2000 and hits at 1000, 3000 and so on. Below 100 sales the step is 1
    // and every one of them is a card sale.
    const int64_t card_step = std::max<int64_t>(1, size.sales / 50);
    for (int64_t n = 0; n < past; ++n) {
      // The open shift follows the last closed one, however full that is.
      const bool open = n >= size.sales;
      // With 2500 sales at 1000 a shift, n = 2499 is sale 499 of shift 3, and n = 2500 is sale 0
      // of the open shift 4.
      const int64_t shift = open ? closed + 1 : n / per + 1, at = open ? n - size.sales : n % per;
      const std::time_t day = first_day + static_cast<std::time_t>((shift - 1) * 86400 + 9 * 3600);
      if (at == 0) shift_row(shift, day, open);
      sale(rng, shift, stamp(day + static_cast<std::time_t>(at * 4)), open,
           n < size.sales && n % card_step == card_step / 2);
      if ((n + 1) % 100000 == 0) log("  " + std::to_string(n + 1) + " sales");
    }
    // The recent days draw from a generator of their own: every shop gets
    // the same ones.
    std::mt19937_64 same(20240502);
    for (int64_t j = 0; j < size.recent_days; ++j) {
      // Numbers run on from the closed shifts. Only the last recent day stays open.
      const int64_t shift = closed + 1 + j;
      const bool open = j + 1 == size.recent_days;
      const std::time_t day = first_day + static_cast<std::time_t>((closed + j) * 86400 + 9 * 3600);
      shift_row(shift, day, open);
      for (int64_t m = 0; m < size.recent_sales; ++m)
        sale(same, shift, stamp(day + static_cast<std::time_t>(m * 4)), open,
             (j * size.recent_sales + m) % 300 == 150);
    }
  }
  log("shop ready");
}

// Sells one piece at its list price for cash through the store's own save_sale, and returns the
// first part of its result. The one price fills every amount, which holds only for quantity 1 and
// no discount. An unknown code throws before anything is saved.
std::string sell_one(DataStore& store, const std::string& unit_code) {
  const std::optional<Rec> p = store.product(unit_code);
  if (!p) throw std::runtime_error("no product " + unit_code);
  const Rec price = (*p)["price"];
  const Rec line = {{"unit_code", unit_code}, {"code", (*p)["code"]}, {"name", (*p)["name"]},
                    {"barcode", (*p)["barcode"]}, {"qty", 1}, {"price", price}, {"net", price}};
  const Rec sale = {{"shift_id", 0}, {"cashier", "Kassir"}, {"subtotal", price}, {"discount", 0},
                    {"total", price}, {"cash", price}, {"paid", price}};
  return store.save_sale(sale, Rec::array({line})).first;
}

// unit_codes, barcodes and fragments grow together, so one index means one product in all three. A
// shop with fewer active products than `sample` gives shorter lists.
ShopInfo shop_info(const std::string& db_path, size_t sample) {
  ShopInfo info;
  Conn c = db_connect(db_path);
  for (const Rec& row : c.query("SELECT unit_code, barcode, name FROM products WHERE active = 1 "
                                "ORDER BY random() LIMIT ?",
                                {static_cast<int64_t>(sample)})) {
    info.unit_codes.push_back(row["unit_code"].get<std::string>());
    info.barcodes.push_back(row["barcode"].get<std::string>());
    // What a cashier types: the first letters of a word, or two words' starts.
    const std::string name = row["name"].get<std::string>();
    std::vector<std::string> words;
    size_t p = 0;
    while (p < name.size()) {
      size_t e = name.find(' ', p);
      if (e == std::string::npos) e = name.size();
      if (e > p) words.push_back(name.substr(p, e - p));
      p = e + 1;
    }
    auto head = [](const std::string& w, size_t n) {  // n bytes, not cutting a UTF-8 letter
      while (n < w.size() && (static_cast<unsigned char>(w[n]) & 0xC0) == 0x80) ++n;
      return w.substr(0, n);
    };
    // The count so far rotates three forms of search. "Qatıq Atena 1 l" would give "Qatı Ate",
    // "Atena" or "Qat"; a name of one word always takes the last form, which needs at least one
    // word.
    const size_t k = info.fragments.size() % 3;
    if (k == 0 && words.size() > 1) info.fragments.push_back(head(words[0], 4) + " " + head(words[1], 3));
    else if (k == 1 && words.size() > 1) info.fragments.push_back(words[1]);
    else info.fragments.push_back(head(words[0], 3));
  }
  for (const Rec& row : c.query("SELECT code FROM customers ORDER BY code LIMIT 200"))
    info.customers.push_back(row["code"].get<std::string>());
  // MAX over no rows is null, which becomes 0 for no open shift.
  Rec open = c.scalar("SELECT MAX(id) FROM shifts WHERE closed_at IS NULL");
  info.open_shift = open.is_null() ? 0 : open.get<int64_t>();
  // Looks only at the newest closed shift and takes it if a sale names it; an older shift is not
  // tried instead.
  Rec closed = c.scalar(
      "SELECT shift_id FROM sales WHERE shift_id = (SELECT MAX(id) FROM shifts WHERE closed_at IS NOT NULL) LIMIT 1");
  info.closed_shift = closed.is_null() ? 0 : closed.get<int64_t>();
  info.sales = c.scalar("SELECT COUNT(*) FROM sales").get<int64_t>();
  return info;
}

}  // namespace zp::bench
