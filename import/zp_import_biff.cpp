/*
 * Collects the stored results of formulas and the boolean and error cells from an old-format
 * workbook held in memory. xls_formula_results first has _workbook_stream cut the workbook's bytes
 * out of the compound file, then walks them as records: once over the globals for the sheet
 * offsets, then once per sheet for its cells. Cfb loads the allocation table in its constructor,
 * and stream reads go through _follow, which guards against loops. How a failure ends depends on
 * the exception type: XlsDamaged reaches the caller as an ImportFileError, anything else becomes
 * an empty list.
 */
#include "import/zp_import_biff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/text.h"
#include "import/zp_import_errors.h"

namespace zp {

namespace {

struct Bad : std::exception {};
struct XlsDamaged : std::exception {};

// Little-endian read that checks its own bounds, so callers may pass offsets taken straight from
// the file. The unsigned char casts keep a byte such as 0x80 from being sign-extended into the
// higher bits.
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

// Comparisons use < and >= rather than equality, so 0xFFFFFFFF, the mark of an unused entry, ends
// a chain as well.
const uint32_t END_OF_CHAIN = 0xFFFFFFFE;

// Follows a chain of `count` possible sectors of `unit` bytes each through
// `next`, up to `size` bytes. A chain that comes back to a sector, leaves the
// table or runs short of its size is damage, never followed further.
template <class Sector>
std::string _follow(uint32_t start, uint64_t size, const std::vector<uint32_t>& next,
                    size_t count, Sector sector) {
  std::string out;
  // One flag per sector bounds the walk to `count` steps even when the table points back into
  // itself.
  std::vector<bool> seen(count);
  for (uint32_t s = start; s < END_OF_CHAIN && out.size() < size; s = next[s]) {
    if (s >= count || s >= next.size() || seen[s]) throw XlsDamaged();
    seen[s] = true;
    sector(s, out);
  }
  // UINT64_MAX means the length is unknown and the whole chain is taken. Otherwise the tail of the
  // last sector is cut: 1000 bytes in 512-byte sectors gather 1024, then shrink to 1000.
  if (size != UINT64_MAX) {
    if (out.size() < size) throw XlsDamaged();
    out.resize(static_cast<size_t>(size));
  }
  return out;
}

// The compound file: sectors chained by the allocation table.
struct Cfb {
  // A reference, not a copy: the file's bytes must outlive this object.
  const std::string& b;
  size_t ssz = 0, mini_ssz = 0, sectors = 0;
  std::vector<uint32_t> fat, minifat;
  std::string ministream;
  explicit Cfb(const std::string& bytes) : b(bytes) {
    if (b.size() < 512 || b.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") != 0) throw Bad();
    uint16_t shift = _u16(b, 0x1E), mini_shift = _u16(b, 0x20);
    // Limits sectors to 512 or 4096 bytes and small sectors to between 4 bytes and a full sector,
    // which keeps the shifts and divisions below in range.
    if ((shift != 9 && shift != 12) || mini_shift < 2 || mini_shift > shift) throw Bad();
    ssz = size_t{1} << shift;
    mini_ssz = size_t{1} << mini_shift;
    // the header fills sector -1; a short last sector still counts
    sectors = b.size() > ssz ? (b.size() - ssz + ssz - 1) / ssz : 0;
    std::vector<uint32_t> difat;
    for (int i = 0; i < 109; ++i) difat.push_back(_u32(b, 0x4C + 4 * static_cast<size_t>(i)));
    // further allocation-table sectors are listed in a chain of their own,
    // each sector ending with the number of the next
    std::vector<bool> seen(sectors);
    for (uint32_t next = _u32(b, 0x44); next < END_OF_CHAIN;) {
      if (next >= sectors || seen[next]) throw XlsDamaged();
      seen[next] = true;
      size_t at = offset(next);
      // The last four bytes of the sector are the link, so a 512-byte sector lists 127 table
      // sectors, not 128.
      for (size_t i = 0; i + 1 < ssz / 4; ++i) difat.push_back(_u32(b, at + 4 * i));
      next = _u32(b, at + ssz - 4);
    }
    // The flags are cleared for a second use: now they catch an allocation-table sector listed
    // twice.
    std::fill(seen.begin(), seen.end(), false);
    for (uint32_t s : difat) {
      // Unused slots of the list are skipped, not taken as its end.
      if (s >= END_OF_CHAIN) continue;
      if (s >= sectors || seen[s]) throw XlsDamaged();
      seen[s] = true;
      for (size_t i = 0; i < ssz / 4; ++i) fat.push_back(_u32(b, offset(s) + 4 * i));
    }
  }
  // The added one steps over the header: with 512-byte sectors, sector 0 starts at byte 512.
  size_t offset(uint32_t s) const { return (static_cast<size_t>(s) + 1) * ssz; }
  std::string chain(uint32_t start, uint64_t size = UINT64_MAX) const {
    return _follow(start, size, fat, sectors, [&](uint32_t s, std::string& out) {
      size_t at = offset(s);
      // The last sector may be short. A 1300-byte file with 512-byte sectors has two, and sector
      // 1, at 1024, gives 276 bytes.
      out.append(b, at, std::min(ssz, b.size() - at));
    });
  }
  std::string mini_chain(uint32_t start, uint64_t size) const {
    return _follow(start, size, minifat, ministream.size() / mini_ssz,
                   [&](uint32_t s, std::string& out) { out.append(ministream, s * mini_ssz, mini_ssz); });
  }
};

std::string _workbook_stream(const std::string& bytes) {
  Cfb f(bytes);
  const std::string dir = f.chain(_u32(bytes, 0x30));
  const uint32_t cutoff = _u32(bytes, 0x38);
  // the root entry first: it holds the small streams
  bool has_root = false;
  size_t book = SIZE_MAX;
  for (size_t at = 0; at + 128 <= dir.size(); at += 128) {
    uint16_t name_len = _u16(dir, at + 0x40);
    std::string name;
    // Keeps the low byte of each two-byte character. The length counts bytes with the terminator,
    // so "Workbook" has 18 and the loop stops after eight characters.
    for (size_t i = 0; i + 2 < name_len && i < 64; i += 2) name += static_cast<char>(dir[at + i]);
    uint8_t type = static_cast<uint8_t>(dir[at + 0x42]);
    if (type == 5 && !has_root) {
      has_root = true;
      f.ministream = f.chain(_u32(dir, at + 0x74), _u32(dir, at + 0x78));
      uint32_t mf = _u32(bytes, 0x3C);
      if (mf < END_OF_CHAIN) {
        // The header gives the table's length in sectors; a chain shorter than that counts as
        // damage.
        std::string raw = f.chain(mf, static_cast<uint64_t>(_u32(bytes, 0x40)) * f.ssz);
        for (size_t i = 0; i + 4 <= raw.size(); i += 4) f.minifat.push_back(_u32(raw, i));
      }
    } else if (type == 2 && book == SIZE_MAX && (name == "Workbook" || name == "Book")) {
      book = at;
    }
  }
  if (book == SIZE_MAX) throw Bad();
  uint32_t start = _u32(dir, book + 0x74);
  uint64_t size = _u32(dir, book + 0x78);
  // Streams below the cutoff live in small sectors inside the root entry's stream. With a cutoff
  // of 4096, a stream of 4095 bytes goes through mini_chain and one of 4096 through chain.
  return size < cutoff ? f.mini_chain(start, size) : f.chain(start, size);
}

std::string _biff_string(const std::string& rec) {
  // character count, flags (bit 0: two bytes a character), characters
  uint16_t n = _u16(rec, 0);
  if (rec.size() < 3) throw Bad();
  bool wide = rec[2] & 1;
  std::u32string out;
  // Stops at the end of the record even if the count promises more characters.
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
      if (at + 4 + len > wb.size()) break;
      // Only entries whose sheet type is 0 are taken, so charts and the like don't shift the list
      // of worksheets.
      if (type == 0x0085 && len >= 6 && static_cast<uint8_t>(wb[at + 4 + 5]) == 0) sheet_offsets.push_back(_u32(wb, at + 4));
      if (type == 0x000A) break;  // EOF of the globals
      at += 4 + len;
    }
    std::vector<BiffCells> out;
    for (uint32_t off : sheet_offsets) {
      BiffCells cells;
      // Cell positions are read as 16-bit numbers, so UINT32_MAX can't clash with a real one.
      std::pair<uint32_t, uint32_t> pending{UINT32_MAX, UINT32_MAX};  // a formula whose text follows
      for (size_t at = off; at + 4 <= wb.size();) {
        uint16_t type = _u16(wb, at), len = _u16(wb, at + 2);
        // Stricter than the globals pass, which just stops: a cut-off record here discards the
        // results of every sheet.
        if (at + 4 + len > wb.size()) throw Bad();
        std::string rec = wb.substr(at + 4, len);
        at += 4 + len;
        if (type == 0x000A) break;
        if (type == 0x0006 && len >= 14) {  // FORMULA with its stored result
          std::pair<uint32_t, uint32_t> rc{_u16(rec, 0), _u16(rec, 2)};
          pending = {UINT32_MAX, UINT32_MAX};
          // The result fills bytes 6 to 13. Its top two bytes are 0xFFFF when it isn't a number;
          // the double 1.0 has 0x3FF0 there.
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
          // Empty text leaves no entry in the map, just as the empty result above does.
          if (!s.empty()) cells[pending] = s;
          pending = {UINT32_MAX, UINT32_MAX};
        } else if (type == 0x0205 && len >= 8) {  // BOOLERR
          // Only the value byte is read, so true gives 1 and an error its code, both as whole
          // numbers.
          cells[{_u16(rec, 0), _u16(rec, 2)}] = static_cast<int64_t>(static_cast<uint8_t>(rec[6]));
        }
      }
      // Pushed even when empty, so that positions in the list keep matching the worksheets.
      out.push_back(std::move(cells));
    }
    return out;
  } catch (const XlsDamaged&) {
    // This handler has to come before the general one, which would otherwise catch XlsDamaged too
    // and hide the damage.
    throw ImportFileError(XLSX_DAMAGED_MSG);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace zp
