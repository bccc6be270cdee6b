// Helpers shared by the order reader's stages.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "import/dvpdf_order.h"
#include "import/zp_import_regex.h"

namespace zp::dvpdf::order {

// One pass over s, each non-overlapping match replaced by what f makes of it.
std::string re_sub(const Regex& re, std::string_view s,
                   const std::function<std::string(const Regex::Match&, std::string_view)>& f);
inline bool found(const Regex& re, std::string_view s) {
  Regex::Match m;
  return re.search(s, m);
}
inline bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

template <class T>
T* find_key(Ordered<T>& m, const std::string& k) {
  for (auto& [key, v] : m)
    if (key == k) return &v;
  return nullptr;
}
template <class T>
const T* find_key(const Ordered<T>& m, const std::string& k) {
  for (auto& [key, v] : m)
    if (key == k) return &v;
  return nullptr;
}

}  // namespace zp::dvpdf::order
