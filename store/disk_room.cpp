/*
 * Compares the free bytes of a folder's disk with what a write needs, and tells two process-wide
 * lists of watches what the measuring found. Both whole checks and checks during a write go
 * through one measurement, which may call the reserve watches before the shortage is returned.
 * Each list has its own mutex, held while its callbacks run, so a watch cannot be destroyed in the
 * middle of its call.
 */
#include "store/disk_room.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "store/upgrade.h"

namespace zp {

NoRoomError::NoRoomError(uint64_t n, uint64_t f)
    : std::runtime_error("no room: " + mb_text(n) + " needed, " + mb_text(f, false) + " free"),
      need(n),
      free(f) {}

DiskRoom::DiskRoom(const std::string& folder_, uint64_t size_, const std::string& db_path)
    : folder(folder_), size(size_) {
  // Where the disks cannot be told apart, it is the till's.
  const auto here = platform::file_id(folder), till = platform::file_id(folder_of(db_path));
  // On another disk reserve stays 0, which turns off short_for and the reserve watches for this
  // folder.
  if (!here || !till || here->device == till->device) reserve = UPGRADE_RESERVE;
}

namespace {

std::mutex watch_mu;
std::vector<ReserveWatch*> watches;
thread_local bool telling = false;

void _tell_if_under(const std::optional<uint64_t>& free, uint64_t reserve) {
  if (free && reserve && *free < reserve) reserve_met();
}

}  // namespace

ReserveWatch::ReserveWatch(std::function<void()> met) : met_(std::move(met)) {
  std::lock_guard lk(watch_mu);
  watches.push_back(this);
}

ReserveWatch::~ReserveWatch() {
  std::lock_guard lk(watch_mu);
  std::erase(watches, this);
}

void reserve_met() {
  // A callback that checks room comes back here on the same thread; returning before the lock
  // keeps it from locking watch_mu twice.
  if (telling) return;
  telling = true;
  std::lock_guard lk(watch_mu);
  for (ReserveWatch* w : watches) {
    try {
      w->met_();
    } catch (const std::exception& e) {
      std::cerr << "disk room: giving back room failed: " << e.what() << std::endl;
    }
  }
  telling = false;
}

namespace {

std::mutex room_mu;
std::vector<RoomWatch*> room_watches;

}  // namespace

RoomWatch::RoomWatch(std::function<void()> seen) : seen_(std::move(seen)) {
  std::lock_guard lk(room_mu);
  room_watches.push_back(this);
}

RoomWatch::~RoomWatch() {
  std::lock_guard lk(room_mu);
  std::erase(room_watches, this);
}

void room_seen() {
  std::lock_guard lk(room_mu);
  for (RoomWatch* w : room_watches) w->seen_();
}

bool under_reserve(const std::string& db_path) {
  return DiskRoom(folder_of(db_path), 0, db_path).short_now().has_value();
}

std::optional<NoRoomError> DiskRoom::short_now() const {
  const auto free = platform::free_bytes(folder);
  _tell_if_under(free, reserve);
  if (free && *free > 0) room_seen();
  // An unknown free size counts as fitting, here and in short_for.
  if (free && *free < size + reserve) return NoRoomError(size + reserve, *free);
  return std::nullopt;
}

void DiskRoom::check() const {
  if (auto no = short_now()) throw *no;
}

void DiskRoom::check_while(uint64_t written) const {
  if (auto no = short_for(written, 0)) throw *no;
}

std::optional<NoRoomError> DiskRoom::short_for(uint64_t written, uint64_t next) const {
  if (!reserve) return std::nullopt;
  const auto free = platform::free_bytes(folder);
  _tell_if_under(free, reserve);
  // With size 100, reserve 500, written 40, next 10 and 505 free, 505 < 510 refuses: 600 needed,
  // 545 free.
  if (free && *free < reserve + next) return NoRoomError(std::max(size, written + next) + reserve, *free + written);
  return std::nullopt;
}

NoRoomError DiskRoom::ran_out() const {
  const uint64_t free = platform::free_bytes(folder).value_or(0);
  // At least one byte more than is free, so the refusal never names a need that already fits.
  return NoRoomError(std::max(size + reserve, free + 1), free);
}

std::string no_room_text(const NoRoomError& e) {
  return "diskdə yer çatmır — " + mb_text(e.need) + " lazımdır, " + mb_text(e.free, false) + " boşdur";
}

}  // namespace zp
