#include "maintenance/zp_backup.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <system_error>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "maintenance/zp_backup_copy.h"
#include "maintenance/zp_backup_rotation.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "store/db_file.h"
#include "store/upgrade.h"
#include "store/zp_store.h"

namespace fs = std::filesystem;

namespace zp {

using namespace zp_backup;

namespace {

constexpr const char* STAMP = "%Y-%m-%dT%H:%M:%S";
const char* const NOT_A_DB = "Bu fayl Zelmo + bazası deyil və ya oxunmadı";
// Names tried for a copy within one second before giving up.
constexpr int MAX_SAME_SECOND = 1000;

// The system's own text of a failure goes to the program log, for whoever
// looks after the till; the user is shown our message.
void log_failure(const std::string& what, const std::string& detail) {
  std::cerr << "backup: " << what << ": " << detail << std::endl;
}

// ---- which till a copy is

// Ids of the copies a database keeps: enough for the extra folder's 30 days.
constexpr size_t MAX_OWN_COPIES = 1000;

std::string new_copy_id() {
  unsigned char b[8];
  if (RAND_bytes(b, sizeof b) != 1) throw ZpError("RAND_bytes failed");
  return to_hex(b, sizeof b);
}

// Copies `src` into the folder `ex` that other tills share, under a
// temporary name marked as this computer's, then moves it to a name no file
// has there: never over another till's copy of the same second, every
// writer reserving the name beside it. A file
// that is this copy already (the same id and size) is its mirror; a failed
// copy leaves no half-written file behind; `room` makes its room, or
// throws, before it is begun. Gives the mirror's path.
std::string mirror(const std::string& src, const std::string& ex, const std::function<void()>& room) {
  const std::string name = fs::path(src).filename().string();
  const std::optional<std::string> id = stamp_of(src).id;
  const size_t kind_at = name.rfind('_');
  auto name_at = [&](int n) {
    return n == 1 ? name : name.substr(0, kind_at) + "_" + std::to_string(n) + name.substr(kind_at);
  };
  platform::DurableTemp part;
  for (int n = 1; n <= MAX_SAME_SECOND; ++n) {
    const std::string dst = (fs::path(ex) / name_at(n)).string();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dst, ec))) {
      if (fs::equivalent(src, dst, ec))
        throw platform::SameFileError("'" + src + "' and '" + dst + "' are the same file");
      std::error_code src_ec, dst_ec;
      const bool same_size = fs::file_size(src, src_ec) == fs::file_size(dst, dst_ec) && !src_ec && !dst_ec;
      if (id && same_size && stamp_of(dst).id == id) return dst;
      continue;
    }
    // `src` lies beside the database: a mirror on its disk takes the till's room.
    if (part.path().empty()) {
      room();
      part = copy_part(src, dst, src, nullptr, platform::TempName::marked);
    }
    try {
      // Reserved beside the name where the disk has no exclusive rename: a
      // cut before the rename leaves no empty file under a copy's name.
      part.commit(dst, {.replace = false, .reserve_aside = true});
      return dst;
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::file_exists) throw;
    }
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists), ex + "/" + name);
}

std::string kind_title(const std::string& name) {
  if (starts_with(name, "servis_")) return "servis (silmədən əvvəl)";
  const std::string tail = name.substr(name.rfind('_') + 1);
  const std::string word = tail.substr(0, tail.size() >= 3 ? tail.size() - 3 : 0);
  if (word == "auto") return "avtomatik";
  if (word == "shift") return "növbə bağlananda";
  if (word == "manual") return "əl ilə";
  if (word == "restore") return "bərpadan əvvəl";
  return "";
}

uint64_t size_or_0(const std::string& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::time_t mtime_of(const fs::path& p) {
  auto t = fs::last_write_time(p);
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(t));
}

