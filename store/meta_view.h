// Settings as one call reads them: the stored ones, or a screen's unsaved
// values laid over them for that call alone. The store must outlive the view.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/pyvalue.h"
#include "core/text.h"

namespace zp {

class DataStore;

class MetaView {
 public:
  // Longest unsaved text taken (the stored logo's own limit).
  static constexpr size_t MAX_TEXT = 3000000;

  explicit MetaView(const DataStore& store) : store_(store) {}
  // `over`: an object of unsaved values, each read as its text ("True", "None", "32");
  // null counts as none. Raises ValueError for anything else or a text above MAX_TEXT.
  MetaView(const DataStore& store, const Rec& over) : store_(store) {
    if (over.is_null()) return;
    if (!over.is_object()) throw ValueError("Parametrlər obyekt deyil");
    for (const auto& [k, v] : over.items()) {
      std::string text = py_str(v);
      if (u8_len(text) > MAX_TEXT) throw ValueError("Parametr çox uzundur: " + k);
      over_[k] = std::move(text);
    }
  }

  // get_meta through the overlay: an unsaved value wins, also when it is empty.
  std::string get(const std::string& key, const std::string& dflt = "") const;
  // The unsaved value of `key`, or nothing when the overlay does not hold it.
  std::optional<std::string> overlaid(const std::string& key) const {
    auto it = over_.find(key);
    if (it == over_.end()) return std::nullopt;
    return it->second;
  }
  const DataStore& store() const { return store_; }

 private:
  const DataStore& store_;
  std::map<std::string, std::string> over_;
};

}  // namespace zp
