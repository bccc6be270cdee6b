// The register's shift at the opening of this till's shift, through the real
// server and a fake Omnitech register: whether a Z is owed is read from this
// till's own shifts, a Z the opening could not take stays said until one goes
// through, and a refused Z at the close says that none was made.
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sale/zp_logic_ops.h"
#include "tests/app/fiscal_ops_fixture.h"

namespace zp::testing {
namespace {

enum class Z { through, refused, lost };

const char* const PAPER = R"({"status": 5, "message": "Kağız qurtarıb"})";
const std::string REFUSED_FIRST = std::string(FiscalLink::Z_FIRST_REFUSED) +
                                  "Kağız qurtarıb (kod 5) — vergi kassasında Z-hesabatı vurun, sonra növbəni yenidən açın";
const std::string LOST_FIRST = std::string(FiscalLink::Z_FIRST_LOST) + FiscalLink::Z_UNKNOWN + " (";

struct Opening {
  Z last;         // this till's last close: its Z through, refused, or its answer lost
  bool reg_open;  // the register's shift is open at the opening
  Z own;          // the opening's own Z, when it asks for one
  std::vector<int> calls;        // the register's calls, logins left out
  std::vector<int> sale_shift;   // the register shift of the first sale; none: not sent
  std::vector<std::string> said; // the sale's warnings, each as its beginning
};

const Opening OPENINGS[] = {
    {Z::through, false, Z::through, {15, 1}, {1}, {}},
    {Z::through, false, Z::refused, {15, 1}, {1}, {}},
    {Z::through, false, Z::lost, {15, 1}, {1}, {}},
    // Opened elsewhere: no Z on a guess.
    {Z::through, true, Z::through, {15, 1}, {0}, {}},
    {Z::through, true, Z::refused, {15, 1}, {0}, {}},
    {Z::through, true, Z::lost, {15, 1}, {0}, {}},
    {Z::refused, false, Z::through, {15, 1}, {1}, {}},
    {Z::refused, false, Z::refused, {15, 1}, {1}, {}},
    {Z::refused, false, Z::lost, {15, 1}, {1}, {}},
    {Z::refused, true, Z::through, {15, 13, 15, 1}, {1}, {FiscalLink::Z_FIRST_DONE}},
    {Z::refused, true, Z::refused, {15, 13, 1}, {0}, {REFUSED_FIRST}},
    // The Z took the time-out: the sale does not wait a second one.
    {Z::refused, true, Z::lost, {15, 13}, {}, {LOST_FIRST, ops::z_wait(false)}},
    {Z::lost, false, Z::through, {15, 1}, {1}, {}},
    {Z::lost, false, Z::refused, {15, 1}, {1}, {}},
    {Z::lost, false, Z::lost, {15, 1}, {1}, {}},
    {Z::lost, true, Z::through, {15, 13, 15, 1}, {1}, {FiscalLink::Z_FIRST_DONE}},
    {Z::lost, true, Z::refused, {15, 13, 1}, {0}, {REFUSED_FIRST}},
    {Z::lost, true, Z::lost, {15, 13}, {}, {LOST_FIRST, ops::z_wait(false)}},
};

void PrintTo(const Opening& o, std::ostream* os) {
  const char* z[] = {"through", "refused", "lost"};
  *os << "last Z " << z[static_cast<int>(o.last)] << ", register shift " << (o.reg_open ? "open" : "closed")
      << ", own Z " << z[static_cast<int>(o.own)];
}

class RegisterShift : public FiscalOps {
 protected:
  // This till's last shift (5) closed with `last`; with `extra`, a newer
  // closed shift of extra till 2 that says the opposite.
  void history(Z last, bool extra) {
    Conn c = store.db();
    const char* sql = "INSERT INTO shifts (id, opened_at, closed_at, cashier, fiscal_open, fiscal_z) VALUES (?, ?, ?, 'Aynur', 1, ?)";
    c.execute(sql, {5, "2026-12-28T08:00:00", "2026-12-28T20:00:00", last == Z::refused ? 0 : 1});
    if (extra) c.execute(sql, {20000003, "2026-12-28T21:00:00", "2026-12-28T22:00:00", last == Z::refused ? 1 : 0});
    if (last == Z::lost) store.set_meta(ops::Z_UNKNOWN_KEY, "5");
  }
  void own_z(Z how) {
    if (how == Z::refused) reg.script_for(13, 200, PAPER);
    if (how == Z::lost) reg.script_for(13, 200, "TAKE_HANG");
  }
  std::vector<int> calls(size_t from = 0) {
    std::vector<int> out = reg.checks();
    std::erase(out, 40);
    return std::vector<int>(out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())), out.end());
  }
  int64_t logged(const std::string& what) {
    Conn c = store.db();
    return c.scalar("SELECT COUNT(*) FROM log WHERE what = ?", {what}).get<int64_t>();
  }
  std::string status(const std::string& token) { return ok(token, "state")["fiscal"]["text"]; }
};