// A copy refused for room: the user's text, the room it lacked, and what
// this till's older copies that might have gone for it hold.
struct CopyShortError : BackupError {
  CopyShortError(const std::string& text, NoRoomError n, uint64_t old)
      : BackupError(text), no(std::move(n)), old_room(old) {}
  NoRoomError no;
  uint64_t old_room;
};

}  // namespace

Backup::Backup(DataStore& store_, ExitFn exit, Clock clock)
    : store(store_), dir(copies_dir(store_.path)), exit_(std::move(exit)), clock_(std::move(clock)) {
  if (!exit_) exit_ = [](int status) { platform::end_process(status); };
  if (!clock_) clock_ = [] { return std::time(nullptr); };
}

Backup::~Backup() {
  {
    std::lock_guard lk(keeper_mu_);
    closing_ = true;
  }
  keeper_cv_.notify_all();
  if (keeper_.joinable()) keeper_.join();
}

std::string Backup::_now(const char* fmt) const { return local_time_text(clock_(), fmt); }

// ---- making copies

// Counts a copy or mirror from its ask to its end, for settle().
struct Backup::Busy {
  explicit Busy(Backup& b) : b_(b) {
    std::lock_guard lk(b_.busy_mu_);
    ++b_.busy_;
  }
  ~Busy() {
    {
      std::lock_guard lk(b_.busy_mu_);
      --b_.busy_;
    }
    b_.busy_cv_.notify_all();
  }
  Backup& b_;
};

bool Backup::settle(std::chrono::milliseconds limit) {
  std::unique_lock lk(busy_mu_);
  return busy_cv_.wait_for(lk, limit, [this] { return busy_ == 0; });
}

// The mirror is made under the same hold as the copy, so a restore or
// another copy never meets it half done.
std::string Backup::make(const std::string& kind, std::optional<std::string>* mirrored, std::string* mirror_failed) {
  const Busy busy(*this);
  MutexLock lk(_lock);
  const std::string dst = _make_locked(kind, false).first;
  auto m = _copy_extra_locked(dst, mirror_failed);
  if (mirrored) *mirrored = std::move(m);
  return dst;
}

CopyRoom Backup::_room_for_copy() const {
  std::error_code size_ec, dir_ec;
  const uint64_t size = fs::file_size(store.path, size_ec);
  // "backups" is made with the first copy, on the database's disk.
  const std::string where = fs::is_directory(dir, dir_ec) ? dir : folder_of(store.path);
  return CopyRoom(where, size_ec ? 0 : size, store.path);
}

BackupError Backup::_failed(const std::string& what, const std::exception& e, const std::string& text) {
  log_failure(what, dynamic_cast<const NoRoomError*>(&e) ? text : text + " (" + e.what() + ")");
  _note_failure(text);
  return BackupError(text);
}

void Backup::_note_failure(const std::string& text) {
  try {
    if (store.meta("backup_err", "") != text) store.set_meta("backup_err", text);
  } catch (const std::exception& e) {
    log_failure("note the copy's failure", e.what());
  }
}

std::optional<std::string> Backup::due_copy_short() const {
  try {
    if (store.meta("backup_last", "").substr(0, 10) == _now("%Y-%m-%d")) return std::nullopt;
    // The copy itself makes room from this till's older copies.
    if (auto no = _room_for_copy().short_now()) {
      const uint64_t old = old_copies_room(store, dir);
      if (no->free + old < no->need) return short_text("Nüsxə alınmadı", *no, old);
    }
  } catch (const std::exception& e) {
    log_failure("room for the copy", e.what());
  }
  return std::nullopt;
}

