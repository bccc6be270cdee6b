// The till's database: DataStore, through which every subsystem reaches it
// (the file itself in store/db_file.h, its tables in store/zp_store_schema.h).
// Every operation takes a connection of its own through db(), from a pool of
// idle open ones (a new one when none is idle), and gives it back when done;
// writers go through write(), and work on the file outside one transaction
// through WriterOutsideTx.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/mutex.h"
#include "core/numtext.h"
#include "core/rec.h"
#include "core/timeutil.h"
#include "platform/files.h"
#include "store/product_index.h"
#include "store/sqlite.h"
#include "store/states.h"

namespace zp {

class DataStore {
 public:
  explicit DataStore(std::string path);
  DataStore(const DataStore&) = delete;
  DataStore& operator=(const DataStore&) = delete;

  // A connection for one operation (busy timeout 15 s): a kept one when one
  // is idle, else a new one. It returns to the pool when the operation ends.
  Conn db() const;
  // Closes the idle connections: for when the file itself is replaced.
  void close_idle() const;

  const std::string path;
  std::atomic<int64_t> node_base{0};

  // ---- what the start's upgrade of an older file left undone
  // Reads that follow a key the start could not build (no room, an I/O
  // error) take the forms that need neither it nor the lines' own times,
  // with the same figures; the next start tries again.
  //
  // For the admin, in Azerbaijani: what is undone, why and the room it
  // needs; "" when the file is fully upgraded.
  const std::string& upgrade_warning() const { return _upgrade_warning; }
  // " INDEXED BY <name>", or "" when the file lacks that index.
  std::string indexed_by(const std::string& name) const;
  // " FROM" the sale records `s` of a period and their lines `i`, each by a
  // key that follows time however long the history; the statement goes on
  // with the period's condition on s.created_at.
  std::string period_lines() const;
  // Runs `read` on the sale records from the time `first` on, up to `after`
  // ("" for no end), a day at a time: each day that holds a record, in a
  // read transaction of its own on `c`, so that a sale's commit waits for a
  // day's reading at most, however long the period. A record stored
  // meanwhile counts in the piece it falls in, if that is still to come.
  // `read` gets the piece's bounds for s.created_at >= ? AND < ?.
  void each_day(Conn& c, const std::string& first, const std::string& after,
                const std::function<void(const Params&)>& read) const;
  // Hands `each` the record of every line of the product `unit` whose record
  // is dated from the time `since` on (its id, no, kind, created_at and
  // fiscal_id) and the line's qty, read on `c` (outside a transaction) in
  // short reads of their own: a sale's commit waits for one of them at most.
  void product_lines(Conn& c, const std::string& unit, const std::string& since,
                     const std::function<void(const Rec& sale, const Rec& qty)>& each) const;

  // ---- the writer lock
  // Every write to the file goes through one of these two doors. Lock order:
  // the sale engine's, the backup's and 1C's locks are taken before the
  // writer lock, never while it is held (their declarations say so, and
  // scripts/check_locks.sh compiles it); the writer lock is recursive, so
  // this object's own writers may run under either door.
  //
  // Runs fn(c) under the writer lock on a connection of its own inside one
  // write transaction: committed when fn returns, rolled back when it throws.
  // Gives what fn gives. A write() on this store inside fn, on this thread
  // (the store's own writers included), joins that transaction on the same
  // `c`: its writes commit with the outer ones, and its throw undoes only
  // its own. Other connections, and the reads below called without `c`,
  // see none of it before the commit. fn must not open a second
  // connection's transaction.
  template <class F>
  std::invoke_result_t<F&, Conn&> write(F&& fn);
  // The writer lock alone, held while it lives (or to unlock()), for work on
  // the file outside one transaction: the backup's copy of the file, the
  // restore's swap, a service step that copies the file and then writes.
  // They open their transactions themselves (a write() under it opens its
  // own). The store must outlive it.
  class SCOPED_CAPABILITY WriterOutsideTx {
   public:
    explicit WriterOutsideTx(const DataStore& store) ACQUIRE(store._lock) : lk_(store._lock) {}
    ~WriterOutsideTx() RELEASE() {}
    void unlock() RELEASE() { lk_.unlock(); }

