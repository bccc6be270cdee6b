/*
 * Fills state names into SQL at run time and reads stored texts back as accounts and node roles,
 * the role deciding where a till's numbers begin.
 */
#include "store/states.h"

#include "core/numtext.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

std::string with_syn(StateStatement statement) {
  std::string out;
  // Enough for the whole result, since filling never lengthens the text: {drawer} is 8 characters,
  // 'vuvov' with its quotes 7.
  out.reserve(statement.text().size());
  // The result needs no check: StateStatement's constructor already refused unknown names at
  // compile time.
  state_names::fill(statement.text(), [&](std::string_view piece) { out += piece; });
  return out;
}

std::optional<Account> account_of(const Rec& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& t = v.get_ref<const std::string&>();
  if (t == stored(Account::drawer)) return Account::drawer;
  if (t == stored(Account::safe)) return Account::safe;
  return std::nullopt;
}

NodeRole role(const DataStore& store) {
  const std::string r = store.meta("node_role", "");
  if (r == stored(NodeRole::main)) return NodeRole::main;
  if (r == stored(NodeRole::vuvov)) return NodeRole::vuvov;
  return NodeRole::lone;
}

int64_t own_base(const DataStore& store) {
  if (role(store) != NodeRole::vuvov) return 0;
  const std::string no = store.meta("node_no", "1");
  // An empty setting counts as 1, like an absent one; "3" gives 3 * NODE_BASE.
  return to_int(Rec(no.empty() ? std::string("1") : no)) * NODE_BASE;
}

}  // namespace zp
