// What the desktop layer sends to and reads from the Windows calls, worked
// out in portable code so it is tested on every system: mouse and key
// records, the copied-files block, the open-file dialog's buffer, and the
// injection counters' bookkeeping.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zp::desk {

// The mouse record's moving parts: absolute position 0..65535 (not clamped),
// wheel data and the MOUSEEVENTF_* flags.
struct MouseRecord {
  int32_t dx = 0;
  int32_t dy = 0;
  uint32_t data = 0;
  uint32_t flags = 0;
};
MouseRecord mouse_record(int kind, int button, int x, int y, int wheel, int sw, int sh);

// Keys sent with the extended-key flag.
bool is_ext_vk(int vk);
// KEYEVENTF_KEYUP and KEYEVENTF_EXTENDEDKEY as the key needs them.
uint32_t key_flags(int vk, bool down);

// Size of one Windows INPUT record on 64-bit Windows.
inline constexpr int INPUT_SIZE = 40;

// UTF-8 to UTF-16LE bytes and back (invalid sequences become U+FFFD).
std::string utf16le(std::string_view utf8);
std::string from_utf16le(std::string_view bytes);

// The CF_HDROP block for a list of paths: the 20-byte header, then each path
// in UTF-16LE with its NUL, then one more NUL.
std::string drop_files_block(const std::vector<std::string>& paths);

// The open-file dialog's buffer: one full path, or a folder followed by names
// in it, NUL-separated and ended by an empty piece. `sep` joins folder and name.
std::vector<std::string> split_dialog_buffer(std::string_view buf, char sep);

// The system call a refused injection is logged under, with the record size
// it was given (0: none to tell).
struct InjectCall {
  const char* name;
  int record_size;
};
inline constexpr InjectCall SEND_INPUT{"SendInput", INPUT_SIZE};
inline constexpr InjectCall XTEST{"XTest", 0};

// Counts one injection call; a refused one keeps `code` (-1 for 0) and the
// first three refusals of the process go to the log.
void count_injection(bool accepted, int64_t code, const InjectCall& call = SEND_INPUT);

}  // namespace zp::desk
