// A copy of the database on a small real disk with less room beside the file
// than the file: the start-up copy, the copy by hand and the Z's copy are
// not begun and say why, every sale around them goes through, and the
// process keeps no removed file open. With room enough the copy is made
// whole while the till sells.
#include <atomic>
#include <cstdio>
#include <thread>

#include "maintenance/zp_backup.h"
#include "platform/files.h"
#include "store/upgrade.h"
#include "tests/fs_fault.h"
#include "tests/iofault/iofault_fixture.h"
#include "tests/iofault/small_fs.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

// The MB a refusal for want of room names: {needed, free}.
std::optional<std::pair<uint64_t, uint64_t>> room_named(const std::string& text) {
  unsigned long long need = 0, free = 0;
  int end = 0;
  if (std::sscanf(text.c_str(), "Nüsxə alınmadı: diskdə yer çatmır — %llu MB lazımdır, %llu MB boşdur%n", &need, &free,
                  &end) != 2 ||
      static_cast<size_t>(end) != text.size())
    return std::nullopt;
  return std::pair<uint64_t, uint64_t>{need, free};
}

class IoFaultCopyRoom : public IoFaultTill {
 protected:
  std::unique_ptr<SmallFs> disk;
  const Rec cart = {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}}, {"pay", {{"cash", 5}}}};

  void SetUp() override {
    disk = std::make_unique<SmallFs>(96ull << 20);
    ZP_NEED_SMALL_FS(*disk);
    data = disk->path().string();
    IoFaultTill::SetUp();
    start();
    stock_shop();
    // A shop's file of some size: 12 MB of pages.
    store->write([](Conn& c) {
      c.exec_script(
          "CREATE TABLE pad(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12) "
          "INSERT INTO pad SELECT randomblob(1048576) FROM n");
    });
  }
  void TearDown() override {
    IoFaultTill::TearDown();
    disk.reset();
  }
  uint64_t db_size() const { return fs::file_size(store->path); }
  uint64_t free_now() const { return platform::free_bytes(data).value_or(0); }
  int64_t failed_autos() {
    return count("SELECT COUNT(*) FROM log WHERE what LIKE 'Avtomatik nüsxə alınmadı: %'");
  }
};

// Sells every few milliseconds while it lives; what was refused is kept.
class Seller {
 public:
  explicit Seller(std::function<Rec()> sell)
      : th_([this, sell] {
          while (!stop_) {
            const Rec r = sell();
            if (r["ok"] == true) ++sold;
            else refused.push_back(r.dump());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~Seller() { end(); }
  void end() {
    stop_ = true;
    if (th_.joinable()) th_.join();
  }
  std::atomic<int> sold{0};
  std::vector<std::string> refused;

 private:
  std::atomic<bool> stop_{false};
  std::thread th_;
};

TEST_F(IoFaultCopyRoom, ACopyThatDoesNotFitIsNotBegunAndTheTillSellsThroughIt) {
  const size_t held_before = deleted_open();
  disk->leave(6ull << 20);
  const uint64_t size = db_size();
  ASSERT_GT(size, 6ull << 20);
  const auto sell = [&] { return call("sell", cart); };
  // Each way of a copy, as the till starts one: it gives the text it failed
  // with, waiting for it when it runs on its own thread.
  const std::vector<std::pair<const char*, std::function<std::string()>>> ways = {
      {"the start-up copy", [&] {
         const int64_t before = failed_autos();
         BackupLoop loop(*app->bk, std::chrono::milliseconds(0));
         loop.start();
         EXPECT_TRUE(wait_until([&] { return failed_autos() > before; }));
         loop.stop();
         return store->meta("backup_err");
       }},
      {"the copy by hand", [&] {
         const Rec r = call("backup_now");
         EXPECT_EQ(r["ok"], false) << r.dump();
         EXPECT_EQ(r.value("error", Rec()), store->meta("backup_err"));
         return r.value("error", std::string());
       }},
      {"the Z's copy", [&] {
         const int64_t before = failed_autos();
         const Rec r = call("shift_close");
         EXPECT_EQ(r["ok"], true) << r.dump();
         EXPECT_TRUE(wait_until([&] { return failed_autos() > before; }));
         // Told in the reply, as the disk was then; the copy itself ran later.
         const Rec messages = r["data"].value("messages", Rec::array());
         EXPECT_TRUE(!messages.empty() && room_named(messages.back().get<std::string>())) << r.dump();
         return store->meta("backup_err");
       }},
  };
  for (const auto& [what, copy] : ways) {
    SCOPED_TRACE(what);
    store->set_meta("backup_last", "");
    const uint64_t free_before = free_now();
    ASSERT_EQ(sell()["ok"], true);
    std::string why;
    {
      Seller during(sell);
      why = copy();
      during.end();
      EXPECT_EQ(during.refused, std::vector<std::string>{});
    }
    ASSERT_EQ(sell()["ok"], true);
    const auto named = room_named(why);
    ASSERT_TRUE(named) << why;
    EXPECT_GE(named->first, (size >> 20) + 32) << why;
    EXPECT_LE(named->first, (db_size() >> 20) + 33) << why;
    EXPECT_LE(named->second, 6u) << why;
    EXPECT_EQ(store->meta("backup_err"), why);
    EXPECT_EQ(store->meta("backup_last"), "");
    EXPECT_EQ(durable_temps(data), 0u);
    EXPECT_EQ(deleted_open(), held_before);
    EXPECT_GE(free_now() + (1u << 20), free_before);  // only the sales took room
  }
  EXPECT_GT(count("SELECT COUNT(*) FROM log WHERE what = ?",
                  {"Avtomatik nüsxə alınmadı: " + store->meta("backup_err")}),
            0);
  expect_sound("after the refused copies");
}

// With room enough the copy is made while the till sells, whole, and the
// reason of an earlier refusal is gone.
TEST_F(IoFaultCopyRoom, WithRoomTheCopyIsMadeWholeWhileTheTillSells) {
  store->set_meta("backup_err", "Nüsxə alınmadı: diskdə yer çatmır — 45 MB lazımdır, 6 MB boşdur");
  const auto sell = [&] { return call("sell", cart); };
  Rec r;
  {
    Seller during(sell);
    ASSERT_TRUE(wait_until([&] { return during.sold > 0; }));
    r = call("backup_now");
    during.end();
    EXPECT_EQ(during.refused, std::vector<std::string>{});
  }
  ASSERT_EQ(r["ok"], true) << r.dump();
  const std::string copy = r["data"]["path"];
  const Rec inside = Backup::info(copy);
  EXPECT_GE(inside["sales"].get<int64_t>(), 1);
  EXPECT_EQ(store->meta("backup_err"), "");
  EXPECT_EQ(durable_temps(data), 0u);
}

}  // namespace
}  // namespace zp::testing
