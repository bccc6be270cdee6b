// Phone users and their rights, and the bridge's JSON settings (mb_devs:
// paired phones, mb_pairs: pending pairing codes, mb_done: replies kept).
#pragma once
#include <optional>
#include <string>

#include "core/rec.h"

namespace zp {
class DataStore;
}

namespace zp::mobile {

// {id, name, role} of the user, or nothing. A missing or empty id is 0; text
// that is no whole number raises ValueError.
std::optional<Rec> _user(DataStore& store, const Rec& uid);
// A user id as the whole number it names (0 for missing or empty).
int64_t user_id(const Rec& uid);
// May this user use the phone function `what` (sale, dash, recv, inv, price,
// exp, newp)? Admins may do all, everyone may sell, operators follow the
// operator's back-office rights, any other role nothing else.
bool _can(DataStore& store, const Rec& user, const std::string& what);

// Setting `key` as JSON when it is of the same kind as `dflt`, else `dflt`.
Rec _mj(DataStore& store, const std::string& key, const Rec& dflt);
// Writes `val` into setting `key` as JSON (", " ": ", non-ASCII kept).
void _mset(DataStore& store, const std::string& key, const Rec& val);
// The paired phones: dev -> {user, name, at}.
Rec devices(DataStore& store);

}  // namespace zp::mobile
