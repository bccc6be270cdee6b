// Records that cross subsystems: ordered key-value maps with the program's keys.
#pragma once
#include <nlohmann/json.hpp>

namespace zp {
using Rec = nlohmann::ordered_json;
}
