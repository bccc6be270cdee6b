// Two real tills on one 1C exchange folder, cloned from one disk image (one
// machine identifier), handing their sales over in the same second round
// after round: on this disk, and with the program preloaded so that the
// disk has no exclusive rename or hard links; a folder whose locks fail; a
// till killed between a name's reservation and its rename.
#include <gtest/gtest.h>

#include <barrier>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/files.h"
#include "platform/machine_id.h"
#include "store/zp_store_values.h"
#include "tests/multitill/multitill_fixture.h"

namespace zp {
namespace {

constexpr int ROUNDS = 60;

void make_shop(const std::string& db, const std::string& shop, const std::string& folder) {
  DataStore store(db);
  Conn c = store.db();
  c.execute("INSERT INTO products (unit_code, code, name, barcode, price, active, fold, stock) "
            "VALUES ('U1', '1', 'Çörək', '4760000000017', 1.5, 1, ?, 1000)",
            {fold(std::string_view("Çörək"))});
  store.set_meta("shop_name", shop);
  store.set_meta("onec_enabled", "1");
  store.set_meta("onec_dir", folder);
  store.set_meta("onec_mode", "zelmoplus");
}

// The program's environment with `shim` preloaded, which creates `seen` when
// the program meets it.
std::vector<std::string> preloaded(const std::string& shim, const std::string& seen) {
  // A sanitizer's runtime wants to come first; the shim comes after it.
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string asan = given ? given : "";
  return {"ZP_NO_PING=1", "LD_PRELOAD=" + shim, "ZP_SHIM_SEEN=" + seen,
          "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
}

TEST(SharedFolders, TwoClonedTillsHandingOverInTheSameSecondKeepEverySalesFile) {
  for (const bool exclusive : {true, false}) {
    testing::TempDir tmp;
    const std::string folder = tmp.file("mubadile"), seen = tmp.file("shim-seen");
    std::filesystem::create_directories(folder);
    const std::vector<std::string> env = exclusive ? std::vector<std::string>{"ZP_NO_PING=1"}
                                                   : preloaded(ZP_NO_EXCLUSIVE_RENAME, seen);
    Proc a(tmp.file("a")), b(tmp.file("b"));
    Proc* tills[] = {&a, &b};
    const std::map<Proc*, std::string> shop = {{&a, "Kassa A"}, {&b, "Kassa B"}};
    for (Proc* t : tills) {
      std::filesystem::create_directories(t->dir);
      make_shop(t->db(), shop.at(t), folder);
      t->start("KLON-1", env);
    }
    // sale id, file; each till's entry made here, so the two threads never
    // change the map itself
    std::map<Proc*, std::vector<std::pair<std::string, std::string>>> reported = {{&a, {}}, {&b, {}}};
    std::barrier meet(2);
    auto till = [&](Proc* t) {
      const Rec cart = {{"lines", Rec::array({Rec{{"unit_code", "U1"}, {"qty", 1}}})}};
      for (int r = 0; r < ROUNDS; ++r) {
        const std::string id = t->call("sell", Rec{{"cart", cart}, {"pay", Rec::object()}})["id"].get<std::string>();
        meet.arrive_and_wait();
        const Rec e = t->call("onec_export");
        const std::string msg = e.value("message", "");
        if (e.value("ok", false) != true) {
          ADD_FAILURE() << shop.at(t) << ": " << msg;
          continue;
        }
        reported.at(t).emplace_back(id, msg.substr(msg.find('(') + 1, msg.size() - msg.find('(') - 2));
      }
    };
    std::thread other(till, &b);
    till(&a);
    other.join();

    std::set<std::string> names;
    for (Proc* t : tills) {
      EXPECT_EQ(reported[t].size(), static_cast<size_t>(ROUNDS)) << shop.at(t);
      for (const auto& [id, name] : reported[t]) {
        EXPECT_TRUE(names.insert(name).second) << "both tills reported " << name << " (exclusive " << exclusive << ")";
        const std::string body = platform::read_file(folder + "/" + name).value_or("");
        EXPECT_NE(body.find("vuvov=\"" + shop.at(t) + "\""), std::string::npos) << name << " is not " << shop.at(t) << "'s";
        EXPECT_NE(body.find("id=\"" + id + "\""), std::string::npos) << name << " lacks its sale";
        EXPECT_NE(body.find("</ZelmoPlus>"), std::string::npos) << name << " is cut";
      }
      EXPECT_EQ(count(t->db(), "SELECT COUNT(*) FROM sales WHERE exported = 0"), 0);
    }
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      ++files;
      EXPECT_TRUE(names.count(e.path().filename().string())) << e.path();
    }
    EXPECT_EQ(files, 2u * ROUNDS) << "exclusive " << exclusive;
    EXPECT_EQ(std::filesystem::exists(seen), !exclusive) << "the preloaded disk was not the one used";
  }
}

// An extra folder whose locks fail (NFS without its lock service): copies
// are mirrored there, and the list reads them without waiting on a lock and
// knows this till's own. Reading each through SQLite's locks cost 2 s a
// copy there and told no copy's till.
TEST(SharedFolders, TheCopiesListOnAFolderWhoseLocksFailIsQuickAndKnowsItsOwn) {
  testing::TempDir tmp;
  const std::string ex = std::filesystem::canonical(tmp.path()).string() + "/usb", seen = tmp.file("shim-seen");
  std::filesystem::create_directories(ex);
  Proc a(tmp.file("a"));
  std::filesystem::create_directories(a.dir);
  make_shop(a.db(), "Kassa A", tmp.file("mubadile"));
  DataStore(a.db()).set_meta("backup_extra_dir", ex);
  std::vector<std::string> env = preloaded(ZP_NO_LOCKS, seen);
  env.push_back("ZP_SHIM_NOLOCK=" + ex);
  a.start("KASSA-A", env);
  constexpr size_t COPIES = 15;
  for (size_t i = 0; i < COPIES; ++i) ASSERT_TRUE(a.call("backup_now")["mirror"].is_string()) << i;
  ASSERT_TRUE(std::filesystem::exists(seen)) << "the folder's locks did not fail";
  // Only the mirrors tell whose they are: the copies beside the database go.
  std::filesystem::remove_all(a.dir + "/backups");
  const auto asked = std::chrono::steady_clock::now();
  const Rec got = a.call("backup_list");
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_EQ(got["list"].size(), COPIES);
  for (const Rec& e : got["list"]) {
    EXPECT_EQ(e["own"], true) << e.dump();
    EXPECT_EQ(e["where"], "əlavə qovluq") << e.dump();
  }
  // A bound far above the list's own time on a loaded machine, far below
  // the 2 s a copy that waiting on the locks cost.
  EXPECT_LT(took, std::chrono::seconds(10));
  // A copy there is looked into as well, as before a restore.
  EXPECT_EQ(a.call("backup_info", Rec{{"name", got["list"][0]["name"]}})["shop"], "Kassa A");
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The mark `id` gives names in shared folders.
std::string mark_of(const std::string& id) {
  platform::set_machine_id(id);
  const std::string m = platform::machine_mark();
  platform::set_machine_id("");
  return m;
}

// Killed between a name's reservation and its rename, on a share with
// neither an exclusive rename nor locks: in the mirror of a copy, then in a
// 1C export. No empty file stands under a copy's or a sales file's name, and
// the next start, its clock two days ahead of the share's, takes everything
// of this PC left there and nothing another PC wrote today.
TEST(SharedFolders, AKillAfterAReservationLeavesNoEmptyNameAndTheNextStartTakesOnlyThisPCs) {
  namespace fs = std::filesystem;
  testing::TempDir tmp;
  const std::string share = fs::canonical(tmp.path()).string() + "/share", ex = share + "/usb",
                    onec = share + "/mubadile", seen = tmp.file("shim-seen"), config = tmp.file("config");
  for (const std::string& d : {ex, onec}) fs::create_directories(d);
  Proc a(tmp.file("a"));
  fs::create_directories(a.dir);
  make_shop(a.db(), "Kassa A", onec);
  DataStore(a.db()).set_meta("backup_extra_dir", ex);
  const std::string mine = mark_of("KASSA-A"), theirs = mark_of("KASSA-B");
  std::vector<std::string> env = preloaded(std::string(ZP_NO_EXCLUSIVE_RENAME) + ":" + ZP_NO_LOCKS, seen);
  env.insert(env.end(), {"ZP_SHIM_NOLOCK=" + share, "XDG_CONFIG_HOME=" + config});
  auto names = [](const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  // Every file there is a temporary or a reservation beside a name holding
  // this PC's mark: none is empty or bears a copy's or sales file's name.
  auto only_set_aside = [&](const std::string& dir) {
    for (const std::string& n : names(dir)) {
      EXPECT_GT(fs::file_size(dir + "/" + n), 0u) << n;
      if (n.ends_with(".reserved")) EXPECT_EQ(platform::read_file(dir + "/" + n), mine) << n;
      else EXPECT_TRUE(n.ends_with(".part") && n.find("." + mine + "-") != std::string::npos) << n;
    }
    return names(dir).size();
  };
  auto killed_in = [&](const std::string& op) {
    std::vector<std::string> e = env;
    e.push_back("ZP_FAULT_POINT=reserved_beside");
    a.start("KASSA-A", e);
    if (op == "onec_export") {
      const Rec cart = {{"lines", Rec::array({Rec{{"unit_code", "U1"}, {"qty", 1}}})}};
      a.call("sell", Rec{{"cart", cart}, {"pay", Rec::object()}});
    }
    bench::api_post(a.port, op, "{}", a.token, 30000);
    a.p.stop(SIGKILL);
  };
  killed_in("backup_now");
  EXPECT_EQ(only_set_aside(ex), 2u) << "the mirror's temporary and its reservation";
  killed_in("onec_export");
  EXPECT_EQ(only_set_aside(onec), 2u) << "the export's temporary and its reservation";
  EXPECT_TRUE(std::filesystem::exists(seen)) << "the share's locks did not fail";

  // Another PC's, written just now, and a count of tax documents sent that
  // a power cut left half written in this PC's own folder.
  const std::string copy = "zelmoplus_20261229_101010_auto.db", sales = "zp_sales_20261229101010_" + theirs + ".xml";
  const std::vector<std::string> others = {copy + "." + theirs + "-abc123.part", copy + ".reserved"};
  const std::vector<std::string> others_1c = {sales + "." + theirs + "-abc123.part", sales + ".reserved"};
  for (const std::string& n : others) put(ex + "/" + n, n.ends_with(".part") ? "copy" : theirs);
  for (const std::string& n : others_1c) put(onec + "/" + n, n.ends_with(".part") ? "xml" : theirs);
  const std::string sends = config + "/zelmoplus/fiscal-sends";
  fs::create_directories(sends);
  put(sends + "/" + mine + "-0123abcd.x1y2z3.part", "");
  put(sends + "/" + mine + "-0123abcd", "7\n");

  env[1] += std::string(":") + ZP_CLOCK_AHEAD;
  env.push_back("ZP_SHIM_CLOCK_AHEAD=172800");
  a.start("KASSA-A", env);
  // The folders are cleaned in order; this PC's own folder comes after them.
  EXPECT_TRUE(eventually([&] { return names(sends) == std::vector<std::string>{mine + "-0123abcd"}; }, 120s));
  for (const std::string& dir : {ex, onec})
    for (const std::string& n : names(dir)) {
      EXPECT_GT(fs::file_size(dir + "/" + n), 0u) << n;
      EXPECT_FALSE(n.find("." + mine + "-") != std::string::npos && n.ends_with(".part")) << n;
      EXPECT_FALSE(n.ends_with(".reserved") && platform::read_file(dir + "/" + n) == mine) << n;
    }
  for (const std::string& n : others) EXPECT_TRUE(fs::exists(ex + "/" + n)) << n;
  for (const std::string& n : others_1c) EXPECT_TRUE(fs::exists(onec + "/" + n)) << n;
  a.p.stop(SIGKILL);
}

}  // namespace
}  // namespace zp
