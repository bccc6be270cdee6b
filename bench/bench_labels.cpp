// A4 price tags: peak memory of printing 1,000 tags against 24 (one sheet).
// Sheets are drawn and handed on one at a time, so the two should be close.
// Run: build/bench/bench_labels [tags]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/printers.h"
#include "print/labels_a4.h"
#include "print/page_print.h"

namespace {

// A printer that looks at every pixel and keeps nothing.
struct NullDevice : zp::platform::PageDevice {
  unsigned long sum = 0;
  zp::platform::PageMeasures measures() override { return {2480, 3508, 0, 0, 2480, 3508, 300}; }
  void start_job(const std::string&) override {}
  void start_page() override {}
  void draw(const zp::platform::PageRaster& r, int, int, int, int) override {
    const size_t n = static_cast<size_t>(r.width) * r.height * r.channels;
    for (size_t i = 0; i < n; i += 4096) sum += r.data[i];
  }
  void select_font(const std::string&, int) override {}
  std::pair<int, int> text_extent(const std::string&) override { return {0, 0}; }
  void text_out(int, int, const std::string&) override {}
  void end_page() override {}
  void end_job() override {}
  void abort() noexcept override {}
};

// Prints `tags` tags at "s3" in a child process; its peak resident size in KiB and the seconds taken.
std::pair<long, double> run(int tags) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    zp::platform::page_device_hook = [](const std::string&) { return std::make_unique<NullDevice>(); };
    std::vector<zp::Rec> items;
    for (int i = 0; i < tags; i += 4)
      items.push_back({{"name", "Məhsul nömrə " + std::to_string(i)}, {"price", "1.20 AZN"}, {"old", "1.50"},
                       {"barcode", "47600000" + std::to_string(10000 + i)}, {"qty", std::min(4, tags - i)},
                       {"store", "Dukan 7"}, {"date", "16.12.2025"}});
    zp::PriceTagSheets sheets(items, "s3");
    zp::print_images("bench", [&](zp::pic::Picture& p) { return sheets.next(p); }, "bench");
    _exit(0);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child for %d tags failed\n", tags);
    std::exit(1);
  }
  return {ru.ru_maxrss, s};
}

}  // namespace

int main(int argc, char** argv) {
  const int many = argc > 1 ? std::atoi(argv[1]) : 1000;
  const auto [small_kib, small_s] = run(24);
  const auto [many_kib, many_s] = run(many);
  std::printf("24 tags: peak %ld KiB, %.2f s\n%d tags: peak %ld KiB, %.2f s\nratio %.2f (target 1.5 or less)\n",
              small_kib, small_s, many, many_kib, many_s, static_cast<double>(many_kib) / small_kib);
  return 0;
}
