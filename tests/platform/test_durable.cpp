// The durable writes: the target changes whole or not at all, and nothing of
// a failed write stays beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/durable.h"
#include "platform/files.h"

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
         const std::string temp = durable_temp_path(t);
         std::ofstream(temp) << "new";
         commit_durable(temp, t, {.replace = false});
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

TEST_F(DurableTest, UncommittedAndLeftoverTemporariesGo) {
  {
    DurableFile f(at("x.xml"));
    f.write("half");
    EXPECT_TRUE(fs::exists(f.temp_path()));
  }
  EXPECT_TRUE(names().empty());
  for (const char* n : {"invexp_1.xml.ab12cd.part", "invexp_2.xml.tmp", "invexp_3.xml", "other.part", "zelmoplus_1.db.part"})
    std::ofstream(at(n)) << "x";
  EXPECT_EQ(remove_leftover_temps(dir.string(), {"invexp", "zelmoplus_"}, {".xml.tmp"}), 3u);
  EXPECT_EQ(names(), (std::vector<std::string>{"invexp_3.xml", "other.part"}));
  EXPECT_EQ(remove_leftover_temps((dir / "missing").string(), {"invexp"}), 0u);
}
