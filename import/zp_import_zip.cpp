#include "import/zp_import_zip.h"

#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "import/zp_import_errors.h"

namespace zp {

namespace fs = std::filesystem;

struct ZipIn::Impl {
  zip_t* za = nullptr;
};

namespace {

std::string _zip_error_text(int code) {
  if (code == ZIP_ER_NOZIP) return "File is not a zip file";
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

bool _starts_like_zip(const std::string& path) {
  char head[4] = {};
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == 4 && std::string(head, 4) == std::string("PK\x03\x04", 4);
  }
  return false;
}

}  // namespace

ZipIn::ZipIn(const std::string& path, const ImportLimits& limits)
    : impl_(std::make_unique<Impl>()), limits_(limits) {
  int err = 0;
  impl_->za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!impl_->za) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw ImportReadError("No such file or directory: '" + path + "'");
    // A file that is no archive at all says so; an archive that cannot be
    // opened (cut short, a broken directory) is a damaged workbook.
    if (err == ZIP_ER_NOZIP && !_starts_like_zip(path)) throw ImportReadError(_zip_error_text(err));
    throw ImportFileError(XLSX_DAMAGED_MSG);
  }
  _index();
}

ZipIn::ZipIn(ZipBytes src, const ImportLimits& limits) : impl_(std::make_unique<Impl>()), limits_(limits) {
  // libzip takes no bytes at all for an empty archive; an archive has at
  // least its end record.
  if (src.bytes.empty()) throw ImportReadError(_zip_error_text(ZIP_ER_NOZIP));
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* s = zip_source_buffer_create(src.bytes.data(), src.bytes.size(), 0, &zerr);
  if (s) {
    impl_->za = zip_open_from_source(s, ZIP_RDONLY, &zerr);
    if (!impl_->za) zip_source_free(s);
  }
  if (!impl_->za) {
    std::string msg = _zip_error_text(zip_error_code_zip(&zerr));
    zip_error_fini(&zerr);
    throw ImportReadError(msg);
  }
  zip_error_fini(&zerr);
  _index();
}

void ZipIn::_index() {
  zip_int64_t n = zip_get_num_entries(impl_->za, 0);
  if (n < 0 || static_cast<uint64_t>(n) > limits_.archive_members) {
    zip_discard(impl_->za);
    impl_->za = nullptr;
    throw ImportFileError(XLSX_DAMAGED_MSG);
  }
  names_.reserve(static_cast<size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* nm = zip_get_name(impl_->za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    names_.emplace_back(nm ? nm : "");
    index_[names_.back()] = static_cast<size_t>(i);
  }
}

ZipIn::~ZipIn() {
  if (impl_ && impl_->za) zip_discard(impl_->za);
}

std::string ZipIn::read(const std::string& name) {
  auto it = index_.find(name);
  if (it == index_.end()) throw XlsxMissingEntry(name);
  return read_at(it->second);
}

std::string ZipIn::read_at(size_t i) {
  zip_stat_t st;
  zip_stat_init(&st);
  // The declared size may lie; it only lets an obvious bomb be refused at once.
  if (zip_stat_index(impl_->za, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      (st.size > limits_.member_bytes || inflated_ + st.size > limits_.archive_bytes))
    throw ZipTooLarge();
  zip_file_t* zf = zip_fopen_index(impl_->za, i, 0);
  if (!zf) throw ImportReadError(std::string("Bad zip member: ") + zip_strerror(impl_->za));
  std::string out;
  char buf[1 << 16];
  for (;;) {
    zip_int64_t got = zip_fread(zf, buf, sizeof buf);
    if (got < 0) {
      std::string msg = std::string("Bad zip member '") + names_[i] + "': " + zip_file_strerror(zf);
      zip_fclose(zf);
      throw ImportReadError(msg);
    }
    if (got == 0) break;
    inflated_ += static_cast<uint64_t>(got);
    if (out.size() + static_cast<size_t>(got) > limits_.member_bytes ||
        inflated_ > limits_.archive_bytes) {
      zip_fclose(zf);
      throw ZipTooLarge();
    }
    out.append(buf, static_cast<size_t>(got));
  }
  zip_fclose(zf);
  return out;
}

void zip_write(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& members) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw ImportReadError(_zip_error_text(err));
  for (const auto& [name, data] : members) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_int64_t idx = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    if (idx < 0) {
      std::string msg = zip_strerror(za);
      if (src) zip_source_free(src);
      zip_discard(za);
      throw ImportReadError(msg);
    }
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) < 0) {
      std::string msg = zip_strerror(za);
      zip_discard(za);
      throw ImportReadError(msg);
    }
  }
  if (zip_close(za) < 0) {
    // A refusal of the system (a full disk) is told as the system's error.
    zip_error_t* e = zip_get_error(za);
    const int sys = zip_error_system_type(e) == ZIP_ET_SYS ? zip_error_code_system(e) : 0;
    std::string msg = zip_strerror(za);
    zip_discard(za);
    if (sys) throw std::system_error(sys, std::generic_category(), msg);
    throw ImportReadError(msg);
  }
}

void remove_file_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace zp
