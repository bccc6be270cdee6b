#include "remote/dvviewer.h"

#include <iostream>
#include <optional>
#include <thread>

#include "remote/dvdesk_init.h"
#include "remote/dvdesk_window_peer.h"

namespace zp::dvdesk {

int dvviewer_main(const std::vector<std::string>& args, const ViewerOptions& opt) {
  if (args.empty() || args.size() > 3) {
    std::cerr << "dvviewer <host ID> [operator ID] [name]\n";
    return 2;
  }
  init_engine();
  Viewer v(Rec(args[0]), args.size() > 1 ? args[1] : "", args.size() > 2 ? args[2] : "", opt);

  // connect waits for the person at the host to answer.
  std::optional<std::string> failed;
  std::thread([&] {
    try {
      v.connect();
    } catch (const std::exception& e) {
      failed = e.what();
    }
  }).join();
  if (failed) {
    std::cerr << *failed << std::endl;
    return 1;
  }

  try {
    const std::unique_ptr<OpenViewer> w = viewer_window(v);
    ui::run_loop();
  } catch (const std::exception& e) {
    v.close();
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace zp::dvdesk
