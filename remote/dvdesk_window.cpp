#include "remote/dvdesk_window.h"

#include <cmath>
#include <thread>
#include <tuple>

#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "remote/dvdesk_log.h"

namespace zp::dvdesk {

namespace {

constexpr int REDRAW_MS = 25;
constexpr double MOVE_GAP = 0.025;

std::string _num_text(const Rec& r, const char* key) {
  return r.is_object() && r.contains(key) ? py_str(r[key]) : "0";
}

std::string _last_part(const std::string& rel) {
  const size_t cut = rel.find_last_of("/\\");
  return cut == std::string::npos ? rel : rel.substr(cut + 1);
}

ui::Style _bar_style(const char* fg, int points, bool bold) {
  ui::Style s;
  s.bg = BAR_BG;
  s.fg = fg;
  s.points = points;
  s.bold = bold;
  return s;
}

}  // namespace

Fit fit(int iw, int ih, int cw, int ch) {
  Fit f;
  f.k = std::min(static_cast<double>(cw) / iw, static_cast<double>(ch) / ih);
  if (f.k > 0.97 && f.k < 1.03) f.k = 1.0;
  f.nw = std::max(1, static_cast<int>(iw * f.k));
  f.nh = std::max(1, static_cast<int>(ih * f.k));
  f.ox = static_cast<int>(std::floor((cw - f.nw) / 2.0));
  f.oy = static_cast<int>(std::floor((ch - f.nh) / 2.0));
  return f;
}

bool host_can_pick(const std::vector<int64_t>& ver) { return ver >= std::vector<int64_t>{1, 3}; }

std::string info_text(const Rec& info, const std::string& target) {
  const Rec name = info.value("name", Rec());
  const std::string who = truthy(name) ? py_str(name) : pretty_id(target);
  return "  Qoşulub: " + who + "  ·  " + py_str(info.value("w", Rec())) + "×" + py_str(info.value("h", Rec()));
}

std::string status_text(const std::optional<std::string>& note, int64_t frames, const Rec& stats) {
  std::string s = note ? *note + "   " : "";
  s += "kadr " + std::to_string(frames);
  if (stats.is_object() && !stats.empty())
    s += " · " + _num_text(stats, "kbps") + " kbit/s · gecikmə " + _num_text(stats, "rtt") + " ms";
  return s;
}

std::string hostfiles_button_text(const Rec& hf) { return "📥  Kopyalanmış faylları al (" + _num_text(hf, "n") + ")"; }

std::string hostfiles_note(const Rec& hf) {
  std::string names;
  if (hf.contains("names") && hf["names"].is_array()) {
    for (const Rec& n : hf["names"]) {
      if (!names.empty()) names += ", ";
      names += py_str(n);
    }
  }
  return "📋 Qarşı tərəfdə fayl kopyalandı: " + u8_prefix(names, 60);
}

std::string progress_note(uint64_t done, uint64_t total, const std::string& rel) {
  return "⬆ " + _last_part(rel) + ": " + std::to_string(done * 100 / std::max<uint64_t>(1, total)) + "%";
}

std::string error_note(const std::string& what) { return "✗ " + u8_prefix(what, 80); }

std::string paste_note(size_t n) {
  return "⬆ " + std::to_string(n) + " element göndərilir — qarşı tərəfdə yapışdırılacaq";
}

ui::Geometry window_geometry(int sw, int sh) {
  return {static_cast<int>(sw * 0.1), static_cast<int>(sh * 0.05), static_cast<int>(sw * 0.8),
          static_cast<int>(sh * 0.8)};
}

ViewerWindow::ViewerWindow(ui::Window& win, WindowPeer& peer, Clock now)
    : win_(win), peer_(peer), now_(now ? std::move(now) : Clock(steady_seconds)) {}

ViewerWindow::~ViewerWindow() {
  // A batch under way ends with the session; the peer must outlive its thread.
  peer_.close();
  batches_.close_and_join();
}

ui::Widget ViewerWindow::_btn(const std::string& text, std::function<void()> action) {
  ui::Style s;
  s.bg = QUALITY_OFF;
  s.fg = "#e9f0ec";
  s.active_bg = "#2c3a32";
  s.active_fg = "#fff";
  s.padx = 10;
  s.pady = 3;
  const ui::Widget b = win_.button(text, s, std::move(action));
  win_.place(b, true, 3, 3);
  return b;
}

void ViewerWindow::open() {
  std::optional<std::string> local;
  try {
    local = win_.clip_text();
  } catch (const std::exception&) {
    // the text already there is then sent as new on the first turn
  }
  st([&](WindowState& s) { s.clip_local = local; });

  lbl = win_.label("  Qoşulub", _bar_style("#4ade80", 10, true));
  win_.place(lbl, false, 6, 4);
  stl = win_.label("", _bar_style("#8da096", 9, false));
  win_.place(stl, false, 10, 0);

  _btn("✕  Bağla", [this] { close(); });
  _btn("⛶  Tam ekran (F11)", [this] { toggle_full(); });
  _btn("↻", [this] { peer_.refresh(); });
  _btn("📥  Fayl götür", [this] { pick_host_files(); });
  _btn("📁  Fayl göndər", [this] { send_file(); });

  ui::Style hs;
  hs.bg = "#2563eb";
  hs.fg = "#fff";
  hs.active_bg = "#1d4ed8";
  hs.active_fg = "#fff";
  hs.bold = true;
  hs.padx = 10;
  hs.pady = 3;
  hf_btn = win_.button("", hs, [this] { get_host_files(); });

  for (const auto& [text, code] : {std::pair<const char*, int>{"Yüksək", 2}, {"Orta", 1}, {"Aşağı", 0}, {"Avto", 3}}) {
    const int q = code;
    qbtns.emplace_back(q, _btn(text, [this, q] { set_q(q); }));
  }
  win_.place(win_.label("Keyfiyyət:", _bar_style("#8da096", 9, false)), true, 0, 0);
  set_q(3);

  win_.on_move = [this](const ui::Event& e) { on_move(e); };
  win_.on_button = [this](const ui::Event& e, int kind) { on_btn(e, kind); };
  win_.on_wheel = [this](const ui::Event& e) { on_wheel(e); };
  win_.on_resize = [this](const ui::Event&) { on_cfg(); };
  win_.on_key = [this](const ui::Event& e, bool down) { return on_key(e, down); };
  win_.on_close = [this] { close(); };

  std::shared_ptr<Shared> sh = sh_;
  auto put = [sh](auto field) {
    return [sh, field](const auto& v) {
      std::lock_guard g(sh->mu);
      sh->st.*field = v;
    };
  };
  WindowPeer::Hooks h;
  h.frame = [sh] {
    std::lock_guard g(sh->mu);
    sh->st.dirty = true;
  };
  h.info = put(&WindowState::info);
  h.end = put(&WindowState::end);
  h.clip = put(&WindowState::clip_in);
  h.note = put(&WindowState::note);
  h.hostfiles = put(&WindowState::hostfiles);
  peer_.set_hooks(std::move(h));
  peer_.start();

  render();
  win_.after(400, [this] { report_size(); });
  win_.focus_canvas();
}

void ViewerWindow::set_q(int q) {
  peer_.quality(q);
  for (const auto& [code, b] : qbtns) win_.set_bg(b, code == q ? QUALITY_ON : QUALITY_OFF);
}

void ViewerWindow::toggle_full() {
  const bool on = st([](WindowState& s) { return s.full = !s.full; });
  win_.set_full(on);
}

void ViewerWindow::close() {
  if (st([](WindowState& s) { return std::exchange(s.closed, true); })) return;
  peer_.close();
  try {
    win_.destroy();
  } catch (const std::exception&) {
    // the window is gone already
  }
}

void ViewerWindow::frame() {
  st([](WindowState& s) { s.dirty = true; });
}

void ViewerWindow::report_size() {
  st([](WindowState& s) { s.vs.reset(); });
  if (st([](WindowState& s) { return s.closed; })) return;
  const auto [w, h] = win_.canvas_size();
  peer_.view_size(w, h);
}

void ViewerWindow::on_cfg() {
  frame();
  if (const std::optional<ui::Timer> old = st([](WindowState& s) { return s.vs; })) win_.cancel(*old);
  const ui::Timer t = win_.after(300, [this] { report_size(); });
  st([t](WindowState& s) { s.vs = t; });
}

// One redraw pass. A pass that fails is logged and the next one still comes,
// so one bad picture cannot freeze the window.
void ViewerWindow::render() {
  if (st([](WindowState& s) { return s.closed; })) return;
  try {
    _pass(now_());
  } catch (const std::exception& e) {
    log("Viewer xəta:", _err_text(e));
  }
  if (!st([](WindowState& s) { return s.closed; })) win_.after(REDRAW_MS, [this] { render(); });
}

void ViewerWindow::_pass(double t) {
  if (const auto info = st([](WindowState& s) {
        std::optional<Rec> v;
        if (s.info && s.info->is_object() && !s.info->empty()) v = std::exchange(s.info, std::nullopt);
        return v;
      }))
    win_.set_text(lbl, info_text(*info, peer_.target()));

  if (const auto end = st([](WindowState& s) {
        std::optional<std::string> v;
        if (s.end && !s.end->empty()) v = std::exchange(s.end, std::nullopt);
        return v;
      })) {
    win_.set_text(lbl, "  " + *end);
    win_.set_fg(lbl, END_COLOUR);
  }

  if (const auto in = st([](WindowState& s) { return std::exchange(s.clip_in, std::nullopt); })) {
    st([&](WindowState& s) { s.clip_remote = *in; });
    st([&](WindowState& s) { s.clip_local = *in; });
    try {
      win_.clip_put(*in);
    } catch (const std::exception&) {
      log("bufer:", _err_text());
    }
    st([](WindowState& s) { s.note = CLIP_IN_NOTE; });
  }

  if (t - st([](WindowState& s) { return s.clip_t; }) > 0.7) {
    st([t](WindowState& s) { s.clip_t = t; });
    std::optional<std::string> cur;
    try {
      cur = win_.clip_text();
    } catch (const std::exception&) {
      // the clipboard is busy: looked at again on the next turn
    }
    if (cur && !cur->empty() && cur != st([](WindowState& s) { return s.clip_local; })) {
      st([&](WindowState& s) { s.clip_local = cur; });
      if (cur != st([](WindowState& s) { return s.clip_remote; })) {
        peer_.clip(*cur);
        st([](WindowState& s) { s.note = CLIP_OUT_NOTE; });
      }
    }
  }

  if (const auto hf = st([](WindowState& s) {
        std::optional<Rec> v;
        if (s.hostfiles && s.hostfiles->is_object() && !s.hostfiles->empty())
          v = std::exchange(s.hostfiles, std::nullopt);
        return v;
      })) {
    win_.set_text(hf_btn, hostfiles_button_text(*hf));
    if (!hf_placed_) win_.place(hf_btn, true, 3, 3);
    hf_placed_ = true;
    const std::string note = hostfiles_note(*hf);
    st([&](WindowState& s) { s.note = note; });
  }

  st([t](WindowState& s) {
    if (s.note && !s.note->empty()) {
      s.note_txt = *std::exchange(s.note, std::nullopt);
      s.note_t = t;
    }
  });

  if (t - st([](WindowState& s) { return s.stat_t; }) > 1) {
    st([t](WindowState& s) { s.stat_t = t; });
    const auto [txt, nt] = st([](WindowState& s) { return std::pair(s.note_txt, s.note_t); });
    win_.set_text(stl, status_text(t - nt < 6 ? std::optional(txt) : std::nullopt, peer_.frames(), peer_.stats()));
  }

  if (st([](WindowState& s) { return s.dirty; })) {
    st([](WindowState& s) { s.dirty = false; });
    _draw();
  }
}

void ViewerWindow::_draw() {
  std::optional<pic::Picture> p = peer_.snapshot();
  const auto [w, h] = win_.canvas_size();
  const int cw = std::max(1, w), ch = std::max(1, h);
  if (!p || p->width <= 0 || p->height <= 0) return;
  const Fit f = fit(p->width, p->height, cw, ch);
  if (f.nw != p->width || f.nh != p->height) p = pic::resize(*p, f.nw, f.nh, pic::Filter::Bilinear);
  st([&](WindowState& s) {
    s.k = f.k;
    s.ox = f.ox;
    s.oy = f.oy;
  });
  win_.show(*p, f.ox, f.oy);
}

// Input.

std::pair<double, double> ViewerWindow::to_remote(double x, double y) {
  const auto [k, ox, oy] = st([](WindowState& s) { return std::tuple(s.k, s.ox, s.oy); });
  return {(x - ox) / k, (y - oy) / k};
}

void ViewerWindow::on_move(const ui::Event& e) {
  const double t = now_();
  if (t - st([](WindowState& s) { return s.last_move; }) < MOVE_GAP) return;
  st([t](WindowState& s) { s.last_move = t; });
  const auto [x, y] = to_remote(e.x, e.y);
  peer_.mouse(0, 0, x, y, 0);
}

void ViewerWindow::on_btn(const ui::Event& e, int kind) {
  const auto [x, y] = to_remote(e.x, e.y);
  const int button = e.button >= 1 && e.button <= 3 ? e.button : 1;
  peer_.mouse(kind, button, x, y, 0);
  win_.focus_canvas();
}

void ViewerWindow::on_wheel(const ui::Event& e) {
  const auto [x, y] = to_remote(e.x, e.y);
  peer_.mouse(3, 0, x, y, e.wheel);
}

bool ViewerWindow::on_key(const ui::Event& e, bool down) {
  if (e.key == "F11" && down) {
    toggle_full();
    return true;
  }
  if (e.vk == 86 && e.ctrl) {
    const std::vector<std::string> files = win_.clip_files();
    if (!files.empty()) {
      if (down) {
        send_paths(files, true);
        const std::string note = paste_note(files.size());
        st([&](WindowState& s) { s.note = note; });
      }
      return true;
    }
  }
  if (e.vk != 0) peer_.key(e.vk, down);
  return true;
}

// File actions.

void ViewerWindow::send_file() {
  const std::vector<std::string> paths = win_.open_files("Göndəriləcək fayl(lar)");
  if (paths.empty()) return;
  send_paths(paths, false);
}

void ViewerWindow::send_paths(const std::vector<std::string>& paths, bool paste) {
  // The peer takes one batch at a time, so a second batch waits for the first.
  batches_.spawn([sh = sh_, &peer = peer_, paths, paste] {
    auto note = [&sh](std::string text) {
      std::lock_guard g(sh->mu);
      sh->st.note = std::move(text);
    };
    try {
      peer.send_files(paths, paste, [&note](uint64_t done, uint64_t total, const std::string& name) {
        note(progress_note(done, total, name));
      });
    } catch (const std::exception& e) {
      note(error_note(e.what()));
    }
  });
}

void ViewerWindow::get_host_files() {
  peer_.request_files(false);
  if (hf_placed_) win_.unplace(hf_btn);
  hf_placed_ = false;
  st([](WindowState& s) { s.note = FETCH_NOTE; });
}

void ViewerWindow::pick_host_files() {
  if (host_can_pick(peer_.host_ver())) {
    peer_.request_files(true);
    st([](WindowState& s) { s.note = PICK_NOTE_NEW; });
  } else {
    st([](WindowState& s) { s.note = PICK_NOTE_OLD; });
  }
}

}  // namespace zp::dvdesk
