// Tables of the whole system, column upgrades of older files, default settings.
#include "store/zp_store.h"
#include "store/zp_store_schema.h"

#include <sqlite3.h>

#include <iostream>

#include "platform/processes.h"
#include "store/db_file.h"
#include "store/upgrade.h"

namespace zp {

const char* const SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS groups (code TEXT PRIMARY KEY, name TEXT, parent TEXT);
CREATE TABLE IF NOT EXISTS products (
  unit_code TEXT PRIMARY KEY, code TEXT, name TEXT NOT NULL, barcode TEXT,
  price REAL DEFAULT 0, weighted INTEGER DEFAULT 0, unit_name TEXT, coef REAL DEFAULT 1,
  group_code TEXT, no_discount INTEGER DEFAULT 0, active INTEGER DEFAULT 1, updated_at TEXT);
CREATE INDEX IF NOT EXISTS products_barcode ON products(barcode);
CREATE INDEX IF NOT EXISTS products_code ON products(code);
CREATE TABLE IF NOT EXISTS barcodes (barcode TEXT PRIMARY KEY, unit_code TEXT);
CREATE TABLE IF NOT EXISTS customers (
  code TEXT PRIMARY KEY, name TEXT, card TEXT, discount REAL DEFAULT 0, group_code TEXT);
CREATE INDEX IF NOT EXISTS customers_card ON customers(card);
CREATE TABLE IF NOT EXISTS shifts (
  id INTEGER PRIMARY KEY AUTOINCREMENT, opened_at TEXT, closed_at TEXT, cashier TEXT,
  fiscal_open INTEGER DEFAULT 0, fiscal_z INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS sales (
  id TEXT PRIMARY KEY, no INTEGER, kind TEXT DEFAULT 'sale', parent_id TEXT, created_at TEXT,
  shift_id INTEGER, cashier TEXT, customer_code TEXT, subtotal REAL, discount REAL, total REAL,
  cash REAL DEFAULT 0, card REAL DEFAULT 0, paid REAL DEFAULT 0, change REAL DEFAULT 0,
  disc_pct REAL DEFAULT 0, fiscal_id TEXT, exported INTEGER DEFAULT 0);
CREATE INDEX IF NOT EXISTS sales_shift ON sales(shift_id);
CREATE INDEX IF NOT EXISTS sales_no ON sales(no);
CREATE TABLE IF NOT EXISTS sale_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT, sale_id TEXT, unit_code TEXT, code TEXT, name TEXT,
  barcode TEXT, qty REAL, price REAL, disc_pct REAL DEFAULT 0, net REAL);
CREATE INDEX IF NOT EXISTS sale_items_sale ON sale_items(sale_id);
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, pin TEXT, role TEXT DEFAULT 'kassir');
CREATE TABLE IF NOT EXISTS held (
  id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT, cashier TEXT, data TEXT);
CREATE TABLE IF NOT EXISTS log (id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT, who TEXT, what TEXT);
CREATE TABLE IF NOT EXISTS bonus (code TEXT PRIMARY KEY, balance REAL DEFAULT 0, pct REAL);
CREATE TABLE IF NOT EXISTS suppliers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, phone TEXT, note TEXT);
CREATE TABLE IF NOT EXISTS docs (
  id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT, no INTEGER, created_at TEXT, posted_at TEXT,
  status TEXT DEFAULT 'draft', supplier_id INTEGER, reason TEXT, note TEXT, user TEXT,
  total REAL DEFAULT 0);
CREATE INDEX IF NOT EXISTS docs_kind ON docs(kind, id);
CREATE TABLE IF NOT EXISTS doc_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT, doc_id INTEGER, unit_code TEXT, name TEXT, barcode TEXT,
  qty REAL, cost REAL DEFAULT 0, price REAL DEFAULT 0, old_price REAL DEFAULT 0, book REAL, reason TEXT);
CREATE INDEX IF NOT EXISTS doc_items_doc ON doc_items(doc_id);
CREATE TABLE IF NOT EXISTS stock_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT, unit_code TEXT, delta REAL, after REAL,
  reason TEXT, ref TEXT, who TEXT);
