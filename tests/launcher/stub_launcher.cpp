// The launcher as the program runs it, with a stub server in place of the
// application: the tests start this as a child process.
//   zp_stub_launcher --data DIR --port N [--keepalive S] [--poll S]
//                    [--probe-timeout S] [--browser PATH] [--opener PATH]
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "app/vuvov.h"
#include "platform/processes.h"
#include "tests/launcher/stub_http.h"

int main(int argc, char** argv) {
  zp::platform::prepare_process("Dorvane Soft.Zelmo +");
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  auto num = [&](const char* k, double d) { return opt.count(k) ? std::stod(opt[k]) : d; };

  zp::LauncherConfig cfg;
  cfg.data_dir = opt["--data"];
  cfg.port = static_cast<int>(num("--port", zp::PORT));
  cfg.keepalive = num("--keepalive", 75);
  cfg.poll = num("--poll", 5);
  cfg.probe_timeout = num("--probe-timeout", 2);
  cfg.browser.app_browsers = {opt.count("--browser") ? opt["--browser"] : "/nonexistent/browser"};
  if (opt.count("--opener")) cfg.browser.opener = {opt["--opener"]};

  std::map<std::string, std::string> meta;
  std::unique_ptr<zp::testing::StubHttp> server;
  zp::LauncherPieces p;
  p.open_store = [](const std::string& path) { std::cout << "store opened: " << path << std::endl; };
  p.get_meta = [&](const std::string& k) { return meta[k]; };
  p.set_meta = [&](const std::string& k, const std::string& v) {
    meta[k] = v;
    std::cout << "set " << k << " = " << v << std::endl;
  };
  p.serve = [&](int port) {
    server = std::make_unique<zp::testing::StubHttp>(port, [](const std::string& method, const std::string& path) {
      if (method == "POST" && path == "/api/boot")
        return zp::testing::StubHttp::json(200, "{\"ok\": true, \"data\": {\"version\": \"1.44\"}}");
      return zp::testing::StubHttp::json(200, "{\"ok\": true, \"data\": {}}");
    });
  };
  p.last_seen = [&] { return server ? server->last_post.load() : 0.0; };
  p.export_sales = [] { std::cout << "export_sales" << std::endl; };
  zp::platform::end_process(zp::launch(argv[0], cfg, p));
}
