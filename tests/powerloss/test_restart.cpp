// The real program started on what a power cut left in the middle of a 1C
// export, a backup and its mirror, and on what older builds and other tills
// left: soon after it serves, none of those temporary files is there, and
// nobody else's file has gone: not a person's ".part" files, nor a
// temporary that another running program is writing at that moment, nor
// one that another till wrote in a shared folder within the day.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "bench/server_proc.h"
#include "maintenance/zp_backup.h"
#include "onec/zp_1c.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "tests/powerloss/fixture.h"
#include "tests/powerloss/powerloss.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The files under `root` that look like temporaries, by their paths below it.
std::set<std::string> temporaries(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && (ends_with(name, ".part") || ends_with(name, ".tmp") || name.find(".restore-") != std::string::npos))
      out.insert(e.path().lexically_relative(root).string());
  }
  return out;
}

void put(const std::string& path, const std::string& bytes = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << bytes;
}

// As put, and last written two days ago.
void put_old(const std::string& path, const std::string& bytes = "x") {
  put(path, bytes);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
}

TEST(PowerLossRestart, NoTemporaryOfTheProgramOutlivesAStart) {
  TempDir dir{"zp-pl-restart"};
  const std::string data = dir.path().string(), ex = data + "/mubadile", home = data + "/home", tmp = data + "/tmp";
  fs::create_directories(ex);
  powerloss::Recorder rec(data, {data, data + "/backups", data + "/usb", ex});
  rec.track_database(data + "/zelmoplus.db");
  {
    DataStore store(data + "/zelmoplus.db");
    store.set_meta("onec_enabled", "1");
    store.set_meta("onec_dir", ex);
    store.set_meta("backup_extra_dir", data + "/usb");
    sell(store, 2);
    OneCSync sync(store);
    Backup bk(store);
    rec.start();
    ASSERT_TRUE(sync.export_sales().first);
    bk.make("manual");
    rec.stop();
  }
  // For each folder, a cut that leaves a temporary of the durable writes there.
  std::map<std::string, powerloss::CrashState> cuts;
  rec.for_each_state([&](const powerloss::CrashState& s, const std::string& out) {
    for (const char* folder : {"mubadile", "backups", "usb"})
      for (const std::string& t : temporaries(out))
        if (t.rfind(folder, 0) == 0 && !cuts.count(folder)) cuts.emplace(folder, s);
  });
  ASSERT_EQ(cuts.size(), 3u);

  const std::string other_till = ".0123456789ABCDEF-ab12cd.part";
  // Files the program did not name, and an older build's form that is not
  // its own.
  const std::set<std::string> foreign = {
      "other.part", "mubadile/notes.part", "tmp/zelmoplus_update/ZelmoPlus_Setup_1.45.exe.part",
      "home/Documents/Zelmo Plus/Mühasib qeydləri.part", "home/Documents/Zelmo Plus/qeyd.txt.ab12cd.part",
      "home/Dorvane Kömək faylları/.qeyd.part", "backups/qeyd.db.ab12cd.part", "mubadile/invexp20240501102309.xml.tmp"};
  // Being written by other running programs (a till on the same folders,
  // a second copy of the program with another data folder): held locked.
  const std::set<std::string> written = {
      "usb/zelmoplus_20240501_120000_auto.db" + other_till, "mubadile/invexp20240501102309.xml" + other_till,
      "home/Documents/Zelmo Plus/Satış 2024-05-01 10-00.xlsx.cd34ef.part", "zelmoplus.db.ef56gh.part"};
  // Another till's, in a shared folder, unlocked but written just now: a
  // share may not pass that till's lock on.
  const std::set<std::string> others_now = {"usb/zelmoplus_20240501_120002_auto.db" + other_till,
                                            "mubadile/zp_sales_20240501102312.xml" + other_till};
  // Names reserved for a rename (files.h rename_noreplace): one a till holds
  // for its rename now, one just made, and ones a crash left empty two days
  // ago (under the name, or beside it).
  const std::string reserving = "mubadile/invexp20240501102310.xml";
  const std::string reserved_now = "usb/zelmoplus_20240501_120003_auto.db";
  const std::vector<std::string> cut_off = {"mubadile/invexp20240501102311.xml",
                                            "usb/zelmoplus_20240501_120001_auto.db",
                                            "mubadile/invexp20240501102313_0123456789ABCDEF.xml.reserved"};
  for (const auto& [folder, cut] : cuts) {
    rec.materialize(cut, data);
    // Another till cut off in the middle of its write is not there to
    // remove its own.
    for (const std::string& older : std::vector<std::string>{"zelmoplus.db.restore-Ab12Cd", "dvdesk_id.json.tmp",
                                     "home/Documents/Zelmo Plus/Satış 2024-05-01 10-00.xlsx.3.part",
                                     "tmp/zelmoplus_update/pending.json.x1y2z3.part",
                                     "home/Dorvane Kömək faylları/.qaimə.pdf.9f8e7d.part",
                                     "mubadile/zp_sales_20240501102309.xml" + other_till})
      put_old(data + "/" + older);
    for (const std::string& f : others_now) put(data + "/" + f);
    for (const std::string& f : foreign) put(data + "/" + f);
    std::vector<platform::FileLock> held;
    for (const std::string& f : written) {
      put(data + "/" + f);
      held.push_back(*platform::FileLock::try_lock(data + "/" + f));
    }
    put(data + "/" + reserving, "");
    held.push_back(*platform::FileLock::try_lock(data + "/" + reserving));
    put(data + "/" + reserved_now, "");
    for (const std::string& f : cut_off) put_old(data + "/" + f, "");
    put(ex + "/Upload.sql");
    ASSERT_GT(temporaries(data).size(), foreign.size() + written.size() + 5) << cut.text;
    std::set<std::string> stays = foreign;
    stays.insert(written.begin(), written.end());
    stays.insert(others_now.begin(), others_now.end());

    bench::ServerProc p;
    uint16_t port = bench::free_port();
    ASSERT_TRUE(p.start(ZP_BINARY_DIR "/zelmoplus", data, port, dir.file("out.txt"), 60, {},
                        {"HOME=" + home, "TMPDIR=" + tmp, "ZP_NO_PING=1"}))
        << platform::read_file(dir.file("out.txt")).value_or("");
    // The clean-up runs beside the serving program.
    wait_until([&] {
      return temporaries(data) == stays &&
             std::none_of(cut_off.begin(), cut_off.end(), [&](const std::string& f) { return fs::exists(data + "/" + f); });
    });
    EXPECT_EQ(temporaries(data), stays) << folder << ": " << cut.text;
    for (const std::string& f : cut_off) EXPECT_FALSE(fs::exists(data + "/" + f)) << f;
    EXPECT_TRUE(fs::exists(data + "/" + reserving));
    EXPECT_TRUE(fs::exists(data + "/" + reserved_now));
    p.stop(SIGKILL);
    EXPECT_TRUE(fs::exists(ex + "/Upload.sql"));
    for (const std::string& f : written) fs::remove(data + "/" + f);
    for (const std::string& f : others_now) fs::remove(data + "/" + f);
    fs::remove(data + "/" + reserving);
    fs::remove(data + "/" + reserved_now);
  }
}

}  // namespace
}  // namespace zp::testing
