#include "import/zp_import_biff.h"

#include <cstring>
#include <stdexcept>

#include "core/text.h"

namespace zp {

namespace {

struct Bad : std::exception {};

uint32_t _u32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) throw Bad();
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t _u16(const std::string& b, size_t at) {
  if (at + 2 > b.size()) throw Bad();
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

const uint32_t END_OF_CHAIN = 0xFFFFFFFE;

// The compound file: sectors chained by the allocation table.
struct Cfb {
  const std::string& b;
  size_t ssz, mini_ssz;
  std::vector<uint32_t> fat, minifat;
  std::string ministream;
  explicit Cfb(const std::string& bytes) : b(bytes) {
    if (b.size() < 512 || b.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") != 0) throw Bad();
    ssz = size_t{1} << _u16(b, 0x1E);
    mini_ssz = size_t{1} << _u16(b, 0x20);
    if (ssz != 512 && ssz != 4096) throw Bad();
    std::vector<uint32_t> difat;
    for (int i = 0; i < 109; ++i) difat.push_back(_u32(b, 0x4C + 4 * static_cast<size_t>(i)));
    uint32_t next = _u32(b, 0x44);
    for (size_t guard = 0; next < END_OF_CHAIN && guard < b.size() / ssz; ++guard) {
      size_t at = 512 + static_cast<size_t>(next) * ssz;
      for (size_t i = 0; i + 1 < ssz / 4; ++i) difat.push_back(_u32(b, at + 4 * i));
      next = _u32(b, at + ssz - 4);
    }
    for (uint32_t s : difat) {
      if (s >= END_OF_CHAIN) continue;
      size_t at = 512 + static_cast<size_t>(s) * ssz;
      for (size_t i = 0; i < ssz / 4; ++i) fat.push_back(_u32(b, at + 4 * i));
    }
  }
  std::string chain(uint32_t start, uint64_t size) const {
    std::string out;
    for (uint32_t s = start; s < END_OF_CHAIN && out.size() < size;) {
      if (s >= fat.size() || out.size() > b.size()) throw Bad();
      size_t at = 512 + static_cast<size_t>(s) * ssz;
      if (at + ssz > b.size()) {
        if (at >= b.size()) throw Bad();
        out.append(b, at, b.size() - at);
      } else {
        out.append(b, at, ssz);
      }
      s = fat[s];
    }
    if (out.size() < size) throw Bad();
    out.resize(static_cast<size_t>(size));
    return out;
  }
  std::string mini_chain(uint32_t start, uint64_t size) const {
    std::string out;
    for (uint32_t s = start; s < END_OF_CHAIN && out.size() < size;) {
      size_t at = static_cast<size_t>(s) * mini_ssz;
      if (s >= minifat.size() || at + mini_ssz > ministream.size()) throw Bad();
      out.append(ministream, at, mini_ssz);
      s = minifat[s];
    }
    if (out.size() < size) throw Bad();
    out.resize(static_cast<size_t>(size));
    return out;
  }
};

std::string _workbook_stream(const std::string& bytes) {
  Cfb f(bytes);
  // the directory runs to the end of its chain
  std::string dir;
  for (uint32_t s = _u32(bytes, 0x30), guard = 0; s < END_OF_CHAIN; s = f.fat.at(s)) {
    if (++guard > bytes.size() / f.ssz + 1) throw Bad();
    dir.append(bytes, 512 + static_cast<size_t>(s) * f.ssz, f.ssz);
  }
  uint32_t cutoff = _u32(bytes, 0x38);
  std::string root_entry;
  for (size_t at = 0; at + 128 <= dir.size(); at += 128) {
    uint16_t name_len = _u16(dir, at + 0x40);
    std::string name;
    for (size_t i = 0; i + 2 < name_len && i < 64; i += 2) name += static_cast<char>(dir[at + i]);
    uint8_t type = static_cast<uint8_t>(dir[at + 0x42]);
    uint32_t start = _u32(dir, at + 0x74);
    uint64_t size = _u32(dir, at + 0x78);
    if (type == 5) {
      f.ministream = f.chain(start, size);
      uint32_t mf = _u32(bytes, 0x3C);
      if (mf < END_OF_CHAIN) {
        std::string raw = f.chain(mf, static_cast<uint64_t>(_u32(bytes, 0x40)) * f.ssz);
        for (size_t i = 0; i + 4 <= raw.size(); i += 4) f.minifat.push_back(_u32(raw, i));
      }
    } else if (type == 2 && (name == "Workbook" || name == "Book")) {
      return size < cutoff ? f.mini_chain(start, size) : f.chain(start, size);
    }
  }
  throw Bad();
}

std::string _biff_string(const std::string& rec) {
  // character count, flags (bit 0: two bytes a character), characters
  uint16_t n = _u16(rec, 0);
  if (rec.size() < 3) throw Bad();
  bool wide = rec[2] & 1;
  std::u32string out;
  for (size_t i = 0, at = 3; i < n && at < rec.size(); ++i, at += wide ? 2 : 1)
    out += wide ? static_cast<char32_t>(_u16(rec, at)) : static_cast<char32_t>(static_cast<unsigned char>(rec[at]));
  return u8_encode(out);
}

}  // namespace

std::vector<BiffCells> xls_formula_results(const std::string& bytes) {
  try {
    std::string wb = _workbook_stream(bytes);
    std::vector<uint32_t> sheet_offsets;
    // the globals: where each worksheet's records begin
    for (size_t at = 0; at + 4 <= wb.size();) {
      uint16_t type = _u16(wb, at), len = _u16(wb, at + 2);
      if (type == 0x0085 && len >= 6 && static_cast<uint8_t>(wb[at + 4 + 5]) == 0) sheet_offsets.push_back(_u32(wb, at + 4));
      if (type == 0x000A) break;  // EOF of the globals
      at += 4 + len;
    }
    std::vector<BiffCells> out;
    for (uint32_t off : sheet_offsets) {
      BiffCells cells;
      std::pair<uint32_t, uint32_t> pending{UINT32_MAX, UINT32_MAX};  // a formula whose text follows
      for (size_t at = off; at + 4 <= wb.size();) {
        uint16_t type = _u16(wb, at), len = _u16(wb, at + 2);
        if (at + 4 + len > wb.size()) throw Bad();
        std::string rec = wb.substr(at + 4, len);
        at += 4 + len;
        if (type == 0x000A) break;
        if (type == 0x0006 && len >= 14) {  // FORMULA with its stored result
          std::pair<uint32_t, uint32_t> rc{_u16(rec, 0), _u16(rec, 2)};
          pending = {UINT32_MAX, UINT32_MAX};
          if (_u16(rec, 12) != 0xFFFF) {
            double d;
            std::memcpy(&d, rec.data() + 6, 8);
            cells[rc] = d;
          } else {
            switch (static_cast<uint8_t>(rec[6])) {
              case 0: pending = rc; break;  // text, in the STRING record that follows
              case 1: cells[rc] = static_cast<int64_t>(static_cast<uint8_t>(rec[8]) != 0); break;
              case 2: cells[rc] = static_cast<int64_t>(static_cast<uint8_t>(rec[8])); break;
              default: break;  // the empty text stays the empty value
            }
          }
        } else if (type == 0x0207 && pending.first != UINT32_MAX) {
          std::string s = _biff_string(rec);
          if (!s.empty()) cells[pending] = s;
          pending = {UINT32_MAX, UINT32_MAX};
        } else if (type == 0x0205 && len >= 8) {  // BOOLERR
          cells[{_u16(rec, 0), _u16(rec, 2)}] = static_cast<int64_t>(static_cast<uint8_t>(rec[6]));
        }
      }
      out.push_back(std::move(cells));
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace zp
