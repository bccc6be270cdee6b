// The power-cut frame itself: the states it builds from the durable writes'
// calls, the faults of order it shows, and the database's commits in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "platform/durable.h"
#include "platform/files.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "tests/powerloss/powerloss.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;
using namespace powerloss;

std::string kinds(const std::vector<Event>& ev) {
  static const char* const NAMES[] = {"create", "write", "sync", "rename", "remove", "sync_dir", "make_dir", "mark"};
  std::string out;
  for (const Event& e : ev) out += (out.empty() ? "" : " ") + std::string(NAMES[e.kind]);
  return out;
}

// The contents of the files of `dir` whose names end so, "-" for none.
std::string ending(const std::string& dir, const std::string& end) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.size() >= end.size() && n.compare(n.size() - end.size(), end.size(), end) == 0)
      return platform::read_file(e.path().string()).value_or("?");
  }
  return "-";
}

// At each point: the target's content, then the temporary's ("-": none).
TEST(PowerLossFrame, StatesOfOneDurableWrite) {
  TempDir dir{"zp-pl-frame"};
  const std::string t = dir.file("a.dat");
  platform::write_file_durable(t, "old");
  Recorder rec(dir.path().string(), {dir.path().string()});
  rec.start();
  platform::write_file_durable(t, "new!");
  rec.stop();
  ASSERT_EQ(kinds(rec.events()), "create write sync rename sync_dir");

  std::map<size_t, std::set<std::string>> seen;
  rec.for_each_state([&](const CrashState& s, const std::string& out) {
    seen[s.point].insert(ending(out, "a.dat") + "/" + ending(out, ".part"));
  });
  using S = std::set<std::string>;
  EXPECT_EQ(seen[0], (S{"old/-"}));
  EXPECT_EQ(seen[1], (S{"old/-", "old/"}));                           // the new name may not be there
  EXPECT_EQ(seen[2], (S{"old/-", "old/", "old/ne", "old/new!"}));     // unsynced data: none, half or all
  EXPECT_EQ(seen[3], (S{"old/-", "old/new!"}));                       // synced, its name not yet
  EXPECT_EQ(seen[4], (S{"old/-", "old/new!", "new!/-"}));             // the rename may be undone
  EXPECT_EQ(seen[5], (S{"new!/-"}));
}

// Rotation that deletes the old copy before the new one is durable leaves
// states with no whole copy; the other order never does.
TEST(PowerLossFrame, ARemovalBeforeTheNewFileIsDurableShows) {
  for (const bool remove_first : {false, true}) {
    TempDir dir{"zp-pl-frame"};
    const std::string old_copy = dir.file("copy-1"), new_copy = dir.file("copy-2");
    platform::write_file_durable(old_copy, "first");
    Recorder rec(dir.path().string(), {dir.path().string()});
    rec.start();
    if (remove_first) platform::remove_file(old_copy);
    platform::write_file_durable(new_copy, "second");
    if (!remove_first) platform::remove_file(old_copy);
    rec.stop();
    int bare = 0;
    rec.for_each_state([&](const CrashState&, const std::string& out) {
      const bool whole = platform::read_file(out + "/copy-1") == "first" || platform::read_file(out + "/copy-2") == "second";
      bare += !whole;
    });
    EXPECT_EQ(bare > 0, remove_first) << bare << " states without a whole copy";
  }
}

// A folder made during the record lasts only once its parent is synced: a
// file written durably into folders made plainly can be gone with them
// after it was reported written; made through make_dirs_durable, never.
TEST(PowerLossFrame, ANewFolderLastsOnlyOnceItsParentIsSynced) {
  for (const bool durable : {false, true}) {
    TempDir dir{"zp-pl-frame"};
    const std::string a = dir.file("a"), b = dir.file("a/b");
    Recorder rec(dir.path().string(), {dir.path().string(), a, b});
    rec.start();
    if (durable) platform::make_dirs_durable(b);
    else fs::create_directories(b);
    platform::write_file_durable(b + "/f.dat", "data");
    rec.mark("written");
    rec.stop();
    int lost = 0, folders_gone = 0;
    rec.for_each_state([&](const CrashState& s, const std::string& out) {
      folders_gone += !fs::exists(out + "/a/b");
      if (s.marked("written")) lost += platform::read_file(out + "/a/b/f.dat") != "data";
    });
    EXPECT_GT(folders_gone, 0) << durable;
    EXPECT_EQ(lost > 0, !durable) << lost << " states after the write without its file";
  }
}

// A rename refused for a taken name is no rename: the record keeps only
// what happened on the disk.
TEST(PowerLossFrame, AFailedRenameIsNotRecorded) {
  TempDir dir{"zp-pl-frame"};
  const std::string t = dir.file("a.xml");
  platform::write_file_durable(t, "first");
  Recorder rec(dir.path().string(), {dir.path().string()});
  rec.start();
  EXPECT_THROW(platform::write_file_durable(t, "second", {.replace = false}), std::system_error);
  rec.stop();
  EXPECT_EQ(kinds(rec.events()), "create write sync remove");
  rec.for_each_state([&](const CrashState& s, const std::string& out) {
    EXPECT_EQ(platform::read_file(out + "/a.xml"), "first") << s.text;
  });
}

// The commit between two file writes is marked between their calls, with
// the database as committed: a state before the mark holds the old value,
// one after it the new.
TEST(PowerLossFrame, ACommitIsMarkedWhereItHappens) {
  TempDir dir{"zp-pl-frame"};
  const std::string db = dir.file("zelmoplus.db");
  Recorder rec(dir.path().string(), {dir.path().string()});
  rec.track_database(db);
  DataStore store(db);
  store.set_meta("k", "old");
  rec.start();
  platform::write_file_durable(dir.file("a.txt"), "a");
  store.set_meta("k", "new");
  platform::write_file_durable(dir.file("b.txt"), "b");
  rec.stop();
  ASSERT_EQ(kinds(rec.events()), "create write sync rename sync_dir mark create write sync rename sync_dir");
  int before = 0, after = 0;
  rec.for_each_state([&](const CrashState& s, const std::string& out) {
    Conn c = db_inspect(out + "/zelmoplus.db");
    EXPECT_EQ(c.scalar("PRAGMA quick_check"), "ok") << s.text;
    EXPECT_EQ(c.scalar("SELECT value FROM meta WHERE key = 'k'"), s.marked("commit") ? "new" : "old") << s.text;
    ++(s.marked("commit") ? after : before);
  });
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
}

}  // namespace
}  // namespace zp::testing
