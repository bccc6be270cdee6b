/*
 * Encodes text as a Code 128 symbol and spells it out as a string of bar and space modules. The
 * code set is picked once for the whole text, every character or digit pair becomes a symbol
 * value, the check and stop values follow, and the width table turns the values into modules.
 */
#include "print/code128.h"

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace zp {

// A symbol's value is its position here, so the order of the entries must not change. The stop has
// seven widths instead of six, because it ends in a bar.
const std::array<const char*, 107> _C128 = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

std::string code128_modules(std::string_view code) {
  // Only ASCII digits choose set C; digits of other scripts go through set B.
  const std::u32string text = u8_decode(code);
  bool digits = text.size() >= 4 && text.size() % 2 == 0;
  for (char32_t c : text) digits = digits && c >= U'0' && c <= U'9';
  std::vector<int> values;
  if (digits) {
    values.push_back(105);
    for (size_t i = 0; i < text.size(); i += 2) values.push_back(int(text[i] - U'0') * 10 + int(text[i + 1] - U'0'));
  } else {
    values.push_back(104);
    // 'A' (65) becomes 33. Control characters fall to 0 and anything above 127 to 95, which keeps
    // each value inside the table.
    for (char32_t c : text) values.push_back(c < 32 ? 0 : c > 127 ? 95 : std::min(int(c) - 32, 95));
  }
  // The start value counts once and each later value is weighted by its position. "1234" gives 105
  // + 12*1 + 34*2 = 185, and 185 % 103 = 82.
  long check = values[0];
  for (size_t i = 1; i < values.size(); ++i) check += long(values[i]) * long(i);
  values.push_back(static_cast<int>(check % 103));
  values.push_back(106);
  std::string modules;
  for (int v : values) {
    const char* p = _C128[static_cast<size_t>(v)];
    for (int i = 0; p[i]; ++i) modules.append(static_cast<size_t>(p[i] - '0'), i % 2 == 0 ? '1' : '0');
  }
  return modules;
}

}  // namespace zp
