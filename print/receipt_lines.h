// A stored sale or refund laid out as receipt lines (text and style), in
// characters only: no printer, code page or dot width is known here.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rec.h"
#include "sale/collaborators.h"
#include "store/meta_view.h"

namespace zp {

// The web bonus (code, link) of a customer; ("", "") when none applies.
using BonusInfo = std::function<std::pair<std::string, std::string>(const Rec& customer)>;

// The receipt of `s` with every setting read through `meta`; the customer comes from meta's store.
ReceiptLayout receipt_lines(const Rec& s, const MetaView& meta, FiscalLink& fm, const BonusInfo& receipt_info);
// The column count of `receipt_cols`: its number cut toward zero, 48 for an
// empty or unreadable text; ValueError above 1000.
int receipt_cols(const MetaView& meta);
// `label` and `amount` right-aligned to end at column `w` (the amount whole when it does not fit).
std::string amount_row(const std::string& label, const std::string& amount, int64_t w);
// A new made-up sale with a sample customer and bonus, stamped now.
Rec sample_sale();
// A required field of a record; KeyError-like ZpError when it is missing.
const Rec& need(const Rec& m, const char* key);
// An ISO date and time as "%d.%m.%Y %H:%M"; raises for any other text.
std::string receipt_date(const Rec& v);
// A sale number as plain decimal text (a whole float without its point).
std::string plain_number(const Rec& no);
// A text split at every line break the program knows (LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS, PS).
std::vector<std::string> split_lines(std::string_view text);

}  // namespace zp
