// gzip bodies of the sync protocol.
#include "node/node_zip.h"

#include <zlib.h>

#include <stdexcept>

#include "node/zp_node.h"

namespace zp {

// Inflates a gzip body step by step, refusing it once it passes the cap.
std::string gunzip(const std::string& in, size_t cap, const std::function<void(size_t)>& grow) {
  z_stream z{};
  // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer instead of its own wrapper.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("zlib: no stream");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // An empty body also ends here: inflate can make no progress, returns Z_BUF_ERROR and leaves
    // no message of its own.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string msg = z.msg ? z.msg : "truncated stream";
      inflateEnd(&z);
      throw std::runtime_error("Error -3 while decompressing data: " + msg);
    }
    // What this round produced is the buffer less its unused part. The cap is tested before the
    // append, so a result of exactly `cap` bytes still passes.
    const size_t piece = sizeof buf - z.avail_out;
    if (out.size() + piece > cap) {
      inflateEnd(&z);
      throw NodeError("Çox böyük sorğu");
    }
    if (grow) {
      try {
        grow(piece);
      } catch (...) {
        inflateEnd(&z);
        throw;
      }
    }
    out.append(buf, piece);
    // With the input used up and room left in the buffer, no more output can come. A full buffer
    // may still hide pending output, so it gets another round.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      throw std::runtime_error("Compressed file ended before the end-of-stream marker was reached");
    }
  }
  inflateEnd(&z);
  return out;
}

std::string gzip(const std::string& in, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single Z_FINISH call has enough room, and
  // total_out then trims the string.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace zp
