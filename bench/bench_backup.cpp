#include "bench/bench_backup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "bench/http_client.h"
#include "bench/server_proc.h"
#include "bench/stats.h"
#include "core/base64.h"
#include "core/pyvalue.h"
#include "maintenance/zp_backup.h"
#include "store/build_config.h"
#include "store/zp_store.h"

namespace zp::bench {

namespace fs = std::filesystem;

namespace {

// A database of the program's own schema padded to about `mib` MiB, so its
// Base64 text fills the upload cap.
void padded_db(const std::string& path, int mib) {
  DataStore store(path);
  Conn c = store.db();
  Tx tx(c);
  c.exec_script("CREATE TABLE pad (b BLOB)");
  for (int i = 0; i < mib; ++i) c.execute("INSERT INTO pad VALUES (randomblob(1048576))");
  tx.commit();
}

// The restore body {"data": "<Base64>", "admin_pin": "..."} written piece by piece.
void restore_body(const std::string& db, const std::string& out) {
  std::ifstream in(db, std::ios::binary);
  std::ofstream o(out, std::ios::binary);
  // Another shop's file: the restore is confirmed in the same request.
  o << "{\"admin_pin\": \"" ZP_FIRST_ADMIN_PIN "\", \"confirm\": true, \"data\": \"";
  std::string buf(3 << 20, '\0');
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    o << base64_encode(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  o << "\"}";
}

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool answer_ok(const std::string& path) { return read_text(path).find("\"ok\": true") != std::string::npos; }

}  // namespace

std::vector<BodyRow> measure_backup(const std::string& db, const std::string& binary, const std::string& dir,
                                    const std::string& unit_code) {
  std::vector<BodyRow> rows;
  const double size_mib = static_cast<double>(fs::file_size(db)) / (1 << 20);

  // The program's copy against cp, while 8 threads sell.
  {
    DataStore store(db);
    Backup bk(store, [](int) {});
    std::atomic<bool> stop{false}, copying{false};
    std::atomic<int64_t> longest_us{0}, sold{0};
    std::vector<std::thread> sellers;
    for (int t = 0; t < 8; ++t)
      sellers.emplace_back([&] {
        const Rec line = {{"unit_code", unit_code}, {"code", ""}, {"name", "Mal"}, {"qty", 1}, {"price", 1.0}, {"net", 1.0}};
        const Rec sale = {{"kind", "sale"}, {"shift_id", 0}, {"cashier", "Kassir"}, {"subtotal", 1.0},
                          {"discount", 0.0}, {"total", 1.0}, {"cash", 1.0}};
        while (!stop) {
          const bool during = copying;
          const double a = mono();
          store.save_sale(sale, Rec::array({line}));
          const auto us = static_cast<int64_t>((mono() - a) * 1e6);
          ++sold;
          if (during || copying) {
            int64_t cur = longest_us.load();
            while (us > cur && !longest_us.compare_exchange_weak(cur, us)) {
            }
          }
        }
      });
    while (sold < 100) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    copying = true;
    const double t0 = mono();
    const std::string copy = bk.make("manual");
    const double took = mono() - t0;
    copying = false;
    stop = true;
    for (auto& t : sellers) t.join();
    fs::remove(copy);
    const std::string cp_to = dir + "/cp_copy.db";
    const double c0 = mono();
    std::system(("cp '" + db + "' '" + cp_to + "'").c_str());
    const double cp = mono() - c0;
    fs::remove(cp_to);
    rows.push_back({fmt("backup copy of the shop file (%.0f MiB), 8 threads selling", size_mib),
                    fmt("%.2f s", took), fmt("cp %.2f s", cp), fmt("x%.2f of cp", took / cp)});
    rows.push_back({"  longest sale wait during the copy", fmt("%.3f s", longest_us / 1e6), "", ""});
  }

  // A restore of an upload at the body cap, with the program as a child.
  {
    const std::string up = dir + "/upload/zelmoplus.db", body = dir + "/restore_body.json";
    fs::remove_all(dir + "/upload");
    std::cerr << "  building a 360 MiB database for the upload" << std::endl;
    padded_db(up, 360);
    restore_body(up, body);
    const std::string data = dir + "/restore_till";
    fs::remove_all(data);
    ServerProc p;
    uint16_t port = free_port();
    if (!p.start(binary, data, port, dir + "/restore_till.out", 60)) {
      rows.push_back({"restore of an upload at the cap", "program did not start", "", ""});
      return rows;
    }
    const Rec login = parse_json(api_post(port, "login", "{\"pin\": \"" ZP_FIRST_ADMIN_PIN "\"}").body);
    const std::string token = login["data"]["token"].get<std::string>();
    const long before = p.peak_kib();
    const double t0 = mono();
    const int rc = std::system(("curl -s -o '" + dir + "/restore_reply.json' -H 'X-ZP-Token: " + token +
                                "' --data-binary @'" + body + "' http://127.0.0.1:" + std::to_string(port) +
                                "/api/backup_restore")
                                   .c_str());
    const double took = mono() - t0;
    const long peak = p.peak_kib();
    const int status = answer_ok(dir + "/restore_reply.json") ? p.wait() : (p.stop(SIGKILL), -1);
    const std::string answer = read_text(dir + "/restore_reply.json");
    const bool ok = rc == 0 && answer_ok(dir + "/restore_reply.json") && status == 0;
    rows.push_back({fmt("restore of a %.0f MiB upload", static_cast<double>(fs::file_size(body)) / (1 << 20)),
                    ok ? fmt("%.2f s", took) : "failed: " + answer.substr(0, 80), fmt("peak %.0f MiB", peak / 1024.0),
                    fmt("before %.0f MiB", before / 1024.0)});
    fs::remove(body);
    fs::remove_all(dir + "/upload");
    fs::remove_all(data);
  }
  return rows;
}

}  // namespace zp::bench
