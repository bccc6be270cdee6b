// The data folder on a small real file system filled to its last block:
// every write operation is refused with words the cashier reads, a login
// still works, and once there is room the same calls go through without a
// restart.
#include <fstream>

#include "tests/iofault/iofault_fixture.h"

namespace zp::testing {
namespace {

class IoFaultFullDisk : public IoFaultTill {
 protected:
  bool mounted = false;

  void SetUp() override {
    data = (dir.path() / "mnt").string();
    std::filesystem::create_directories(data);
    int status = 0;
    const std::string out = run("mount -t tmpfs -o size=4m,mode=0700 zp-full " + data + " 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "no small file system could be mounted here (needs root): " << out;
    mounted = true;
    IoFaultTill::SetUp();
  }
  void TearDown() override {
    IoFaultTill::TearDown();
    if (mounted) run("umount " + data + " 2>&1");
  }
  // Writes a filler file until the file system refuses more.
  void fill() {
    std::ofstream f(data + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (f.write(block.data(), static_cast<std::streamsize>(block.size())) && f.flush()) {
    }
  }
};

TEST_F(IoFaultFullDisk, RefusedInWordsThenDoneOnceThereIsRoom) {
  start();
  stock_shop();
  const Rec sale = call("sell", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 4}}}}}}, {"pay", {{"cash", 10}}}});
  ASSERT_EQ(sale["ok"], true) << sale.dump();
  const Rec doc = call("adm_doc_save", {{"kind", "receipt"}, {"items", {{{"unit_code", "P"}, {"qty", 5}}}}});
  ASSERT_EQ(doc["ok"], true) << doc.dump();
  const Rec cart = {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}}, {"pay", {{"cash", 5}}}};
  const std::pair<const char*, Rec> calls[] = {
      {"sell", cart},
      {"refund", {{"sale_id", sale["data"]["id"]}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}},
      {"adm_customer_pay", {{"code", "C1"}, {"amount", 1}}},
      {"adm_doc_post", {{"id", doc["data"]["doc"]["id"]}}},
      {"adm_product_save", {{"name", "Yeni"}, {"price", 3}}},
      {"settings_save", {{"meta", {{"shop_name", "Dükan"}}}}},
      {"shift_close", Rec::object()},
  };

  fill();
  for (const auto& [name, body] : calls)
    EXPECT_EQ(call(name, body), (Rec{{"ok", false}, {"error", "Xəta: Diskdə boş yer qalmayıb"}})) << name;
  EXPECT_FALSE(login().empty());
  expect_sound("full");

  std::filesystem::remove(data + "/filler");
  for (const auto& [name, body] : calls) EXPECT_EQ(call(name, body)["ok"], true) << name;
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE kind = 'refund'"), 1);
  EXPECT_EQ(store->meta("shop_name"), "Dükan");
  expect_sound("room again");
}

}  // namespace
}  // namespace zp::testing
