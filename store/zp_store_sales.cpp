// The write side of the sales ledger: numbering, the common writer with its
// stock, bonus and debt effects, records of other tills, fiscal ids.
#include <openssl/rand.h>

#include <cmath>

#include "core/pyvalue.h"
#include "core/text.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

// Named objects rather than literals, because _or and _opt return references: a default built in
// the call would be gone by the time a stored reference is read.
const Rec NUL = nullptr;
const Rec EMPTY_TEXT = "";
const Rec ZERO = 0;
const Rec SALE = "sale";

// A key the record must carry; its value as it is, null included.
const Rec& _req(const Rec& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end()) throw ValueError(std::string("'") + key + "'");
  return *it;
}

// The value, or `dflt` when the key is missing or the value is empty.
const Rec& _or(const Rec& r, const char* key, const Rec& dflt) {
  auto it = r.find(key);
  return (it == r.end() || is_empty(*it)) ? dflt : *it;
}

// The value, null when the key is missing.
const Rec& _opt(const Rec& r, const char* key) {
  auto it = r.find(key);
  return it == r.end() ? NUL : *it;
}

double _num0(const Rec& v) { return is_empty(v) ? 0.0 : to_float(v); }

// int() of a record's number: whole numbers, floats cut, digit text.
int64_t _whole(const Rec& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Must precede the integer branch: is_number_integer is true for unsigned values too, and one
  // above INT64_MAX would come out negative.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    throw ValueError("integer out of range: " + py_str(v));
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) throw ValueError("cannot convert float " + py_str(v) + " to integer");
    // Checked before the cast, which is undefined out of range. The upper bound is strict: 2^63 is
    // an exact double but does not fit, while -2^63 does.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
      throw ValueError("integer out of range: " + py_str(v));
    // Cuts towards zero: 7.9 gives 7 and -7.9 gives -7.
    return static_cast<int64_t>(std::trunc(d));
  }
  if (v.is_string()) {
    if (auto n = parse_int(v.get_ref<const std::string&>())) return *n;
    throw ValueError("invalid literal for int() with base 10: " + py_repr(v));
  }
  throw ValueError("int() argument must be a string or a number, not " + py_repr(v));
}

// A random UUID as 32 hex digits without dashes. The masks replace only the version and variant
// bits: 0xab in byte 6 becomes 0x4b.
std::string _new_id() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw ZpError("random bytes unavailable");
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return to_hex(b, sizeof b);
}

const char* const SQL_NEXT_NO = "SELECT COALESCE(MAX(no), ?) + 1 FROM sales WHERE no > ? AND no < ?";
const char* const SQL_EXISTS = "SELECT 1 FROM sales WHERE id = ?";
// The column order must match the parameter list in _write_sale. The exported column is left to
// its default 0, so a new record waits for the export.
const std::string SQL_INSERT_SALE =
    "INSERT INTO sales (id, no, kind, parent_id, created_at, shift_id, cashier, customer_code, subtotal, "
    "discount, total, cash, card, paid, change, disc_pct, bonus_used, bonus_earned, debt, syn, fiscal_id) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
const std::string SQL_INSERT_LINE =
    "INSERT INTO sale_items (sale_id, unit_code, code, name, barcode, qty, price, disc_pct, net, cost, created_at) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?)";

}  // namespace

// Takes the highest number strictly between b and b + NODE_BASE, plus one; an empty range gives b
// + 1. Sales and refunds share the sequence. Call it in the transaction that inserts the record,
// or two records could get one number.
int64_t DataStore::next_no(Conn& c) {
  const int64_t b = node_base.load();
  Rec v = c.scalar(SQL_NEXT_NO, {b, b, b + NODE_BASE});
  return v.get<int64_t>();
}

