// The till's own question when an operator asks to connect: the system's
// box where there is one, else the point-of-sale screen asks.
#pragma once
#include <optional>
#include <string>

#include "platform/ask.h"

namespace zp {

// Seconds the question waits before it counts as No; the screen's question waits as long.
inline constexpr int ASK_SECONDS = 55;
inline constexpr const char* ASK_TITLE = "Zelmo + — Uzaqdan kömək";

// The question's text for a requester's display name.
std::string _ask_text(const std::string& name);

// True for Yes; false for No or no answer in time; nothing when no box can be
// shown. `box` lets another thread answer an open box with No.
std::optional<bool> _ask_native(const std::string& name, platform::NativeQuestion& box);

}  // namespace zp