CREATE INDEX IF NOT EXISTS stock_log_unit ON stock_log(unit_code, id);
CREATE TABLE IF NOT EXISTS cust_debt (
  id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT, code TEXT, delta REAL, sale_id TEXT,
  cash REAL DEFAULT 0, card REAL DEFAULT 0, note TEXT, who TEXT, shift_id INTEGER);
CREATE INDEX IF NOT EXISTS cust_debt_code ON cust_debt(code, id);
CREATE TABLE IF NOT EXISTS sup_pay (
  id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT, supplier_id INTEGER, amount REAL, method TEXT,
  note TEXT, who TEXT, status TEXT DEFAULT 'done');
CREATE INDEX IF NOT EXISTS sup_pay_sup ON sup_pay(supplier_id, id);
CREATE TABLE IF NOT EXISTS money (
  id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT, account TEXT, delta REAL, kind TEXT,
  category TEXT, note TEXT, who TEXT, shift_id INTEGER, ref TEXT, status TEXT DEFAULT 'done');
CREATE INDEX IF NOT EXISTS money_acc ON money(account, id);
CREATE INDEX IF NOT EXISTS money_shift ON money(shift_id);
CREATE TABLE IF NOT EXISTS nodes (
  no INTEGER PRIMARY KEY, name TEXT, machine TEXT, token TEXT, ip TEXT, last_seen TEXT,
  version TEXT, pending INTEGER DEFAULT 0, active INTEGER DEFAULT 1, created_at TEXT, info TEXT);
CREATE TABLE IF NOT EXISTS chg (ver INTEGER PRIMARY KEY AUTOINCREMENT, t TEXT, k TEXT);
-- The keys of the phones' completed messages, kept far beyond mb_done. Rows
-- of bare client ids, from before keys named the phone, match no key now.
CREATE TABLE IF NOT EXISTS mb_seen (id INTEGER PRIMARY KEY AUTOINCREMENT, cid TEXT UNIQUE);
-- Records whose tax-register document is owed, marked in the record's own
-- transaction; a row goes once the register has the document or it will
-- never be sent, so the table stays small.
CREATE TABLE IF NOT EXISTS fiscal_due (sale_id TEXT PRIMARY KEY, kind TEXT NOT NULL) WITHOUT ROWID;
)SQL";

namespace {

struct ColumnUpgrade {
  const char* table;
  const char* column;
  const char* decl;
};

// Columns of later versions, in the order they are tried.
const ColumnUpgrade UPGRADES[] = {
    {"products", "fold", "TEXT"},
    {"customers", "fold", "TEXT"},
    {"sales", "bonus_used", "REAL DEFAULT 0"},
    {"sales", "bonus_earned", "REAL DEFAULT 0"},
    {"products", "cost", "REAL DEFAULT 0"},
    {"products", "stock", "REAL DEFAULT 0"},
    {"products", "min_stock", "REAL DEFAULT 0"},
    {"products", "source", "TEXT DEFAULT '1c'"},
    {"products", "old_price", "REAL DEFAULT 0"},
    {"products", "price_changed_at", "TEXT"},
    {"products", "expiry", "TEXT"},
    {"products", "box_barcode", "TEXT"},
    {"products", "box_qty", "REAL DEFAULT 0"},
    {"products", "box_price", "REAL DEFAULT 0"},
    {"products", "wholesale_price", "REAL DEFAULT 0"},
    {"products", "vat", "INTEGER DEFAULT 1"},
    {"products", "supplier_id", "INTEGER DEFAULT 0"},
    {"customers", "phone", "TEXT"},
    {"customers", "note", "TEXT"},
    {"customers", "source", "TEXT DEFAULT '1c'"},
    {"customers", "wholesale", "INTEGER DEFAULT 0"},
    {"sales", "debt", "REAL DEFAULT 0"},
    {"sale_items", "cost", "REAL DEFAULT 0"},
    {"suppliers", "opening", "REAL DEFAULT 0"},
    {"suppliers", "voen", "TEXT"},
    {"suppliers", "active", "INTEGER DEFAULT 1"},
    {"suppliers", "markup", "REAL DEFAULT 0"},
    {"docs", "cancelled_at", "TEXT"},
    {"docs", "cancelled_by", "TEXT"},
    {"docs", "reopened_at", "TEXT"},
    {"sales", "syn", state_sql<"INTEGER DEFAULT {pending}">},
    {"shifts", "syn", state_sql<"INTEGER DEFAULT {pending}">},
    {"money", "syn", state_sql<"INTEGER DEFAULT {pending}">},
    {"money", "uid", "TEXT"},
    {"cust_debt", "syn", state_sql<"INTEGER DEFAULT {pending}">},
    {"cust_debt", "uid", "TEXT"},
    {"customers", "syn", state_sql<"INTEGER DEFAULT {accepted}">},
    // A line carries its sale's time, so that a period's lines are found by
    // a key that follows time (sale_items_at) and not through the sale's
    // random id. An older file's lines get theirs in pieces (Upgrade).
    {"sale_items", "created_at", "TEXT"},
};

// Lines that came without a time once the fill was done (an older version
// writing into this file: the program writes every line's time itself) take
// it from their sale; found through sale_items_at, which keys NULL first.
const char* const LINE_TIMES =
    "UPDATE sale_items SET created_at = (SELECT s.created_at FROM sales s WHERE s.id = sale_items.sale_id) "
    "WHERE created_at IS NULL";

// A record moved in time moves its lines (an older version dated a phone
// sale after storing it). A line's own time the program writes itself; an
// older version's lines without one get it at the next start (LINE_TIMES).
const char* const LINE_TIME_TRIGGERS = R"SQL(
DROP TRIGGER IF EXISTS sale_items_time;
CREATE TRIGGER IF NOT EXISTS sales_time AFTER UPDATE OF created_at ON sales BEGIN
  UPDATE sale_items SET created_at = NEW.created_at WHERE sale_id = NEW.id;
END;
)SQL";

