// Number reading, money rounding and the Omnitech document parameters of a
// sale or a refund. Pure functions: they keep no state.
#pragma once
#include <tuple>
#include <string>

#include "core/errors.h"
#include "core/rec.h"

namespace zp::fiscal {

// The link's own failures; the text is a finished message for people.
ZP_DEFINE_ERROR(FiscalError);

// A key of a fiscal sale line, null when missing; ValueError for a line that is no map.
const Rec& line_field(const Rec& line, const char* key);
// The line's barcode, else its product id, as text; "0" when it has neither.
std::string line_code(const Rec& line);
// The line's product carries no VAT (its `vat` is 0 or false).
bool vat_free(const Rec& line);
// "Kart" and "Kartdan karta" are card payments.
bool card_method(const Rec& method);
// The cashier's name on a document: its first 60 characters, "Kassir" when none.
std::string cashier_name(const Rec& c);

// A value read as a number: empty values and unreadable ones give 0.0.
double _num(const Rec& v);
// Plain rounding to 2 decimals (ties to even on the stored value); never -0.0.
double _r2(const Rec& v);
// Money rounded half up to 0.01; raises ValueError for a value that is no number.
double _money(const Rec& v);

Rec doc_items(const Rec& items, const Rec& vat_pct, int code_type = 1);
// (cash, card, credit) of `total`; `cash` is accepted and never read.
std::tuple<double, double, double> pay_split(const Rec& total, const Rec& cash = nullptr, const Rec& card = nullptr,
                                             const Rec& credit = nullptr, const std::string& method = "");
Rec vat_amounts(const Rec& items);
Rec build_sale(const Rec& items, const Rec& total, const Rec& cash, const Rec& card, const Rec& credit,
               const Rec& cashier, const Rec& prepaid = 0.0);
Rec build_refund(const Rec& items, const Rec& cash, const Rec& card, const Rec& credit, const Rec& cashier,
                 const Rec& parent);

}  // namespace zp::fiscal
