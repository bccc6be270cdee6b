// States that travel between the tills in the database: the exchange state
// `syn` of the rows of sales, shifts, money, cust_debt and customers, this
// computer's node role (the setting node_role) and the money accounts. Statements name `syn`
// values by name (with_syn), so the numbers stand here only.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/rec.h"

namespace zp {

class DataStore;

// The stored values of `syn`; the same in every table.
enum class Syn : int {
  pending = 0,      // this till's row, not yet accepted by the centre
  accepted = 1,     // accepted by the centre
  history = 2,      // kept for history only, never sent, left out of the sums
  received = 3,     // at the centre: received from an extra till
  centre_debt = 5,  // at an extra till: the centre's debt balance of a customer
};

constexpr int stored(Syn s) { return static_cast<int>(s); }
// A statement with each {pending}, {accepted}, {history}, {received} and
// {centre_debt} replaced by that value; any other {name} is a fault of the
// caller (std::logic_error).
std::string with_syn(std::string_view statement);

// This computer's node role; the setting holds "main", "vuvov" or nothing,
// compared exactly (any other text is a lone till).
enum class NodeRole { lone, main, vuvov };

// The setting's text of a role ("" for a lone till).
constexpr const char* stored(NodeRole r) { return r == NodeRole::main ? "main" : r == NodeRole::vuvov ? "vuvov" : ""; }

// The setting node_role, read afresh at every call: the one reading of the role.
NodeRole role(const DataStore& store);

// The accounts of the money ledger (column `account` of money): the drawer
// "vuvov" and the safe "seyf".
enum class Account { drawer, safe };

constexpr const char* stored(Account a) { return a == Account::drawer ? "vuvov" : "seyf"; }
// The account a stored or sent value names; nothing for any other value.
std::optional<Account> account_of(const Rec& v);

}  // namespace zp