// The new copy is checked before it gets a copy's name: a damaged one never
// joins the copies nor pushes a sound one out by pruning, and the user hears
// of it. Only a restore keeps its damaged safety copy, as the one record of
// the database it leaves behind; then nothing is stamped or pruned.
// The copy takes the first free name of its second (a second copy of one
// second gets "_2_" before its kind), and only once it is on the disk under
// it do backup_last and pruning follow; pruning never takes the copy just
// made, whatever the clock says by then. backup_last names the same second
// as the copy's name.
// A copy that does not fit beside the till's reserve first takes the room
// of this till's older copies, the newest kept (make_room), and only once
// the database's pages are found sound; one that still does not fit is not
// begun: nothing is written for it but the reason, in backup_err. Until it
// is named, its room is watched, its checks included. Whatever fails after
// an old copy went says which went.
std::pair<std::string, bool> Backup::_make_locked(const std::string& kind, bool keep_damaged,
                                                  const std::string& spare) {
  const std::time_t at = clock_();
  const std::string stamp = local_time_text(at, "%Y%m%d_%H%M%S");
  auto name_at = [&](int n) {
    return std::string(PREFIX) + stamp + "_" + (n > 1 ? std::to_string(n) + "_" : std::string()) + kind + ".db";
  };
  std::string dst = (fs::path(dir) / name_at(1)).string();
  MadeRoom made;
  const auto refuse = [&](const std::exception& e) {
    const auto* no = dynamic_cast<const NoRoomError*>(&e);
    const uint64_t old = made.fault ? 0 : made.old_room;
    const std::string text = no ? short_text("Nüsxə alınmadı", *no, old) : failed_in("Nüsxə alınmadı", e, dir);
    BackupError b = _failed("copy " + dst, e, text + gone_text(made.gone));
    if (no) throw CopyShortError(b.what(), *no, old);
    throw b;
  };
  const auto damaged = [&](const std::string& fault) {
    log_failure("copy " + dst + " is damaged", fault);
    const std::string text = "Nüsxə zədəlidir: " + name_at(1) + " saxlanmadı" +
                             (made.gone.empty() ? ", köhnə nüsxələr yerindədir" : gone_text(made.gone));
    _note_failure(text);
    throw BackupError(text);
  };
  // A restore keeps even a damaged safety copy, the one record of the
  // database it replaces: older copies go for it whatever its pages.
  std::function<std::optional<std::string>()> fault_of_db;
  if (!keep_damaged) fault_of_db = [&] { return live_pages_fault(store); };
  made = make_room(store, _room_for_copy(), dir, name_at(1), fault_of_db, true, spare);
  if (made.fault) damaged(*made.fault);
  if (made.no) refuse(*made.no);
  // The copy's id goes in before the copy is taken, and into the list of
  // this database's own copies in the same step. A database that cannot be
  // written still gets its restore's safety copy, in "backups" and so
  // this till's by place.
  try {
    store.write([&](Conn& c) {
      const std::string id = new_copy_id();
      std::vector<std::string> ids = split(store.meta(OWN_COPIES, "", &c), ' ');
      std::erase(ids, std::string());
      ids.push_back(id);
      if (ids.size() > MAX_OWN_COPIES) ids.erase(ids.begin(), ids.end() - MAX_OWN_COPIES);
      std::string text;
      for (const std::string& i : ids) text += (text.empty() ? "" : " ") + i;
      DataStore::put_meta(c, COPY_ID, id);
      DataStore::put_meta(c, OWN_COPIES, text);
    });
  } catch (const std::exception& e) {
    if (keep_damaged) log_failure("stamp the copy " + dst, e.what());
    else if (db_locked(e)) refuse(e);
    else if (made.gone.empty()) throw;
    else throw _failed("stamp the copy " + dst, e, "Nüsxə alınmadı" + gone_text(made.gone));
  }
  platform::DurableTemp part;
  std::optional<std::string> fault;
  try {
    platform::make_private_dirs(dir);
    part = _copy_db(dst);
    const CopyRoom room(dir, part.written(), store.path);
    fault = fault_of_file(part.path(), &room);
  } catch (const std::exception& e) {
    part.discard();
    if (is_fs_error(e)) refuse(e);
    if (made.gone.empty()) throw;
    throw _failed("copy " + dst, e, "Nüsxə alınmadı" + gone_text(made.gone));
  }
  if (fault && !keep_damaged) {
    part.discard();
    damaged(*fault);
  }
  if (fault) log_failure("copy " + dst + " is damaged", *fault);
  for (int n = 1;; ++n) {
    dst = (fs::path(dir) / name_at(n)).string();
    try {
      part.commit(dst, {.replace = false});
      break;
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::file_exists && n < MAX_SAME_SECOND) continue;
      throw _failed("copy " + dst, e, failed_in("Nüsxə alınmadı", e, dir) + gone_text(made.gone));
    }
  }
  if (fault) return {dst, false};
  store.set_meta("backup_last", local_time_text(at, STAMP));
  _note_failure("");
  const auto keep = keep_days(store);
  if (!keep)
    throw ValueError("invalid literal for int() with base 10: " + py_repr(Rec(store.meta("backup_keep", "30"))));
  _prune(dir, *keep, fs::path(dst).filename().string(), true);
  return {dst, true};
}

