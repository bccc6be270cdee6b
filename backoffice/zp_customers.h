// Customer accounts in the back office: the list, the card, create and edit,
// debt payments and bonus corrections. Every change answers with the card.
// Handlers take the back-office object, the request and the logged-in user
// and refuse with AdminError.
#pragma once
#include <string>

#include "core/rec.h"

namespace zp {

class Admin;
class Conn;
class DataStore;

// Next free customer code on `c`: prefix + the counter of setting `key` plus
// one, zero-padded to `width` digits, raised past codes already taken; the
// number reached is stored back on `c`. A counter that is not a whole number
// raises ValueError.
std::string next_customer_code(Conn& c, const std::string& key, const std::string& prefix, int width);
// The back office's own customer codes: "M" and five digits, setting next_ccode.
inline std::string next_ccode(Conn& c) { return next_customer_code(c, "next_ccode", "M", 5); }

// The customer card of the customer that `code` finds (by card or code):
// the record with its latest receipts and debt moves, n, spent and last,
// all selected by the found customer's own code. Null when none is found.
Rec customer_card(DataStore& s, const std::string& code);

// {list, total, debt, bonus, bonus_pct}
Rec h_customers(Admin& a, const Rec& d, const Rec& user);
// The card of `code`; "Müştəri tapılmadı" when none.
Rec h_customer(Admin& a, const Rec& d, const Rec& user);
// Creates (no `code`) or changes a customer; gives its card.
Rec h_customer_save(Admin& a, const Rec& d, const Rec& user);
// A payment against the debt, booked to the open shift; gives the card.
Rec h_customer_pay(Admin& a, const Rec& d, const Rec& user);
// A signed correction of the bonus balance; gives the card.
Rec h_customer_bonus(Admin& a, const Rec& d, const Rec& user);

}  // namespace zp
