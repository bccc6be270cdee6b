// Reading and checking migration packages, and the package's value readers.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>

#include "backoffice/zp_transfer.h"
#include "core/pyvalue.h"
#include "tests/backoffice/transfer_fixture.h"

namespace zp::testing {
namespace {

using zp_transfer::read_package;

// Gives the message of the AdminError, or "" when the package reads. The limit can be lowered so
// that small fixtures reach it.
std::string refusal(const std::string& file, uint64_t limit = zp_transfer::MEMBER_LIMIT) {
  return error_text<AdminError>([&] { read_package(zpk(file), limit); });
}

TEST(TransferRead, MembersAreFoundByTheirLastNameInAnyCase) {
  const Rec p = read_package(zpk("layout.zpk"));
  EXPECT_EQ(p["manifest"]["version"], 1.7);  // a fraction is cut to 1: accepted
  EXPECT_EQ(p["manifest"]["app"], "Dorvane");  // behind a byte-order mark
  EXPECT_EQ(to_json(p["products"]), "[{\"name\": \"yeni\"}]");  // the later of two, BOM dropped
  EXPECT_EQ(p["suppliers"], Rec::array());                      // an object, not a list
  EXPECT_EQ(p["groups"], Rec::array());

  const Rec only = read_package(zpk("only_manifest.zpk"));
  // Lists the keys in order and marks empty lists, so one comparison shows that the four missing
  // members come back as empty lists and not as absent keys.
  std::string keys;
  for (const auto& [k, v] : only.items()) keys += k + (v.is_array() && v.empty() ? "=[] " : " ");
  EXPECT_EQ(keys, "manifest groups=[] products=[] suppliers=[] customers=[] ");
  // A version given as text is accepted with spaces around it, and the manifest keeps it as
  // written.
  EXPECT_EQ(read_package(zpk("v1_text.zpk"))["manifest"]["version"], " 1 ");
}

TEST(TransferRead, RefusalsInTheirOrder) {
  const std::string manifest = "Paketdə manifest.json yoxdur və ya format «dorvane-transfer» deyil";
  const std::string not_zip = "Bu fayl Dorvane köçürmə paketi deyil (ZIP açılmadı)";
  struct Case {
    std::string file, message;
  } cases[] = {
      {"not_zip.zpk", not_zip},
      {"no_manifest.zpk", manifest},
      {"format_case.zpk", manifest},
      {"v2.zpk", "Paketin versiyası (2) bu Zelmo + üçün yenidir — proqramı yeniləyin"},
      {"v2_text.zpk", "Paketin versiyası (2) bu Zelmo + üçün yenidir — proqramı yeniləyin"},
      {"v25.zpk", "Paketin versiyası (2.5) bu Zelmo + üçün yenidir — proqramı yeniləyin"},
  };
  // The version is compared as a whole number but told as it was given: 1.7 passes above as 1,
  // while 2.5 is refused and appears uncut in the message.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.file), c.message) << c.file;
  EXPECT_EQ(error_text<AdminError>([] { read_package(""); }), not_zip);
  EXPECT_EQ(error_text<AdminError>([] { read_package("plain text, no archive"); }), not_zip);
}

TEST(TransferRead, DamagedMembersNameTheMemberAndTheFailure) {
  struct Case {
    std::string file, head;
  } cases[] = {
      {"crc.zpk", "products.json oxunmadı: "},
      {"bad_json.zpk", "customers.json oxunmadı: "},
      {"latin1.zpk", "groups.json oxunmadı: "},
      {"deep.zpk", "manifest.json oxunmadı: "},  // deeper than the JSON reader goes
  };
  for (const auto& c : cases) {
    const std::string msg = refusal(c.file);
    // Only the start is fixed, a match at position 0; the rest comes from the reader that failed.
    // The size check then makes sure that some reason follows the member's name.
    EXPECT_EQ(msg.rfind(c.head, 0), 0u) << c.file << ": " << msg;
    EXPECT_GT(msg.size(), c.head.size()) << c.file;
  }
  EXPECT_NE(refusal("crc.zpk").find("CRC"), std::string::npos);
}

TEST(TransferRead, SizeLimitByDirectoryAndByInflatedBytes) {
  EXPECT_EQ(refusal("at_limit.zpk", 1000), "");
  EXPECT_EQ(refusal("past_limit.zpk", 1000), "products.json çox böyükdür");
  // Headers claim 10 bytes; the member inflates to 8 MiB and is stopped at
  // the limit, not read whole.
  const auto t0 = std::chrono::steady_clock::now();
  // The limit here is 1 MiB. The claimed size of 10 bytes passes a check of the directory, so only
  // counting the bytes as they inflate can stop this member.
  EXPECT_EQ(refusal("understated.zpk", 1 << 20), "products.json çox böyükdür");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // With room for it, the same member reads.
  EXPECT_EQ(read_package(zpk("understated.zpk"), 16 << 20)["products"], Rec::array());
}

// A package of a few hundred KB whose member inflates to 270 MiB of "{},":
// refused by the member cap at once, never inflated nor parsed.
TEST(TransferRead, ASwollenMemberIsRefusedWithoutItsMemory) {
  TempDir d{"zp-zpk-bomb"};
  const std::string path = d.file("bomb.zpk");
  // Streams 90 blocks of 1048576 times "{}," at 3 bytes each, which is 270 MiB, and closes with
  // "{}]" so that the JSON is valid and size is the sole ground for refusal. The size is unknown
  // when the member is opened, hence force_zip64.
  ASSERT_EQ(python_writes("import sys, zipfile\n"
                   "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                   "    z.writestr('manifest.json', '{\"format\": \"dorvane-transfer\", \"version\": 1}')\n"
                   "    with z.open('products.json', 'w', force_zip64=True) as f:\n"
                   "        f.write(b'[')\n"
                   "        for _ in range(90): f.write(b'{},' * 1048576)\n"
                   "        f.write(b'{}]')\n",
                          path),
            0);
  const std::string raw = run("cat " + sh_quote(path));
  // Guards the fixture itself: the test means something only if the package is small while its
  // content is huge.
  ASSERT_LT(raw.size(), 2u << 20);
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(error_text<AdminError>([&] { read_package(raw); }), "products.json çox böyükdür");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  ::getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is the peak of the whole process and does not fall, so the difference is growth past
  // the earlier peak. It is counted in KiB on Linux, which makes the bound 512 MiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512 * 1024) << "KiB of peak memory";
}

TEST(TransferRead, TextAndNumberReaders) {
  using zp_transfer::_f;
  using zp_transfer::_s;
  // The reader follows Python: 0, false and null count as empty, while true gives "True" and 7.0
  // keeps its fraction. Runs of white space become one space and the ends are trimmed. The length
  // counts characters, not bytes: 5 of them here take 7 bytes in UTF-8.
  struct S {
    Rec v;
    size_t n;
    std::string out;
  } texts[] = {
      {" Çay\n  Azərçay\t100 q ", 200, "Çay Azərçay 100 q"},
      {0, 200, ""},
      {false, 200, ""},
      {nullptr, 200, ""},
      {12, 200, "12"},
      {7.0, 200, "7.0"},
      {0.25, 200, "0.25"},
      {true, 200, "True"},
      {"Əlibəyli", 5, "Əlibə"},
  };
  for (const auto& c : texts) EXPECT_EQ(_s(c.v, c.n), c.out) << c.v.dump();

  // A comma works as the decimal point and outer spaces are dropped, but a space inside the
  // number, a boolean or "nan" gives the fallback. -1.0 is used as fallback because no valid row
  // yields it.
  struct F {
    Rec v;
    std::optional<double> out;
  } numbers[] = {
      {"12,5", 12.5}, {" 7 ", 7.0}, {"1 234", -1.0}, {"", -1.0}, {nullptr, -1.0},
      {true, -1.0},   {3, 3.0},     {"abc", -1.0},   {"nan", -1.0},
  };
  for (const auto& c : numbers) EXPECT_EQ(_f(c.v, -1.0), c.out) << c.v.dump();
  // Without a fallback, a text that is no number gives an empty optional, which stays distinct
  // from 0.
  EXPECT_EQ(_f("x"), std::nullopt);
}

}  // namespace
}  // namespace zp::testing
