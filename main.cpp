// zelmoplus: the till program. Builds the long-lived objects in the launcher's
// order and keeps them for the life of the process.
//
// Options (for tests and service work; a till runs without any):
//   --data-dir DIR   data folder instead of the program's folder
//   --port N         local server port instead of 18765
//   --keepalive S    seconds without a POST before the program ends
//   --no-window      do not open the screen's window
//   --machine-id ID  this computer's identifier (several tills on one computer)
//   --hosts-file F   the hosts file the DIGI scale entry goes into
//   --read-xls ...   the .xls reader's process (started by the program itself)
//   --pick-files ... remote help's file-pick dialog (started by the program itself)
// ZP_SYNC_PORT and ZP_FIND_PORT set the centre's ports; they are read once, here.
// ZP_FAULT_POINT names a point where a test has the program killed (platform/processes.h).
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <memory>
#include <string>

#include "app/vuvov.h"
#include "app/zp_app.h"
#include "app/zp_server.h"
#include "fiscal/fiscal_manager.h"
#include "import/xlsx_book.h"
#include "import/zp_import_xls.h"
#include "node/zp_node.h"
#include "onec/zp_1c.h"
#include "online/zp_bonus.h"
#include "platform/desk_forms.h"
#include "platform/machine_id.h"
#include "platform/net_tools.h"
#include "platform/pick_files.h"
#include "platform/processes.h"
#include "print/labels.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

int main(int argc, char** argv) {
  zp::platform::prepare_process("Dorvane Soft.Zelmo +");
  if (argc > 1 && std::string(argv[1]) == zp::XLS_READER_ARG)
    zp::platform::end_process(zp::xls_reader_main({argv + 2, argv + argc}));
  if (argc > 1 && std::string(argv[1]) == zp::XLSX_WRITER_ARG)
    zp::platform::end_process(zp::xlsx_writer_main({argv + 2, argv + argc}));
  if (argc > 1 && std::string(argv[1]) == zp::desk::PICK_FILES_ARG)
    zp::platform::end_process(zp::desk::pick_files_main({argv + 2, argv + argc}));
  // A signal or the console's close ends the till as its keep-alive does.
  zp::platform::route_end_signals([] { zp::end_requested(); });

  zp::LauncherConfig cfg;
  cfg.version = zp::VERSION;
  bool window = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--data-dir") cfg.data_dir = next();
    else if (a == "--port") cfg.port = std::atoi(next().c_str());
    else if (a == "--keepalive") cfg.keepalive = std::atof(next().c_str());
    else if (a == "--no-window") window = false;
    else if (a == "--machine-id") zp::platform::set_machine_id(next());
    else if (a == "--hosts-file") zp::platform::set_hosts_path(next());
  }
  try {
    zp::set_node_ports(zp::ports_from_env());
  } catch (const std::invalid_argument& e) {
    std::cerr << e.what() << std::endl;
    zp::platform::end_process(2);
  }

  std::unique_ptr<zp::DataStore> store;
  std::unique_ptr<zp::OneCSync> sync;
  std::unique_ptr<zp::Vuvov> engine;
  std::unique_ptr<zp::App> app;
  std::unique_ptr<zp::ZpServer> server;

  zp::LauncherPieces p;
  p.open_store = [&](const std::string& path) { store = std::make_unique<zp::DataStore>(path); };
  p.get_meta = [&](const std::string& k) { return store->meta(k); };
  p.set_meta = [&](const std::string& k, const std::string& v) { store->set_meta(k, v); };
  p.make_onec = [&] { sync = std::make_unique<zp::OneCSync>(*store); };
  p.make_engine = [&](const std::string& dir) {
    // The printing module holds the tax-register link, which the engine keeps alive as long.
    auto fm = std::make_unique<zp::FiscalManager>(*store, dir);
    auto printer = std::make_unique<zp::Labels>(*store, *fm);
    printer->receipt_info = [s = store.get()](const zp::Rec& cu) { return zp::zp_bonus::receipt_info(*s, cu); };
    engine = std::make_unique<zp::Vuvov>(*store, dir, sync.get(), std::move(fm), std::move(printer));
  };
  p.make_app = [&](const std::string& web) {
    app = std::make_unique<zp::App>(*store, *engine, web, zp::default_link_opener(), sync.get());
  };
  p.serve = [&](int port) { server = zp::serve(*app, static_cast<uint16_t>(port)); };
  p.start_onec = [&] { sync->start(); };
  p.last_seen = [&] { return app->last_seen.load(); };
  p.export_sales = [&] { sync->export_at_end(); };
  p.at_end = [&] { app->before_end(); };
  if (!window) p.open_window = [](const std::string&, const std::string&) {};

  // Ends at once, as the till does: background threads end with the process,
  // once the end's work (App::before_end) has let what is in flight finish.
  zp::platform::end_process(zp::launch(argv[0], cfg, p));
}