// Opens no transaction itself: the record, its lines and their effects are separate statements,
// and a bad item throws after the record is inserted, so the caller must hold them in one write.
void DataStore::_write_sale(Conn& c, const std::string& sid, int64_t no, const std::string& created, const Rec& sale,
                            const Rec& items, Syn syn, bool effects) {
  const Rec rid = sid, rno = no, rcreated = created, rsyn = stored(syn);
  const Rec& kind = _or(sale, "kind", SALE);
  // Statements run on the connection's cache of prepared statements.
  c.execute(SQL_INSERT_SALE,
            {rid, rno, kind, _opt(sale, "parent_id"), rcreated, _req(sale, "shift_id"), _or(sale, "cashier", EMPTY_TEXT),
             _or(sale, "customer_code", EMPTY_TEXT), _req(sale, "subtotal"), _req(sale, "discount"),
             _req(sale, "total"), _or(sale, "cash", ZERO), _or(sale, "card", ZERO), _or(sale, "paid", ZERO),
             _or(sale, "change", ZERO), _or(sale, "disc_pct", ZERO), _or(sale, "bonus_used", ZERO),
             _or(sale, "bonus_earned", ZERO), _or(sale, "debt", ZERO), rsyn, _opt(sale, "fiscal_id")});

  if (!items.is_null() && !items.is_array()) throw ValueError("sale items: a list expected");
  const bool has_items = items.is_array() && !items.empty();
  if (has_items) {
    for (const Rec& it : items) {
      const Rec& unit = _req(it, "unit_code");
      Rec cost = _opt(it, "cost");
      // A cost given with the line wins, even zero. Otherwise the product's present cost is
      // copied, so later cost changes leave this line alone; an unknown product gives 0.
      if (cost.is_null()) cost = c.scalar("SELECT cost FROM products WHERE unit_code = ?", {unit});
      if (is_empty(cost)) cost = 0;
      c.execute(SQL_INSERT_LINE, {rid, unit, _or(it, "code", EMPTY_TEXT), _req(it, "name"),
                                  _or(it, "barcode", EMPTY_TEXT), _req(it, "qty"), _req(it, "price"),
                                  _or(it, "disc_pct", ZERO), _req(it, "net"), cost, rcreated});
    }
  }
  // Without effects the rows are stored but stock, bonus and debt stay as they were, as
  // mirror_sale needs.
  if (!effects) return;

  const bool refund = kind == "refund";
  // A sale of 2 takes stock from 10 to 8, and its refund brings it back to 10. Rounding to three
  // places in the update keeps floating-point residue from building up.
  const double dir = refund ? 1.0 : -1.0;
  if (has_items) {
    for (const Rec& it : items)
      c.execute("UPDATE products SET stock = ROUND(COALESCE(stock, 0) + ?, 3) WHERE unit_code = ?",
                {dir * _num0(_req(it, "qty")), _req(it, "unit_code")});
  }

  const Rec& cust = _or(sale, "customer_code", EMPTY_TEXT);
  // Bonus and debt hang on a customer code; without one neither is written, even if the record
  // carries amounts.
  if (is_empty(cust)) return;
  // Earned 5 and used 3 adds 2. Refunds carry both amounts as negatives, as refunded_bonus
  // expects, so the same formula takes the 2 back.
  const double bonus = r2(_num0(_opt(sale, "bonus_earned")) - _num0(_opt(sale, "bonus_used")));
  if (bonus != 0) bonus_add(cust, bonus, &c);
  // Unlike the bonus, a refund's debt has its sign turned below: 20 in the record is entered as
  // -20.
  const double debt = r2(_opt(sale, "debt"));
  if (debt != 0) {
    const std::string note = std::string(kind == "sale" ? "Çek №" : "Qaytarma №") + sale_label(no);
    c.execute("INSERT INTO cust_debt (at, code, delta, sale_id, note, who, shift_id, syn) VALUES (?,?,?,?,?,?,?,?)",
              {created, cust, refund ? -debt : debt, sid, note, _or(sale, "cashier", EMPTY_TEXT),
               _req(sale, "shift_id"), stored(syn == Syn::received ? Syn::received : Syn::pending)});
  }
}

std::pair<std::string, int64_t> DataStore::save_sale(const Rec& sale, const Rec& items) {
  return write([&](Conn& c) { return save_sale(c, sale, items); });
}

