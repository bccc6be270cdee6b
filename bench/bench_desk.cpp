// changed_rects on full-HD frames against a plain memcmp of the frame.
// Run: build/bench/bench_desk [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/changed_rects.h"

using namespace zp;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double per_call_us(int rounds, F&& f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;
}

pic::Picture with_box(int x, int y) {
  pic::Picture p(1920, 1080, pic::Mode::Rgb, pic::Colour(30, 60, 90));
  pic::fill_rect(p, x, y, x + 199, y + 199, pic::Colour(200, 40, 40));
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const pic::Picture a = with_box(300, 300);
  pic::Picture pixel = a;
  pixel.row(700)[1500 * 3] ^= 1;
  const pic::Picture moved = with_box(340, 320);

  const pic::Picture same = a;  // its own buffer: memcmp reads both frames whole
  volatile int sink = 0;
  const double base = per_call_us(rounds, [&] { sink = sink + std::memcmp(a.data.data(), same.data.data(), a.data.size()); });
  std::printf("memcmp of a 1920x1080 RGB frame: %.1f us\n", base);
  struct Case {
    const char* name;
    const pic::Picture* cur;
  };
  for (const Case& c : {Case{"identical", &same}, Case{"one pixel", &pixel}, Case{"moved 200x200 box", &moved}}) {
    size_t n = 0;
    const double t = per_call_us(rounds, [&] { n = desk::changed_rects(&a, *c.cur).size(); });
    std::printf("%-18s %8.1f us  %5.2fx memcmp  (%zu rectangles)\n", c.name, t, t / base, n);
  }
  return 0;
}