platform::DurableTemp Backup::_copy_db(const std::string& dst) { return snapshot(store, dst, hold_after_copy_); }

void zp_backup::copy_database(DataStore& store, const std::string& dst) {
  snapshot(store, dst).commit(dst, {.replace = false});
}

void Backup::_prune(const std::string& folder, int64_t keep, const std::string& spare, bool by_place) const {
  for (const std::string& n : rotated_out(store, folder, keep, spare, by_place))
    platform::remove_file((fs::path(folder) / n).string());
}

std::optional<std::string> Backup::auto_(const std::string& reason) {
  try {
    if (store.meta("backup_last", "").substr(0, 10) == _now("%Y-%m-%d")) return std::nullopt;
    return make(reason);
  } catch (const std::exception& e) {
    try {
      store.log("Ehtiyat nüsxə", std::string("Avtomatik nüsxə alınmadı: ") + e.what());
    } catch (...) {
      log_caught("backup: action log");
    }
  }
  return std::nullopt;
}

std::string Backup::extra_dir() const { return strip(store.meta("backup_extra_dir", "")); }

std::optional<std::string> Backup::copy_extra(const std::string& src) {
  const Busy busy(*this);
  MutexLock lk(_lock);
  return _copy_extra_locked(src);
}

// The stamps are of one second: a mirror stamped in its copy's second is
// looked at once more, and found there (copy_extra stamps it anew).
std::optional<std::string> Backup::mirror_due() {
  const std::string last = store.meta("backup_last", "");
  if (extra_dir().empty() || last.empty() || store.meta("backup_extra_last", "") > last) return std::nullopt;
  return copy_extra();
}

// The mirror's room comes from this till's older mirrors there, the newest
// kept until the new one is named; those of other tills are theirs.
std::optional<std::string> Backup::_copy_extra_locked(const std::string& src_in, std::string* why) {
  const std::string ex = extra_dir();
  if (ex.empty()) return std::nullopt;
  MadeRoom made;
  try {
    std::error_code ec;
    if (!fs::is_directory(ex, ec)) platform::make_dirs_durable(ex);
    std::string src = src_in;
    if (src.empty()) {
      auto l = latest();
      if (!l) return std::nullopt;
      src = *l;
    }
    const std::string dst = mirror(src, ex, [&] {
      made = make_room(store, CopyRoom(ex, size_or_0(src), src), ex, fs::path(src).filename().string(), {}, false);
      if (made.no) throw *made.no;
    });
    store.set_meta("backup_extra_last", _now(STAMP));
    // Other tills' copies there are theirs to prune.
    _prune(ex, 30, fs::path(dst).filename().string(), false);
    return dst;
  } catch (const std::exception& e) {
    if (!is_fs_error(e)) throw;
    log_failure("mirror to " + ex, e.what());
    const std::string what = "Nüsxə əlavə qovluğa yazılmadı";
    const auto* no = dynamic_cast<const NoRoomError*>(&e);
    const std::string text = (no ? short_text(what, *no, made.old_room) : what + ": " + ex) + gone_text(made.gone);
    if (why) *why = text;
    store.set_meta("backup_extra_err", _now("%d.%m.%Y %H:%M") + ": " + text);
  }
  return std::nullopt;
}

