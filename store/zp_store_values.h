// Values the store's rows carry that callers read without the store: the
// search form of a text, and sale numbers with the labels that name them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/rec.h"

namespace zp {

constexpr int64_t NODE_BASE = 10000000;

// Search form of a text: Turkic I folded, lower-cased, Azerbaijani letters
// taken to their Latin partners.
std::string fold(std::string_view s);
std::string fold(const Rec& s);
std::string sale_label(const Rec& no);
// The sale number a receipt reference names, or nothing. A well-formed
// reference whose number is past 64 bits names no sale: nothing, with its
// label in `big` when given.
std::optional<int64_t> parse_label(const Rec& ref, std::string* big = nullptr);

}  // namespace zp
