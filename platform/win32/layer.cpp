// Windows layer: every file here builds only on Windows and is
// syntax-checked with mingw-w64 by the test command.
#include <windows.h>

namespace zp::win32 {
inline DWORD layer_version() { return 1; }
}  // namespace zp::win32