std::string Backup::check_dir(const Rec& path) {
  std::string p = strip(path.is_null() ? std::string() : py_str(path));
  size_t b = 0, e = p.size();
  while (b < e && p[b] == '"') ++b;
  while (e > b && p[e - 1] == '"') --e;
  p = p.substr(b, e - b);
  if (p.empty()) return "";
  try {
    platform::make_dirs_durable(p);
    const fs::path probe = fs::path(p) / ".zp_test";
    std::ofstream f(probe, std::ios::binary | std::ios::trunc);
    if (!f) throw std::system_error(errno ? errno : EACCES, std::generic_category(), probe.string());
    f << "ok";
    f.close();
    if (!f) throw std::system_error(errno ? errno : EIO, std::generic_category(), probe.string());
    fs::remove(probe);
  } catch (const std::system_error& err) {
    throw BackupError("Bu qovluğa yazmaq olmur: " + fs_text(err));
  }
  return p;
}

// ---- listing and inspection

namespace {

// The extra folder's label for a copy of another till, or of none known.
std::string others_where(const Stamp& st) {
  std::string w = st.id ? "əlavə qovluq — başqa kassanın" : "əlavə qovluq — kassası bilinmir";
  return st.shop.empty() ? w : w + " («" + st.shop + "»)";
}

}  // namespace

// A copy in the extra folder is opened for its stamp: only what the copy
// itself records tells whose it is, never its name.
std::vector<Rec> Backup::list() const {
  std::vector<Rec> all;
  const std::set<std::string> mine = own_copies(store);
  const std::string extra = extra_dir();
  for (const std::string& folder : {dir, extra}) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) continue;
    const bool ours_by_place = folder == dir;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (!ends_with(name, ".db") || !(starts_with(name, PREFIX) || starts_with(name, "servis_"))) continue;
      const fs::path p = fs::path(folder) / name;
      Rec entry;
      try {
        const auto size = fs::file_size(p);
        entry = Rec{{"name", name},
                    {"path", p.string()},
                    {"where", ours_by_place ? "proqram qovluğu" : "əlavə qovluq"},
                    {"size", static_cast<int64_t>(size)},
                    {"kind", kind_title(name)},
                    {"at", local_time_text(mtime_of(p), "%Y-%m-%dT%H:%M")},
                    {"own", true}};
      } catch (const fs::filesystem_error&) {
        continue;
      }
      if (!ours_by_place) {
        const Stamp st = stamp_of(p.string());
        if (!st.id || !mine.count(*st.id)) {
          entry["where"] = others_where(st);
          entry["own"] = false;
        }
      }
      all.push_back(std::move(entry));
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const Rec& a, const Rec& b) {
    if (a["own"] != b["own"]) return a["own"].get<bool>();
    return a["at"].get_ref<const std::string&>() > b["at"].get_ref<const std::string&>();
  });
  std::vector<Rec> out;
  std::set<std::string> seen;
  for (auto& e : all)
    if (seen.insert(e["name"].get<std::string>()).second) out.push_back(std::move(e));
  return out;
}

std::optional<std::string> Backup::latest() const {
  const std::vector<std::string> ids = own_ids(store);
  for (const auto& [folder, by_place] : {std::pair{dir, true}, std::pair{extra_dir(), false}}) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) continue;
    const std::vector<OwnCopy> made = own_copies_in(folder, ids, by_place);
    if (!made.empty()) return made.back().path;
  }
  return std::nullopt;
}

bool Backup::_own(const std::string& path) const {
  std::error_code ec;
  if (fs::equivalent(fs::absolute(path).parent_path(), dir, ec)) return true;
  const auto id = stamp_of(path).id;
  return id && own_copies(store).count(*id);
}

