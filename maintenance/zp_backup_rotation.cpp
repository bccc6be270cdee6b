#include "maintenance/zp_backup_rotation.h"

#include <algorithm>

#include "core/errors.h"
#include "core/numtext.h"
#include "core/text.h"
#include "maintenance/zp_backup.h"
#include "store/upgrade.h"

namespace zp::zp_backup {

std::vector<std::string> own_ids(const DataStore& store) { return copy_ids(store.meta(OWN_COPIES, "")); }

std::set<std::string> own_copies(const DataStore& store) {
  std::vector<std::string> ids = own_ids(store);
  return {ids.begin(), ids.end()};
}

std::optional<int64_t> keep_days(const DataStore& store) {
  std::string keep_text = store.meta("backup_keep", "30");
  if (keep_text.empty()) keep_text = "30";
  return parse_int(keep_text);
}

std::vector<std::string> rotated_out(const DataStore& store, const std::string& folder, int64_t keep,
                                     const std::string& spare, bool by_place) {
  const std::vector<OwnCopy> made = own_copies_in(folder, own_ids(store), by_place);
  // The days by the last copy made on each, newest first.
  std::vector<std::string> days;
  for (auto c = made.rbegin(); c != made.rend(); ++c)
    if (std::find(days.begin(), days.end(), copy_day(c->name)) == days.end()) days.push_back(copy_day(c->name));
  const std::set<std::string> old(days.begin() + std::min<int64_t>(std::max<int64_t>(1, keep), days.size()),
                                  days.end());
  std::vector<std::string> out;
  for (const OwnCopy& c : made)
    if (c.name != spare && old.count(copy_day(c.name))) out.push_back(c.name);
  return out;
}

// A copy whose stamp names another till (put there by hand) is never
// counted. The newest stays, so a new copy that then fails leaves it.
std::vector<OwnCopy> room_in_rotation(const DataStore& store, const std::string& dir, bool by_place,
                                      const std::string& spare) {
  return room_order(own_copies_in(dir, own_ids(store), by_place), spare);
}

uint64_t old_copies_room(const DataStore& store, const std::string& dir) {
  return room_of(room_in_rotation(store, dir));
}

MadeRoom make_room(DataStore& store, const DiskRoom& room, const std::string& dir, const std::string& adding,
                   const std::function<std::optional<std::string>()>& fault_of_db, bool by_place,
                   const std::string& spare) {
  MadeRoom out;
  // A copy that will be refused as damaged must not push a sound one out.
  const auto sound = [&] { return !fault_of_db || !(out.fault = fault_of_db()); };
  const auto said = [&](const std::string& name, uint64_t) {
    try {
      store.log("Ehtiyat nüsxə", "Yeni nüsxəyə yer üçün köhnə nüsxə silindi: " + name);
    } catch (...) {
      log_caught("backup: action log");
    }
  };
  CopiesRoom made = room_from_copies([&] { return room.short_now(); }, room_in_rotation(store, dir, by_place, spare),
                                     adding, sound, said);
  out.no = std::move(made.no);
  out.old_room = made.old_room;
  out.gone = std::move(made.gone);
  return out;
}

std::string short_text(const std::string& what, const NoRoomError& no, uint64_t old_room) {
  std::string text = what + ": " + no_room_text(no);
  if (old_room && no.free + old_room < no.need)
    text += "; köhnə nüsxələr silinsə də çatmır, daha " + mb_text(no.need - no.free - old_room) + " boşaldın";
  return text;
}

std::string gone_text(const std::vector<std::string>& gone) {
  std::string text;
  for (const std::string& n : gone) text += (text.empty() ? "; yer üçün köhnə nüsxə silindi: " : ", ") + n;
  return text;
}

}  // namespace zp::zp_backup
