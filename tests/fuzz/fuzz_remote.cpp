// Remote-help framing and payloads as either side of a session reads them.
// The first byte picks the side. 0, the operator's viewer: the rest is what
// the relay sends after the viewer's request (its JSON answer line, then the
// host's messages). 1, the helped computer's session: the rest is what the
// viewer sends it (input, clipboard, files, requests).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "remote/dvdesk_log.h"
#include "remote/dvdesk_session.h"
#include "remote/dvdesk_viewer.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_net.h"
#include "tests/fuzz/fuzz_peer.h"

namespace {

namespace dv = zp::dvdesk;

// Where each input's files go: a box inside the folder, emptied before each
// input. Anything written beside the box escaped the folders the program gave.
std::string box(const char* name) { return (zp::fuzz::work_dir() / "box" / name).string(); }

void empty_box() {
  std::filesystem::remove_all(zp::fuzz::work_dir() / "box");
  std::filesystem::create_directories(zp::fuzz::work_dir() / "box");
}

void check_box() {
  for (const auto& e : std::filesystem::directory_iterator(zp::fuzz::work_dir()))
    if (e.path().filename() != "box" && e.path().filename() != "dvdesk.log") {
      fprintf(stderr, "written outside the received-files folders: %s\n", e.path().c_str());
      ::abort();
    }
}

struct FlatGrab : zp::desk::Desk::Grab {
  zp::pic::Picture grab(bool) override { return zp::pic::Picture(64, 32, zp::pic::Mode::Rgb, zp::pic::Colour{128}); }
  void close() override {}
};

void as_viewer(const std::string& bytes) {
  static uint16_t port = 0;
  static const int relay = zp::fuzz::listen_loopback(&port);
  std::thread peer([&] {
    const int c = ::accept4(relay, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char ch;  // the viewer's request line
    while (::read(c, &ch, 1) == 1 && ch != '\n') {
    }
    zp::fuzz::send_then_read(c, bytes);
    ::close(c);
  });
  dv::ViewerOptions o;
  o.relay.hosts = {{"127.0.0.1", port}};
  o.relay.use_tls = false;
  o.op_key = "k";
  o.files_dir = box("got");
  o.open_folder = [](const std::string&) {};
  {
    dv::Viewer v("123456789", "987654321", "Operator", o);
    try {
      v.connect();
      v.run();
    } catch (const dv::ConnectionError&) {
      // the operator is told why and the viewer closes
    }
    v.close();
  }
  peer.join();
}

void as_host(const std::string& bytes) {
  static std::unique_ptr<zp::desk::Desk> desk = zp::desk::make_simple_desk();
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) ::abort();
  ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  auto ch = std::make_shared<dv::Chan>(std::make_unique<dv::Link>(sv[0], nullptr));
  dv::SessionOptions o;
  o.desk = desk.get();
  o.grabber = [] { return std::make_unique<FlatGrab>(); };
  o.recv_dir = box("recv");
  o.paste_root = box("paste");
  std::thread viewer([&] {
    zp::fuzz::send_then_read(sv[1], bytes);
    ::close(sv[1]);
  });
  {
    dv::HostSession s(ch, "Dükan", [](const std::string&, const std::string&) {}, o);
    s.run();
  }
  viewer.join();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dv::set_log_dir(zp::fuzz::work_dir().string());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  empty_box();
  if (data[0] % 2 == 0) as_viewer(rest);
  else as_host(rest);
  check_box();
  return 0;
}
