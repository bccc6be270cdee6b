#include "remote/dvdesk_window_peer.h"

#include "remote/dvdesk_msg.h"

namespace zp::dvdesk {

ViewerPeer::~ViewerPeer() {
  v_.close();
  if (run_.joinable()) run_.join();
}

void ViewerPeer::set_hooks(Hooks h) {
  v_.on_frame = std::move(h.frame);
  v_.on_info = std::move(h.info);
  v_.on_end = std::move(h.end);
  v_.on_clip = std::move(h.clip);
  v_.on_note = std::move(h.note);
  v_.on_hostfiles = std::move(h.hostfiles);
}

void ViewerPeer::start() {
  if (!run_.joinable()) run_ = std::thread([this] { v_.run(); });
}

void ViewerPeer::mouse(int kind, int button, double x, double y, double wheel) {
  try {
    v_.mouse(kind, button, x, y, wheel);
  } catch (const PayloadError&) {
    // Only an event the toolkit should never give; nothing is sent.
  }
}

std::unique_ptr<OpenViewer> viewer_window(Viewer& viewer, const std::string& title) {
  auto o = std::make_unique<OpenViewer>();
  const auto [sw, sh] = ui::screen_size();
  o->win = ui::open_window(title, window_geometry(sw, sh), WIN_BG, BAR_BG);
  o->peer = std::make_unique<ViewerPeer>(viewer);
  o->logic = std::make_unique<ViewerWindow>(*o->win, *o->peer);
  o->logic->open();
  return o;
}

}  // namespace zp::dvdesk
