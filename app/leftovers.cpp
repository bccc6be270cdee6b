// The program's own temporary files left behind by a power cut or a crash:
// removed at start, before the roles start and while the services' first
// writes are still waiting (the first copy comes 20 s after start, the 1C
// thread after the application object), so no write under way loses its
// file. Each line names a folder and the beginnings of the names this
// program gives its files there; a file that begins so and ends with the
// durable writes' ".part", or with one of the line's older endings, goes.
#include <filesystem>
#include <string>
#include <vector>

#include "app/zp_app.h"
#include "backoffice/zp_admin.h"
#include "maintenance/zp_backup.h"
#include "onec/zp_1c.h"
#include "online/zp_update.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "remote/dvdesk_paths.h"
#include "scale/digi_scale.h"
#include "store/zp_store.h"

namespace zp {

namespace {

struct Leftovers {
  std::string dir;
  std::vector<std::string> prefixes;
  std::vector<std::string> endings;  // besides ".part"
};

}  // namespace

void App::_clear_leftovers() {
  namespace fs = std::filesystem;
  const fs::path db = fs::absolute(platform::u8_path(store.path));
  const std::string data = platform::path_utf8(db.parent_path()), db_name = platform::path_utf8(db.filename());
  const std::string copy = std::string(zp_backup::PREFIX);
  const std::vector<Leftovers> lines = {
      // A restore's staged database ("<db>.restore-XXXXXX" in older builds).
      {data, {db_name + "."}, {}},
      {data, {db_name + ".restore-"}, {""}},
      // The remote-help identity ("dvdesk_id.json.tmp" in older builds).
      {data, {"dvdesk_id.json."}, {".tmp"}},
      // Backups being written, in the backups folder and the extra folder.
      {bk->dir, {copy, "servis_"}, {}},
      {bk->extra_dir(), {copy}, {}},
      // Sales files for 1C ("….xml.tmp" in older builds).
      {sync.folder(), {"invexp", "zp_sales_"}, {".xml.tmp"}},
      // Spreadsheet reports and scale files: the folder is the program's own.
      {AdminExt::_xlsx_dir_path(), {""}, {}},
      // The F25 file of a DIGI upload, in the default work folder.
      {digi::work_dir_path(), {"sm"}, {}},
      // The note of an update being installed (the download's own ".part"
      // is kept: the download resumes from it).
      {zp_update::_dl_dir_path(), {std::string(zp_update::PENDING) + "."}, {}},
      // Files received in remote help, written as hidden ".<name>.<tag>.part"
      // (those of a transfer into a subfolder are left to the person).
      {platform::path_utf8(platform::u8_path(platform::desktop_dir()) / platform::u8_path(dvdesk::FILE_DIR_NAME)),
       {"."}, {}},
  };
  for (const Leftovers& l : lines)
    if (!l.dir.empty()) platform::remove_leftover_temps(l.dir, l.prefixes, l.endings);
}

}  // namespace zp
