// The question box of user32. MessageBoxTimeoutW is not in the SDK headers,
// so it is looked up by name; without it the plain box waits for an answer.
#include "platform/ask.h"

#include "platform/win32/wide.h"

namespace zp::platform {

namespace {

// MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SYSTEMMODAL | MB_TOPMOST
constexpr UINT ASK_STYLE = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SYSTEMMODAL | MB_TOPMOST;
static_assert(ASK_STYLE == 0x41124);

using MessageBoxTimeout = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

BOOL CALLBACK _press_no(HWND w, LPARAM) {
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  if (std::wstring(cls) == L"#32770") PostMessageW(w, WM_COMMAND, IDNO, 0);  // the dialog class of message boxes
  return TRUE;
}

}  // namespace

std::optional<bool> NativeQuestion::ask(const std::string& title, const std::string& text, int seconds) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) user32 = LoadLibraryW(L"user32.dll");
  if (!user32) return std::nullopt;
  const std::wstring wtext = _wide(text), wtitle = _wide(title);
  thread_ = GetCurrentThreadId();
  int r = 0;
  if (auto timed = reinterpret_cast<MessageBoxTimeout>(
          reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxTimeoutW")))) {
    r = timed(nullptr, wtext.c_str(), wtitle.c_str(), ASK_STYLE, 0, static_cast<DWORD>(seconds) * 1000);
  } else {
    r = MessageBoxW(nullptr, wtext.c_str(), wtitle.c_str(), ASK_STYLE);
  }
  thread_ = 0;
  return r == IDYES;
}

void NativeQuestion::answer_no() {
  if (const unsigned long t = thread_) EnumThreadWindows(static_cast<DWORD>(t), _press_no, 0);
}

}  // namespace zp::platform