void expect_said(const Rec& warnings, const std::vector<std::string>& said) {
  ASSERT_EQ(warnings.size(), said.size()) << warnings;
  for (size_t i = 0; i < said.size(); ++i)
    EXPECT_EQ(warnings[i].get<std::string>().rfind(said[i], 0), 0u) << warnings[i] << "\n" << said[i];
}

class OpeningTable : public RegisterShift, public ::testing::WithParamInterface<std::tuple<Opening, bool>> {};

TEST_P(OpeningTable, TheFirstSaleOfTheShift) {
  const auto& [o, extra] = GetParam();
  const std::string admin = login("1111");
  up(true);
  history(o.last, extra);
  reg.shift_open = o.reg_open;
  own_z(o.own);

  const Rec s = sell(admin);
  EXPECT_EQ(calls(), o.calls);
  EXPECT_EQ(reg.document_shifts(), o.sale_shift);
  expect_said(s["warnings"], o.said);
  EXPECT_EQ(truthy(s["fiscal"]), !o.sale_shift.empty());
  // Only this till's shifts decide: the extra till's stays as it was.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shifts WHERE id = 6"), 1);
  const bool opened = o.calls.back() == 1 && o.calls[o.calls.size() - 2] == 15;
  EXPECT_EQ(count("SELECT fiscal_open FROM shifts WHERE id = 6"), opened ? 1 : 0);
  const bool elsewhere = o.last == Z::through && o.reg_open;
  EXPECT_EQ(logged(FiscalLink::OPEN_ALREADY), elsewhere ? 1 : 0);
  // What the cashier reads of the opening, the action log keeps too.
  if (!o.said.empty()) {
    EXPECT_EQ(logged(s["warnings"][0].get<std::string>()), 1);
  }
  const std::string st = status(admin);
  if (o.said.empty() || o.said[0] == FiscalLink::Z_FIRST_DONE) {
    EXPECT_EQ(st, "Vergi kassası: qoşulub");
  } else {
    EXPECT_EQ(st.rfind(s["warnings"][0].get<std::string>(), 0), 0u) << st;
  }
}

INSTANTIATE_TEST_SUITE_P(Openings, OpeningTable, ::testing::Combine(::testing::ValuesIn(OPENINGS), ::testing::Bool()));

