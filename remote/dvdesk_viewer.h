// The operator's side of one remote-help session: the "view" request at the
// relay, the receive loop that keeps the host's screen in a frame buffer and
// stores the host's files, and the messages that steer the host. A client
// calls connect on a background thread, sets the callbacks, runs run on a
// thread of its own and calls close to end the session.
#pragma once
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rec.h"
#include "graphics/picture.h"
#include "platform/durable.h"
#include "remote/dvdesk_link.h"

namespace zp::dvdesk {

// The largest frame side a host may announce or a strip may have.
inline constexpr int64_t MAX_FRAME_SIDE = 16384;
// Clipboard texts of this many characters or more stay here.
inline constexpr size_t CLIP_MAX_CHARS = 1000000;

struct ViewerOptions {
  RelayConfig relay;
  std::string op_key;     // empty: the build's operator key
  std::string files_dir;  // empty: the received-files folder on the Desktop
  // Shows the received-files folder after a batch; by default the desktop's
  // open action where there is a real desktop, nothing in the simple form.
  std::function<void(const std::string& dir)> open_folder;
};

using Progress = std::function<void(uint64_t done, uint64_t total, const std::string& name)>;

// Must outlive the threads that run `run`, `send_files` or its callbacks.
class Viewer {
 public:
  // `target` may be grouped ("123 456 789") or a number; only its digits count.
  explicit Viewer(const Rec& target, std::string my_id = "", std::string name = "", ViewerOptions opt = {});
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // Blocks until the host's person answers. ConnectionError with the text
  // for the operator; the link is released on every failure.
  void connect();
  // The receive loop; returns after on_end has been called once.
  void run();
  // A copy of the frame buffer; nothing before the first "I".
  std::optional<pic::Picture> snapshot() const;

  // A frame point as a host screen point.
  std::pair<double, double> to_full(double x, double y) const;
  // kind and button outside 0..255 raise PayloadError and send nothing.
  void mouse(int kind, int button, double x, double y, double wheel = 0);
  void key(int64_t vk, bool down);
  void quality(int q);  // outside 0..255: PayloadError
  void view_size(double w, double h);
  void clip(const std::optional<std::string>& text);
  void refresh();

  // One batch of files and folders; returns the bytes handed to the link.
  // Batches of one Viewer go one after the other. A file that cannot be
  // opened or read raises std::system_error and ends the batch.
  uint64_t send_files(const std::vector<std::string>& paths, bool paste = false, const Progress& progress = nullptr);
  uint64_t send_file(const std::string& path, const Progress& progress = nullptr);
  void request_files(bool pick = false);

  // The host engine's version, (0) when unknown or malformed.
  std::vector<int64_t> host_ver() const;

  void close();

  const std::string target;  // digits only
  const std::string my_id;
  const std::string name;

  std::atomic<bool> alive{false};
  std::atomic<int64_t> frames{0};
  std::atomic<int64_t> sent{0};
  // The host's last "I" and "S", each replaced whole.
  Rec info() const;
  Rec stats() const;
  std::shared_ptr<Chan> ch() const;
  // Host files completed since the last "k"; the receive thread's own.
  std::vector<std::string> got;

  std::function<void()> on_frame = [] {};
  std::function<void(const Rec&)> on_info = [](const Rec&) {};
  std::function<void(const std::string&)> on_end = [](const std::string&) {};
  std::function<void(const std::string&)> on_clip = [](const std::string&) {};
  std::function<void(const std::string&)> on_note = [](const std::string&) {};
  std::function<void(const Rec&)> on_hostfiles = [](const Rec&) {};

 private:
  // One message to the host; dropped silently when not alive or when the write fails.
  void _send(char kind, std::string_view payload = {});
  // Returns false once the loop must leave ("X").
  bool _handle(const Message& m, std::string& why);
  void _on_info(std::string_view p);
  void _on_strip(std::string_view p);
  void _file_begin(std::string_view p);
  void _file_data(std::string_view p);
  void _file_end();
  void _batch_end();
  void _drop_partial() noexcept;
  std::string _files_dir() const;

  ViewerOptions opt_;
  mutable std::mutex ch_mu_;  // ch_, info_, stats_
  std::shared_ptr<Chan> ch_;
  std::shared_ptr<const Rec> info_;
  std::shared_ptr<const Rec> stats_;
  std::atomic<bool> bye_{false};

  mutable std::mutex lock_;  // fb_ alone
  std::optional<pic::Picture> fb_;

  // The host file being received, written under a temporary name until "j".
  struct Incoming {
    std::ofstream f;
    std::string path;
    platform::DurableTemp tmp;  // removed with this unless put in place
  };
  std::optional<Incoming> fin_;

  std::mutex batch_mu_;  // one outgoing batch at a time
};

}  // namespace zp::dvdesk
