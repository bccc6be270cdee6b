#include "maintenance/zp_backup_rotation.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "core/errors.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "maintenance/zp_backup.h"
#include "platform/files.h"
#include "store/db_file.h"
#include "store/upgrade.h"

namespace fs = std::filesystem;

namespace zp::zp_backup {

// Copies are never written in place: read without locks, so a folder whose
// locks fail (NFS without its lock service) neither waits nor hides whose a
// copy is.
Stamp stamp_of(const std::string& path) {
  Stamp out;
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
  if (out.id && out.id->empty()) out.id.reset();
  return out;
}

std::set<std::string> own_copies(const DataStore& store) {
  std::set<std::string> out;
  for (std::string& id : split(store.meta(OWN_COPIES, ""), ' '))
    if (!id.empty()) out.insert(std::move(id));
  return out;
}

std::optional<int64_t> keep_days(const DataStore& store) {
  std::string keep_text = store.meta("backup_keep", "30");
  if (keep_text.empty()) keep_text = "30";
  return parse_int(keep_text);
}

namespace {

// The names of the copies in `folder`, oldest first: their names sort by
// their time. Nothing when it cannot be listed.
std::vector<std::string> copies_in(const std::string& folder) {
  std::vector<std::string> names;
  try {
    for (const auto& e : fs::directory_iterator(folder)) {
      std::string n = e.path().filename().string();
      if (starts_with(n, PREFIX) && ends_with(n, ".db")) names.push_back(std::move(n));
    }
  } catch (const fs::filesystem_error&) {
    return {};
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool is_mine(const std::string& path, const std::set<std::string>& mine, bool by_place) {
  const std::optional<std::string> id = stamp_of(path).id;
  return id ? mine.count(*id) > 0 : by_place;
}

std::vector<std::string> rotated_out(const std::string& folder, int64_t keep, const std::string& spare,
                                     const std::set<std::string>& mine, bool by_place) {
  std::vector<std::string> names = copies_in(folder);
  std::erase_if(names, [&](const std::string& n) { return !is_mine((fs::path(folder) / n).string(), mine, by_place); });
  auto day = [](const std::string& n) { return n.substr(PREFIX.size(), 8); };
  std::set<std::string, std::greater<>> days;
  for (const auto& n : names) days.insert(day(n));
  std::set<std::string> old;
  int64_t i = 0;
  for (const auto& d : days)
    if (i++ >= std::max<int64_t>(1, keep)) old.insert(d);
  std::erase_if(names, [&](const std::string& n) { return n == spare || !old.count(day(n)); });
  return names;
}

// A copy whose stamp names another till (put there by hand) is never
// counted. The newest stays, so a new copy that then fails leaves it.
std::vector<std::pair<std::string, uint64_t>> room_in_rotation(const DataStore& store, const std::string& dir) {
  std::vector<std::pair<std::string, uint64_t>> out;
  const std::set<std::string> mine = own_copies(store);
  for (const std::string& n : copies_in(dir)) {
    const std::string path = (fs::path(dir) / n).string();
    if (!is_mine(path, mine, true)) continue;
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (!ec) out.emplace_back(path, size);
  }
  if (!out.empty()) out.pop_back();
  return out;
}

uint64_t old_copies_room(const DataStore& store, const std::string& dir) {
  uint64_t all = 0;
  for (const auto& g : room_in_rotation(store, dir)) all += g.second;
  return all;
}

MadeRoom make_room(DataStore& store, const CopyRoom& room, const std::string& dir, const std::string& adding,
                   const std::function<std::optional<std::string>()>& fault_of_db) {
  MadeRoom out;
  out.no = room.short_now();
  if (!out.no) return out;
  const auto go = room_in_rotation(store, dir);
  for (const auto& g : go) out.old_room += g.second;
  if (out.no->free + out.old_room < out.no->need) return out;
  // A copy that will be refused as damaged must not push a sound one out.
  if ((out.fault = fault_of_db())) return out;
  for (const auto& [path, size] : go) {
    if (!platform::remove_file(path)) continue;
    const std::string name = fs::path(path).filename().string();
    out.gone.push_back(name);
    std::cerr << "backup: " << name << " (" << mb_text(size) << ") removed for the room of " << adding << std::endl;
    try {
      store.log("Ehtiyat nüsxə", "Yeni nüsxəyə yer üçün köhnə nüsxə silindi: " + name);
    } catch (...) {
      log_caught("backup: action log");
    }
    if (!(out.no = room.short_now())) break;
  }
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
