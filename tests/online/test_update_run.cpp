// The update run against a fake site, with a launcher, sleep and exit of the
// test's own: stages, the action log, the pending note and the next start.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/text.h"
#include "platform/files.h"
#include "store/sqlite.h"
#include "store/zp_store.h"
#include "tests/fs_fault.h"
#include "tests/online/fake_site.h"
#include "tests/powerloss/powerloss.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

// Here it serves the refusals that start() throws to its caller. Failures after that happen on the
// worker's thread and are seen through run_state() and the log.
template <class F>
std::string update_error(F&& f) {
  try {
    f();
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "";
}

// Runs the whole update with the outside effects replaced by members of the fixture. The worker's
// thread calls these hooks, so set them before start(). The backup function and the settle time
// are handed over in make() and must be set before that, while launch and on_sleep are looked up
// at each call.
class UpdateRun : public ::testing::Test {
 protected:
  TempDir tmp;
  DataStore store{(tmp / "z.db").string()};
  FakeSite fake;
  std::string data, sha;
  std::mutex mu;
  std::vector<std::string> launched;
  std::atomic<int> exits{0};
  bool installed = true;
  std::function<void()> on_sleep;
  std::function<std::string(const std::string&)> backup;
  std::function<void(const std::string&)> launch;
  InFlight work;  // the till's sales, refunds and shift closes
  std::chrono::milliseconds settle{30000};

  void SetUp() override {
    for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i % 253));
    write_file(tmp / "setup.bin", data);
    sh(tmp.path(), "openssl dgst -sha256 -r setup.bin | cut -c1-64 > setup.sha");
    sha = strip(read_file(tmp / "setup.sha"));
    site_grants("1.45", {{"file", (tmp / "setup.bin").string()}, {"range", true}});
    // The release is stored directly, so start() finds version 1.45 to install without a ping
    // before it.
    store.set_meta("update_release", R"({"id": 12, "version": "1.45", "notes": "", "size": 100000, "date": ""})");
  }
  // Sets both routes at once: the signed grant and the file it points to. The size goes out as
  // text, the same text that is signed. A test that wants a broken transfer passes other options
  // for the file.
  void site_grants(const std::string& version, const Rec& file) {
    const std::string size = std::to_string(data.size());
    const std::string sig = SiteKeys::get().sign("DVUPD1|zelmoplus|" + version + "|" + sha + "|" + size);
    fake.routes({{"/admin/update.php",
                  {{"body", Rec{{"ok", true}, {"url", fake.base() + "/f.exe"}, {"sha256", sha}, {"size", size}, {"sig", sig}}
                                .dump()}}},
                 {"/f.exe", file}});
  }
  std::string dl() const { return (tmp / "dl").string(); }
  std::unique_ptr<Updater> make(const std::string& version = "1.44") {
    UpdaterConfig c;
    c.site = fake.site();
    c.public_key = SiteKeys::get().public_key;
    c.dl_dir = dl();
    fs::create_directories(c.dl_dir);
    c.machine = [] { return std::string("MID"); };
    c.can_install = [this] { return installed; };
    // The hook runs before the path is recorded, so a launch that throws does not appear in
    // `launched`. It also runs outside the lock, which is held just for the vector.
    c.launcher = [this](const std::string& p) {
      if (launch) launch(p);
      std::lock_guard lk(mu);
      launched.push_back(p);
    };
    c.sleep = [this](double) {
      if (on_sleep) on_sleep();
    };
    // A clean exit adds 1 and another status 100, so `exits == 1` means exactly one exit, with
    // status 0. Unlike a real exit this one returns, and the updater goes on afterwards.
    c.exit = [this](int status) { exits += status == 0 ? 1 : 100; };
    c.exit_delay = std::chrono::milliseconds(20);
    c.work = &work;
    c.settle = settle;
    return std::make_unique<Updater>(store, version, backup, c);
  }
  // The run state once the worker has left "dl" and "install".
  Rec settled(Updater& u) {
    wait_until([&] {
      const Rec st = u.run_state();
      return st["stage"] != "dl" && st["stage"] != "install";
    });
    return u.run_state();
  }
  // The failures logged, once there are `n`: the worker sets the error state
  // just before it writes the log line.
  std::vector<std::string> failures(size_t n) {
    wait_until([&] { return log_of("Yeniləmə alınmadı").size() >= n; });
    return log_of("Yeniləmə alınmadı");
  }
  std::vector<std::string> log_of(const std::string& who) {
    std::vector<std::string> out;
    Conn c = store.db();
    for (const Rec& row : c.query("SELECT what FROM log WHERE who = ? ORDER BY id", {who}))
      out.push_back(row["what"].get<std::string>());
    return out;
  }
  size_t requests(const std::string& path) {
    size_t n = 0;
    for (const Rec& r : fake.log()) n += r["path"] == path;
    return n;
  }
};