// The counter's look-ups by code and barcode: small, and built before the
// long steps, so that a start with little room still has them.
const char* const COUNTER_INDEXES[] = {
    // A scanned code in no catalogue is looked for by its code with the
    // leading zeros dropped: without these, every unknown code reads the
    // whole product table.
    "CREATE INDEX IF NOT EXISTS products_code0 ON products(ltrim(code, '0'))",
    "CREATE INDEX IF NOT EXISTS products_unit0 ON products(ltrim(unit_code, '0'))",
    "CREATE INDEX IF NOT EXISTS products_box ON products(box_barcode)",
    "CREATE INDEX IF NOT EXISTS barcodes_unit ON barcodes(unit_code)",
    "CREATE INDEX IF NOT EXISTS products_fold ON products(fold)",
};

const char* const EXTRA_INDEXES[] = {
    // What a shift, a customer or the 1C export reads must cost what they
    // hold, not what the shop ever wrote: the shift report's debt payments,
    // the customer card's sales, the latest sales of the till and the
    // sales not yet handed to 1C. The customer's index holds what the
    // card sums, so the sums read its pages and none of the table's.
    "CREATE INDEX IF NOT EXISTS cust_debt_shift ON cust_debt(shift_id)",
    "CREATE INDEX IF NOT EXISTS sales_customer_sums ON sales(customer_code, created_at, kind, total)",
    "CREATE INDEX IF NOT EXISTS sales_created ON sales(created_at)",
    "CREATE INDEX IF NOT EXISTS sales_unexported ON sales(no) WHERE exported = 0",
    // Refunds of a sale: a look-up by the refunded sale would otherwise read
    // the whole table (0.4 s at a million sales). Only refunds are in it, so
    // a sale writes no entry, and the planner never takes it, once the file
    // has statistics, for an index of NULLs.
    "CREATE INDEX IF NOT EXISTS sales_refunds ON sales(parent_id) WHERE kind = 'refund'",
    // A fiscal id an admin types is checked against every other sale's: a
    // settle of thousands would read the whole table for each. A sale gets
    // its entry only with its fiscal id.
    "CREATE INDEX IF NOT EXISTS sales_fiscal ON sales(fiscal_id) WHERE fiscal_id IS NOT NULL",
    // The dashboard's goods under their minimum: only products with a
    // minimum are in it, so a sale's stock changes seldom touch it.
    "CREATE INDEX IF NOT EXISTS products_low ON products(stock - min_stock) WHERE active = 1 AND min_stock > 0",
    // The dashboard's week and stock figures, read from the index alone: a
    // day's takings by the date of the stamp, the stock value and counts
    // without the wide product rows. Neither leads with a column that other
    // reads filter or sort on, so their plans stay as they were. With cost
    // first, a sale's stock change moves an entry only among goods of the
    // same cost, mostly within its page.
    "CREATE INDEX IF NOT EXISTS sales_date ON sales(substr(created_at, 1, 10), kind, total)",
    "CREATE INDEX IF NOT EXISTS products_stock ON products(cost, stock, active)",
};

