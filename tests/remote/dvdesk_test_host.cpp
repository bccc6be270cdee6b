// The helped computer for the end-to-end tests, as a process of its own:
// registers at the test relay and serves every operator's request with a
// real session until SIGTERM.
//   dvdesk_test_host PORT CA_PEM DATA_DIR RECV_DIR PASTE_DIR simple|x11
#include <signal.h>

#include <cstdio>
#include <string>

#include "online/dvssl.h"
#include "platform/screen.h"
#include "remote/dvdesk_log.h"
#include "tests/remote/pair_relay.h"

int main(int argc, char** argv) {
  using namespace zp::dvdesk;
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s PORT CA_PEM DATA_DIR RECV_DIR PASTE_DIR simple|x11\n", argv[0]);
    return 2;
  }
  // Signals are taken by sigwait below, never by a thread of the host.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  signal(SIGPIPE, SIG_IGN);

  zp::dvssl::set_ca_bundle(argv[2]);
  set_log_dir(argv[3]);
  SessionOptions so;
  so.recv_dir = argv[4];
  so.paste_root = argv[5];
  std::unique_ptr<zp::desk::Desk> simple;
  if (std::string(argv[6]) == "simple") {
    simple = zp::desk::make_simple_desk();
    so.desk = simple.get();
  } else if (zp::desk::desk().form() != zp::desk::Form::x11) {
    std::fprintf(stderr, "no X display\n");
    return 3;
  }
  auto host = testing::pair_host(argv[3], testing::pair_config(std::stoi(argv[1])), so,
                                 [](bool on, const zp::Rec&) {
                                   std::printf("session %s\n", on ? "on" : "off");
                                   std::fflush(stdout);
                                 });
  host->start();
  int sig = 0;
  sigwait(&quit, &sig);
  host->stop();
  host.reset();
  return 0;
}
