// A power cut while the scale workbook is written, in the user's Documents:
// the writer library's own temporaries lie in the writer's scratch folder,
// and the next start of the real program leaves none of it, nor the
// workbook's temporary, while a scratch folder a running writer holds and
// a person's own folder of that ending stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "bench/server_proc.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/scratch_dir.h"
#include "scale/zp_scale.h"
#include "tests/db_rows.h"
#include "tests/powerloss/fixture.h"
#include "tests/powerloss/powerloss.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

// The names in `dir`, folders marked with a slash.
std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string() + (e.is_directory() ? "/" : ""));
  return out;
}

bool scratch_in(const std::string& dir) {
  for (const std::string& n : names(dir))
    if (n.ends_with(".scratch/")) return true;
  return false;
}

TEST(PowerLossWorkbook, NothingOfACutWorkbookWriteOutlivesTheNextStart) {
  TempDir dir{"zp-pl-book"};
  const std::string data = dir.path().string(), home = data + "/home", docs = home + "/Documents",
                    out = docs + "/Zelmo Plus";
  fs::create_directories(out);
  powerloss::Recorder rec(data, {data, out});
  rec.track_database(data + "/zelmoplus.db");
  {
    DataStore store(data + "/zelmoplus.db");
    Scale scale(store, data);
    insert_row(store, "products", Rec{{"unit_code", "u1"}, {"code", "1"}, {"name", "Alma & <armud>"},
                                      {"price", 2.5}, {"weighted", 1}, {"active", 1}});
    rec.start();
    scale.save_file(out, "file");
    rec.stop();
  }
  // A cut while the workbook's temporary stands: the writer was at work.
  std::optional<powerloss::CrashState> cut;
  rec.for_each_state([&](const powerloss::CrashState& s, const std::string& state) {
    for (const std::string& n : names(state + "/home/Documents/Zelmo Plus"))
      if (!cut && n.ends_with(".part")) cut = s;
  });
  std::string seen;
  for (const auto& e : rec.events()) seen += e.text() + "\n";
  ASSERT_TRUE(cut) << "no cut leaves the workbook's temporary\n" << seen;
  rec.materialize(*cut, data);
  // The writer's files the frame does not see: its scratch folder, its lock
  // made or not yet, and what the library had open there by name.
  for (const char* tag : {"ab12cd", "ef34gh"}) {
    const std::string scratch = out + "/.Terezi_PLU.xlsx." + tag + ".scratch";
    fs::create_directories(scratch);
    std::ofstream(scratch + "/tmp.Ab12Cd") << std::string(1024, 'x');
    if (std::string(tag) == "ab12cd") std::ofstream(scratch + "/" + std::string(platform::ScratchDir::LOCK_NAME));
  }
  ASSERT_TRUE(scratch_in(out));
  // A running writer's folder (its lock held), and a person's own folder.
  const std::string held = ".Terezi_PLU.xlsx.zz99yy.scratch", person = "Qeydlər.scratch";
  fs::create_directories(out + "/" + held);
  fs::create_directories(out + "/" + person);
  std::ofstream(out + "/" + person + "/qeyd.txt") << "x";
  auto lock = platform::FileLock::try_lock(out + "/" + held + "/" + std::string(platform::ScratchDir::LOCK_NAME), true);
  ASSERT_TRUE(lock);
  std::set<std::string> stays = {held + "/", person + "/"};
  if (fs::exists(out + "/Terezi_PLU.xlsx")) stays.insert("Terezi_PLU.xlsx");

  fs::create_directories(data + "/tmp");
  bench::ServerProc p;
  uint16_t port = bench::free_port();
  ASSERT_TRUE(p.start(ZP_BINARY_DIR "/zelmoplus", data, port, dir.file("out.txt"), 60, {},
                      {"HOME=" + home, "TMPDIR=" + data + "/tmp", "ZP_NO_PING=1"}))
      << platform::read_file(dir.file("out.txt")).value_or("");
  wait_until([&] { return names(out) == stays; });
  EXPECT_EQ(names(out), stays) << cut->text;
  EXPECT_TRUE(fs::exists(out + "/" + person + "/qeyd.txt"));
  p.stop(SIGKILL);
}

}  // namespace
}  // namespace zp::testing
