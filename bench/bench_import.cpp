// bench_import: a product list of N rows (an .xlsx, default 10,000) through
// the local API: the preview against reading and parsing the same file in
// process (target: at most 3 times), and the apply of N new products
// (target: under 2 s).
//   build/bench/bench_import [rows]
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/zp_app.h"
#include "app/zp_server.h"
#include "bench/http_client.h"
#include "core/base64.h"
#include "core/pyvalue.h"
#include "import/zp_import_products.h"
#include "platform/files.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace fs = std::filesystem;
using namespace zp;
using namespace zp::bench;

namespace {

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void write_list(const std::string& path, int rows) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Mallar");
  const char* heads[] = {"Barkod", "Ad", "Qrup", "Satış qiyməti", "Alış", "Qalıq"};
  for (int c = 0; c < 6; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), heads[c], nullptr);
  for (int r = 1; r <= rows; ++r) {
    const std::string bc = "29" + std::to_string(1000000000 + r), name = "Bench mal " + std::to_string(r),
                      group = "Qrup " + std::to_string(r % 50);
    worksheet_write_string(ws, static_cast<lxw_row_t>(r), 0, bc.c_str(), nullptr);
    worksheet_write_string(ws, static_cast<lxw_row_t>(r), 1, name.c_str(), nullptr);
    worksheet_write_string(ws, static_cast<lxw_row_t>(r), 2, group.c_str(), nullptr);
    worksheet_write_number(ws, static_cast<lxw_row_t>(r), 3, 1.5 + r % 7, nullptr);
    worksheet_write_number(ws, static_cast<lxw_row_t>(r), 4, 0.75, nullptr);
    worksheet_write_number(ws, static_cast<lxw_row_t>(r), 5, r % 13, nullptr);
  }
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + path);
}

Rec post(uint16_t port, const std::string& op, const Rec& body, const std::string& token = "") {
  const HttpReply r = api_post(port, op, to_json(body), token, 120000);
  if (r.status != 200) throw std::runtime_error(op + ": HTTP " + std::to_string(r.status));
  Rec reply = parse_json(r.body);
  if (reply["ok"] != true) throw std::runtime_error(op + ": " + r.body);
  return reply["data"];
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  const fs::path work = fs::temp_directory_path() / ("zp-bench-import-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string list = (work / "list.xlsx").string();
  write_list(list, rows);

  auto t0 = std::chrono::steady_clock::now();
  const auto parsed = zp_import::parse_products(list);
  const double read = since(t0);
  if (parsed.items.size() != static_cast<size_t>(rows)) throw std::runtime_error("the reader lost rows");

  DataStore store((work / "zelmoplus.db").string());
  store.save_user(nullptr, "Bench", "7391", "admin");
  Vuvov vuvov(store, work.string());
  App app(store, vuvov, (work / "web").string(), [](const std::string&) {});
  ZpServer server(app, 0);
  server.start();
  const std::string token = post(server.port(), "login", {{"pin", "7391"}})["token"];
  const Rec body = {{"name", "list.xlsx"}, {"data", base64_encode(*platform::read_file(list))}};

  t0 = std::chrono::steady_clock::now();
  const Rec preview = post(server.port(), "adm_products_import", body, token);
  const double look = since(t0);
  Rec apply_body = body;
  apply_body["mode"] = "apply";
  apply_body["stock_mode"] = "set";
  t0 = std::chrono::steady_clock::now();
  const Rec applied = post(server.port(), "adm_products_import", apply_body, token);
  const double apply = since(t0);
  server.stop();
  if (preview["new"] != rows || applied["new"] != rows) throw std::runtime_error("unexpected counts");

  std::printf("%-34s %10s %10s\n", ("product list, " + std::to_string(rows) + " rows").c_str(), "seconds", "ratio");
  std::printf("%-34s %10.3f %10s\n", "read and parse in process", read, "1.00");
  std::printf("%-34s %10.3f %10.2f  (target <= 3)\n", "preview through the API", look, look / read);
  std::printf("%-34s %10.3f %10s  (target < 2 s)\n", "apply through the API", apply, "");
  fs::remove_all(work);
  return look / read <= 3 && apply < 2 ? 0 : 1;
}