TEST_F(UpdateRun, RefusalsComeInTheirOrder) {
  auto u = make();
  // The first two cases also have no installed program, yet get the message about the version: the
  // check for an installed program comes last. Where the announcement has no address, the site's
  // host takes its place in the text.
  struct Case {
    const char* release;
    const char* info;
    bool installed;
    std::string error;
  } cases[] = {
      {"{}", "{}", false, "Yeni versiya yoxdur"},
      {"{}", R"({"version": "1.50", "message": "", "url": "https://site/dl"})", false,
       "Bu versiya proqramın içindən gəlmir — saytdan yükləyin: https://site/dl"},
      {"{}", R"({"version": "1.50", "message": "", "url": ""})", true,
       "Bu versiya proqramın içindən gəlmir — saytdan yükləyin: " + fake.site().host()},
      {R"({"id": 12, "version": "1.45"})", "{}", false,
       "Avtomatik yeniləmə yalnız quraşdırılmış proqramda (Windows) işləyir"},
  };
  for (const Case& c : cases) {
    store.set_meta("update_release", c.release);
    store.set_meta("update_info", c.info);
    installed = c.installed;
    EXPECT_EQ(update_error([&] { u->start(); }), c.error);
    // A refused start leaves no trace in the state. The request count after the loop shows that
    // these refusals are made without asking the site.
    EXPECT_EQ(u->run_state(), (Rec{{"stage", "idle"}}));
  }
  EXPECT_EQ(requests("/admin/update.php"), 0u);
  // The site's own refusal passes through; nothing starts.
  installed = true;
  fake.routes({{"/admin/update.php", {{"body", R"({"ok": false, "error": "Lisenziya bitib"})"}}}});
  EXPECT_EQ(update_error([&] { u->start(); }), "Lisenziya bitib");
  EXPECT_EQ(u->run_state(), (Rec{{"stage", "idle"}}));
  EXPECT_EQ(parse_json(fake.log().back()["body"].get<std::string>()),
            (Rec{{"app", "zelmoplus"}, {"id", 12}, {"version", "1.45"}, {"machine", "MID"}, {"current", "1.44"}}));
}

TEST_F(UpdateRun, AWholeRunAndTheNextStart) {
  // Without a copy of the database nothing is installed; the installer stays.
  backup = [](const std::string& kind) -> std::string { throw std::runtime_error("disk dolu: " + kind); };
  auto u = make();
  EXPECT_EQ(u->start(), (Rec{{"started", true}}));
  const std::string why =
      "Baza nüsxəsi alınmadı: disk dolu: yenilemeden_evvel — yeniləmə quraşdırılmadı, yüklənmiş fayl saxlanılıb";
  EXPECT_EQ(settled(*u), (Rec{{"stage", "error"}, {"message", why}}));
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(failures(1), std::vector<std::string>{"1.45: " + u8_prefix(why, 150)});
  // The line about the update and the pending note belong to the steps after the backup, so
  // neither may exist when the backup fails.
  EXPECT_TRUE(log_of("Yeniləmə").empty());
  EXPECT_FALSE(fs::exists(fs::path(dl()) / "pending.json"));
  EXPECT_EQ(requests("/f.exe"), 1u);

  std::vector<std::string> kinds;
  backup = [&kinds](const std::string& kind) {
    kinds.push_back(kind);
    return std::string("copy");
  };
  // A new updater is needed because the backup function is passed at construction.
  u = make();
  EXPECT_EQ(u->start(), (Rec{{"started", true}}));
  const Rec st = settled(*u);
  EXPECT_EQ(st, (Rec{{"stage", "done"}, {"got", 100000}, {"size", 100000}, {"version", "1.45"}}));
  EXPECT_EQ(requests("/f.exe"), 1u);  // the kept installer
  EXPECT_EQ(kinds, std::vector<std::string>{"yenilemeden_evvel"});
  ASSERT_EQ(launched, std::vector<std::string>{dl() + "/ZelmoPlus_Setup_1.45.exe"});
  // The exit comes after a short delay and so may follow the "done" state; reading the counter at
  // once could find 0.
  wait_until([&] { return exits != 0; });
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(log_of("Yeniləmə"), std::vector<std::string>{"Proqram yenilənir: 1.44 → 1.45"});
  const Rec note = parse_json(read_file(fs::path(dl()) / "pending.json"));
  EXPECT_EQ(note["version"], "1.45");
  EXPECT_EQ(note["old"], "1.44");
  EXPECT_TRUE(note["at"].is_number_float());

  // The installed program reports it once.
  auto next = make("1.45");
  Rec report = next->take_pending();
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["old"], "1.44");
  EXPECT_EQ(next->take_pending(), nullptr);
}

