// The phones' dashboard: today's takings, tills, cashiers, goods, stock
// warnings, debts and expenses, read on one connection; and its cheap change
// signature. Both only read and let database errors through.
#pragma once
#include <string>

#include "core/rec.h"

namespace zp {
class Conn;
class DataStore;
}

namespace zp::mobile {

Rec build_dash(DataStore& store);
std::string dash_sig(DataStore& store);
// The expense section over the last 92 days; `today` as YYYY-MM-DD.
Rec _exp_dash(Conn& c, const std::string& today);
// "CASE WHEN kind = 'refund' THEN -total ELSE total END", columns of `alias`.
std::string _net_sql(const std::string& alias = "");

}  // namespace zp::mobile
