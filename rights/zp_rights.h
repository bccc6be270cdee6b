// Roles and rights of the till and the back office. Rights belong to roles:
// one stored map for all operators, one for all kassirs, kept as JSON in the
// setting `rights`; an admin may do everything and has nothing stored.
// Nothing is cached: every call reads the settings afresh.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/rec.h"

namespace zp {
class DataStore;
}

namespace zp::zp_rights {

struct Action {
  std::string key;
  std::string title;
  std::string type;  // "act" (1/pin/0) or "pct" (a percentage limit)
};

// Role key to the name shown: admin, operator, kassir.
extern const std::vector<std::pair<std::string, std::string>> ROLES;
// Guarded cash-desk actions in the rights editor's order.
extern const std::vector<Action> ACTIONS;
// Actions the shop's approval PIN may approve: every action but `panel`.
extern const std::vector<std::string> PIN_ACTIONS;
// Back-office sections (key, title).
extern const std::vector<std::pair<std::string, std::string>> SECTIONS;
// Default rights of operator and kassir: role -> key -> value.
extern const Rec DEFAULTS;
// Back-office API name -> the section an operator needs for it.
extern const std::map<std::string, std::string> ADM_SECTION;

// Effective rights of every stored role (operator and kassir at least).
// While `rights` holds no JSON object the kassir's rights follow the older
// settings max_discount, admin_for_refund, admin_for_delete and kassir_quick.
Rec load(DataStore& store);

// Merges the editor's operator and kassir maps into the stored rights, writes
// `rights` and `max_discount`, and returns the merged rights. Bad values are
// skipped one by one; nothing raises for bad input.
Rec save(DataStore& store, const Rec& data);

// One right of one role ("1", "pin", "0", or the discount limit). `role` is
// the user record's role: a text or null.
std::string right(DataStore& store, const Rec& role, const std::string& key);

// Every right of the role, as the screen receives it.
Rec for_user(DataStore& store, const Rec& role);

}  // namespace zp::zp_rights