TEST_F(UpdateRun, TheInstallerWaitsForASaleUnderWay) {
  // Atomic because the hook reads it on the worker's thread while the test changes it on its own.
  std::atomic<bool> selling{true};
  launch = [&](const std::string&) {
    EXPECT_FALSE(selling.load());
    // The program is about to close: a sale asked for now is refused at once.
    try {
      const InFlight::Hold h(work);
      ADD_FAILURE() << "a sale began while the installer closes the program";
    } catch (const EndingError& e) {
      EXPECT_STREQ(e.what(), "Proqram bağlanır — proqram yenidən açılandan sonra təkrar edin");
    }
  };
  // Held through a pointer, so that the test can end the sale at a chosen moment and not at the
  // end of a block.
  auto sale = std::make_unique<InFlight::Hold>(work);
  auto u = make();
  u->start();
  // The log line is written before the wait for the sale. Once it is there, the worker has reached
  // that wait, and the short sleep below tests the wait and not an unfinished download.
  ASSERT_TRUE(wait_until([&] { return !log_of("Yeniləmə").empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // no launch while the sale goes on
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(u->run_state()["stage"], "install");
  // The flag is cleared before the sale ends. In the other order the launch could come in between
  // and still read true.
  selling = false;
  sale.reset();
  EXPECT_EQ(settled(*u)["stage"], "done");
  // The test's exit returns: the end did not come, and sales go again.
  EXPECT_TRUE(wait_until([&] {
    try {
      const InFlight::Hold h(work);
      return true;
    } catch (const EndingError&) {
      return false;
    }
  }));
  EXPECT_EQ(exits, 1);

  // The wait is bounded: a sale that never ends does not hold the update.
  launch = nullptr;
  settle = std::chrono::milliseconds(100);
  // Held for the rest of the test, while the settle time is now 100 ms. The run has to go on when
  // that time is over, which makes the second launch.
  const InFlight::Hold stuck(work);
  u = make();
  u->start();
  EXPECT_EQ(settled(*u)["stage"], "done");
  EXPECT_EQ(launched.size(), 2u);
}

TEST_F(UpdateRun, AFailedLaunchKeepsTheProgramAndItsNote) {
  launch = [](const std::string&) { throw UpdateError("Quraşdırıcı işə düşmədi — Windows icazəsi verilmədi"); };
  auto u = make();
  u->start();
  EXPECT_EQ(settled(*u),
            (Rec{{"stage", "error"}, {"message", "Quraşdırıcı işə düşmədi — Windows icazəsi verilmədi"}}));
  EXPECT_EQ(failures(1), std::vector<std::string>{"1.45: Quraşdırıcı işə düşmədi — Windows icazəsi verilmədi"});
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // past the exit delay: no exit comes
  EXPECT_EQ(exits, 0);
  // The note is written before the launch and remains when the launch fails. The program is still
  // 1.44 where the note says 1.45, so the next start reports an update that did not succeed.
  EXPECT_EQ(make("1.44")->take_pending()["ok"], false);

  // Long messages are cut: 400 characters in the state, 150 in the log.
  launch = [](const std::string&) { throw UpdateError(std::string(300, 'x') + std::string(300, 'y')); };
  u->start();
  // The message has 600 characters: the first 400 are 300 x and 100 y. The log keeps 150, and the
  // version before the text is not counted in them.
  EXPECT_EQ(settled(*u)["message"], std::string(300, 'x') + std::string(100, 'y'));
  EXPECT_EQ(failures(2).back(), "1.45: " + std::string(150, 'x'));
}

TEST_F(UpdateRun, ANoteThatCannotBeWrittenStopsNothing) {
  auto u = make();
  const fs::path note = fs::path(dl()) / "pending.json";
  const std::string older = R"({"version": "1.43", "old": "1.42", "at": 1.5})";
  write_file(note, older);
  {
    // The fault is limited to the note's path, so the installer is still synced and the run can
    // reach the launch. One failed sync means that writing the note is not tried again.
    FsFault fault(FsFault::of(platform::FsCall::sync, "pending.json"));
    u->start();
    EXPECT_EQ(settled(*u)["stage"], "done");
    EXPECT_EQ(fault.failed(), 1u);
  }
  EXPECT_EQ(launched.size(), 1u);
  // The new note must not damage the older one when it fails, nor leave its temporary file in the
  // folder.
  EXPECT_EQ(read_file(note), older);
  EXPECT_EQ(durable_temps(dl()), 0u);
}

// Power cuts through the run's writes in the download folder: the installer's
// name holds the whole installer or nothing, the note the older one or the
// new one whole, and the new note is on disk before the installer starts.
class PowerLossUpdate : public UpdateRun {};

TEST_F(PowerLossUpdate, EachCutLeavesWholeFilesAndTheNoteComesFirst) {
  auto u = make();
  const std::string older = R"({"version": "1.43", "old": "1.42", "at": 1.5})";
  // An older note lets the states below tell three things apart: the old text, the new text and a
  // damaged mixture.
  write_file(fs::path(dl()) / "pending.json", older);
  powerloss::Recorder rec(dl(), {dl()});
  // Marks the moment of the launch among the recorded writes, so that each rebuilt state can be
  // placed before or after it.
  launch = [&rec](const std::string&) { rec.mark("launched"); };
  rec.start();
  u->start();
  EXPECT_EQ(settled(*u)["stage"], "done");
  rec.stop();
  const std::string fresh = read_file(fs::path(dl()) / "pending.json");
  // If the two texts were equal, the check for the new note after the launch would pass without
  // proving the order.
  ASSERT_NE(fresh, older);
  size_t launched_states = 0;
  rec.for_each_state([&](const powerloss::CrashState& s, const std::string& state) {
    const auto note = platform::read_file(state + "/pending.json");
    EXPECT_TRUE(note == older || note == fresh) << s.text;
    if (s.marked("launched")) {
      EXPECT_EQ(note, fresh) << s.text;
      ++launched_states;
    }
    // A missing installer is allowed, since the cut may come before the move. Under its final name
    // it must have all its bytes; the part file is not looked at.
    const auto exe = platform::read_file(state + "/ZelmoPlus_Setup_1.45.exe");
    EXPECT_TRUE(!exe || *exe == data) << s.text;
  });
  // Without a state after the launch the check of the note's order would not have run at all, and
  // the test would pass for nothing.
  EXPECT_GT(launched_states, 0u);
}

TEST_F(UpdateRun, AFileChangedAfterItsCheckIsNotStarted) {
  // The backup runs between the download's check and the launch, which makes it the place to swap
  // the file. The length stays the same, so a second computation of the digest is needed to notice
  // it.
  backup = [this](const std::string&) {
    write_file(fs::path(dl()) / "ZelmoPlus_Setup_1.45.exe", std::string(data.size(), 'q'));
    return std::string("copy");
  };
  auto u = make();
  u->start();
  EXPECT_EQ(settled(*u)["message"], "⛔ Faylın yoxlama kodu (SHA-256) uyğun deyil — yeniləmə dayandırıldı");
  EXPECT_TRUE(launched.empty());
}

TEST_F(UpdateRun, CancelStopsTheDownloadAndTheNextStartClearsIt) {
  std::unique_ptr<Updater> u = make();
  EXPECT_EQ(u->cancel(), (Rec{{"ok", true}}));  // nothing runs: no harm
  site_grants("1.45", {{"file", (tmp / "setup.bin").string()}, {"range", true}, {"cut", 1000}});
  // The transfer breaks after 1000 bytes, so the worker pauses before its next attempt and the
  // cancel comes from inside that pause. This hits the same point in each run, without timing.
  on_sleep = [&] { u->cancel(); };
  u->start();
  EXPECT_EQ(settled(*u), (Rec{{"stage", "error"}, {"message", "Yükləmə dayandırıldı"}}));
  EXPECT_EQ(failures(1), std::vector<std::string>{"1.45: Yükləmə dayandırıldı"});
  EXPECT_TRUE(fs::exists(fs::path(dl()) / "ZelmoPlus_Setup_1.45.exe.part"));

  // A new start clears the flag and resumes the kept part.
  on_sleep = nullptr;
  site_grants("1.45", {{"file", (tmp / "setup.bin").string()}, {"range", true}});
  u->start();
  EXPECT_EQ(settled(*u)["stage"], "done");
  // The range starts at the 1000 bytes kept by the cancelled run, and the run reaching "done"
  // shows that the earlier cancel no longer counts.
  EXPECT_EQ(fake.log().back()["headers"]["Range"], "bytes=1000-");
}

TEST_F(UpdateRun, ASecondStartWhileDownloadingStartsNothing) {
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  site_grants("1.45", Rec::array({{{"file", (tmp / "setup.bin").string()}, {"cut", 500}},
                                  {{"file", (tmp / "setup.bin").string()}, {"range", true}}}));
  std::atomic<bool> pausing{false};
  // Holds the worker in its pause until the test releases it, so the state cannot change between
  // the two starts. The flag tells the test that the pause has been reached.
  on_sleep = [go, &pausing] {
    pausing = true;
    go.wait();
  };
  auto u = make();
  u->start();
  // The cut first attempt is over and the worker waits before the next one.
  ASSERT_TRUE(wait_until([&] { return pausing.load(); }));
  EXPECT_EQ(requests("/f.exe"), 1u);
  const Rec before = u->run_state();
  EXPECT_EQ(before["stage"], "dl");
  // The second call gives the same answer as the first, but the state is untouched and the site
  // has been asked for a grant once.
  EXPECT_EQ(u->start(), (Rec{{"started", true}}));
  EXPECT_EQ(u->run_state(), before);
  EXPECT_EQ(requests("/admin/update.php"), 1u);
  // Must come before settled(): until then the worker stands in its pause and the stage stays
  // "dl".
  release.set_value();
  EXPECT_EQ(settled(*u)["stage"], "done");
}

TEST_F(UpdateRun, PendingNotes) {
  auto u = make("1.44");
  const fs::path note = fs::path(dl()) / "pending.json";
  // An update counts as finished when the running 1.44 is at least the noted version: "1.5" is {1,
  // 5} and below {1, 44}, while "1.44.0" is above it. A missing or unreadable version is reported
  // as failed. Text that is no JSON gives no report and is left in place; valid JSON that is no
  // object is removed.
  struct Case {
    const char* text;
    Rec ok;  // null: no report
    bool stays;
  } cases[] = {
      {R"({"version": "1.44", "old": "1.43", "at": 1.5})", true, false},
      {R"({"version": "1.44.0", "old": "1.43", "at": 1.5})", false, false},
      {R"({"version": "1.5"})", true, false},
      {R"({"old": "1.43"})", false, false},  // no version: no finished update
      {R"({"version": "x"})", false, false},
      {"{broken", nullptr, true},
      {"[1]", nullptr, false},
  };
  for (const Case& c : cases) {
    write_file(note, c.text);
    const Rec r = u->take_pending();
    EXPECT_EQ(r.is_null() ? Rec() : r["ok"], c.ok) << c.text;
    EXPECT_EQ(fs::exists(note), c.stays) << c.text;
    // Clears the note that the broken case leaves behind. Removing a file that is already gone is
    // no error, so the call fits all cases.
    fs::remove(note);
  }
  EXPECT_EQ(u->take_pending(), nullptr);
  // Without a download folder there is no note, and the start makes none.
  fs::remove_all(dl());
  EXPECT_EQ(u->take_pending(), nullptr);
  EXPECT_FALSE(fs::exists(dl()));
}

TEST(UpdateInstaller, LaunchOutsideWindows) {
  // The folder is put in quotes, so a path with spaces stays one argument, and the installer's log
  // lands in the download folder.
  EXPECT_EQ(zp_update::installer_params("/t/zelmoplus_update"),
            "/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS /NOCANCEL "
            "/LOG=\"/t/zelmoplus_update/install.log\"");
  // Outside Windows a launch fails with an ordinary UpdateError, which a run reports like other
  // launch failures.
  EXPECT_EQ(update_error([] { zp_update::launch_installer("/t/zelmoplus_update/ZelmoPlus_Setup_1.45.exe"); }),
            "Quraşdırıcı işə düşmədi (kod 2)");
}

}  // namespace
}  // namespace zp::testing
