// Discovery answers as the search for centres reads them: each of the input's
// parts is one datagram that a computer on the network sends back to the
// search's request, and a last one after the search's wait ends it.
#include <chrono>
#include <thread>

#include "net/udp.h"
#include "node/zp_node.h"
#include "tests/fuzz/fuzz_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zp::net::UdpSocket* centre = [] {
    auto* s = new zp::net::UdpSocket;
    s->bind("127.0.0.1", 0);
    return s;
  }();
  const std::vector<std::string> answers = zp::fuzz::parts(data, size, 16);
  std::thread answering([&] {
    const auto ask = centre->receive(64, std::chrono::seconds(5));
    if (!ask) return;
    for (const std::string& a : answers) centre->send_to(a, ask->ip, ask->port);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    centre->send_to("", ask->ip, ask->port);
  });
  zp::NodePorts ports;
  ports.find = centre->local_port();
  zp::find_mains(0.01, std::vector<std::string>{"127.0.0.1"}, ports);
  answering.join();
  return 0;
}
