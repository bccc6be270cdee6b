// Files both ways: the host's files into the received-files folder, and the
// operator's files and folders to the host in batches.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/pyvalue.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "remote/dvdesk_msg.h"
#include "remote/dvdesk_paths.h"
#include "remote/dvdesk_viewer.h"

namespace zp::dvdesk {

namespace fs = std::filesystem;

namespace {

// The last component after trailing separators are taken off.
std::string _top(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return platform::path_utf8(platform::u8_path(path).filename());
}

}  // namespace

std::string Viewer::_files_dir() const {
  if (!opt_.files_dir.empty()) return opt_.files_dir;
  return platform::path_utf8(platform::u8_path(_desktop()) / platform::u8_path(FILE_DIR_NAME));
}

void Viewer::_drop_partial() noexcept {
  if (!fin_) return;
  fin_->f.close();
  fin_.reset();  // its temporary goes with it
}

void Viewer::_file_begin(std::string_view p) {
  Rec h;
  try {
    h = parse_json(p);
  } catch (const std::exception& e) {
    throw PayloadError(std::string("mesaj JSON deyil: g (") + e.what() + ")");
  }
  if (!h.is_object()) throw PayloadError("mesaj JSON obyekti deyil: g");
  // A file cut off by the next one never appears under its final name.
  _drop_partial();
  const std::string dir = _files_dir();
  std::string rel = h.contains("rel") && truthy(h["rel"]) ? py_str(h["rel"]) : "fayl";
  const std::string path =
      rel.find_first_of("/\\") != std::string::npos ? safe_join(dir, rel) : _unique_path(dir, rel);
  platform::make_dirs_durable(platform::path_utf8(platform::u8_path(path).parent_path()));
  Incoming in;
  in.path = path;
  in.tmp = platform::DurableTemp(path, platform::TempName::hidden);
  in.f.open(platform::u8_path(in.tmp.path()), std::ios::binary | std::ios::trunc);
  if (!in.f) throw std::system_error(errno, std::generic_category(), "fayl açılmadı: " + in.tmp.path());
  fin_ = std::move(in);
  const Rec total = h.contains("total") && !h["total"].is_null() ? h["total"] : Rec(1);
  on_note("⬇ " + platform::path_utf8(platform::u8_path(path).filename()) + " (" + std::to_string(got.size() + 1) + "/" + py_str(total) + ")");
}

void Viewer::_file_data(std::string_view p) {
  if (!fin_) return;
  if (!fin_->f.write(p.data(), static_cast<std::streamsize>(p.size())))
    throw std::system_error(errno, std::generic_category(), "fayl yazılmadı: " + fin_->tmp.path());
}

void Viewer::_file_end() {
  if (!fin_) return;
  fin_->f.close();
  if (fin_->f.fail()) throw std::system_error(errno, std::generic_category(), "fayl yazılmadı: " + fin_->tmp.path());
  // The final name replaces an earlier file only now that the bytes are whole and on disk.
  fin_->tmp.commit(fin_->path);
  got.push_back(fin_->path);
  fin_.reset();
}

void Viewer::_batch_end() {
  const size_t n = got.size();
  got.clear();
  if (n == 0) {
    on_note("Fayl seçilmədi");
    return;
  }
  on_note("✓ " + std::to_string(n) + " fayl alındı — Masaüstü → «" + FILE_DIR_NAME + "»");
  try {
    if (opt_.open_folder) opt_.open_folder(_files_dir());
    else if (desk::WIN()) platform::open_with_shell(_files_dir());
  } catch (...) {
    log("qovluq açılmadı:", _err_text());
  }
}

uint64_t Viewer::send_files(const std::vector<std::string>& paths, bool paste, const Progress& progress) {
  // The host keeps one incoming file: two batches must never interleave.
  std::lock_guard batch(batch_mu_);
  const std::vector<TransferItem> items = walk_items(paths);
  const std::string id = std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  uint64_t total = 0, done = 0;
  for (const TransferItem& it : items) total += it.size;
  if (total == 0) total = 1;
  std::vector<char> buf(FILE_CHUNK);
  for (const TransferItem& it : items) {
    if (!alive) return done;
    const std::string name = platform::path_utf8(platform::u8_path(it.rel).filename());
    // Opened before its header, so a file that cannot be read costs the host nothing.
    std::ifstream in(platform::u8_path(it.full), std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), it.full);
    _send('f', pack_put_file(PutFile{name, it.rel, static_cast<int64_t>(it.size), id, paste}));
    while (alive) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      const size_t n = static_cast<size_t>(in.gcount());
      if (n == 0) {
        if (in.bad()) throw std::system_error(errno, std::generic_category(), it.full);
        break;
      }
      _send('d', std::string_view(buf.data(), n));
      done += n;
      if (progress) progress(done, total, name);
      if (!in) break;
    }
    if (in.bad()) throw std::system_error(errno, std::generic_category(), it.full);
    in.close();
    _send('e');
  }
  if (paste) {
    Paste msg{id, {}};
    for (const std::string& p : paths) msg.tops.push_back(_top(p));
    _send('P', pack_paste(msg));
  }
  return done;
}

uint64_t Viewer::send_file(const std::string& path, const Progress& progress) {
  return send_files({path}, false, progress);
}

}  // namespace zp::dvdesk
