#include "platform/ask.h"

namespace zp::platform {

// No system box here: the point-of-sale screen asks.
std::optional<bool> NativeQuestion::ask(const std::string&, const std::string&, int) { return std::nullopt; }

void NativeQuestion::answer_no() {}

}  // namespace zp::platform
