#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "tests/fs_fault.h"
#include "tests/remote/session_fixture.h"

namespace zp::dvdesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;
using testing::slurp;

// Files with a temporary name left in a folder (none may stay).
int leftovers(const fs::path& dir) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().extension() == ".part") ++n;
  return n;
}

struct Started : Harness {
  int64_t sent = 0;
  Started() {
    start();
    for (int i = 0; i < 3; ++i) next("S");  // I F E
  }
  void put(char kind, std::string_view payload = {}) {
    viewer->send(kind, payload);
    ++sent;
  }
  void put_file(const std::string& header, const std::string& data) {
    put('f', header);
    put('d', data);
    put('e');
  }
  std::string note() {
    Message m = next("SFEI");
    EXPECT_EQ(m.kind, 'n');
    return unpack_note(m.payload);
  }
  fs::path recv() { return dir.path() / "recv"; }
};

TEST(HostSessionReader, MouseKeyViewAndQuality) {
  Started h;
  h.put('M', pack_mouse({1, 3, 10, -5, 0}));
  h.put('K', pack_key({86, true}));
  h.put('V', std::string(4, '\0'));
  h.sync(h.sent);
  EXPECT_EQ(h.desk.mice, (std::vector<std::vector<int>>{{1, 3, 10, -5, 0, 256, 128}}));
  EXPECT_EQ(h.desk.keys, (std::vector<std::pair<int, bool>>{{86, true}}));
  EXPECT_EQ(h.s->view.load(), 0u);
  struct Case {
    std::string payload;
    int mode, level;
  } cases[] = {{"", 3, 3}, {std::string(1, '\0'), 0, 1}, {"\1", 1, 3}, {"\2", 2, 4}, {"\7", 7, 3}};
  for (const auto& c : cases) {
    h.s->level = 0;
    h.put('Q', c.payload);
    h.sync(h.sent);
    EXPECT_EQ(h.s->mode.load(), c.mode) << int(c.payload.empty() ? -1 : c.payload[0]);
    EXPECT_EQ(h.s->level.load(), c.level);
  }
}

TEST(HostSessionReader, MouseOfWrongSizeEndsSessionWithLogLine) {
  for (size_t n : {7u, 9u}) {
    Started h;
    h.put('M', std::string(n, '\0'));
    h.runner.join();
    EXPECT_FALSE(h.s->alive.load());
    const std::string log = h.log_text();
    EXPECT_NE(log.find("HostSession oxuma:"), std::string::npos) << n;
  }
}

