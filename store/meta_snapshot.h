// The settings one operation reads many times, read once. The store must
// outlive the snapshot.
#pragma once
#include <string>
#include <vector>

#include "core/rec.h"
#include "store/sqlite.h"
#include "store/zp_store.h"

namespace zp {

// While alive, this thread's reads of `keys` from `store` (get_meta, meta,
// metas) come from one statement run on construction: what one operation
// reads many times is read once. set_meta on this thread updates it;
// writes of other threads and put_meta are not seen until it goes.
class DataStore::MetaSnapshot {
 public:
  MetaSnapshot(const DataStore& store, const std::vector<std::string>& keys);
  // The same, read on `c` (inside the caller's transaction).
  MetaSnapshot(const DataStore& store, const std::vector<std::string>& keys, Conn& c);
  ~MetaSnapshot();
  MetaSnapshot(const MetaSnapshot&) = delete;
  MetaSnapshot& operator=(const MetaSnapshot&) = delete;

 private:
  friend class DataStore;
  MetaSnapshot(const DataStore& store, const std::vector<std::string>& keys, Conn* c);
  const DataStore& store_;
  Rec values_;  // key -> stored value; null for no row or a null value
  MetaSnapshot* outer_;
};

}  // namespace zp
