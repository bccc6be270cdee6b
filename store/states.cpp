#include "store/states.h"

#include <algorithm>
#include <stdexcept>

#include "store/zp_store.h"

namespace zp {

std::string with_syn(std::string_view statement) {
  static constexpr std::pair<std::string_view, Syn> NAMES[] = {{"pending", Syn::pending},
                                                               {"accepted", Syn::accepted},
                                                               {"history", Syn::history},
                                                               {"received", Syn::received},
                                                               {"centre_debt", Syn::centre_debt}};
  std::string out;
  out.reserve(statement.size());
  for (size_t i = 0; i < statement.size();) {
    if (statement[i] != '{') {
      out += statement[i++];
      continue;
    }
    const size_t end = statement.find('}', i);
    const std::string_view name = statement.substr(i + 1, end == std::string_view::npos ? 0 : end - i - 1);
    const auto* hit = std::find_if(std::begin(NAMES), std::end(NAMES), [&](const auto& n) { return n.first == name; });
    if (end == std::string_view::npos || hit == std::end(NAMES))
      throw std::logic_error("no syn value named in: " + std::string(statement));
    out += std::to_string(stored(hit->second));
    i = end + 1;
  }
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

}  // namespace zp
