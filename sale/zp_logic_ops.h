// Small helpers shared by the sale, refund and shift operations of the engine.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/numtext.h"
#include "core/rec.h"

namespace zp {

class Vuvov;
class DataStore;
class Conn;

namespace ops {

// A value of a map, null when the map lacks it (or is no map).
const Rec& get(const Rec& m, const char* key);
// A money or quantity value: empty values are 0, numeric text is read,
// unreadable text, NaN and infinity raise ValueError.
double number(const Rec& v);
// Text of a value as it is written into records: strings as they are,
// null as "", anything else in its Python form.
std::string text(const Rec& v);
// The user's name.
std::string user_name(const Rec& user);
// The settings a sale or refund reads, from pricing to the receipt and the
// Z its register owes: read once for it (DataStore::MetaSnapshot), so none
// is read from the disk once it is stored.
const std::vector<std::string>& sale_settings();
using ::zp::fixed2;
using ::zp::general;
// Lines as the tax register takes them: name, barcode, product_id,
// quantity, price, net, and the product's VAT flag (1 when unknown), read
// on `c` (a sale's own transaction) or on a connection of its own.
Rec register_items(const DataStore& store, const Rec& lines);
Rec register_items(Conn& c, const Rec& lines);
// The register's sale request of record `sale` (its id, total, cash, card,
// debt and cashier as stored) with its `lines`, or with `items` as
// register_items gave them.
Rec fiscal_sale(const DataStore& store, const Rec& sale, const Rec& lines);
Rec fiscal_sale(const Rec& sale, const Rec& items);
// The refunded sale as the register's refund request names it.
Rec fiscal_parent(const Rec& sale);
// The setting that holds the shift whose Z answer was lost, until the next opening.
inline constexpr const char* Z_UNKNOWN_KEY = "fiscal_z_unknown";
// The setting that holds the opening's text while the register's old shift
// lacks its Z (the opening's Z refused or lost), until a Z goes through.
inline constexpr const char* Z_OWED_KEY = "fiscal_z_owed";
// Why a document is not sent with its sale or refund: the register took
// the time-out on the Z its old shift owes. The retry sends it.
std::string z_wait(bool refund);
// Runs `step`, a part of a sale or refund after its commit that sends its
// document: a failure of it (the disk under a read of the owed Z, say)
// leaves the document owed, and `warnings` says it went to the unsent ones.
void send_after_stored(bool refund, Rec& warnings, const std::function<void()>& step);
// Reads stored record `id` back and prints it; a failure becomes the warning
// "Çek çap olunmadı: ..." in `warnings`.
void print_stored(Vuvov& v, const std::string& id, bool drawer, Rec& warnings);
// Stores the register's fiscal id in record `id`. The register has the
// document whatever happens here, so a failure is a warning, not an error.
void file_fiscal(DataStore& store, const std::string& id, const std::string& fid, Rec& warnings);

}  // namespace ops
}  // namespace zp
