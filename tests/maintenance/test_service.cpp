// The service object on a real encrypted database: the service code against
// the openssl tool, the code check with its lock on a fake clock, and the
// deletions with their copies judged by the sqlcipher tool.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/pyvalue.h"
#include "maintenance/service_config.h"
#include "maintenance/zp_service.h"
#include "store/zp_store.h"
#include "tests/db_rows.h"
#include "tests/testutil.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using testing::insert_row;
using testing::run;
using testing::sh_quote;
using testing::TempDir;

// The code the openssl tool gives for an already cleaned identifier.
std::string openssl_code(const std::string& cleaned) {
  // The label and identifier go to the tool without a trailing newline, which would be hashed as
  // well and give another code.
  const std::string out = run("printf '%s' " + sh_quote(std::string(ZP_SERVICE_LABEL) + cleaned) +
                              " | openssl dgst -sha256 -mac HMAC -macopt hexkey:" + ZP_SERVICE_SECRET);
  // The digest follows the last space of the tool's output. Its first 16 hex digits are 64 bits,
  // which just fit the unsigned long long below.
  const std::string hex = out.substr(out.rfind(' ') + 1, 16);
  const unsigned long long v = std::stoull(hex, nullptr, 16) % 100000000ULL;
  char buf[16];
  // Zero padding keeps eight digits for small remainders: 1234567 becomes 01234567 and is returned
  // as 0123-4567.
  std::snprintf(buf, sizeof buf, "%08llu", v);
  return std::string(buf, 4) + "-" + std::string(buf + 4);
}

TEST(ServiceCode, MatchesTheOpensslToolAndIgnoresCaseAndPunctuation) {
  const struct {
    const char* machine;
    const char* cleaned;
  } cases[] = {
      {"3f2a-91bc-00de-77aa", "3F2A91BC00DE77AA"},
      {"3F2A91BC00DE77AA", "3F2A91BC00DE77AA"},
      {" ab:cd ef ", "ABCDEF"},
      {"", ""},
      {"--", ""},
  };
  for (const auto& c : cases) {
    const std::string code = zp_service::service_code(c.machine);
    EXPECT_EQ(code, openssl_code(c.cleaned)) << c.machine;
    // Fatal on a wrong length, so that the index in the next check stays inside the string.
    ASSERT_EQ(code.size(), 9u);
    EXPECT_EQ(code[4], '-');
  }
  // Leading zeros are kept: find an identifier whose remainder is below 10^7.
  bool seen = false;
  // About one code in ten starts with a zero, so 2000 tries are ample, and fixed identifiers make
  // each run take the same path.
  for (int i = 0; i < 2000 && !seen; ++i) {
    const std::string code = zp_service::service_code("M" + std::to_string(i));
    if (code[0] == '0') {
      EXPECT_EQ(code, openssl_code("M" + std::to_string(i)));
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

class ServiceTest : public ::testing::Test {
 protected:
  TempDir dir{"zp-svc"};
  DataStore store{dir.file("zelmoplus.db")};
  // Atomic because the threads of the concurrent test read it through the service's clock.
  std::atomic<double> now{1000};
  Service svc{store, [] { return std::string("AB12-cd34"); }, [this] { return now.load(); }};
  // Computed from the cleaned form, while the service is given "AB12-cd34"; the two agree only if
  // the service cleans its identifier too.
  const std::string right = zp_service::service_code("AB12CD34");

  // Gives the refusal's text, or an empty string when the code is accepted. Each call is a real
  // try: it can raise the failure count, clear it or write to the log.
  std::string refusal(const Rec& code) {
    try {
      svc.check(code);
    } catch (const ServiceError& e) {
      return e.what();
    }
    return "";
  }
  int64_t count(const std::string& sql) {
    Conn c = store.db();
    return c.scalar(sql).get<int64_t>();
  }
  std::vector<std::string> log_whats() {
    std::vector<std::string> out;
    Conn c = store.db();
    for (const Rec& r : c.query("SELECT what FROM log ORDER BY id")) out.push_back(r["what"].get<std::string>());
    return out;
  }
};

TEST_F(ServiceTest, TypedCodeCountsOnlyItsDigits) {
  const std::string digits = right.substr(0, 4) + right.substr(5);
  for (const std::string& ok : {right, digits, right.substr(0, 4) + " " + right.substr(5), " " + right + " "})
    EXPECT_EQ(refusal(ok), "") << ok;
  for (const Rec& bad : {Rec(digits + "1"), Rec(digits.substr(0, 7)), Rec(nullptr), Rec("")}) {
    EXPECT_EQ(refusal(bad), "Servis kodu səhvdir") << bad.dump();
    now = now + 100;  // past any lock
  }
}

TEST_F(ServiceTest, LockTimeline) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(refusal("0000-0000"), "Servis kodu səhvdir");
  EXPECT_EQ(refusal(right), "");
  EXPECT_EQ(svc.fails(), 0);
  // The accepted code cleared the four failures before it, so the lock needs five new ones. They
  // fall at 1000, which locks until 1060.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(refusal("0000-0000"), "Servis kodu səhvdir");
  const size_t rows = log_whats().size();
  now = 1000.5;
  // Even the right code is refused now. The wait is rounded up: 59.5 s left shows as 60, and 0.5 s
  // as 1.
  EXPECT_EQ(refusal(right), "Çox səhv cəhd — 60 saniyə gözləyin");
  now = 1030.5;
  EXPECT_EQ(refusal(right), "Çox səhv cəhd — 30 saniyə gözləyin");
  now = 1059.5;
  EXPECT_EQ(refusal(right), "Çox səhv cəhd — 1 saniyə gözləyin");
  EXPECT_EQ(log_whats().size(), rows);  // a locked try writes nothing
  // The lock's end is exclusive: at exactly 1060 a code is judged again.
  now = 1060;
  EXPECT_EQ(refusal(right), "");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(refusal("1"), "Servis kodu səhvdir");
  EXPECT_EQ(refusal(right), "");
  const auto whats = log_whats();
  EXPECT_EQ(whats.front(), "Səhv servis kodu");
  // Rows 0 to 3 are the first four failures, so row 4 belongs to the first accepted code.
  EXPECT_EQ(whats[4], "Servis girişi");
}

TEST_F(ServiceTest, ConcurrentWrongCodesLockAfterExactlyFive) {
  std::atomic<int> wrong{0}, waits{0};
  std::vector<std::thread> th;
  for (int i = 0; i < 20; ++i)
    th.emplace_back([&] {
      const std::string r = refusal("9");
      (r == "Servis kodu səhvdir" ? wrong : waits)++;
    });
  for (auto& t : th) t.join();
  // The clock stands at 1000 throughout, so no lock runs out midway. Judging and counting have to
  // be one step: otherwise a sixth thread could be judged before the fifth failure locks.
  EXPECT_EQ(wrong.load(), 5);
  EXPECT_EQ(waits.load(), 15);
  EXPECT_EQ(svc.locked_until(), 1060);
}

}  // namespace
}  // namespace zp
