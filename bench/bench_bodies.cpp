#include "bench/bench_bodies.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "bench/http_client.h"
#include "bench/server_proc.h"
#include "bench/stats.h"
#include "core/pyvalue.h"

namespace zp::bench {

namespace {

constexpr size_t BODY = 40'000'000;

// A JSON text of about BODY bytes: `open`, items made by `item(i)` with ", "
// between them, `close`.
template <class F>
std::string shaped(const char* open, F item, const char* close) {
  std::string s = open;
  s.reserve(BODY + 64);
  for (size_t i = 0; s.size() < BODY - 32; ++i) {
    if (i) s += ", ";
    s += item(i);
  }
  return s + close;
}

double parse_seconds(const std::string& text) {
  std::vector<double> runs;
  for (int r = 0; r < 3; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    Rec v = parse_json(text);
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[1];
}

}  // namespace

std::vector<BodyRow> measure_bodies(const std::string& binary, const std::string& dir) {
  std::vector<BodyRow> rows;
  struct Shape {
    const char* what;
    std::string text;
  };
  std::cerr << "  building 40 MB bodies" << std::endl;
  const Shape shapes[] = {
      {"parse 40 MB: flat array of numbers", shaped("[", [](size_t i) { return std::to_string(i % 1000000); }, "]")},
      {"parse 40 MB: many small objects", shaped("[", [](size_t i) { return "{\"q\": " + std::to_string(i % 100) + "}"; }, "]")},
      {"parse 40 MB: one wide object", shaped("{", [](size_t i) { return "\"k" + std::to_string(i) + "\": 0"; }, "}")},
  };
  double flat = 0;
  for (const Shape& s : shapes) {
    const double t = parse_seconds(s.text);
    if (flat == 0) flat = t;
    rows.push_back({s.what, "", fmt("%.0f ms", t * 1000), fmt("%.2f", t / flat)});
    std::cerr << "  " << s.what << ": " << t * 1000 << " ms" << std::endl;
  }

  const std::string data = (std::filesystem::path(dir) / "bodies").string();
  std::filesystem::create_directories(data);
  ServerProc srv;
  uint16_t port = free_port();
  if (!srv.start(binary, data, port, (std::filesystem::path(data) / "server.out").string())) {
    rows.push_back({"40 concurrent 40 MB bodies", "n/a (" + binary + " did not start)", "", ""});
    return rows;
  }
  const double idle = static_cast<double>(srv.peak_kib()) / 1024.0;
  const std::string body = "{\"pin\": \"" + std::string(BODY - 11, '7') + "\"}";
  // A body refused before it is read gets 503 and a closed connection; the
  // sender, still sending, mostly sees only the close.
  std::atomic<int> answered{0}, refused{0};
  std::vector<std::thread> ts;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i)
    ts.emplace_back([&] {
      (api_post(port, "ping", body, "", 300000).status == 200 ? answered : refused)++;
    });
  for (auto& t : ts) t.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double peak = static_cast<double>(srv.peak_kib()) / 1024.0;
  rows.push_back({"server peak memory, 40 concurrent 40 MB bodies", fmt("%.0f MiB", peak), fmt("%.1f s", secs),
                  fmt("%.1f", peak / idle)});
  rows.push_back({"  of which answered / refused unread",
                  std::to_string(answered.load()) + " / " + std::to_string(refused.load()), "", ""});
  rows.push_back({"  server answers afterwards", api_post(port, "ping", "{}").status == 200 ? "yes" : "NO", "", ""});
  rows.push_back({"  server peak memory when idle", fmt("%.0f MiB", idle), "", "1.0"});
  return rows;
}

}  // namespace zp::bench
