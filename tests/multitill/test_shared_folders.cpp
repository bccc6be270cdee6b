// Two real tills on one 1C exchange folder, cloned from one disk image (one
// machine identifier), handing their sales over in the same second round
// after round: on this disk, and with the program preloaded so that the
// disk has no exclusive rename or hard links.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "platform/files.h"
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

}  // namespace
}  // namespace zp