   private:
    MutexLock<RecursiveMutex> lk_;
  };
  // The writer lock named in other classes' lock order; it cannot be taken
  // through this.
  const RecursiveMutex& writer_lock() const RETURN_CAPABILITY(_lock) { return _lock; }

  // ---- settings, users, action log
  // Reads that take a connection `c` read on it when given: inside the
  // caller's transaction, its own writes seen. Without it they read on a
  // connection of their own what is committed.
  //
  // Stored text of a setting; `dflt` unchanged when no row or a null value.
  // On `c` the row itself is read, past any MetaSnapshot.
  Rec get_meta(const std::string& key, const Rec& dflt = "", Conn* c = nullptr) const;
  // get_meta as text (a null/absent setting gives `dflt`).
  std::string meta(const std::string& key, const std::string& dflt = "", Conn* c = nullptr) const;
  // Stores the value's text: null as "", numbers in their shortest form, bools "True"/"False".
  void set_meta(const std::string& key, const Rec& value);
  // set_meta and log inside the caller's transaction on `c`.
  static void put_meta(Conn& c, const std::string& key, const Rec& value);
  static void put_log(Conn& c, const std::string& who, const std::string& what);
  // Every setting: an object key -> value.
  Rec all_meta() const;
  // The settings `keys` that have a row with a value: an object key -> value,
  // in one statement (or from this thread's snapshot when it holds them all).
  Rec metas(const std::vector<std::string>& keys) const;

  // While alive, this thread's reads of the settings it holds come from one
  // statement (store/meta_snapshot.h).
  class MetaSnapshot;
  void log(const std::string& who, const std::string& what);
  // The log line of an operation committed already: "" once written, else
  // the reply's warning, since the operation itself stands.
  std::string log_committed(const std::string& who, const std::string& what) noexcept;
  // The user whose PIN this is ({id, name, role}; never the PIN or its hash).
  // `pin` as text or a whole number.
  std::optional<Rec> user_by_pin(const Rec& pin) const;
  // {id, name, role} per user, by id.
  std::vector<Rec> users() const;
  // New user when uid is null, 0 or ""; raises ValueError "Bu PIN başqa
  // istifadəçidədir" for a PIN another user holds, ValueError for an unknown uid.
  void save_user(const Rec& uid, const std::string& name, const std::string& pin, const std::string& role);
  // PINs are kept only as salted PBKDF2-HMAC-SHA256 hashes in users.pin.
  static std::string hash_pin(const std::string& pin);
  static bool is_pin_hash(const Rec& stored);
  static bool pin_matches(const std::string& pin, const Rec& stored);

  // ---- catalogue and 1C load
  // Any product, active or not, by unit code (text or whole number).
  std::optional<Rec> product(const Rec& unit_code) const;
  // The same product with only the columns that pricing reads (unit_code,
  // code, name, barcode, price, wholesale_price, box_qty, box_price,
  // no_discount, cost, stock, weighted, unit_name); on `c` when given.
  std::optional<Rec> priced_product(const Rec& unit_code, Conn* c = nullptr) const;
  // Active product by extra barcode, then by main barcode; text used as given.
  std::optional<Rec> by_barcode(const std::string& code) const;
  // Active product with box_qty > 0 by its box barcode.
  std::optional<Rec> by_box_barcode(const std::string& code) const;
  // Active product by 1C code / PLU / unit code, leading zeros ignored; weighed first.
  std::optional<Rec> by_code(const Rec& code) const;
  // Active products of the codes, in the list's order (repeats repeat).
  std::vector<Rec> products_by_codes(const std::vector<std::string>& codes) const;
  // code: a group code, "-" (no group), "" or "*" (all); q: folded filter.
  std::vector<Rec> products_in_group(const std::string& code, const Rec& q = "", int64_t limit = 300) const;
  // {code, name, parent, n} per group holding active products; "-"/"Qrupsuz" last.
  std::vector<Rec> group_list() const;
  int64_t product_count() const;
  // Till and back-office text search, by level of match then name.
  std::vector<Rec> search(const Rec& q, int64_t limit = 40) const;
  // Catalogue upload from 1C in one transaction; `customers` nullopt leaves
  // customers alone. Gives the number of active products afterwards.
  int64_t replace_catalog(const std::vector<Rec>& groups, const std::vector<Rec>& products,
                          const std::optional<std::vector<Rec>>& customers, bool full = true);

