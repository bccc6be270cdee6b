// The program's own temporary files left behind by a power cut or a crash,
// removed after start on a thread of their own, so a slow folder (a network
// drive) never holds up serving. Each line names a folder, the form of the
// durable writes' temporary names there and the names this program writes
// in it: only a temporary of one of those goes, never a file it did not
// name (a person's "notes.part", a browser's download), and only one that
// no open holds locked: every writer holds its temporary's lock while it
// writes, so no write under way loses its file, this program's (its first
// copy, its 1C export) or another's on the same disk. In the folders other
// tills share (the extra backup folder, the 1C exchange folder) a marked
// temporary or a reservation of this computer goes once nobody holds it,
// on a share without locks too (the data folder's lock keeps every other
// program of this computer off), another till's once besides nobody wrote
// it for a day by the folder's own clock (a share may not pass its locks
// on): a till that was cut off leaves it there for good otherwise. Left
// there too: the reservations of a name that a crash cut off before its
// rename (files.h rename_noreplace). Files of the computer's own folder
// outside the data folder (the counts of tax documents sent) go the same way.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/vuvov.h"
#include "app/zp_app.h"
#include "backoffice/zp_admin.h"
#include "core/text.h"
#include "maintenance/zp_backup.h"
#include "onec/zp_1c.h"
#include "online/zp_update.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/machine_id.h"
#include "remote/dvdesk_paths.h"
#include "scale/digi_scale.h"
#include "scale/zp_scale.h"
#include "store/zp_store.h"

namespace zp {

namespace {

using platform::TempName;

// How long an end waits for the clean-up: a stop lands between two files,
// within one file call on a disk that answers. One cut off by the end
// leaves at worst a leftover for the next start.
constexpr auto CLEAN_UP_GRACE = std::chrono::milliseconds(250);

struct Line {
  std::string dir;
  platform::Leftovers what;
};

// Letters or digits only (`digits`: digits only), at least one.
bool _tag(std::string_view s, bool digits = false) {
  for (char c : s)
    if (!(c >= '0' && c <= '9') && (digits || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))) return false;
  return !s.empty();
}

}  // namespace

struct App::CleanUp {
  std::stop_source stop;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

void App::_clear_leftovers() {
  namespace fs = std::filesystem;
  const fs::path db = fs::absolute(platform::u8_path(store.path));
  const std::string data = platform::path_utf8(db.parent_path()), db_name = platform::path_utf8(db.filename());
  const auto copy = [](const std::string& n) { return starts_with(n, zp_backup::PREFIX) && ends_with(n, ".db"); };
  const auto sales = [](const std::string& n) {
    for (const auto& mode : FILES) {
      const std::string& glob = mode.second.sales_glob;
      const size_t star = glob.find('*');
      if (n.size() > glob.size() - 1 && starts_with(n, glob.substr(0, star)) && ends_with(n, glob.substr(star + 1)))
        return true;
    }
    return false;
  };
  const auto report = [](const std::string& n) {
    for (const char* f : SCALE_FILES)
      if (n == f) return true;
    return AdminExt::_is_export_name(n);
  };
  const std::string identity = "dvdesk_id.json", restore_mark = db_name + ".restore-";
  const std::string pc = platform::machine_dir();
  // The names are tested on the clean-up's thread: each test holds copies.
  std::vector<Line> lines = {
      // A restore's staged database, the remote-help identity and the marker
      // of a data folder without locks; older builds left
      // "<db>.restore-XXXXXX" and "dvdesk_id.json.tmp".
      {data,
       {TempName::plain, [=](const std::string& n) { return n == db_name || n == identity || n == MARK_FILE; },
        [=](const std::string& n) {
          const std::string_view rest = std::string_view(n).substr(std::min(n.size(), restore_mark.size()));
          return n == identity + ".tmp" || (starts_with(n, restore_mark) && rest.size() == 6 && _tag(rest));
        }}},
      // Copies and service copies being written.
      {bk->dir,
       {TempName::plain,
        [=](const std::string& n) { return copy(n) || (starts_with(n, "servis_") && ends_with(n, db_name)); }, {},
        true}},
      // Mirrors of copies: a shared folder.
      {bk->extra_dir(), {TempName::marked, copy, {}, true}},
      // Sales files for 1C: a shared folder.
      {sync.folder(), {TempName::marked, sales, {}, true}},
      // Spreadsheet reports and scale files, and the workbook writer's
      // scratch folders; older builds numbered the report's temporary
      // ("<name>.3.part").
      {AdminExt::_xlsx_dir_path(),
       {TempName::plain, report,
        [](const std::string& n) {
          if (!ends_with(n, platform::DURABLE_SUFFIX)) return false;
          const std::string_view v = std::string_view(n).substr(0, n.size() - platform::DURABLE_SUFFIX.size());
          const size_t dot = v.rfind('.');
          return dot != std::string_view::npos && _tag(v.substr(dot + 1), true) &&
                 AdminExt::_is_export_name(v.substr(0, dot));
        },
        false, true}},
      // The F25 file of a DIGI upload, in the default work folder.
      {digi::work_dir_path(),
       {TempName::plain, [](const std::string& n) { return starts_with(n, "sm") && ends_with(n, "f25.dat"); }}},
      // This computer's own folder: the identifier made where the system
      // names none, and the counts of tax documents sent ("<mark>-<journal
      // id>").
      {pc, {TempName::plain, [](const std::string& n) { return n == "machine-id"; }, {}, true}},
      {pc.empty() ? std::string() : platform::path_utf8(platform::u8_path(pc) / "fiscal-sends"),
       {TempName::plain, [](const std::string& n) { return n.find('-') != std::string::npos; }}},
      // The note of an update being installed. The download's own ".part"
      // is kept for the download to resume from, unless it holds the room
      // the till keeps for selling.
      {zp_update::_dl_dir_path(),
       {TempName::plain, [](const std::string& n) { return n == zp_update::PENDING; },
        [dir = zp_update::_dl_dir_path(), db = store.path](const std::string& n) {
          return zp_update::is_download_part(n) && zp_update::part_holds_reserve(dir, db);
        }}},
      // Files received in remote help, under whatever name they came (those
      // of a transfer into a subfolder are left to the person).
      {platform::path_utf8(platform::u8_path(platform::desktop_dir()) / platform::u8_path(dvdesk::FILE_DIR_NAME)),
       {TempName::hidden, [](const std::string& n) { return !n.empty(); }}},
  };
  std::erase_if(lines, [](const Line& l) { return l.dir.empty(); });
  clean_up_ = std::make_shared<CleanUp>();
  // Detached: an end that does not wait for it leaves nothing to join.
  std::thread([run = clean_up_, lines = std::move(lines)] {
    for (const Line& l : lines) platform::remove_leftover_temps(l.dir, l.what, run->stop.get_token());
    std::lock_guard lk(run->mu);
    run->done = true;
    run->cv.notify_all();
  }).detach();
}

void App::end_clean_up() { _stop_clean_up(false); }

void App::_stop_clean_up(bool whole) {
  if (!clean_up_) return;
  clean_up_->stop.request_stop();
  std::unique_lock lk(clean_up_->mu);
  const auto done = [this] { return clean_up_->done; };
  if (whole) clean_up_->cv.wait(lk, done);
  else clean_up_->cv.wait_for(lk, CLEAN_UP_GRACE, done);
}

}  // namespace zp
