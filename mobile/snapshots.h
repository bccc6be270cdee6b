// What the phones read: module constants, the shop info, product and supplier
// snapshots, the product signature and the group map. Builders only read,
// each on connections of its own, and let database errors through.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "backoffice/pending_counts.h"
#include "core/rec.h"

namespace zp {
class DataStore;
}

namespace zp::mobile {

inline constexpr const char APP[] = "zelmoplus";
inline constexpr int PHONES = 5;
inline constexpr int DASH_EVERY = 90;
inline constexpr int DASH_FAST = 20;
inline constexpr int PULL_EVERY = 45;
inline constexpr int PULL_FAST = 8;
inline constexpr int CANCEL_MIN = 30;
extern const std::vector<std::string> UNITS;

// Whole seconds since 1970 UTC.
int64_t ts_now();

// {shop, app, users, units, cats, expcats, wh, ts}.
Rec build_info(DataStore& store);
// {items: [{id, n, b, c, u, p, k, s, m, w}], ts} of the active products.
Rec build_products(DataStore& store);
// {items: [{id, n}], ts} of the active suppliers, by name.
Rec build_suppliers(DataStore& store);
// Changes whenever the catalogue or supplier list may have.
std::string products_sig(DataStore& store);
// Group code -> name.
std::map<std::string, std::string> _groups(DataStore& store);

}  // namespace zp::mobile
