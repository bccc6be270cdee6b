// dvviewer as the tests run it: the relay stand-in's port on 127.0.0.1 and
// the test root come from ZP_TEST_RELAY_PORT and ZP_TEST_CA instead of the
// build's settings; everything else is the operator's program.
#include <cstdlib>
#include <string>

#include "online/dvssl.h"
#include "platform/processes.h"
#include "remote/dvviewer.h"

int main(int argc, char** argv) {
  const char* port = std::getenv("ZP_TEST_RELAY_PORT");
  const char* ca = std::getenv("ZP_TEST_CA");
  if (!port || !ca) return 2;
  zp::dvdesk::ViewerOptions o;
  o.relay.hosts = {{"127.0.0.1", std::atoi(port)}};
  o.relay.server_name = "localhost";
  o.relay.connect_timeout = std::chrono::milliseconds(3000);
  zp::dvssl::set_ca_bundle(ca);
  zp::platform::end_process(zp::dvdesk::dvviewer_main({argv + 1, argv + argc}, o));
}
