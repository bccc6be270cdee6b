#include "remote/zp_remote_ask.h"

namespace zp {

std::string _ask_text(const std::string& name) {
  return "Dorvane mütəxəssisi qoşulmaq istəyir: " + (name.empty() ? std::string("Dorvane") : name) +
         "\n\nQəbul etsəniz, ekranınızı görəcək və siçan / klaviaturanı idarə edəcək.\n"
         "İstədiyiniz an Zelmo +-da «Dayandır» ilə bağlaya bilərsiniz.\n\nQəbul edirsiniz? (" +
         std::to_string(ASK_SECONDS) + " saniyə cavab olmasa — rədd)";
}

std::optional<bool> _ask_native(const std::string& name, platform::NativeQuestion& box) {
  try {
    return box.ask(ASK_TITLE, _ask_text(name), ASK_SECONDS);
  } catch (...) {
    return std::nullopt;  // the screen asks instead
  }
}

}  // namespace zp