// Built once every line has its time (an index built before would move each
// entry as the fill writes it). A period's lines: its sales by
// sales_created, then each sale's lines by its time and id, so that a day's
// reading stays on the pages of that day however long the history.
const char* const LINES_AT = "CREATE INDEX IF NOT EXISTS sale_items_at ON sale_items(created_at, sale_id)";
// One product's lines by their time: the product card's last days and the
// refund without a receipt find them without reading the product's whole
// history. It takes the place of sale_items_unit(unit_code), so a sale still
// writes one entry per line into an index of the product.
const char* const UNIT_LINES_AT = "CREATE INDEX IF NOT EXISTS sale_items_unit_at ON sale_items(unit_code, created_at)";
const char* const UNIT_LINES = "CREATE INDEX IF NOT EXISTS sale_items_unit ON sale_items(unit_code)";

// Indexes that a wider one took over: each goes once its successor stands.
const std::pair<const char*, const char*> GONE_INDEXES[] = {{"sales_customer", "sales_customer_sums"},
                                                            {"sales_parent", "sales_refunds"}};

// The statements of a script each ending in ";" at the end of a line.
std::vector<std::string> split_statements(const std::string& script) {
  std::vector<std::string> out;
  for (size_t at = 0; at < script.size();) {
    size_t end = script.find(";\n", at);
    if (end == std::string::npos) end = script.size();
    const std::string sql = script.substr(at, end - at);
    if (sql.find_first_not_of(" \n") != std::string::npos) out.push_back(sql);
    at = end + 2;
  }
  return out;
}

