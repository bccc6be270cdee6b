// The migration package (.zpk) from the shop's earlier program: a ZIP of a
// manifest and four JSON lists (groups, products, suppliers, customers),
// read and checked here, then previewed or applied by adm_dv_transfer.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backoffice/admin_core.h"
#include "backoffice/admin_error.h"
#include "core/rec.h"

namespace zp {

namespace zp_transfer {

// The format name the manifest must carry.
inline constexpr std::string_view FORMAT = "dorvane-transfer";
// Largest member, inflated: a 200,000-product export is about 60 MB.
inline constexpr uint64_t MEMBER_LIMIT = 128ull << 20;
// What the members of one package may inflate to together.
inline constexpr uint64_t PACKAGE_LIMIT = 256ull << 20;
// What one member's parsed values may take in memory, about.
inline constexpr size_t MEMBER_JSON_BUDGET = size_t{768} << 20;

// A refusal; the caller throws it.
inline AdminError _err(const std::string& msg) { return AdminError(msg); }

// A package value as text for storing: false values give "", white space
// runs become one blank, the ends are trimmed, at most n characters remain.
std::string _s(const Rec& v, size_t n = 200);

// The number in a value (a comma read as the point, blanks around allowed,
// none inside); null, "" and anything unreadable give `dflt`.
std::optional<double> _f(const Rec& v, std::optional<double> dflt = std::nullopt);

// Opens and checks a package held in memory: {manifest, groups, products,
// suppliers, customers}, each list empty when its member is missing or no
// list. Refuses with AdminError; members above `member_limit` bytes, by the
// directory or by what they inflate to, are refused, never held.
Rec read_package(std::string_view raw, uint64_t member_limit = MEMBER_LIMIT);

}  // namespace zp_transfer

class TransferMixin : public virtual AdminCore {
 public:
  // Preview of a package (mode other than "apply"; writes nothing), or its
  // apply after a backup copy: suppliers, products, extra product fields,
  // customers with bonus and opening debt, empty shop settings, each step a
  // transaction of its own. {new, update, total, suppliers_new,
  // customers_new, before}.
  Rec h_dv_transfer(const Rec& d, const Rec& user);
};

}  // namespace zp