TEST(HostSessionReader, ClipboardTextBothWaysWithoutEcho) {
  Started h;
  h.put('C', "a\xff" "b");
  h.sync(h.sent);
  EXPECT_EQ(h.s->clip_last(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(h.desk.clip_get(), "a\xEF\xBF\xBD" "b");
  // Each state is seen by the watch: a round of it reads the count once.
  auto watched = [&] {
    const int from = h.desk.seq_looks;
    ASSERT_TRUE(zp::testing::wait_until([&] { return h.desk.seq_looks >= from + 2; }));
  };
  ASSERT_NO_FATAL_FAILURE(watched());
  h.desk.clip_set("a\xEF\xBF\xBD" "b");  // the user copies the operator's text again
  ASSERT_NO_FATAL_FAILURE(watched());
  h.desk.clip_set(std::string(1000000, 'x'));
  ASSERT_NO_FATAL_FAILURE(watched());
  h.desk.clip_set(std::string(999999, 'y'));
  Message m = h.next("SFEI");
  ASSERT_EQ(m.kind, 'C');
  EXPECT_EQ(m.payload, std::string(999999, 'y'));
  std::vector<std::string> seven;
  for (int i = 0; i < 7; ++i) seven.push_back("/tmp/d/f" + std::to_string(i) + ".txt");
  h.desk.clip_set_files(seven);
  m = h.next("SFEI");
  ASSERT_EQ(m.kind, 'L');
  EXPECT_EQ(unpack_listing(m.payload),
            (Listing{7, {"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt"}}));
  EXPECT_EQ(h.s->host_files(), seven);
}

TEST(HostSessionReader, ReceivedFilesLandInsideTheFolder) {
  Started h;
  fs::create_directories(h.recv() / "docs");
  std::ofstream(h.recv() / "x.exe") << "old";
  std::ofstream(h.recv() / "report.pdf") << "first";
  std::ofstream(h.recv() / "docs" / "r.txt") << "keep";

  h.put_file(R"({"rel": "a/../../b.txt"})", "bee");
  EXPECT_EQ(h.note(), "b.txt");
  EXPECT_EQ(slurp((h.recv() / "a" / "b.txt").string()), "bee");

  h.put_file(R"({"rel": "../../x.exe"})", "new");
  EXPECT_EQ(h.note(), "x.exe");
  EXPECT_EQ(slurp((h.recv() / "x.exe").string()), "new");

  h.put_file(R"({"name": "report.pdf"})", "second");
  EXPECT_EQ(h.note(), "report (1).pdf");
  EXPECT_EQ(slurp((h.recv() / "report.pdf").string()), "first");

  h.put_file("{}", "1");
  EXPECT_EQ(h.note(), "fayl");
  h.put_file("{}", "2");
  EXPECT_EQ(h.note(), "fayl (1)");

  // A transfer cut off by the next header leaves the earlier file whole.
  h.put('f', R"({"rel": "docs/r.txt"})");
  h.put('d', "part");
  h.put_file(R"({"name": "two.txt"})", "2");
  EXPECT_EQ(h.note(), "two.txt");
  EXPECT_EQ(slurp((h.recv() / "docs" / "r.txt").string()), "keep");
  h.put('d', "stray");  // no file open
  h.put('e');
  h.sync(h.sent);
  {
    std::lock_guard lk(h.files_mu);
    ASSERT_EQ(h.got_files.size(), 6u);
    EXPECT_EQ(h.got_files.back(), std::make_pair(std::string("two.txt"), (h.recv() / "two.txt").string()));
  }

  // So does the end of the session. Under way, the bytes stand beside the
  // file under a hidden temporary name, the one a start clears.
  h.put('f', R"({"rel": "docs/r.txt"})");
  h.put('d', "part");
  h.sync(h.sent);
  ASSERT_EQ(leftovers(h.recv()), 1);
  for (const auto& e : fs::directory_iterator(h.recv() / "docs")) {
    if (e.path().extension() == ".part") {
      EXPECT_EQ(e.path().filename().string().rfind(".r.txt.", 0), 0u) << e.path();
    }
  }
  h.put('X');
  h.runner.join();
  EXPECT_EQ(slurp((h.recv() / "docs" / "r.txt").string()), "keep");
  EXPECT_EQ(leftovers(h.recv()), 0);
}

TEST(HostSessionReader, AFileThatCannotBeSyncedTakesNoName) {
  Started h;
  fs::create_directories(h.recv() / "docs");
  std::ofstream(h.recv() / "docs" / "r.txt") << "keep";
  {
    zp::testing::FsFault fault(zp::testing::FsFault::of(platform::FsCall::sync));
    h.put_file(R"({"rel": "docs/r.txt"})", "new");
    h.runner.join();  // the failure ends the session
    EXPECT_EQ(fault.failed(), 1u);
  }
  EXPECT_EQ(slurp((h.recv() / "docs" / "r.txt").string()), "keep");
  EXPECT_EQ(leftovers(h.recv()), 0);
  EXPECT_NE(h.log_text().find("yerinə qoyulmadı"), std::string::npos) << h.log_text();
  std::lock_guard lk(h.files_mu);
  EXPECT_TRUE(h.got_files.empty());
}

TEST(HostSessionReader, PasteBatchGoesToClipboardAndPressesCtrlV) {
  Started h;
  const std::string hdr = R"({"batch": "42", "paste": true, "rel": ")";
  h.put_file(hdr + R"(a.txt"})", "a");
  h.put_file(hdr + R"(b.txt"})", "b");
  h.put_file(hdr + R"(dir\\c.txt"})", "c");
  h.put('P', pack_paste({"42", {"a.txt", "b.txt", "dir", "missing"}}));
  EXPECT_EQ(h.note(), "3 element yapışdırıldı");
  const fs::path batch = h.dir.path() / "paste" / "42";
  EXPECT_EQ(h.desk.clip_files(),
            (std::vector<std::string>{(batch / "a.txt").string(), (batch / "b.txt").string(), (batch / "dir").string()}));
  EXPECT_EQ(slurp((batch / "dir" / "c.txt").string()), "c");
  EXPECT_EQ(h.desk.keys, (std::vector<std::pair<int, bool>>{{17, true}, {86, true}, {86, false}, {17, false}}));
  EXPECT_EQ(h.s->clip_seq_mine(), h.desk.clip_seq());
  zp::testing::wait_until([&] {  // the callback follows the note
    std::lock_guard lk(h.files_mu);
    return !h.got_files.empty();
  });
  {
    std::lock_guard lk(h.files_mu);
    EXPECT_EQ(h.got_files, (std::vector<std::pair<std::string, std::string>>{{"3 element (Ctrl+V)", batch.string()}}));
  }
  // The batch is gone, as is one never seen: nothing is pasted.
  h.put('P', pack_paste({"42", {"a.txt"}}));
  h.put('P', pack_paste({"7", {"a.txt"}}));
  h.put_file(R"({"name": "z.txt"})", "z");
  EXPECT_EQ(h.note(), "z.txt");
  EXPECT_EQ(h.desk.keys.size(), 4u);
}

