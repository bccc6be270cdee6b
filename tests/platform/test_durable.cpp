// The durable writes: the target changes whole or not at all, and nothing of
// a failed write stays beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include "platform/durable.h"
#include "platform/files.h"
#include "platform/machine_id.h"
#include "tests/platform/lock_holder.h"

namespace fs = std::filesystem;
using namespace zp::platform;

namespace {

struct DurableTest : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("zp_durable_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    set_fs_call_hook(nullptr);
    fs::remove_all(dir);
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST_F(DurableTest, WritesAndReplacesWhole) {
  const std::string t = at("a.xml");
  write_file_durable(t, "old");
  write_file_durable(t, std::string(3 << 20, 'n'));  // past the buffer: written in pieces
  EXPECT_EQ(read_file(t), std::string(3 << 20, 'n'));
  write_file_durable(at("b.db"), *read_file(t), {.owner_only = true});
  EXPECT_EQ(read_file(at("b.db")), read_file(t));
  struct stat st {};
  ASSERT_EQ(::stat(at("b.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  try {
    write_file_durable(t, "other", {.replace = false});
    ADD_FAILURE() << "an existing target was replaced";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::file_exists);
  }
  EXPECT_EQ(read_file(t)->size(), 3u << 20);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.xml", "b.db"}));
}

// Each call failing in turn leaves the old whole file and no temporary.
TEST_F(DurableTest, AFailedCallLeavesTheOldFile) {
  const std::string t = at("scale.dat");
  write_file_durable(t, "old");
  for (FsCall::Kind k : {FsCall::create, FsCall::write, FsCall::sync, FsCall::rename}) {
    std::vector<FsCall::Kind> seen;
    set_fs_call_hook([&](const FsCall& c) {
      seen.push_back(c.kind);
      return c.kind == k ? ENOSPC : 0;
    });
    try {
      write_file_durable(t, "new");
      ADD_FAILURE() << "call " << k << " failed unseen";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), ENOSPC) << k;
    }
    set_fs_call_hook(nullptr);
    EXPECT_EQ(read_file(t), "old") << k;
    EXPECT_EQ(names(), std::vector<std::string>{"scale.dat"}) << k;
  }
  std::vector<FsCall> calls;
  set_fs_call_hook([&](const FsCall& c) {
    calls.push_back(c);
    calls.back().bytes = {};
    return 0;
  });
  write_file_durable(t, "new");
  std::vector<FsCall::Kind> kinds;
  for (const FsCall& c : calls) kinds.push_back(c.kind);
  EXPECT_EQ(kinds, (std::vector<FsCall::Kind>{FsCall::create, FsCall::write, FsCall::sync, FsCall::rename,
                                              FsCall::sync_dir}));
  EXPECT_EQ(calls[3].to, t);
  EXPECT_EQ(calls[4].path, dir.string());
}

// Without replacing, a throw means the name is still free: a caller that
// tries again must not find its file twice.
TEST_F(DurableTest, ANoReplaceCommitThatFailsAfterItsRenameLeavesNothing) {
  const std::string t = at("invexp.xml");
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"write", [&] { write_file_durable(t, "new", {.replace = false}); }},
      {"commit", [&] {
         DurableTemp temp(t);
         std::ofstream(temp.path()) << "new";
         temp.commit(t, {.replace = false});
       }},
  };
  for (const auto& [what, write] : writes) {
    std::vector<FsCall::Kind> seen;
    set_fs_call_hook([&](const FsCall& c) {
      seen.push_back(c.kind);
      return c.kind == FsCall::sync_dir ? EIO : 0;
    });
    try {
      write();
      ADD_FAILURE() << what << ": the folder's sync failed unseen";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EIO) << what;
    }
    set_fs_call_hook(nullptr);
    EXPECT_EQ(names(), std::vector<std::string>{}) << what;
    EXPECT_EQ(std::vector<FsCall::Kind>(seen.end() - 4, seen.end()),
              (std::vector<FsCall::Kind>{FsCall::rename, FsCall::sync_dir, FsCall::remove, FsCall::sync_dir}))
        << what;
  }
}

// Files of `dir` this process holds open, removed ones ("... (deleted)")
// included.
size_t open_in(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string to = fs::read_symlink(e.path(), ec).string();
    n += !ec && to.rfind(dir.string() + "/", 0) == 0;
  }
  return n;
}

