// A figure against its baseline in alternating rounds (A B A B ...): both
// see the same disk and the same load of the machine, so their ratio holds
// from run to run where phases measured one after the other do not.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/stats.h"

namespace zp::bench {

struct Paired {
  std::vector<double> base, prog;  // per round: a rate, or a median latency
  bool rate = true;                // rates (higher is better) or latencies; the ratio is prog / base

  std::vector<double> ratios() const {
    std::vector<double> r;
    for (size_t i = 0; i < base.size() && i < prog.size(); ++i) r.push_back(base[i] > 0 ? prog[i] / base[i] : 0);
    return r;
  }
  double ratio() const { return median(ratios()); }
  // "0.95 (0.91-0.99)": the median of the rounds' ratios and their range.
  std::string ratio_text() const {
    const std::vector<double> r = ratios();
    char b[64];
    std::snprintf(b, sizeof b, "%.2f (%.2f-%.2f)", median(r), quantile(r, 0), quantile(r, 1));
    return b;
  }
};

// Operations per second of `one` run for `secs`.
inline double rate_for(double secs, const std::function<void()>& one) {
  const double t0 = mono();
  int64_t n = 0;
  do {
    one();
    ++n;
  } while (mono() - t0 < secs);
  return static_cast<double>(n) / (mono() - t0);
}

// Latency of `n` sequential calls.
inline std::vector<double> latencies(int n, const std::function<void(int)>& one) {
  std::vector<double> v;
  v.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double a = mono();
    one(i);
    v.push_back(mono() - a);
  }
  return v;
}

// Median seconds of `n` calls of `one(i)`.
inline double median_latency(int n, const std::function<void(int)>& one) { return median(latencies(n, one)); }

// `rounds` rounds of the baseline's rate, then the program's, `secs` each.
inline Paired paired_rates(int rounds, double secs, const std::function<void()>& base,
                           const std::function<void()>& prog) {
  Paired p;
  for (int i = 0; i < rounds; ++i) {
    p.base.push_back(rate_for(secs, base));
    p.prog.push_back(rate_for(secs, prog));
  }
  return p;
}

// `rounds` rounds of `n` baseline calls, then `n` of the program's: each
// round's median latency.
inline Paired paired_latencies(int rounds, int n, const std::function<void(int)>& base,
                               const std::function<void(int)>& prog) {
  Paired p;
  p.rate = false;
  for (int i = 0; i < rounds; ++i) {
    p.base.push_back(median_latency(n, [&](int k) { base(i * n + k); }));
    p.prog.push_back(median_latency(n, [&](int k) { prog(i * n + k); }));
  }
  return p;
}

}  // namespace zp::bench
