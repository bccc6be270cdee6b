#include <gtest/gtest.h>

#include <chrono>

#include "remote/zp_remote_ask.h"

namespace zp {
namespace {

TEST(NativeQuestion, TextAndNoBoxHere) {
  EXPECT_EQ(_ask_text("Aynur"),
            "Dorvane mütəxəssisi qoşulmaq istəyir: Aynur\n\n"
            "Qəbul etsəniz, ekranınızı görəcək və siçan / klaviaturanı idarə edəcək.\n"
            "İstədiyiniz an Zelmo +-da \u00abDayandır\u00bb ilə bağlaya bilərsiniz.\n\n"
            "Qəbul edirsiniz? (55 saniyə cavab olmasa \u2014 rədd)");
  EXPECT_TRUE(_ask_text("").starts_with("Dorvane mütəxəssisi qoşulmaq istəyir: Dorvane\n\n"));
  EXPECT_EQ(std::string(ASK_TITLE), "Zelmo + \u2014 Uzaqdan kömək");

  // Without a system box the answer is nothing, at once, so the screen asks.
  platform::NativeQuestion box;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(_ask_native("Aynur", box), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  box.answer_no();  // nothing open: no effect
}

}  // namespace
}  // namespace zp
