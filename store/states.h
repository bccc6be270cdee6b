// States that travel between the tills in the database: the exchange state
// `syn` of the rows of sales, shifts, money, cust_debt and customers, this
// computer's node role (the setting node_role) and the money accounts. SQL
// names them ({pending}, {drawer}, ...) or binds stored(...), so their
// numbers and texts stand here only; a misspelt name fails the build.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// This computer's node role; the setting holds "main", "vuvov" or nothing,
// compared exactly (any other text is a lone till).
enum class NodeRole { lone, main, vuvov };

// The setting's text of a role ("" for a lone till).
constexpr const char* stored(NodeRole r) { return r == NodeRole::main ? "main" : r == NodeRole::vuvov ? "vuvov" : ""; }

// The setting node_role, read afresh at every call: the one reading of the role.
NodeRole role(const DataStore& store);
// Where this till's numbers of sales and shifts begin, from its role and its
// number among the extra tills: what DataStore::node_base is set to.
int64_t own_base(const DataStore& store);

// The accounts of the money ledger (column `account` of money): the drawer
// "vuvov" and the safe "seyf".
enum class Account { drawer, safe };

constexpr const char* stored(Account a) { return a == Account::drawer ? "vuvov" : "seyf"; }
// The account a stored or sent value names; nothing for any other value.
std::optional<Account> account_of(const Rec& v);

namespace state_names {

inline constexpr std::pair<std::string_view, Syn> SYN[] = {{"pending", Syn::pending},
                                                           {"accepted", Syn::accepted},
                                                           {"history", Syn::history},
                                                           {"received", Syn::received},
                                                           {"centre_debt", Syn::centre_debt}};
inline constexpr std::pair<std::string_view, Account> ACCOUNT[] = {{"drawer", Account::drawer},
                                                                   {"safe", Account::safe}};

// A `syn` value is written as one digit, an account as its quoted text: what
// a {name} becomes is never longer than the {name}, as StateText relies on.
static_assert([] {
  for (const auto& [n, s] : SYN)
    if (stored(s) < 0 || stored(s) > 9 || n.empty()) return false;
  for (const auto& [n, a] : ACCOUNT)
    if (std::string_view(stored(a)).size() > n.size()) return false;
  return true;
}());

// Not constexpr: reached while a statement is checked at compile time, it
// stops the build at the statement that names no state.
inline void unknown_state_name_in_statement() {}

// Gives `statement` to out() piece by piece, each {name} as the SQL of the
// state it names. False at an unknown name or an unclosed brace.
template <class Out>
constexpr bool fill(std::string_view statement, Out&& out) {
  for (size_t open; (open = statement.find('{')) != std::string_view::npos;) {
    out(statement.substr(0, open));
    const size_t close = statement.find('}', open);
    if (close == std::string_view::npos) return false;
    const std::string_view name = statement.substr(open + 1, close - open - 1);
    bool known = false;
    for (const auto& [n, s] : SYN)
      if (n == name) {
        const char digit[] = {static_cast<char>('0' + stored(s))};
        out(std::string_view(digit, 1));
        known = true;
      }
    for (const auto& [n, a] : ACCOUNT)
      if (n == name) {
        out("'");
        out(stored(a));
        out("'");
        known = true;
      }
    if (!known) return false;
    statement.remove_prefix(close + 1);
  }
  out(statement);
  return true;
}

}  // namespace state_names

// A statement's text from a string literal, its {name}s checked at compile
// time; the literal outlives it.
class StateStatement {
 public:
  consteval StateStatement(const char* text) : _text(text) {
    if (!state_names::fill(_text, [](std::string_view) {})) state_names::unknown_state_name_in_statement();
  }
  constexpr std::string_view text() const { return _text; }

 private:
  std::string_view _text;
};

// The statement with each {pending}, {accepted}, {history}, {received} and
// {centre_debt} replaced by that `syn` value, and each {drawer} and {safe} by
// that account's quoted text.
std::string with_syn(StateStatement statement);

// The same, filled at compile time where the text must be a constant (a
// column's declaration, a statement shared as const char*):
// state_sql<"INTEGER DEFAULT {pending}">.
template <size_t N>
struct StateText {
  char text[N]{};
  consteval StateText(const char (&literal)[N]) {
    size_t at = 0;
    if (!state_names::fill(std::string_view(literal, N - 1), [&](std::string_view p) {
          for (char ch : p) text[at++] = ch;
        }))
      state_names::unknown_state_name_in_statement();
  }
};
template <StateText S>
inline constexpr const char* state_sql = S.text;

}  // namespace zp