void say_progress(const std::string& line) {
  std::cout << line << std::endl;
  platform::tell_terminal(line);
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& DEFAULT_META() {
  static const std::vector<std::pair<std::string, std::string>> m = {
      {"shop_name", ""},
      {"shop_address", ""},
      {"shop_voen", ""},
      {"theme", "dark"},
      {"accent", "0"},
      {"font_size", "1"},
      {"onec_mode", "vexa"},
      {"onec_dir", ""},
      {"onec_auto_min", "10"},
      {"onec_last_import", ""},
      {"onec_last_export", ""},
      {"onec_last_ok", ""},
      {"scale_prefixes", "20,21,22,23,24,25,26,27,28,29"},
      {"scale_code_len", "5"},
      {"scale_weight_len", "5"},
      {"printer", ""},
      {"receipt_cols", "48"},
      {"receipt_charset", "image"},
      {"receipt_feed", "12"},
      {"drawer", "1"},
      {"receipt_footer", "Alış-verişə görə təşəkkür edirik!"},
      {"max_discount", "20"},
      {"admin_for_refund", "1"},
      {"admin_for_delete", "1"},
      {"kassir_quick", "1"},
      {"bonus_pct", "0"},
      {"bonus_min", "0"},
      {"onec_enabled", "0"},
      {"onec_lock", "0"},
      {"debt_on", "1"},
      {"receipt_show_cashier", "1"},
      {"receipt_show_barcode", "1"},
      {"receipt_logo_w", "60"},
  };
  return m;
}

void DataStore::_create_schema() {
  const std::optional<Upgrade::Undone> plain = db_encrypt_on_start(path, say_progress);
  {
    // A connection of its own, closed when the upgrade is over: what its
    // steps read stays in no pooled connection's cache.
    Conn c = db_connect(path);
    // The tables first; their keys, which an older file has, through the
    // upgrade's room check like every other key.
    std::vector<std::string> keys;
    for (const std::string& sql : split_statements(SCHEMA)) {
      if (sql.find("CREATE INDEX") != std::string::npos) keys.push_back(sql);
      else c.exec_script(sql);
    }
    for (const auto& u : UPGRADES) {
      bool has = false;
      for (const auto& row : c.query(std::string("PRAGMA table_info(") + u.table + ")"))
        if (col(row, 1) == u.column) has = true;
      if (!has) c.exec_script(std::string("ALTER TABLE ") + u.table + " ADD COLUMN " + u.column + " " + u.decl);
    }
    c.exec_script(LINE_TIME_TRIGGERS);
    Upgrade up(c, path, say_progress);
    if (plain) up.left_undone(*plain);
    for (const std::string& ix : keys) up.index(ix);
    for (const char* ix : COUNTER_INDEXES) up.index(ix);
    for (const char* ix : EXTRA_INDEXES) up.index(ix);
    for (const auto& [old, successor] : GONE_INDEXES) up.drop_replaced(old, successor);
    if (up.has_index("sale_items_at")) {
      c.exec_script(LINE_TIMES);
      _lines_timed = true;
    } else if (!up.line_times()) {
      up.later(LINES_AT);
      up.later(UNIT_LINES_AT);
    } else if (up.index(LINES_AT)) {
      c.execute("DELETE FROM meta WHERE key = ?", {std::string(Upgrade::FILL_PLACE)});
      _lines_timed = true;
    } else {
      up.later(UNIT_LINES_AT);
    }
    // The old key of the product goes once the new one stands; without
    // either, the product's lines would be read from the whole table.
    if (_lines_timed && up.index(UNIT_LINES_AT)) up.drop_replaced("sale_items_unit", "sale_items_unit_at");
    else if (!up.has_index("sale_items_unit_at")) up.index(UNIT_LINES);
    c.exec_script(PRODUCT_CHANGES_SQL);
    Tx tx(c);
    trim_product_changes(c);
    for (const auto& [k, v] : DEFAULT_META())
      c.execute("INSERT OR IGNORE INTO meta (key, value) VALUES (?, ?)", {k, v});
    if (!c.one("SELECT 1 FROM users LIMIT 1")) _seed_users(c);
    _hash_clear_pins(c);
    tx.commit();
    _missing_indexes = up.missing();
    _upgrade_warning = up.warning();
    if (!_upgrade_warning.empty()) say_progress(_upgrade_warning);
  }
  // The steps' sorting and reading may have taken hundreds of MB for a while.
  sqlite3_release_memory(1 << 30);
  platform::give_back_memory();
}

namespace {

// Tables the centre hands to the tills: table, letter in chg, key column.
struct Watched {
  const char* table;
  const char* letter;
  const char* key;
};
const Watched WATCHED[] = {
    {"products", "p", "unit_code"}, {"barcodes", "b", "barcode"}, {"groups", "g", "code"},
    {"customers", "c", "code"},     {"bonus", "c", "code"},       {"cust_debt", "c", "code"},
    {"users", "u", "id"},           {"meta", "m", "key"},
};

}  // namespace

void create_change_triggers(Conn& c, const std::vector<std::string>& synced) {
  std::string list;
  for (const auto& k : synced) list += (list.empty() ? "'" : ",'") + k + "'";
  for (const auto& w : WATCHED) {
    for (const auto& [ev, name] : {std::pair{"INSERT", "insert"}, {"UPDATE", "update"}, {"DELETE", "delete"}}) {
      const std::string ref = std::string(ev) == "DELETE" ? "OLD" : "NEW";
      std::string sql = std::string("CREATE TRIGGER IF NOT EXISTS zp_chg_") + w.table + "_" + name + " AFTER " + ev +
                        " ON " + w.table;
      if (std::string(w.table) == "meta") sql += " WHEN " + ref + ".key IN (" + list + ")";
      sql += std::string(" BEGIN INSERT INTO chg (t, k) VALUES ('") + w.letter + "', " + ref + "." + w.key + "); END";
      c.exec_script(sql);
    }
  }
  c.exec_script(
      "CREATE TRIGGER IF NOT EXISTS zp_chg_products_rekey AFTER UPDATE OF unit_code ON products WHEN "
      "OLD.unit_code <> NEW.unit_code BEGIN INSERT INTO chg (t, k) VALUES ('p', OLD.unit_code); END");
}

}  // namespace zp
