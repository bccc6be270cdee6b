/*
 * Finds the database copies that belong to this shop and deletes old ones, one by one, until a
 * write fits. A copy is recognised by the id stored in its own meta table, matched against a
 * space-separated list of ids. The list of copies runs from oldest to newest, room_order turns it
 * into an order of deletion, and room_from_copies walks that order, measuring the disk again after
 * each removal. The order of the list matters: its last entry is taken as the newest copy and is
 * never offered for deletion.
 */
#include "store/old_copies.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <unordered_map>

#include "core/pyvalue.h"
#include "core/text.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "store/db_file.h"
#include "store/upgrade.h"

namespace fs = std::filesystem;

namespace zp {

std::string copies_dir(const std::string& db_path) { return (fs::path(folder_of(db_path)) / "backups").string(); }

// Copies are never written in place: read without locks, so a folder whose
// locks fail (NFS without its lock service) neither waits nor hides whose a
// copy is.
CopyStamp copy_stamp(const std::string& path) {
  // A file that cannot be opened or queried is logged and yields whatever was read before the
  // failure, so callers need not catch.
  CopyStamp out;
  try {
    Conn c = db_inspect(path, true);
    for (const Rec& row : c.query("SELECT key, value FROM meta WHERE key IN (?, ?)", {COPY_ID, "shop_name"})) {
      const std::string v = row["value"].is_null() ? std::string() : py_str(row["value"]);
      if (row["key"] == COPY_ID) out.id = v;
      else out.shop = v;
    }
  } catch (const std::exception& e) {
    std::cerr << "backup: read the stamp of " << path << ": " << e.what() << std::endl;
  }
  // A null or empty stored id counts as no id.
  if (out.id && out.id->empty()) out.id.reset();
  return out;
}

std::vector<std::string> copy_ids(const std::string& own_copies) {
  std::vector<std::string> out = split(own_copies, ' ');
  std::erase(out, std::string());
  return out;
}

// The name must begin with COPY_PREFIX, as own_copies_in ensures; substr throws on a name shorter
// than the prefix.
std::string copy_day(const std::string& name) { return name.substr(COPY_PREFIX.size(), 8); }

std::vector<OwnCopy> own_copies_in(const std::string& folder, const std::vector<std::string>& ids, bool by_place) {
  std::unordered_map<std::string, size_t> at;
  // Places start at 1, leaving 0 for copies without an id, which therefore sort before the rest.
  // An id listed twice takes its later place.
  for (size_t i = 0; i < ids.size(); ++i) at[ids[i]] = i + 1;
  std::vector<std::pair<size_t, OwnCopy>> found;
  try {
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      if (!starts_with(n, COPY_PREFIX) || !ends_with(n, ".db")) continue;
      const std::string path = e.path().string();
      const std::optional<std::string> id = copy_stamp(path).id;
      const auto place = id ? at.find(*id) : at.end();
      // A copy with an id must be in the list; one without an id is taken only when by_place is
      // set.
      if (id ? place == at.end() : !by_place) continue;
      std::error_code ec;
      const uint64_t size = fs::file_size(path, ec);
      if (!ec) found.push_back({id ? place->second : 0, OwnCopy{path, n, size}});
    }
  } catch (const fs::filesystem_error&) {
    return {};
  }
  // Id place comes before name, so copies under an earlier id count as older whatever day their
  // names carry.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  std::vector<OwnCopy> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

namespace {

bool is_safety_copy(const std::string& name) { return ends_with(name, "_restore.db"); }

// A second name of the same file keeps its room when this one goes.
bool gives_room(const OwnCopy& c) {
  std::error_code ec;
  const auto links = fs::hard_link_count(c.path, ec);
  return ec || links <= 1;
}

}  // namespace

std::vector<OwnCopy> room_order(const std::vector<OwnCopy>& made, const std::string& spare) {
  if (made.empty()) return {};
  std::map<std::string, size_t> last_of_day;
  std::optional<size_t> last_safety;
  for (size_t i = 0; i < made.size(); ++i) {
    // Later entries overwrite earlier ones, leaving the index of the day's last copy.
    last_of_day[copy_day(made[i].name)] = i;
    if (is_safety_copy(made[i].name)) last_safety = i;
  }
  std::vector<OwnCopy> earlier, lasts;
  // Stops before the newest copy. For Mon1, Mon2, Tue1, Tue2, Tue3 the order is Mon1, Tue1, Tue2,
  // then Mon2; Tue3 stays.
  for (size_t i = 0; i + 1 < made.size(); ++i) {
    const OwnCopy& c = made[i];
    if (c.name == spare || i == last_safety || !gives_room(c)) continue;
    (last_of_day[copy_day(c.name)] == i ? lasts : earlier).push_back(c);
  }
  earlier.insert(earlier.end(), lasts.begin(), lasts.end());
  // The latest safety copy goes after all others, and not at all when it is the newest copy or the
  // spare.
  if (last_safety && *last_safety + 1 < made.size() && made[*last_safety].name != spare &&
      gives_room(made[*last_safety]))
    earlier.push_back(made[*last_safety]);
  return earlier;
}

uint64_t room_of(const std::vector<OwnCopy>& copies) {
  uint64_t all = 0;
  for (const OwnCopy& c : copies) all += c.size;
  return all;
}

// Deletes nothing when even all the copies together would not make the write fit, and asks may_go
// only once deleting could help. With 100 needed, 30 free and copies of 20, 30 and 40, the sum of
// 120 lets it start; the free room then goes 50, 80, 120, and all three are gone.
CopiesRoom room_from_copies(const std::function<std::optional<NoRoomError>()>& short_now,
                            const std::vector<OwnCopy>& order, const std::string& what,
                            const std::function<bool()>& may_go,
                            const std::function<void(const std::string& name, uint64_t gave)>& gone) {
  CopiesRoom out;
  out.no = short_now();
  out.old_room = room_of(order);
  if (!out.no || out.no->free + out.old_room < out.no->need) return out;
  if (may_go && !may_go()) return out;
  for (const OwnCopy& c : order) {
    // What is left of the copies would not make it fit: none more goes.
    if (out.no->free + out.old_room < out.no->need) break;
    // Taken off before the removal, so a copy that cannot be deleted no longer counts as room to
    // be had.
    out.old_room -= c.size;
    const uint64_t free_before = out.no->free;
    if (!platform::remove_file(c.path)) continue;
    out.gone.push_back(c.name);
    out.no = short_now();
    // Once it fits, the room this one gave is not asked for any more.
    const uint64_t gave = out.no ? (out.no->free > free_before ? out.no->free - free_before : 0) : c.size;
    std::cerr << "backup: " << c.name << " (" << mb_text(c.size) << ") removed for the room of " << what;
    if (out.no) std::cerr << ", " << mb_text(gave, false) << " freed";
    std::cerr << std::endl;
    if (gone) gone(c.name, gave);
    if (!out.no) break;
  }
  return out;
}

bool start_room_from_copies(const std::string& db_path, uint64_t need, const std::string& own_copies,
                            const std::function<void(const std::string&)>& say) {
  const std::string dir = folder_of(db_path);
  const auto short_now = [&]() -> std::optional<NoRoomError> {
    const auto free = platform::free_bytes(dir);
    if (free && *free < need) return NoRoomError(need, *free);
    return std::nullopt;
  };
  // The copies are opened and read only when room is short; an unknown free size passes as enough.
  if (!short_now()) return true;
  const auto made = own_copies_in(copies_dir(db_path), copy_ids(own_copies), true);
  return !room_from_copies(short_now, room_order(made), "the upgrade", {}, [&](const std::string& name, uint64_t) {
            if (say) say("Bazanın yenilənməsinə yer üçün köhnə nüsxə silindi: " + name);
          }).no;
}

}  // namespace zp
