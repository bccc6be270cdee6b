#include "platform/desk_records.h"

#include <algorithm>
#include <atomic>

#include "core/text.h"
#include "platform/screen.h"

namespace zp::desk {

namespace {

std::atomic<DeskLog> g_log{nullptr};

int32_t _absolute(int v, int size) {
  return static_cast<int32_t>(int64_t(v) * 65535 / std::max(1, size - 1));
}

void _put16(std::string& out, uint32_t u) {
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

void _put32(std::string& out, uint32_t u) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

}  // namespace

void set_desk_log(DeskLog log) { g_log = log; }

MouseRecord mouse_record(int kind, int button, int x, int y, int wheel, int sw, int sh) {
  MouseRecord r{_absolute(x, sw), _absolute(y, sh), 0, 0x8001};  // MOVE | ABSOLUTE
  if (kind == 1) {
    r.flags |= button == 1 ? 0x2 : button == 2 ? 0x20 : button == 3 ? 0x8 : 0;
  } else if (kind == 2) {
    r.flags |= button == 1 ? 0x4 : button == 2 ? 0x40 : button == 3 ? 0x10 : 0;
  } else if (kind == 3) {
    r.flags |= 0x800;
    r.data = static_cast<uint32_t>(wheel);
  }
  return r;
}

bool is_ext_vk(int vk) {
  static constexpr int EXT_VK[] = {33, 34, 35, 36, 37, 38, 39, 40, 44, 45, 46, 91, 92, 93, 111, 144, 163, 165};
  return std::find(std::begin(EXT_VK), std::end(EXT_VK), vk) != std::end(EXT_VK);
}

uint32_t key_flags(int vk, bool down) { return (down ? 0u : 0x2u) | (is_ext_vk(vk) ? 0x1u : 0u); }

std::string utf16le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (char32_t c : u8_decode(utf8)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      _put16(out, 0xD800 + (c >> 10));
      _put16(out, 0xDC00 + (c & 0x3FF));
    } else {
      _put16(out, c);
    }
  }
  return out;
}

std::string from_utf16le(std::string_view bytes) {
  std::u32string out;
  const size_t n = bytes.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<char32_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  };
  for (size_t i = 0; i < n; ++i) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else {
      out.push_back(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
  }
  return u8_encode(out);
}

std::string drop_files_block(const std::vector<std::string>& paths) {
  std::string out;
  _put32(out, 20);  // names start after the header
  _put32(out, 0);   // drop point x
  _put32(out, 0);   // drop point y
  _put32(out, 0);   // not in the non-client area
  _put32(out, 1);   // wide names
  for (const auto& p : paths) out += utf16le(p) + std::string(2, '\0');
  out += std::string(2, '\0');
  if (paths.empty()) out += std::string(2, '\0');
  return out;
}

std::vector<std::string> split_dialog_buffer(std::string_view buf, char sep) {
  std::vector<std::string> pieces;
  while (true) {
    const size_t end = buf.find('\0');
    const std::string_view piece = buf.substr(0, end);
    if (piece.empty()) break;
    pieces.emplace_back(piece);
    if (end == std::string_view::npos) break;
    buf.remove_prefix(end + 1);
  }
  if (pieces.size() <= 1) return pieces;
  std::string folder = pieces[0];
  if (folder.back() != sep && !(sep == '\\' && folder.back() == '/')) folder += sep;
  std::vector<std::string> out;
  for (size_t i = 1; i < pieces.size(); ++i) out.push_back(folder + pieces[i]);
  return out;
}

void count_injection(bool accepted, int64_t code, const InjectCall& call) {
  const int64_t n = ++INJ.n;
  if (accepted) {
    ++INJ.ok;
    return;
  }
  INJ.err = code ? code : -1;
  if (n - INJ.ok.load() > 3) return;
  DeskLog log = g_log.load();
  if (!log) return;
  std::vector<std::string> line{std::string(call.name) + " alınmadı, xəta:", std::to_string(code ? code : -1)};
  if (call.record_size) line.insert(line.end(), {"ölçü:", std::to_string(call.record_size)});
  log(line);
}

}  // namespace zp::desk
