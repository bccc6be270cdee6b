// The session's reader: the viewer's messages, one at a time, in order.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <random>

#include "platform/durable.h"
#include "platform/files.h"
#include "platform/installer.h"
#include "remote/dvdesk_msg.h"
#include "remote/dvdesk_paths.h"
#include "remote/dvdesk_session.h"

namespace zp::dvdesk {

namespace fs = std::filesystem;

namespace {

std::string _rand_hex() {
  std::random_device rd;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

const std::string& _first_of(const std::string& a, const std::string& b) {
  static const std::string fayl = "fayl";
  return !a.empty() ? a : !b.empty() ? b : fayl;
}

}  // namespace

std::string _paste_root() {
  const fs::path tmp = fs::temp_directory_path();
  const std::string own = platform::path_utf8(tmp / "Dorvane Radud");
  try {
    platform::make_download_dir(own);
    return own;
  } catch (const std::exception&) {
    // Someone else's folder or a link: one of our own instead.
  }
  const std::string fresh = platform::path_utf8(tmp / ("Dorvane Radud-" + _rand_hex()));
  platform::make_download_dir(fresh);
  return fresh;
}

void HostSession::_reader() {
  try {
    while (alive) {
      const Message m = ch->recv();
      ++rx;
      switch (m.kind) {
        case 'M': {
          const Mouse v = unpack_mouse(m.payload);
          last_input = _now();
          const auto [w, h] = split(size.load());
          desk_.inject_mouse(v.kind, v.button, v.x, v.y, v.wheel, w, h);
          break;
        }
        case 'K': {
          const Key v = unpack_key(m.payload);
          last_input = _now();
          desk_.inject_key(v.code, v.down);
          break;
        }
        case 'A':
          _on_ack();
          break;
        case 'V': {
          const ViewSize v = unpack_view(m.payload);
          view = pair_of(v.w, v.h);
          break;
        }
        case 'Q': {
          const int q = unpack_quality(m.payload);
          mode = q;
          level = (q >= 0 && q < int(MANUAL.size())) ? MANUAL[size_t(q)] : 3;
          force = true;
          break;
        }
        case 'R':
          force = true;
          break;
        case 'C': {
          const std::string text = unpack_text(m.payload);
          {
            std::lock_guard lk(clip_mu_);
            clip_last_ = text;
          }
          if (desk_.clip_set(text)) {
            try {
              const int64_t seq = desk_.clip_seq();
              std::lock_guard lk(clip_mu_);
              clip_seq_mine_ = seq;
            } catch (...) {
              // without the mark the watch still knows the text and sends nothing back
            }
          }
          break;
        }
        case 'f':
          _on_put(m.payload);
          break;
        case 'd':
          if (fin_ && !_room_for(m.payload.size())) {
            _drop_incoming();
          } else if (fin_) {
            fin_->f->write(m.payload.data(), static_cast<std::streamsize>(m.payload.size()));
            fin_->written += m.payload.size();
            if (!*fin_->f) throw std::runtime_error("yazılmadı: " + fin_->path);
          }
          break;
        case 'e':
          _on_end();
          break;
        case 'P':
          _on_paste(m.payload);
          break;
        case 'G': {
          const bool pick = unpack_get_pick(m.payload) || host_files().empty();
          if (pick) {
            files_.spawn([this] { _pick_and_send(); });
          } else {
            files_.spawn([this] { _send_host_files(); });
          }
          break;
        }
        case 'X':
          alive = false;
          break;
        default:
          break;
      }
    }
  } catch (const std::exception& e) {
    if (alive) log("HostSession oxuma:", _err_text(e));
  }
  _end_reader();
}

void HostSession::_end_reader() {
  _drop_incoming();
  alive = false;
  ended_.request_stop();
  nap_cv_.notify_all();
  {
    std::lock_guard lk(mu_);
    inflight_ = 0;
  }
  cv_.notify_all();
  ch->close();
}

// Whether the file coming in has room for `next` more bytes; says so when not.
bool HostSession::_room_for(uint64_t next) {
  const auto no = fin_->room->short_for(fin_->written, next);
  if (no) log("Fayl qəbul olunmadı:", fin_->name + ": " + no_room_text(*no));
  return !no;
}

// A file cut off before its end goes: it never takes a final name.
void HostSession::_drop_incoming() {
  if (!fin_) return;
  try {
    fin_->f->close();
  } catch (...) {
    // the part is removed next: a close that fails loses nothing kept
  }
  fin_.reset();  // its temporary goes with it
}

void HostSession::_on_put(const std::string& payload) {
  const PutFile h = unpack_put_file(payload);
  _drop_incoming();
  Incoming in;
  in.paste = h.paste;
  const std::string rel = _first_of(h.rel, h.name);
  if (h.paste) {
    auto it = batches_.find(h.batch);
    if (it == batches_.end()) {
      std::string text = h.batch;
      if (text.empty() || text == "0") text = std::to_string(std::time(nullptr));
      const std::string root = opt_.paste_root.empty() ? _paste_root() : opt_.paste_root;
      it = batches_.emplace(h.batch, safe_join(root, text)).first;
    }
    in.path = safe_join(it->second, rel);
    platform::make_dirs_durable(platform::path_utf8(platform::u8_path(in.path).parent_path()));
  } else {
    in.folder = opt_.recv_dir.empty() ? platform::path_utf8(platform::u8_path(_desktop()) / platform::u8_path(FILE_DIR_NAME)) : opt_.recv_dir;
    platform::make_dirs_durable(in.folder);
    std::string r = rel;
    for (char& c : r)
      if (c == '\\') c = '/';
    if (r.find('/') != std::string::npos) {
      in.path = safe_join(in.folder, r);
      platform::make_dirs_durable(platform::path_utf8(platform::u8_path(in.path).parent_path()));
    } else {
      in.unique = true;
      in.rel = r;
      in.path = _unique_path(in.folder, r);
    }
  }
  const fs::path target = platform::u8_path(in.path);
  in.name = platform::path_utf8(target.filename());
  in.room.emplace(platform::path_utf8(target.parent_path()), h.size > 0 ? static_cast<uint64_t>(h.size) : 0,
                  opt_.db_path);
  // A file without the room is not begun: its pieces that follow are passed over.
  if (auto no = in.room->short_now()) {
    log("Fayl qəbul olunmadı:", in.name + ": " + no_room_text(*no));
    return;
  }
  in.tmp = platform::DurableTemp(in.path, platform::TempName::hidden);
  in.f = std::make_unique<std::ofstream>(platform::u8_path(in.tmp.path()), std::ios::binary | std::ios::trunc);
  if (!*in.f) throw std::runtime_error("açılmadı: " + in.path);
  fin_ = std::move(in);
}

void HostSession::_on_end() {
  if (!fin_) return;
  Incoming in = std::move(*fin_);
  fin_.reset();
  in.f->close();
  const bool written = !in.f->fail();
  if (!written) {
    in.tmp.discard();
    throw std::runtime_error("yazılmadı: " + in.path);
  }
  // A free name is taken now, not at the header: another file may have come meanwhile.
  if (in.unique) in.path = _unique_path(in.folder, in.rel);
  // The name appears only over bytes that are on disk.
  try {
    in.tmp.commit(in.path);
  } catch (const std::system_error& e) {
    in.tmp.discard();
    throw fs::filesystem_error("yerinə qoyulmadı", platform::u8_path(in.path), e.code());
  }
  in.name = platform::path_utf8(platform::u8_path(in.path).filename());
  if (in.paste) return;
  ch->send('n', pack_note(in.name));
  on_file_(in.name, in.path);
}

void HostSession::_on_paste(const std::string& payload) {
  const Paste p = unpack_paste(payload);
  const auto it = batches_.find(p.batch);
  if (it == batches_.end()) return;
  const std::string folder = it->second;
  batches_.erase(it);
  std::vector<std::string> kept;
  for (const auto& top : p.tops) {
    const std::string path = safe_join(folder, top);
    std::error_code ec;
    if (fs::exists(platform::u8_path(path), ec)) kept.push_back(path);
  }
  if (kept.empty() || !desk_.clip_set_files(kept)) return;
  try {
    const int64_t seq = desk_.clip_seq();
    std::lock_guard lk(clip_mu_);
    clip_seq_mine_ = seq;
  } catch (...) {
    // without the mark the new files are offered back to the operator once, which is harmless
  }
  _nap(0.15);
  for (auto [vk, down] : {std::pair{17, true}, {86, true}, {86, false}, {17, false}}) desk_.inject_key(vk, down);
  const std::string n = std::to_string(kept.size());
  ch->send('n', pack_note(n + " element yapışdırıldı"));
  on_file_(n + " element (Ctrl+V)", folder);
}

}  // namespace zp::dvdesk
