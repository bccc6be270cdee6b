// The program's value forms: number text as the screen and files expect it
// ("1.0", "1e-05", "True"), truthiness, and the JSON text of replies.
#pragma once
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/rec.h"

namespace zp {

// Shortest round-trip text of a double in the program's form: 1.0, 0.1,
// 1e-05, 1e+16, inf, nan, -0.0.
std::string py_float(double v);

// Text form of a value: strings as they are, numbers as above, true/false as
// "True"/"False", null as "None", lists and maps in their literal form.
std::string py_str(const Rec& v);

// Literal form (strings quoted), used inside lists and maps.
std::string py_repr(const Rec& v);

// Truthiness: null, false, 0, 0.0, "" and empty containers are false.
bool truthy(const Rec& v);

// True for null, "", 0, 0.0 and false: the "empty value" of the rules.
bool is_empty(const Rec& v);

// JSON text with ", " and ": " separators, non-ASCII kept as UTF-8, floats in
// their shortest form ("1.0" stays "1.0"), NaN/Infinity as the program writes them.
std::string to_json(const Rec& v);

// JSON text without any blank between tokens (", " -> ",", ": " -> ":").
std::string to_json_compact(const Rec& v);

// How the writer prints, beyond the default form of to_json.
struct JsonStyle {
  bool compact = false;       // "," and ":" instead of ", " and ": "
  bool ensure_ascii = false;  // every non-ASCII character (and DEL) as \uXXXX in lower-case hex,
                              // beyond U+FFFF as a surrogate pair; the text is then pure ASCII
  bool sort_keys = false;     // members of every object by key, in code point order
};
std::string to_json(const Rec& v, const JsonStyle& style);

// Deepest nesting of arrays and objects that parse_json takes.
inline constexpr size_t JSON_MAX_DEPTH = 1000;

// What the values parsed from one text may take in memory, about: a few
// times the largest text the program takes from outside, so a small text of
// many tiny values ("[0,0,...]", "[{},{},...]") cannot swell past it.
inline constexpr size_t JSON_BUDGET = size_t{1} << 30;
// A text whose values would take more than the budget.
struct JsonTooLarge : ValueError {
  using ValueError::ValueError;
};

// Parses JSON text in time linear in its length, whatever its shape; a
// repeated key keeps its first place and takes the last value. Raises
// ValueError (an Azerbaijani message) on bad text or nesting deeper than
// JSON_MAX_DEPTH, JsonTooLarge when the values would take more than `budget`.
Rec parse_json(std::string_view text, size_t budget = JSON_BUDGET);

}  // namespace zp
