// Readers of back-office request values, shared by every handler file: the
// number readers, whole-number ids, texts and flags, and the refusal maker.
// A request value that is missing counts like null, false, 0, "" or an empty
// list or object: the reader's default applies.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "backoffice/admin_error.h"
#include "core/rec.h"

namespace zp {

// A refusal for people; the caller throws it.
inline AdminError _err(const std::string& msg) { return AdminError(msg); }

// How a number reader treats what it is given. Every reader takes a comma
// for the decimal point and the grammar: optional sign, ASCII digits with at
// most one point, optional exponent, white space around. No "nan", "inf" or
// "1_000"; a value too large for a double is not a number either.
struct NumberRules {
  // Unreadable text raises AdminError "Rəqəm düzgün deyil: " + the value as
  // received (in its Python text form); otherwise it gives nothing.
  bool refuse = false;
  // Every blank (" ") is removed before reading.
  bool drop_blanks = true;
};

// The number in `v`; nothing for null, "" and (unless `rules.refuse`)
// anything unreadable, true and false included.
std::optional<double> read_number(const Rec& v, const NumberRules& rules = {});

// The catalogue and stock-document reader: null and "" give `dflt`, any
// other value must be a number.
inline double _f(const Rec& v, double dflt = 0.0) {
  return read_number(v, {.refuse = true}).value_or(dflt);
}

// The reader of the report, customer, supplier and money handlers: anything
// unreadable gives `dflt`.
inline double _f_lenient(const Rec& v, double dflt = 0.0) { return read_number(v).value_or(dflt); }

// A whole-number id: missing, null, empty and false give 0, a fraction is cut
// toward zero, text must spell a whole number. Anything else raises
// ValueError, an unexpected failure for the API.
int64_t _id(const Rec& v);

// d[key], null when `d` is no object or has no such key.
Rec _get(const Rec& d, const char* key);

// d[key] as text: empty values (see above) give "", numbers their text form.
std::string _text(const Rec& d, const char* key);

// The user record's name, "" when it has none.
std::string _user_name(const Rec& user);

}  // namespace zp