  // ---- customers, bonus and debt
  // Customer by card number or code, exact; the empty text finds nobody.
  // On `c` when given.
  std::optional<Rec> customer_by_card(const std::string& card, Conn* c = nullptr) const;
  // By folded name, card or phone (LIKE, anywhere), ordered by name.
  std::vector<Rec> customer_search(const Rec& q, int64_t limit = 20) const;
  // Sets (or, with null, clears) the personal bonus percent.
  void bonus_set_pct(const Rec& code, const Rec& pct, Conn* c = nullptr);
  // Debt of a customer: sum of cust_debt deltas to 0.01; on `c` when given.
  double debt_of(const std::string& code, Conn* c = nullptr) const;
  // Adds to a customer's bonus balance; on `c` (caller's transaction) when given.
  void bonus_add(const Rec& code, const Rec& amount, Conn* c = nullptr);

  // ---- sales, refunds and export marks
  // Next number of this till's range (node_base, node_base + NODE_BASE), on
  // the caller's transaction.
  int64_t next_no(Conn& c);
  // New sale or refund of this till: number, row, lines, stock, bonus and debt
  // in one transaction. `items` is a list of sale items. Gives (id, no).
  std::pair<std::string, int64_t> save_sale(const Rec& sale, const Rec& items);
  // The same inside the caller's write transaction on `c` (see write()),
  // stamped `created` when given (a sale made before it reached the till).
  std::pair<std::string, int64_t> save_sale(Conn& c, const Rec& sale, const Rec& items,
                                            const std::optional<std::string>& created = std::nullopt);
  // Centre: a record pushed by an extra till, written once with its effects
  // (Syn::received). False when the id is stored already (then only a non-empty
  // fiscal_id is taken over).
  bool import_sale(const Rec& sale, const Rec& items);
  // Extra till: history copy of another till's record (Syn::history, exported 1:
  // never this till's to hand to 1C), no effects.
  void mirror_sale(const Rec& sale, const Rec& items);
  // Stores the register's receipt id; a record accepted by the centre is sent
  // again. The record's document is no longer due.
  void set_fiscal(const std::string& sid, const Rec& fid);
  // set_fiscal in the caller's transaction.
  static void put_fiscal(Conn& c, const std::string& sid, const Rec& fid);
  // Marks, in the caller's transaction, that the tax register is owed this
  // record's document ("sale" or "refund"); set_fiscal and clear_fiscal_due end it.
  static void put_fiscal_due(Conn& c, const std::string& sid, const std::string& kind);
  void clear_fiscal_due(const std::string& sid);
  static void drop_fiscal_due(Conn& c, const std::string& sid);
  // The due documents, oldest first: sale_id, kind, parent_id, total, created_at.
  std::vector<Rec> fiscal_due() const;

  // Sale row with `items` (lines in written order), or nothing.
  std::optional<Rec> sale(const std::string& sid) const;
  // The sale (kind "sale") with this number, own copies before history copies.
  std::optional<Rec> sale_by_no(int64_t no) const;
  // Latest sale rows, newest first; with a shift id (not 0/empty) that
  // shift's rows of every syn, else all shifts without history copies.
  std::vector<Rec> recent_sales(int64_t limit = 50, const Rec& shift_id = nullptr) const;
  // unit_code -> quantity already refunded of the sale.
  Rec refunded_qty(const std::string& parent_id) const;
  // {used, earned}: bonus already given back / taken back by refunds, positive.
  Rec refunded_bonus(const std::string& parent_id) const;
  // want: object unit_code -> quantity. Newest sale of the last `days` local
  // days still holding every wanted quantity, fiscal ones first; or nothing.
  std::optional<Rec> find_parent_sale(const Rec& want, double days = 30) const;
  // Sales with lines not yet handed to 1C (exported 0, any syn), by number.
  std::vector<Rec> unexported() const;
  void mark_exported(const std::vector<std::string>& ids);