std::string Backup::find(const std::string& name) const {
  for (const Rec& e : list())
    if (e["name"] == name) return e["path"].get<std::string>();
  throw BackupError("Nüsxə tapılmadı");
}

Rec Backup::info(const std::string& path) {
  try {
    Conn c = db_inspect(path, true);  // a copy, or an upload: never written in place
    if (auto fault = fault_of(c)) throw std::runtime_error(*fault);
    auto text = [](const Rec& v) { return v.is_null() ? std::string() : py_str(v); };
    const Rec last = c.scalar("SELECT MAX(created_at) FROM sales");
    return Rec{{"shop", text(c.scalar("SELECT value FROM meta WHERE key = 'shop_name'"))},
               {"products", c.scalar("SELECT COUNT(*) FROM products")},
               {"sales", c.scalar("SELECT COUNT(*) FROM sales WHERE kind = 'sale'")},
               {"last_sale", replace_all(u8_prefix(text(last), 16), "T", " ")},
               {"customers", c.scalar("SELECT COUNT(*) FROM customers")}};
  } catch (const std::exception& e) {
    log_failure("inspect " + path, e.what());
    throw BackupError(NOT_A_DB);
  }
}

// ---- restore

namespace {

// The question before another till's copy is put back: whose it is, as far
// as the copy tells.
std::string whose_question(const Stamp& st, const Rec& what) {
  std::string about = "«" + (st.shop.empty() ? std::string("adsız mağaza") : st.shop) + "», " +
                      py_str(what["sales"]) + " satış";
  if (const std::string last = what["last_sale"].get<std::string>(); !last.empty()) about += ", son satış " + last;
  return std::string(st.id ? "Bu nüsxə başqa kassanındır" : "Bu nüsxənin hansı kassanın olduğu bilinmir") + " (" +
         about + "). Bu kassanın bazası onunla əvəz olunsun?";
}

}  // namespace

// One restore at a time: the chosen file is copied beside the database under
// a name of its own, where the pruning of the safety copy cannot reach it,
// and checked there; then it is moved over the database in one step, so the
// live file is never written in place. The room of both is made under the
// backup lock, before the first is begun, so no copy takes it meanwhile.
Rec Backup::restore(const std::string& path, const std::string& user, bool confirmed) {
  {
    std::lock_guard kl(keeper_mu_);
    if (restoring_) throw BackupError("Bərpa artıq gedir");
    restoring_ = true;
  }
  try {
    const Rec what = info(path);
    const bool foreign = !_own(path);
    if (foreign && !confirmed) {
      std::lock_guard kl(keeper_mu_);
      restoring_ = false;
      return Rec{{"ok", false}, {"confirm", whose_question(stamp_of(path), what)}};
    }
    std::string before = _swap_in(path, user, foreign);
    return Rec{{"ok", true}, {"before", before}};
  } catch (...) {
    std::lock_guard kl(keeper_mu_);
    restoring_ = false;
    throw;
  }
}

void Backup::_room_for_restore(const std::string& chosen) {
  const DiskRoom room(folder_of(store.path), size_or_0(chosen) + size_or_0(store.path), store.path);
  std::error_code ec;
  const bool in_dir = fs::equivalent(fs::absolute(chosen).parent_path(), dir, ec);
  const std::string name = fs::path(chosen).filename().string();
  const MadeRoom made = make_room(store, room, dir, "the restore of " + name, {}, true, in_dir ? name : "");
  if (made.no) throw BackupError(short_text("Baza bərpa olunmadı", *made.no, made.old_room) + gone_text(made.gone));
}

