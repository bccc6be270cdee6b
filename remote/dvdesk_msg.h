// Payloads of the session messages between host and viewer, both ways: one
// pack and one unpack per kind. Binary integers are big-endian; JSON payloads
// are ASCII JSON objects without a line end. An unpack that meets a payload
// of the wrong size or shape raises PayloadError, which ends the session.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/rec.h"
#include "remote/dvdesk_log.h"

namespace zp::dvdesk {

struct PayloadError : DvError {
  using DvError::DvError;
};

inline constexpr const char* VER = "1.3";
inline constexpr size_t FILE_CHUNK = 131072;   // "h" and "d"
inline constexpr size_t BYE_TEXT_MAX = 400;    // bytes of an "X" text
inline constexpr int QUALITY_AUTO = 3;

// "I": screen and frame size; fw and fh default to w and h when missing.
struct Info {
  int64_t w = 0, h = 0, fw = 0, fh = 0;
  std::string name;
  std::string ver = VER;
  bool operator==(const Info&) const = default;
};
std::string pack_info(const Info& m);
Info unpack_info(std::string_view p);

// "S": statistics, every 2 seconds.
struct Stats {
  int64_t rx = 0, inj = 0, err = 0, frames = 0, rtt = 0, kbps = 0, lvl = 0, fw = 0, fh = 0;
  bool operator==(const Stats&) const = default;
};
std::string pack_stats(const Stats& m);
Stats unpack_stats(std::string_view p);

// "L": what was copied on the host (at most 5 names).
struct Listing {
  int64_t n = 0;
  std::vector<std::string> names;
  bool operator==(const Listing&) const = default;
};
std::string pack_listing(const Listing& m);
Listing unpack_listing(std::string_view p);

// "g": a host file follows.
struct HostFile {
  std::string rel;
  int64_t size = 0, total = 0;
  bool operator==(const HostFile&) const = default;
};
std::string pack_host_file(const HostFile& m);
HostFile unpack_host_file(std::string_view p);

// "k": the end of a batch of host files; cancel when the user picked none.
struct HostDone {
  int64_t n = 0;
  bool cancel = false;
  bool operator==(const HostDone&) const = default;
};
std::string pack_host_done(const HostDone& m);
HostDone unpack_host_done(std::string_view p);

// "n": a file was stored or a batch pasted.
std::string pack_note(const std::string& name);
std::string unpack_note(std::string_view p);

// "f": a viewer file follows. Empty texts stand for missing members.
struct PutFile {
  std::string name, rel;
  int64_t size = 0;
  std::string batch;
  bool paste = false;
  bool operator==(const PutFile&) const = default;
};
std::string pack_put_file(const PutFile& m);
PutFile unpack_put_file(std::string_view p);

// "P": paste the batch's top-level items.
struct Paste {
  std::string batch;
  std::vector<std::string> tops;
  bool operator==(const Paste&) const = default;
};
std::string pack_paste(const Paste& m);
Paste unpack_paste(std::string_view p);

// "F": strip header and JPEG bytes.
struct Strip {
  int x = 0, y = 0, w = 0, h = 0;
  std::string jpeg;
  bool operator==(const Strip&) const = default;
};
std::string pack_strip(const Strip& m);  // sides outside 0..65535 refused
Strip unpack_strip(std::string_view p);

// "M": kind 0 move, 1 down, 2 up, 3 wheel; button 1 left, 2 middle, 3 right.
struct Mouse {
  int kind = 0, button = 0, x = 0, y = 0, wheel = 0;
  bool operator==(const Mouse&) const = default;
};
// kind and button outside 0..255 are refused; x, y and wheel are clamped to 16 bits.
std::string pack_mouse(const Mouse& m);
Mouse unpack_mouse(std::string_view p);

// "K": the key code is taken modulo 65536.
struct Key {
  int code = 0;
  bool down = false;
  bool operator==(const Key&) const = default;
};
std::string pack_key(const Key& m);
Key unpack_key(std::string_view p);

// "V": each side clamped to 1..65535.
struct ViewSize {
  int w = 0, h = 0;
  bool operator==(const ViewSize&) const = default;
};
std::string pack_view(const ViewSize& m);
ViewSize unpack_view(std::string_view p);

// "Q": 0 low, 1 medium, 2 high, 3 automatic; an empty payload is automatic.
std::string pack_quality(int mode);  // outside 0..255 refused
int unpack_quality(std::string_view p);

// "C" both ways: the text's bytes; undecodable bytes read as U+FFFD.
std::string pack_text(std::string_view text);
std::string unpack_text(std::string_view p);

// "X": empty, or an error text cut to its first 400 bytes.
std::string pack_bye(std::string_view text);

// "G": "pick" asks the host user to choose; empty fetches what was copied.
std::string pack_get(bool pick);
bool unpack_get_pick(std::string_view p);

}  // namespace zp::dvdesk