// The opening's Z refused: said by the opening, on every sale and on the
// status line; tried again before a sale once a minute has passed, and not
// before; refused again it is not logged twice; its time-out keeps the sale's
// document back for the retry; once through, nothing more is said. A Z
// refused at the close says that no Z was made.
TEST_F(RegisterShift, AZOwedStaysOwedUntilOneGoesThrough) {
  const std::string admin = login("1111");
  up(true);
  history(Z::refused, true);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> minutes{0};
  vuvov.steady_now = [&] { return start + std::chrono::seconds(61) * minutes.load(); };
  reg.script_for(13, 200, PAPER);

  const Rec opened = ok(admin, "shift_open");
  EXPECT_EQ(opened["warnings"], Rec::array({REFUSED_FIRST}));
  EXPECT_EQ(status(admin), REFUSED_FIRST);
  for (int i = 0; i < 2; ++i) {
    const size_t before = calls().size();
    EXPECT_EQ(sell(admin)["warnings"], Rec::array({REFUSED_FIRST}));
    EXPECT_EQ(calls(before), (std::vector<int>{1}));
  }
  EXPECT_EQ(status(admin), REFUSED_FIRST);

  ++minutes;
  reg.script_for(13, 200, PAPER);
  size_t before = calls().size();
  EXPECT_EQ(sell(admin)["warnings"], Rec::array({REFUSED_FIRST}));
  EXPECT_EQ(calls(before), (std::vector<int>{15, 13, 1}));
  EXPECT_EQ(logged(REFUSED_FIRST), 1);

  ++minutes;
  reg.script_for(13, 200, "TAKE_HANG");
  before = calls().size();
  const Rec held = sell(admin);
  EXPECT_EQ(calls(before), (std::vector<int>{15, 13}));
  expect_said(held["warnings"], {LOST_FIRST, ops::z_wait(false)});
  EXPECT_TRUE(held["fiscal"].is_null());
  const std::string lost = held["warnings"][0];
  EXPECT_EQ(logged(lost), 1);
  EXPECT_EQ(status(admin), lost + "; Vurulmamış çek: 1");

  // The register took that Z: the next try opens its new shift.
  ++minutes;
  before = calls().size();
  const Rec next = sell(admin);
  EXPECT_EQ(next["warnings"], Rec::array());
  EXPECT_EQ(calls(before), (std::vector<int>{15, 1}));
  EXPECT_EQ(status(admin), "Vurulmamış çek: 1");
  EXPECT_EQ(ok(admin, "fiscal_retry"), (Rec{{"ok", 1}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(sell(admin)["warnings"], Rec::array());
  EXPECT_EQ(reg.document_shifts(), (std::vector<int>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(status(admin), "Vergi kassası: qoşulub");
  EXPECT_EQ(count("SELECT fiscal_open FROM shifts WHERE id = 6"), 1);

  reg.script_for(13, 200, PAPER);
  const Rec closed = ok(admin, "shift_close");
  EXPECT_EQ(closed["messages"][0], "Z-hesabat vurulmadı: Kağız qurtarıb (kod 5)");
  EXPECT_EQ(status(admin), "Z-hesabat vurulmadı: Kağız qurtarıb (kod 5)");
}

// The opening's Z taken after the time-out: the next sale finds the
// register's shift closed and the client opens one for it; the try a minute
// later takes no Z of that shift, which holds this till shift's sales, and
// says so; the close's Z is that shift's. One till shift, one register shift.
TEST_F(RegisterShift, TheOpeningsZTakenAfterTheTimeOut) {
  const std::string admin = login("1111");
  up(true);
  history(Z::refused, false);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> minutes{0};
  vuvov.steady_now = [&] { return start + std::chrono::seconds(61) * minutes.load(); };
  own_z(Z::lost);

  const Rec held = sell(admin);
  EXPECT_EQ(calls(), (std::vector<int>{15, 13}));
  expect_said(held["warnings"], {LOST_FIRST, ops::z_wait(false)});
  const std::string owed = held["warnings"][0];

  size_t before = calls().size();
  const Rec next = sell(admin);
  EXPECT_EQ(calls(before), (std::vector<int>{1, 15, 1}));
  EXPECT_TRUE(truthy(next["fiscal"]));
  EXPECT_EQ(next["warnings"], Rec::array({owed}));

  ++minutes;
  before = calls().size();
  const Rec later = sell(admin);
  EXPECT_EQ(calls(before), (std::vector<int>{1}));
  EXPECT_EQ(later["warnings"], Rec::array({FiscalLink::Z_TAKEN_LATE}));
  EXPECT_EQ(logged(FiscalLink::Z_TAKEN_LATE), 1);
  EXPECT_EQ(count("SELECT fiscal_open FROM shifts WHERE id = 6"), 1);
  EXPECT_EQ(status(admin), "Vurulmamış çek: 1");
  EXPECT_EQ(ok(admin, "fiscal_retry"), (Rec{{"ok", 1}, {"failed", 0}, {"error", ""}}));
  ++minutes;
  EXPECT_EQ(sell(admin)["warnings"], Rec::array());
  EXPECT_EQ(status(admin), "Vergi kassası: qoşulub");

  before = calls().size();
  const Rec closed = ok(admin, "shift_close");
  EXPECT_EQ(closed["messages"][0], "Vergi kassasında növbə bağlandı (Z-hesabat)");
  EXPECT_EQ(calls(before), (std::vector<int>{13}));
  EXPECT_EQ(reg.document_shifts(), (std::vector<int>{1, 1, 1, 1}));
  // The next shift owes no Z: its opening opens the register's.
  before = calls().size();
  EXPECT_EQ(sell(admin)["warnings"], Rec::array());
  EXPECT_EQ(calls(before), (std::vector<int>{15, 1}));
  EXPECT_EQ(reg.document_shifts().back(), 2);
}

}  // namespace
}  // namespace zp::testing
