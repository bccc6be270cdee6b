// Stock documents: list, card, saving a draft and deleting one.
#include <mutex>
#include <optional>

#include "backoffice/doc_values.h"
#include "backoffice/zp_admin_handlers.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "store/zp_store.h"

namespace zp {

namespace {

// One request line as read before anything is written.
struct Line {
  std::string unit_code;
  std::optional<double> qty;  // none: listed in a count but not counted
  double cost = 0, price = 0;
  std::string reason;
};

// The request's lines for a document of `kind`, in order. Refusals come
// before any write; dropped lines are never read further.
std::vector<Line> read_lines(const Rec& items, const std::string& kind) {
  std::vector<Line> out;
  if (!items.is_array()) return out;
  for (const Rec& it : items) {
    Line l;
    l.unit_code = _text(it, "unit_code");
    // Dropped before its numbers are read, so unreadable text in a line without a product refuses
    // nothing.
    if (l.unit_code.empty()) continue;
    const Rec q = _get(it, "qty");
    // Null and "" leave the quantity unset, while 0 is a real value: in a count it means that none
    // were found.
    if (!q.is_null() && !(q.is_string() && q.get_ref<const std::string&>().empty())) l.qty = _f(q);
    if (l.qty && *l.qty < 0) throw AdminError("Say mənfi ola bilməz");
    // Outside a count, a line without a quantity moves no stock. Later code relies on this drop
    // when it reads the quantity of such kinds unchecked.
    if (kind != "count" && (!l.qty || *l.qty == 0)) continue;
    l.cost = _f(_get(it, "cost"));
    l.price = _f(_get(it, "price"));
    l.reason = _text(it, "reason");
    out.push_back(std::move(l));
  }
  return out;
}

// Status of a document read inside the caller's transaction; "Sənəd
// tapılmadı" when there is none.
Rec doc_row(Conn& c, int64_t id) {
  auto row = c.one("SELECT status, kind FROM docs WHERE id = ?", {id});
  if (!row) throw AdminError("Sənəd tapılmadı");
  return *row;
}

}  // namespace

// Builds the WHERE text and its bound values side by side; each added condition must push its
// value at the same step, or the later "?" marks shift. Drafts have no posting time, so the date
// filters fall back to the creation time.
Rec Admin::h_docs(const Rec& d, const Rec&) {
  const Rec kind = _get(d, "kind");
  if (!is_kind(kind)) throw AdminError("Sənəd növü düzgün deyil");
  std::string where = "d.kind = ?";
  Params args{kind};
  // Cut to the bare date, "2024-05-01" sorts below every time of that day, so the first day is
  // included whole.
  const std::string from = u8_prefix(_text(d, "from"), 10), to = u8_prefix(_text(d, "to"), 10);
  if (!from.empty()) {
    where += " AND COALESCE(d.posted_at, d.created_at) >= ?";
    args.push_back(from);
  }
  if (!to.empty()) {
    where += std::string(" AND COALESCE(d.posted_at, d.created_at) < ") + DAY_END_SQL;
    // Text that is no date makes the SQL bound null, and the comparison then selects no rows.
    args.push_back(to);
  }
  if (const int64_t sup = _id(_get(d, "supplier_id"))) {
    where += " AND d.supplier_id = ?";
    args.push_back(sup);
  }
  const Rec status = _get(d, "status");
  // Any other status, null included, adds no condition and lists documents of every status.
  if (status == "draft" || status == "done" || status == "cancelled") {
    where += " AND d.status = ?";
    args.push_back(status);
  }
  Conn c = store.db();
  Rec list = Rec::array();
  c.each("SELECT d.*, COALESCE(s.name, '') AS supplier, "
         "(SELECT COUNT(*) FROM doc_items i WHERE i.doc_id = d.id) AS n, "
         "(SELECT COALESCE(SUM(i.qty), 0) FROM doc_items i WHERE i.doc_id = d.id) AS qty "
         "FROM docs d LEFT JOIN suppliers s ON s.id = d.supplier_id WHERE " +
             where + " ORDER BY d.id DESC LIMIT 500",
         args, [&](const Rec& row) { list.push_back(row); });
  return Rec{{"list", std::move(list)}, {"title", kind_title(kind.get<std::string>())}};
}

Rec Admin::h_doc(const Rec& d, const Rec&) {
  const int64_t id = _id(_get(d, "id"));
  Conn c = store.db();
  auto doc = c.one(
      "SELECT d.*, COALESCE(s.name, '') AS supplier FROM docs d LEFT JOIN suppliers s ON s.id = d.supplier_id "
      "WHERE d.id = ?",
      {id});
  if (!doc) throw AdminError("Sənəd tapılmadı");
  Rec items = Rec::array();
  // The left join keeps lines whose product no longer exists; their stock, unit and current prices
  // come back null.
  c.each(
      "SELECT i.*, p.stock AS stock, p.unit_name AS unit_name, p.price AS cur_price, p.cost AS cur_cost "
      "FROM doc_items i LEFT JOIN products p ON p.unit_code = i.unit_code WHERE i.doc_id = ? ORDER BY i.id",
      {id}, [&](const Rec& row) { items.push_back(row); });
  // Copied out before the document is moved into the reply below.
  const Rec kind = (*doc)["kind"];
  const std::string title = kind.is_string() ? kind_title(kind.get<std::string>()) : "";
  return Rec{{"doc", std::move(*doc)}, {"items", std::move(items)}, {"title", title}};
}

// Reads and checks the request first, then does the whole save in one store.write: the head is
// inserted or updated, the lines are written anew from the request, and the total is set last. The
// captured id, kind and lines may change inside the write, and the reply uses their final values.
Rec Admin::h_doc_save(const Rec& d, const Rec& user) {
  _need_standalone();
  const Rec kind_v = _get(d, "kind");
  if (!is_kind(kind_v)) throw AdminError("Sənəd növü düzgün deyil");
  std::string kind = kind_v.get<std::string>();
  const Rec items = _get(d, "items");
  std::vector<Line> lines = read_lines(items, kind);
  int64_t id = _id(_get(d, "id"));
  const int64_t sup_id = _id(_get(d, "supplier_id"));
  // A supplier id of 0 means none chosen and is stored as null.
  const Rec sup = sup_id ? Rec(sup_id) : Rec();
  const std::string reason = _text(d, "reason"), note = _text(d, "note");
  Rec head;  // the draft as stored, for an answer that cannot read it back
  store.write([&](Conn& c) {
    Rec no;
    if (id) {
      const Rec row = doc_row(c, id);
      no = c.scalar("SELECT no FROM docs WHERE id = ?", {id});
      if (row["status"] != "draft") throw AdminError("Təsdiqlənmiş sənədi dəyişmək olmaz");
      // A draft keeps its kind: its lines are read and valued by that kind,
      // whatever kind the request names.
      const std::string stored = row["kind"].is_string() ? row["kind"].get<std::string>() : std::string();
      if (stored != kind) {
        // The first reading may have dropped lines under the wrong kind: an uncounted line
        // survives as "count" but not as "receipt". So the lines are read again from the request,
        // not converted.
        kind = stored;
        lines = read_lines(items, kind);
      }
      c.execute("UPDATE docs SET supplier_id = ?, reason = ?, note = ? WHERE id = ?", {sup, reason, note, id});
      c.execute("DELETE FROM doc_items WHERE doc_id = ?", {id});
    } else {
      // Numbers run separately for each kind, starting at 1. The highest is read in the same write
      // as the insert, so that two saves do not take the same number.
      no = c.scalar("SELECT COALESCE(MAX(no), 0) + 1 FROM docs WHERE kind = ?", {kind});
      c.execute(
          "INSERT INTO docs (kind, no, created_at, status, supplier_id, reason, note, user) "
          "VALUES (?, ?, ?, 'draft', ?, ?, ?, ?)",
          {kind, no, now(), sup, reason, note, _user_name(user)});
      // From here on, new and existing drafts take the same path.
      id = c.last_insert_rowid();
    }
    const bool buying = kind == "receipt" || kind == "return";
    double total = 0;
    for (const Line& l : lines) {
      auto p = c.one("SELECT name, COALESCE(barcode, '') AS barcode, price, cost, stock FROM products WHERE unit_code = ?",
                     {l.unit_code});
      // Lines naming an unknown product are skipped without a refusal, so the card can hold fewer
      // lines than the request.
      if (!p) continue;
      const double pcost = number_or_0((*p)["cost"]);
      // The request's cost counts only for receipts and returns; 0 there, and every other kind,
      // takes the product's own cost.
      const double cost = buying && l.cost != 0 ? l.cost : pcost;
      // Only a receipt can propose a new sale price. Other kinds record the product's current one.
      const Rec price = kind == "receipt" ? Rec(r2(l.price)) : (*p)["price"];
      c.execute(
          "INSERT INTO doc_items (doc_id, unit_code, name, barcode, qty, cost, price, old_price, book, reason) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {id, l.unit_code, (*p)["name"], (*p)["barcode"], l.qty ? Rec(*l.qty) : Rec(), py_round(cost, 4), price,
           (*p)["price"], (*p)["stock"], l.reason});
      // A count's total is the value of the difference from book stock: 8 counted against 10 at
      // cost 2.50 gives (8 - 10) * 2.50 = -5.00. Uncounted lines add nothing.
      if (kind != "count") total += *l.qty * cost;
      else if (l.qty) total += (*l.qty - number_or_0((*p)["stock"])) * pcost;
    }
    c.execute("UPDATE docs SET total = ? WHERE id = ?", {r2(total), id});
    // Built inside the write, where the id, number and final kind are known.
    head = Rec{{"id", id}, {"kind", kind}, {"no", no}, {"status", "draft"}, {"supplier_id", sup}, {"total", r2(total)}};
  });
  return read_after_stored([&] { return h_doc(Rec{{"id", id}}, user); },
                           Rec{{"doc", head}, {"items", Rec::array()}, {"title", kind_title(kind)}});
}

Rec Admin::h_doc_delete(const Rec& d, const Rec&) {
  const int64_t id = _id(_get(d, "id"));
  store.write([&](Conn& c) {
    // doc_row also refuses an id that has no document. The status is checked in the same write as
    // the deletes, so a document posted in the meantime is not removed.
    if (doc_row(c, id)["status"] != "draft") throw AdminError("Təsdiqlənmiş sənəd silinmir");
    // Lines go before their head, so none is left pointing to a missing document.
    c.execute("DELETE FROM doc_items WHERE doc_id = ?", {id});
    c.execute("DELETE FROM docs WHERE id = ?", {id});
  });
  return Rec{{"ok", true}};
}

void register_doc_handlers(AdminTable& t) {
  t.add("h_docs", &Admin::h_docs);
  t.add("h_doc", &Admin::h_doc);
  t.add("h_doc_save", &Admin::h_doc_save);
  t.add("h_doc_post", &Admin::h_doc_post);
  t.add("h_doc_delete", &Admin::h_doc_delete);
}

}  // namespace zp