  // ---- shifts and held carts
  // The till's open shift (highest id in range with closed_at NULL), or
  // nothing; on `c` when given.
  std::optional<Rec> open_shift(Conn* c = nullptr) const;
  // The till's newest closed shift (highest id in range), or nothing. A
  // centre holds its extra tills' shifts too: they are never its own.
  std::optional<Rec> last_closed_shift() const;
  // Opens a shift with the next id of the till's range; gives the id.
  int64_t start_shift(const std::string& cashier);
  // values: object of closed_at / fiscal_open / fiscal_z, written in its
  // order; other names are passed over.
  void set_shift(int64_t sid, const Rec& values);
  // X/Z sums of a shift (17 keys); on `c` when given.
  Rec shift_report(int64_t sid, Conn* c = nullptr) const;
  // Parks a cart (stored as JSON text).
  void hold(const std::string& cashier, const Rec& data);
  // Parked carts, oldest first: {id, created_at, cashier, lines, total, data}.
  std::vector<Rec> held() const;
  // Takes a parked cart back (and removes it), or nothing.
  std::optional<Rec> unhold(int64_t hid);

 private:
  // Behind write() and WriterOutsideTx; named directly only by this class.
  mutable RecursiveMutex _lock;
  // This thread's open write() on this store, innermost first; nothing when none.
  struct _Writing;
  static thread_local _Writing* _innermost;
  Conn* _writing() const;
  // fn on `c` when given, else on a connection of its own.
  template <class F>
  auto _read(Conn* c, F&& fn) const {
    if (c) return fn(*c);
    Conn own = db();
    return fn(own);
  }
  // Replaces PINs an older file keeps in the clear by their hashes (inside c's transaction).
  void _hash_clear_pins(Conn& c);
  // Customer record select: customers row + bonus, bonus_pct, debt; callers append the condition.
  static const char* const _CUST;
  // Common writer, inside c's transaction; without `effects` only the row and lines.
  void _write_sale(Conn& c, const std::string& sid, int64_t no, const std::string& created, const Rec& sale,
                   const Rec& items, Syn syn = Syn::pending, bool effects = true);
  mutable ProductIndex _search_index;
  std::shared_ptr<ConnPool> _pool;
  // Which file the pool's connections have open.
  mutable std::mutex _file_mu;
  mutable std::optional<platform::FileId> _file_id;
  void _create_schema();
  // Set once by the constructor's upgrade, read-only afterwards.
  bool _lines_timed = false;  // every line carries its time, keyed by sale_items_at
  std::set<std::string> _missing_indexes;
  std::string _upgrade_warning;
  // Inserts the first users into an empty users table (inside c's transaction).
  void _seed_users(Conn& c);
};

// Marks `c` as this thread's open write() on `store` while alive.
struct DataStore::_Writing {
  _Writing(const DataStore& store, Conn& c);
  ~_Writing();
  _Writing(const _Writing&) = delete;
  _Writing& operator=(const _Writing&) = delete;
  const DataStore& store;
  Conn& c;
  _Writing* outer;
};

template <class F>
std::invoke_result_t<F&, Conn&> DataStore::write(F&& fn) {
  using Out = std::invoke_result_t<F&, Conn&>;
  // A second transaction would wait for the first one's lock on the file,
  // which this thread holds: the busy timeout, then "database is locked".
  if (Conn* open = _writing()) {
    Savepoint sp(*open);
    if constexpr (std::is_void_v<Out>) {
      fn(*open);
      sp.release();
    } else {
      Out out = fn(*open);
      sp.release();
      return out;
    }
  } else {
    MutexLock lk(_lock);
    Conn c = db();
    Tx tx(c);
    const _Writing mark(*this, c);
    if constexpr (std::is_void_v<Out>) {
      fn(c);
      tx.commit();
    } else {
      Out out = fn(c);
      tx.commit();
      return out;
    }
  }
}

}  // namespace zp
