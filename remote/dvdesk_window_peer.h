// The viewer window over a real session: ViewerPeer serves WindowPeer from a
// connected Viewer, and viewer_window opens the toolkit's window for it.
#pragma once
#include <memory>
#include <string>
#include <thread>

#include "remote/dvdesk_viewer.h"
#include "remote/dvdesk_window.h"

namespace zp::dvdesk {

// `v` must outlive the peer. The destructor closes the session and joins the
// receive loop; batches still sending are the window's to join first.
class ViewerPeer : public WindowPeer {
 public:
  explicit ViewerPeer(Viewer& v) : v_(v) {}
  ~ViewerPeer() override;

  void set_hooks(Hooks h) override;
  void start() override;
  void close() override { v_.close(); }
  void quality(int q) override { v_.quality(q); }
  void refresh() override { v_.refresh(); }
  void view_size(double w, double h) override { v_.view_size(w, h); }
  void mouse(int kind, int button, double x, double y, double wheel) override;
  void key(int64_t vk, bool down) override { v_.key(vk, down); }
  void clip(const std::string& text) override { v_.clip(text); }
  void send_files(const std::vector<std::string>& paths, bool paste, const Progress& progress) override {
    v_.send_files(paths, paste, progress);
  }
  void request_files(bool pick) override { v_.request_files(pick); }
  std::vector<int64_t> host_ver() const override { return v_.host_ver(); }
  std::optional<pic::Picture> snapshot() const override { return v_.snapshot(); }
  int64_t frames() const override { return v_.frames; }
  Rec stats() const override { return v_.stats(); }
  std::string target() const override { return v_.target; }

 private:
  Viewer& v_;
  std::thread run_;
};

// One open viewer window: the toolkit's window, the peer and the window's
// logic, kept together for as long as the window's loop runs.
struct OpenViewer {
  std::unique_ptr<ui::Window> win;
  std::unique_ptr<ViewerPeer> peer;
  std::unique_ptr<ViewerWindow> logic;
};

// Opens the window for a Viewer whose connect has succeeded and starts its
// receive loop; the caller runs ui::run_loop. Toolkit errors (no display)
// reach the caller.
std::unique_ptr<OpenViewer> viewer_window(Viewer& viewer, const std::string& title = "Dorvane Kömək");

}  // namespace zp::dvdesk
