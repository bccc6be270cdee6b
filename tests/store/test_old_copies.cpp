// The order in which this till's old copies give room, by the order they
// were made in: a day's earlier copies before any day's last, the newest
// restore safety copy last, the newest copy and a spared one never, nor a
// copy with a second name that keeps its room.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/old_copies.h"
#include "tests/testutil.h"

namespace zp {
namespace {

namespace fs = std::filesystem;

// "d<day><letter>[r]" stands for a copy of May <day>, the letter its turn
// that day, r for a restore's safety copy.
std::string name_of(const std::string& s) {
  return "zelmoplus_202405" + s.substr(1, 2) + "_0" + std::to_string(s[3] - 'a') + "0000_" +
         (s.size() > 4 ? "restore" : "auto") + ".db";
}

std::vector<std::string> order_of(const std::vector<std::string>& made, const std::string& spare,
                                  const std::string& in = "") {
  std::vector<OwnCopy> copies;
  for (const auto& m : made) copies.push_back({in + "/" + name_of(m), name_of(m), 1});
  std::vector<std::string> out;
  for (const OwnCopy& c : room_order(copies, spare.empty() ? "" : name_of(spare)))
    for (const auto& m : made)
      if (name_of(m) == c.name) out.push_back(m);
  return out;
}

TEST(OldCopies, TheyGoADaysEarlierCopiesFirstAndTheNewestSafetyCopyLast) {
  struct Case {
    const char* what;
    std::vector<std::string> made;  // oldest made first
    std::string spare;
    std::vector<std::string> order;
  } cases[] = {
      {"the newest never", {"d01a"}, "", {}},
      {"a day's earlier copies before an earlier day's last",
       {"d01a", "d01b", "d01c", "d02a", "d02b", "d03a"}, "", {"d01a", "d01b", "d02a", "d01c", "d02b"}},
      {"today's earlier copies before yesterday's last", {"d01a", "d02a", "d02b"}, "", {"d02a", "d01a"}},
      {"by the order made, not the names: a copy named ahead", {"d01a", "d09a", "d02a", "d03a"}, "",
       {"d01a", "d09a", "d02a"}},
      {"the newest safety copy last", {"d01a", "d02ar", "d03a", "d04a"}, "", {"d01a", "d03a", "d02ar"}},
      {"an older safety copy as any", {"d01ar", "d02ar", "d03a"}, "", {"d01ar", "d02ar"}},
      {"the newest safety copy, the newest copy, stays", {"d01a", "d02ar"}, "", {"d01a"}},
      {"a spared copy stays", {"d01a", "d02a", "d03a"}, "d01a", {"d02a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(order_of(c.made, c.spare), c.order) << c.what;
}

TEST(OldCopies, ACopyWithASecondNameIsNoRoom) {
  testing::TempDir dir{"zp-old-copies"};
  for (const char* m : {"d01a", "d02a", "d03a"}) std::ofstream(dir.file(name_of(m))) << "x";
  fs::create_hard_link(dir.file(name_of("d01a")), dir.file("kept.db"));
  EXPECT_EQ(order_of({"d01a", "d02a", "d03a"}, "", dir.path().string()), (std::vector<std::string>{"d02a"}));
}

}  // namespace
}  // namespace zp