// A temporary that is not put in place goes, and whatever way its write
// ends, nothing of this process keeps it (or the file it became) open: a
// removed file held open keeps its room on the disk.
TEST_F(DurableTest, ATemporaryIsLetGoOnEveryPath) {
  const std::string t = at("x.db");
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"a write never committed", [&] {
         DurableFile f(t);
         f.write(std::string(2 << 20, 'h'));
         EXPECT_TRUE(fs::exists(f.temp_path()));
         EXPECT_GT(open_in(dir), 0u);
       }},
      {"a temporary dropped", [&] {
         DurableTemp temp(t);
         std::ofstream(temp.path()) << "half";
         temp.discard();
         EXPECT_TRUE(names().empty());
         EXPECT_EQ(open_in(dir), 0u);
       }},
      {"a copy stopped between its pieces", [&] {
         write_file_durable(at("src"), std::string(17 << 20, 's'));
         DurableTemp temp(t);
         int pieces = 0;
         EXPECT_THROW(copy_into(at("src"), temp, [&] {
           if (++pieces == 2) throw std::runtime_error("no room");
         }),
                      std::runtime_error);
         EXPECT_EQ(temp.written(), 16u << 20);  // two pieces of 8 MB
         fs::remove(at("src"));
       }},
      {"a name taken", [&] {
         write_file_durable(t, "theirs");
         DurableTemp temp(t);
         temp.write("ours");
         try {
           temp.commit(t, {.replace = false});
           ADD_FAILURE() << "replaced";
         } catch (const std::system_error& e) {
           EXPECT_EQ(e.code(), std::errc::file_exists);
         }
         EXPECT_TRUE(fs::exists(temp.path()));  // for another name
         fs::remove(t);
       }},
      {"a folder sync that fails after the rename", [&] {
         set_fs_call_hook([](const FsCall& c) { return c.kind == FsCall::sync_dir ? EIO : 0; });
         DurableTemp temp(t);
         temp.write("ours");
         EXPECT_THROW(temp.commit(t, {.replace = false}), std::system_error);
         set_fs_call_hook(nullptr);
       }},
  };
  for (const auto& [what, way] : ways) {
    way();
    EXPECT_TRUE(names().empty()) << what;
    EXPECT_EQ(open_in(dir), 0u) << what;
  }
  {
    DurableTemp temp(t);
    temp.write("whole");
    temp.commit(t);
    EXPECT_EQ(open_in(dir), 0u);  // nor the file it became
  }
  EXPECT_EQ(read_file(t), "whole");
}