TEST(HostSessionReader, TransfersToTheOperatorNeverInterleave) {
  Started h;
  const fs::path a = h.dir.path() / "a.bin", b = h.dir.path() / "b.bin";
  std::ofstream(a, std::ios::binary) << std::string(FILE_CHUNK, 'a');
  std::ofstream(b, std::ios::binary) << std::string(2 * FILE_CHUNK + 1, 'b');
  h.s->set_host_files({a.string(), b.string()});
  h.put('G');
  h.put('G');
  std::string seq;
  std::vector<size_t> chunks;
  while (seq.size() < 18) {
    Message m = h.next("SFEI");
    seq += m.kind;
    if (m.kind == 'h') chunks.push_back(m.payload.size());
    if (m.kind == 'k') {
      EXPECT_EQ(unpack_host_done(m.payload), (HostDone{2, false}));
    }
  }
  EXPECT_EQ(seq, "ghjghhhjkghjghhhjk");
  EXPECT_EQ(std::vector<size_t>(chunks.begin(), chunks.begin() + 4),
            (std::vector<size_t>{FILE_CHUNK, FILE_CHUNK, FILE_CHUNK, 1}));
}

// The second of three files cannot be read when its turn comes: the batch
// stops there with a log line, neither its end nor the batch's end is sent,
// and the next transfer runs clean.
TEST(HostSessionReader, UnreadableFileEndsTheBatchWithoutItsEnd) {
  Started h;
  const fs::path a = h.dir.path() / "a.bin", b = h.dir.path() / "b.bin", c = h.dir.path() / "c.bin";
  // More than the link holds, so the host is still sending a when b goes.
  std::ofstream(a, std::ios::binary) << std::string(64 * FILE_CHUNK, 'a');
  std::ofstream(b, std::ios::binary) << "b";
  std::ofstream(c, std::ios::binary) << "c";
  h.s->set_host_files({a.string(), b.string(), c.string()});
  h.put('G');
  std::string seq(1, h.next("SFEI").kind);
  fs::remove(b);
  while (seq.back() != 'g' || seq.size() == 1) seq += h.next("SFEI").kind;
  EXPECT_EQ(seq, "g" + std::string(64, 'h') + "jg");
  zp::testing::wait_until([&] { return h.log_text().find("host faylları:") != std::string::npos; });
  EXPECT_NE(h.log_text().find("host faylları: "), std::string::npos) << h.log_text();
  EXPECT_NE(h.log_text().find("b.bin"), std::string::npos);

  h.s->set_host_files({c.string()});
  h.put('G');
  seq.clear();
  while (seq.size() < 4) seq += h.next("SFEI").kind;
  EXPECT_EQ(seq, "ghjk");
}

// The session ends at the viewer's "X" while the dialog is open: run returns
// without waiting for it, and the dialog is told to close.
TEST(HostSessionReader, OpenDialogNeverKeepsTheSession) {
  Started h;
  h.desk.pick_waits = true;
  h.put('G', "pick");
  ASSERT_TRUE(zp::testing::wait_until([&] { return h.desk.dialogs == 1; }));
  auto ran = std::async(std::launch::async, [&] { h.runner.join(); });
  h.put('X');
  // Well short of the dialog's own 10 s.
  EXPECT_EQ(ran.wait_for(8s), std::future_status::ready) << "run waits for the dialog";
  EXPECT_TRUE(zp::testing::wait_until([&] { return h.desk.dialogs_stopped == 1; }));
}

TEST(HostSessionReader, PickCancelledSendsCancel) {
  Started h;
  h.put('G', "pick");
  const Message m = h.next("SFEI");
  ASSERT_EQ(m.kind, 'k');
  EXPECT_EQ(unpack_host_done(m.payload), (HostDone{0, true}));
}

}  // namespace
}  // namespace zp::dvdesk
