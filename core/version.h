// The program's version: shown on the screen, sent to the update service,
// the bonus upload and the centre, and named in the server's answers.
#pragma once

namespace zp {

inline constexpr const char* VERSION = "1.44";

}  // namespace zp