// A thread of its own takes the backup lock, and the database lock with the
// safety copy's last step, and keeps the database until the process ends:
// the safety copy's point in time and the swap happen under one hold, so no
// sale lands between them, and no request writes into the old file or the
// restored one afterwards. The restored database takes the list of this
// till's own copies, the safety copy's included, so they stay its own
// whichever copy came back.
std::string Backup::_swap_in(const std::string& chosen, const std::string& user, bool foreign) {
  std::promise<std::string> swapped;
  auto done = swapped.get_future();
  keeper_ = std::thread([this, chosen, user, foreign, p = std::move(swapped)]() mutable {
    MutexLock bl(_lock);
    const std::string chosen_name = fs::path(chosen).filename().string();
    platform::DurableTemp staged;
    // Taken by the safety copy's last step and held from there on.
    std::optional<DataStore::WriterOutsideTx> db;
    std::string before, mine;
    if (calls) calls->shut(std::chrono::milliseconds(0));
    try {
      _room_for_restore(chosen);
      try {
        staged = copy_part(chosen, store.path, store.path);
      } catch (const std::exception& e) {
        if (!is_fs_error(e)) throw;
        log_failure("stage " + chosen, e.what());
        throw BackupError(failed_in("Baza bərpa olunmadı", e, folder_of(store.path)));
      }
      info(staged.path());
      std::pair<std::string, bool> safety;
      hold_after_copy_ = &db;
      try {
        safety = _make_locked("restore", true, chosen_name);
      } catch (const CopyShortError& e) {
        // Said as the restore's: the room of the chosen copy beside the
        // database as well, which is free again once it is gone.
        const uint64_t chosen = staged.written();
        staged.discard();
        const auto free = platform::free_bytes(_room_for_copy().folder);
        const NoRoomError no(e.no.need + chosen, free.value_or(e.no.free + chosen));
        throw BackupError(short_text("Baza bərpa olunmadı", no, e.old_room));
      } catch (const BackupError& e) {
        throw BackupError(std::string("Baza bərpa olunmadı: ") + e.what());
      }
      hold_after_copy_ = nullptr;
      if (!db) db.emplace(store);
      before = safety.first;
      if (safety.second) _copy_extra_locked(before);
      mine = store.meta(OWN_COPIES, "");
      store.close_idle();
      const std::string live = store.path;
      // The side files of the old database must not come back after a cut to
      // be read as the restored one's.
      bool removed = false;
      for (const char* side : {"-wal", "-shm", "-journal"}) removed = platform::remove_file(live + side) || removed;
      const std::optional<platform::FileId> restored = platform::file_id(staged.path());
      try {
        if (removed) platform::sync_dir(fs::absolute(live).parent_path().string());
        staged.commit(live);
      } catch (const std::system_error& e) {
        log_failure("restore " + live, e.what());
        // Renamed, only the folder's sync failed: the restored file is the
        // live one now, and the old database must not be served again.
        if (!restored || platform::file_id(live) != restored)
          throw BackupError(failed_in("Baza bərpa olunmadı", e, fs::path(live).parent_path().string()));
      }
      store.close_idle();
    } catch (...) {
      hold_after_copy_ = nullptr;
      staged.discard();
      db.reset();
      bl.unlock();
      if (calls) calls->open();
      p.set_exception(std::current_exception());
      return;
    }
    try {
      store.write([&](Conn& c) {
        DataStore::put_meta(c, OWN_COPIES, mine);
        DataStore::put_log(c, user,
                           "Baza nüsxədən bərpa olundu: " + chosen_name + (foreign ? " (başqa kassanın nüsxəsi)" : ""));
      });
    } catch (...) {
      log_caught("restore: own copies and action log");
    }
    bl.unlock();
    p.set_value(before);
    // Time for the reply to reach the screen.
    std::unique_lock lk(keeper_mu_);
    if (!keeper_cv_.wait_for(lk, std::chrono::milliseconds(1500), [this] { return closing_; })) {
      lk.unlock();
      exit_(0);
    }
  });
  try {
    return done.get();
  } catch (...) {
    keeper_.join();
    throw;
  }
}

}  // namespace zp
