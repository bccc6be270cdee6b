// dvviewer: the remote-help operator's program.
//   dvviewer <host ID> [operator ID] [name]
// The relay's addresses and name are the build's settings.
#include "platform/processes.h"
#include "remote/dvviewer.h"

int main(int argc, char** argv) {
  zp::platform::prepare_process("Dorvane Soft.Dorvane Kömək");
  // Threads still sending end with the process.
  zp::platform::end_process(zp::dvdesk::dvviewer_main({argv + 1, argv + argc}));
}