// An id supplied by the caller is kept, otherwise one is made; a repeated id fails on the primary
// key. The number is drawn on the same connection just before the insert.
std::pair<std::string, int64_t> DataStore::save_sale(Conn& c, const Rec& sale, const Rec& items,
                                                    const std::optional<std::string>& created) {
  const Rec& given = _opt(sale, "id");
  const std::string sid = is_empty(given) ? _new_id() : py_str(given);
  const int64_t no = next_no(c);
  _write_sale(c, sid, no, created ? *created : now(), sale, items, Syn::pending, true);
  return {sid, no};
}

// Can be repeated for the same record: a known id returns false before stock, bonus or debt are
// touched a second time. The record keeps the number it came with instead of drawing one from
// next_no.
bool DataStore::import_sale(const Rec& sale, const Rec& items) {
  return write([&](Conn& c) {
    const Rec& id = _req(sale, "id");
    if (!c.scalar(SQL_EXISTS, {id}).is_null()) {
      const Rec& fid = _opt(sale, "fiscal_id");
      // A known record can still gain its fiscal id later; an empty one never overwrites what is
      // stored.
      if (!is_empty(fid)) c.execute("UPDATE sales SET fiscal_id = ? WHERE id = ?", {fid, id});
      return false;
    }
    const Rec& created = _opt(sale, "created_at");
    _write_sale(c, py_str(id), _whole(_req(sale, "no")), is_empty(created) ? now() : py_str(created), sale, items,
                Syn::received, true);
    return true;
  });
}

// Stores the record and its lines without effects. An id already present is left entirely alone,
// its fiscal id and export mark included.
void DataStore::mirror_sale(const Rec& sale, const Rec& items) {
  write([&](Conn& c) {
    const Rec& id = _req(sale, "id");
    if (c.scalar(SQL_EXISTS, {id}).is_null()) {
      const Rec& created = _opt(sale, "created_at");
      _write_sale(c, py_str(id), _whole(_req(sale, "no")), is_empty(created) ? now() : py_str(created), sale, items,
                  Syn::history, false);
      // A copy kept for refunds is the other till's to hand to 1C, never ours.
      c.execute("UPDATE sales SET exported = 1 WHERE id = ?", {id});
    }
  });
}

void DataStore::set_fiscal(const std::string& sid, const Rec& fid) {
  write([&](Conn& c) { put_fiscal(c, sid, fid); });
}

// A record already accepted goes back to pending, so that the new fiscal id is sent on; other
// states stay. The due mark goes on the same connection, so both changes can commit together.
void DataStore::put_fiscal(Conn& c, const std::string& sid, const Rec& fid) {
  c.execute(with_syn("UPDATE sales SET fiscal_id = ?, syn = CASE WHEN syn = {accepted} THEN {pending} ELSE syn END "
                     "WHERE id = ?"),
            {fid, sid});
  drop_fiscal_due(c, sid);
}

// One mark per sale: marking again replaces the kind.
void DataStore::put_fiscal_due(Conn& c, const std::string& sid, const std::string& kind) {
  c.execute("INSERT OR REPLACE INTO fiscal_due (sale_id, kind) VALUES (?, ?)", {sid, kind});
}

// Drops the mark without storing a fiscal id, for a document that is no longer owed.
void DataStore::clear_fiscal_due(const std::string& sid) {
  write([&](Conn& c) { drop_fiscal_due(c, sid); });
}

void DataStore::drop_fiscal_due(Conn& c, const std::string& sid) {
  c.execute("DELETE FROM fiscal_due WHERE sale_id = ?", {sid});
}

// Oldest first, by number within the same time. A mark whose sale is not in the table is left out
// by the join.
std::vector<Rec> DataStore::fiscal_due() const {
  Conn c = db();
  // From the few marks to their sales: the planner would otherwise read
  // every sale in the order asked and look each one's mark up.
  return c.query(
      "SELECT d.sale_id, d.kind, s.parent_id, s.total, s.created_at FROM fiscal_due d CROSS JOIN sales s ON s.id = "
      "d.sale_id ORDER BY s.created_at, s.no");
}

}  // namespace zp