// A temporary is known by its exact form, made from its target's name; a
// marked one by any till's mark.
TEST_F(DurableTest, TemporariesAreKnownByTheirExactForm) {
  using T = TempName;
  const T forms[] = {T::plain, T::hidden, T::marked};
  for (T form : forms) {
    const std::string name = fs::path(DurableTemp(at("a.xml"), form).path()).filename().string();
    EXPECT_EQ(durable_temp_target(name, form), "a.xml") << name;
    for (T other : forms)
      if (other != form) {
        EXPECT_NE(durable_temp_target(name, other), "a.xml") << name << " " << int(other);
      }
  }
  struct {
    std::string name;
    T form;
    std::optional<std::string> target;
  } cases[] = {
      {"zelmoplus.db.Ab12Cd.part", T::plain, "zelmoplus.db"},  // mkstemp's letters
      {"Mühasib qeydləri.part", T::plain, std::nullopt},
      {"qeyd.txt.part", T::plain, std::nullopt},
      {"qeyd.txt.ab12c.part", T::plain, std::nullopt},
      {"qeyd.txt.ab-12c.part", T::plain, std::nullopt},
      {".ab12cd.part", T::plain, std::nullopt},
      {".qaimə.pdf.9f8e7d.part", T::hidden, "qaimə.pdf"},
      {"qaimə.pdf.9f8e7d.part", T::hidden, std::nullopt},
      {"invexp1.xml." + machine_mark() + "-x1y2z3.part", T::marked, "invexp1.xml"},
      {"invexp1.xml.0123456789ABCDEF-x1y2z3.part", T::marked, "invexp1.xml"},  // another till's
      {"invexp1.xml.till_2D1-x1y2z3.part", T::marked, "invexp1.xml"},
      {"invexp1.xml.-x1y2z3.part", T::marked, std::nullopt},
      {"invexp1.xml.x1y2z3.part", T::marked, std::nullopt},
      {"invexp1.xml.ti-ll-x1y2z3.part", T::marked, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(durable_temp_target(c.name, c.form), c.target) << c.name;
}

// Marks keep the identifiers apart, whatever they hold, and fit a name.
TEST_F(DurableTest, MarksKeepTheIdentifiersApart) {
  const std::string ids[] = {"till-1", "till1", "till_1", "till 1", "TILL1", "kassa-ə", std::string(200, 'x'),
                             std::string(199, 'x') + "y", "0123456789ABCDEF"};
  std::set<std::string> marks;
  for (const std::string& id : ids) {
    set_machine_id(id);
    const std::string mark = machine_mark();
    EXPECT_LE(mark.size(), 40u) << id;
    EXPECT_EQ(mark.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
              std::string::npos)
        << mark;
    EXPECT_TRUE(marks.insert(mark).second) << id << " gives " << mark << " as another did";
    const std::string name = fs::path(DurableTemp(at("a.xml"), TempName::marked).path()).filename().string();
    EXPECT_EQ(durable_temp_target(name, TempName::marked), "a.xml") << name;
  }
  set_machine_id("");
  EXPECT_EQ(machine_mark(), machine_id());  // the system's: 16 hexadecimal digits as they are
}

// Without an identifier from the system, one made once and kept, never a
// text all such computers share.
TEST_F(DurableTest, AMachineWithoutAnIdentifierKeepsOneOfItsOwn) {
  const std::string a = at("a/zelmoplus/machine-id"), b = at("b/zelmoplus/machine-id");
  const std::string id = _own_machine_id(a);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(_own_machine_id(a), id);
  EXPECT_EQ(read_file(a), id + "\n");
  EXPECT_NE(_own_machine_id(b), id);
  std::ofstream(at("f")) << "x";
  const std::string lone = _own_machine_id(at("f/zelmoplus/machine-id"));  // cannot be kept
  EXPECT_EQ(lone.size(), 32u);
  EXPECT_NE(lone, _own_machine_id(at("f/zelmoplus/machine-id")));
  EXPECT_NE(_own_machine_id(""), _own_machine_id(""));
}

// The clean-up takes what nobody holds, and never what is held: by this
// process (a temporary made for a library to write) or by another one.
TEST_F(DurableTest, TheCleanUpTakesOnlyWhatNobodyHolds) {
  DurableTemp held(at("invexp_9.xml"));
  const std::string held_here = held.path();
  for (const std::string n : {"invexp_1.xml.ab12cd.part", "invexp_2.xml.tmp", "invexp_3.xml", "other.part",
                              "other.txt.ab12cd.part", "zelmoplus_1.db.part", "invexp_4.xml.cd34ef.part"})
    std::ofstream(at(n)) << "x";
  for (const std::string n : {"invexp_5.xml", "invexp_6.xml", "notes.txt"}) std::ofstream(at(n)).flush();
  // Another program writing two of them.
  zp::testing::LockHolder other({at("invexp_4.xml.cd34ef.part"), at("invexp_6.xml")});
  ASSERT_TRUE(other.held());
  const Leftovers what{TempName::plain, [](const std::string& n) { return n.rfind("invexp", 0) == 0; },
                       [](const std::string& n) { return n == "invexp_2.xml.tmp"; }, true};
  EXPECT_EQ(remove_leftover_temps(dir.string(), what), 3u);
  const std::string mine = fs::path(held_here).filename().string();
  EXPECT_EQ(names(), (std::vector<std::string>{"invexp_3.xml", "invexp_4.xml.cd34ef.part", "invexp_6.xml", mine,
                                               "notes.txt", "other.part", "other.txt.ab12cd.part",
                                               "zelmoplus_1.db.part"}));
  other.kill();
  // Its writer gone, the rest goes; this process's own until it is let go.
  EXPECT_EQ(remove_leftover_temps(dir.string(), what), 2u);
  EXPECT_TRUE(fs::exists(held_here));
  held.discard();
  std::ofstream(held_here) << "x";
  EXPECT_EQ(remove_leftover_temps(dir.string(), what), 1u);
  EXPECT_EQ(remove_leftover_temps((dir / "missing").string(), what), 0u);
  std::stop_source stopped;
  stopped.request_stop();
  std::ofstream(at("invexp_7.xml.ab12cd.part")) << "x";
  EXPECT_EQ(remove_leftover_temps(dir.string(), what, stopped.get_token()), 0u);
}

// A writer in another process renames its whole file over its empty
// reservation just after the clean-up listed the reservation and just
// before the clean-up's lock (a share's round trips): the lock is had, on
// the new file, and the clean-up leaves it.
TEST_F(DurableTest, TheCleanUpLeavesAFilePutInPlaceAfterItsListing) {
  const std::string reserved = at("invexp_1.xml"), temp = at("invexp_1.xml.ab12cd.part");
  std::ofstream(reserved).flush();
  std::ofstream(temp) << "<sales/>";
  zp::testing::LockHolder writer({reserved, temp});
  ASSERT_TRUE(writer.held());
  bool renamed = false;
  set_fs_call_hook([&](const FsCall& c) {
    if (c.kind == FsCall::lock && c.path == reserved && !renamed) renamed = writer.rename_and_let_go(temp, reserved);
    return 0;
  });
  const Leftovers what{TempName::plain, [](const std::string& n) { return n.rfind("invexp", 0) == 0; }, {}, true};
  EXPECT_EQ(remove_leftover_temps(dir.string(), what), 0u);
  EXPECT_TRUE(renamed);
  EXPECT_EQ(read_file(reserved), "<sales/>");
  EXPECT_EQ(names(), std::vector<std::string>{"invexp_1.xml"});
}

// In a folder other tills share, a file that is not this PC's by its mark
// (another till's temporary or reservation, an empty one) goes only once
// nobody holds it and nobody wrote it for a day: a share may keep a PC's
// locks from the others. One whose lock cannot be tried stays.
TEST_F(DurableTest, InASharedFolderTheCleanUpWaitsADayForWhatIsNotItsOwn) {
  set_machine_id("KASSA-A");
  const std::string mine = ".KASSA_2DA-ab12cd.part", others = ".KASSA_2DB-ab12cd.part";
  ASSERT_EQ(machine_mark(), "KASSA_2DA");
  struct Case {
    std::string name;
    bool empty, old, held, stays;
    std::string body = "x";  // when not empty
  };
  const std::vector<Case> cases = {
      {"a1.xml" + mine, false, false, false, false},        {"a2.xml" + others, false, false, false, true},
      {"a3.xml" + others, false, true, false, false},       {"a4.xml" + others, false, true, true, true},
      {"a5.xml", true, false, false, true},                 {"a6.xml", true, true, false, false},
      {"a7.xml" + std::string(RESERVED_SUFFIX), true, false, false, true},
      {"a8.xml" + std::string(RESERVED_SUFFIX), true, true, false, false},
      {"a9.xml", false, true, false, true},                 {"b1.xml" + mine, false, true, true, true},
      // Reservations beside a name hold the mark of the PC that made them.
      {"b2.xml" + std::string(RESERVED_SUFFIX), false, false, false, false, "KASSA_2DA"},
      {"b3.xml" + std::string(RESERVED_SUFFIX), false, false, false, true, "KASSA_2DB"},
      {"b4.xml" + std::string(RESERVED_SUFFIX), false, true, false, false, "KASSA_2DB"},
      {"b5.xml" + std::string(RESERVED_SUFFIX), false, false, true, true, "KASSA_2DA"},
  };
  std::vector<std::string> held, stay;
  for (const Case& c : cases) {
    std::ofstream(at(c.name)) << (c.empty ? "" : c.body);
    if (c.old) fs::last_write_time(at(c.name), fs::file_time_type::clock::now() - std::chrono::hours(48));
    if (c.held) held.push_back(at(c.name));
    if (c.stays) stay.push_back(c.name);
  }
  zp::testing::LockHolder writer(held);
  ASSERT_TRUE(writer.held());
  const Leftovers what{TempName::marked, [](const std::string& n) { return n.size() == 6 && n.substr(2) == ".xml"; },
                       {}, true};
  // Locks that fail there: nothing can be told, nothing goes.
  set_fs_call_hook([](const FsCall& c) { return c.kind == FsCall::lock ? ENOLCK : 0; });
  EXPECT_EQ(remove_leftover_temps(dir.string(), what), 0u);
  set_fs_call_hook(nullptr);
  EXPECT_EQ(names().size(), cases.size());
  EXPECT_EQ(remove_leftover_temps(dir.string(), what), cases.size() - stay.size());
  std::sort(stay.begin(), stay.end());
  EXPECT_EQ(names(), stay);
  set_machine_id("");
}

// A file system with neither the exclusive rename nor hard links (exFAT
// through FUSE, some network shares): a write that must not replace still
// lands, through a check of the name, and still never replaces.
TEST_F(DurableTest, NoReplaceWorksWithoutTheFlagOrLinks) {
  std::vector<FsCall::Way> ways;
  set_fs_call_hook([&](const FsCall& c) {
    if (c.kind != FsCall::rename) return 0;
    ways.push_back(c.way);
    return c.way == FsCall::flag ? EINVAL : c.way == FsCall::link ? EPERM : 0;
  });
  const std::string t = at("zp_sales_1.xml");
  write_file_durable(t, "first", {.replace = false});
  EXPECT_EQ(ways, (std::vector<FsCall::Way>{FsCall::flag, FsCall::link, FsCall::reserved}));
  try {
    write_file_durable(t, "second", {.replace = false});
    ADD_FAILURE() << "an existing target was replaced";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::file_exists);
  }
  EXPECT_EQ(read_file(t), "first");
  EXPECT_EQ(names(), std::vector<std::string>{"zp_sales_1.xml"});
  // A real refusal of a way is no reason to try the next one.
  ways.clear();
  set_fs_call_hook([&](const FsCall& c) {
    if (c.kind == FsCall::rename) ways.push_back(c.way);
    return c.kind == FsCall::rename && c.way == FsCall::flag ? ENOSPC : 0;
  });
  std::ofstream(at("u.sql")) << "u";
  EXPECT_EQ(rename_noreplace(at("u.sql"), at("v.sql")).value(), ENOSPC);
  EXPECT_EQ(ways, std::vector<FsCall::Way>{FsCall::flag});
}

// Each level made is synced into its parent before the call returns.
TEST_F(DurableTest, NewFoldersAreSyncedIntoTheirParents) {
  std::vector<std::string> seen;
  set_fs_call_hook([&](const FsCall& c) {
    seen.push_back((c.kind == FsCall::make_dir ? "mkdir " : c.kind == FsCall::sync_dir ? "sync " : "? ") +
                   fs::path(c.path).lexically_relative(dir).string());
    return 0;
  });
  make_dirs_durable(at("a/b/c/"), true);
  EXPECT_EQ(seen, (std::vector<std::string>{"mkdir a", "mkdir a/b", "mkdir a/b/c", "sync .", "sync a", "sync a/b"}));
  struct stat st {};
  ASSERT_EQ(::stat(at("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  seen.clear();
  make_dirs_durable(at("a/b"));
  EXPECT_TRUE(seen.empty());
  std::ofstream(at("f")) << "x";
  try {
    make_dirs_durable(at("f/g"));
    ADD_FAILURE() << "a folder made inside a file";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::not_a_directory);
  }
  // A sync that fails fails the call; a parent that cannot be opened for
  // its sync cannot be synced at all: the step goes on, and the log says so.
  set_fs_call_hook([](const FsCall& c) { return c.kind == FsCall::sync_dir ? EIO : 0; });
  EXPECT_THROW(make_dirs_durable(at("x/y")), std::system_error);
  set_fs_call_hook([&](const FsCall& c) { return c.kind == FsCall::sync_dir && c.path == at("z") ? EACCES : 0; });
  std::ostringstream log;
  std::streambuf* was = std::cerr.rdbuf(log.rdbuf());
  make_dirs_durable(at("z/y"));
  write_file_durable(at("z/y/f"), "f", {.replace = false});
  std::cerr.rdbuf(was);
  EXPECT_EQ(read_file(at("z/y/f")), "f");
  EXPECT_EQ(log.str(), "durable: mkdir '" + at("z/y") + "': folder '" + at("z") +
                           "' not synced, it cannot be opened (Permission denied); its names are as safe as that "
                           "disk keeps them\n");
}

// A drop box: a folder this user may add to but not read (mode 0333, root's).
// A new folder in it is made and used, though the drop box is never synced.
TEST_F(DurableTest, ANewFolderInADropBoxIsMadeAndUsed) {
  const fs::path drop = dir / "drop";
  fs::create_directories(drop);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(drop, fs::perms(0333));
  auto use = [&] {
    make_dirs_durable((drop / "till1").string());
    write_file_durable((drop / "till1" / "zelmoplus_1.db").string(), "copy", {.replace = false});
    return read_file((drop / "till1" / "zelmoplus_1.db").string()) == "copy";
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(use());
    return;
  }
  // Root opens any folder: the till runs as an ordinary user.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    try {
      _exit(use() ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int st = -1;
  ::waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(read_file((drop / "till1" / "zelmoplus_1.db").string()), "copy");
}
