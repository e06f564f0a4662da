// Speed of the correctly rounded functions beside the C library's, on the ranges models
// use: ns per call as latency (a dependent chain: each argument waits for the last
// result, as in a model's step) and as throughput (independent arguments), the median of
// passes that alternate between ours and theirs; with how many calls took the second try
// and the slow path.
//   cr_math_bench [passes, default 21]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "math/cr_internal.h"
#include "math/cr_math.h"

namespace {

constexpr int ARGS = 1 << 12;     // arguments per case: they stay in the first-level cache
constexpr int ROUNDS = 16;        // times over them in one pass

using fn1 = double (*)(double);
using fn2 = double (*)(double, double);

double libc_sin(double x) { return std::sin(x); }
double libc_cos(double x) { return std::cos(x); }
double libc_tan(double x) { return std::tan(x); }
double libc_atan(double x) { return std::atan(x); }
double libc_log(double x) { return std::log(x); }
double libc_pow(double x, double y) { return std::pow(x, y); }

// The argument of a chain's next call depends on the last result without changing it:
// r * 0 is 0 for every finite r, and the compiler may not assume r finite.
double chained(double x, double r) { return x + r * 0.0; }

double lap(std::chrono::steady_clock::time_point t0) {
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / (ARGS * ROUNDS);
}

double latency1(fn1 f, const std::vector<double>& xs, double& sink) {
  auto t0 = std::chrono::steady_clock::now();
  double r = 0;
  for (int k = 0; k < ROUNDS; ++k)
    for (double x : xs) r = f(chained(x, r));
  double ns = lap(t0);
  sink += r;
  return ns;
}

double throughput1(fn1 f, const std::vector<double>& xs, double& sink) {
  auto t0 = std::chrono::steady_clock::now();
  double s0 = 0, s1 = 0;
  for (int k = 0; k < ROUNDS; ++k)
    for (int i = 0; i < ARGS; i += 2) {
      s0 += f(xs[i]);
      s1 += f(xs[i + 1]);
    }
  double ns = lap(t0);
  sink += s0 + s1;
  return ns;
}

double latency2(fn2 f, const std::vector<double>& xs, const std::vector<double>& ys, double& sink) {
  auto t0 = std::chrono::steady_clock::now();
  double r = 0;
  for (int k = 0; k < ROUNDS; ++k)
    for (int i = 0; i < ARGS; ++i) r = f(chained(xs[i], r), ys[i]);
  double ns = lap(t0);
  sink += r;
  return ns;
}

double throughput2(fn2 f, const std::vector<double>& xs, const std::vector<double>& ys, double& sink) {
  auto t0 = std::chrono::steady_clock::now();
  double s0 = 0, s1 = 0;
  for (int k = 0; k < ROUNDS; ++k)
    for (int i = 0; i < ARGS; i += 2) {
      s0 += f(xs[i], ys[i]);
      s1 += f(xs[i + 1], ys[i + 1]);
    }
  double ns = lap(t0);
  sink += s0 + s1;
  return ns;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One case: arguments x (and y for pow) drawn by its generator.
struct bench_case {
  const char* name;
  fn1 ours1, libc1;
  fn2 ours2, libc2;
  double lo, hi;        // x uniform in [lo, hi], or log-uniform when logscale
  bool logscale;
  double ylo, yhi;      // pow: y uniform in [ylo, yhi] (a single y when equal)
};

}  // namespace

int main(int argc, char** argv) {
  int passes = argc > 1 ? std::atoi(argv[1]) : 21;
  if (passes < 1) passes = 1;
  const bench_case cases[] = {
      {"sin |x| < 1e-3", kelvor::cr_sin, libc_sin, nullptr, nullptr, -1e-3, 1e-3, false, 0, 0},
      {"sin |x| < 0.1", kelvor::cr_sin, libc_sin, nullptr, nullptr, -0.1, 0.1, false, 0, 0},
      {"sin |x| < 2", kelvor::cr_sin, libc_sin, nullptr, nullptr, -2, 2, false, 0, 0},
      {"sin |x| < 10", kelvor::cr_sin, libc_sin, nullptr, nullptr, -10, 10, false, 0, 0},
      {"sin |x| < 600", kelvor::cr_sin, libc_sin, nullptr, nullptr, -600, 600, false, 0, 0},
      {"sin |x| < 1e6", kelvor::cr_sin, libc_sin, nullptr, nullptr, -1e6, 1e6, false, 0, 0},
      {"cos |x| < 1e-3", kelvor::cr_cos, libc_cos, nullptr, nullptr, -1e-3, 1e-3, false, 0, 0},
      {"cos |x| < 0.1", kelvor::cr_cos, libc_cos, nullptr, nullptr, -0.1, 0.1, false, 0, 0},
      {"cos |x| < 2", kelvor::cr_cos, libc_cos, nullptr, nullptr, -2, 2, false, 0, 0},
      {"cos |x| < 10", kelvor::cr_cos, libc_cos, nullptr, nullptr, -10, 10, false, 0, 0},
      {"cos |x| < 600", kelvor::cr_cos, libc_cos, nullptr, nullptr, -600, 600, false, 0, 0},
      {"tan |x| < 0.1", kelvor::cr_tan, libc_tan, nullptr, nullptr, -0.1, 0.1, false, 0, 0},
      {"tan |x| < 1.5", kelvor::cr_tan, libc_tan, nullptr, nullptr, -1.5, 1.5, false, 0, 0},
      {"tan |x| < 10", kelvor::cr_tan, libc_tan, nullptr, nullptr, -10, 10, false, 0, 0},
      {"atan |x| < 0.1", kelvor::cr_atan, libc_atan, nullptr, nullptr, -0.1, 0.1, false, 0, 0},
      {"atan |x| < 2", kelvor::cr_atan, libc_atan, nullptr, nullptr, -2, 2, false, 0, 0},
      {"atan |x| < 100", kelvor::cr_atan, libc_atan, nullptr, nullptr, -100, 100, false, 0, 0},
      {"log 0.9 .. 1.1", kelvor::cr_log, libc_log, nullptr, nullptr, 0.9, 1.1, false, 0, 0},
      {"log 0.01 .. 1e6", kelvor::cr_log, libc_log, nullptr, nullptr, 0.01, 1e6, true, 0, 0},
      {"pow x^1.37, x 0.01 .. 100", nullptr, nullptr, kelvor::cr_pow, libc_pow, 0.01, 100, true, 1.37, 1.37},
      {"pow 2.5^y, |y| < 20", nullptr, nullptr, kelvor::cr_pow, libc_pow, 2.5, 2.5, false, -20, 20},
      {"pow x (0,100], |y| < 50", nullptr, nullptr, kelvor::cr_pow, libc_pow, 0, 100, false, -50, 50},
  };
  std::printf("%-26s %8s %8s %6s  %8s %8s %6s  %9s %6s\n", "function, arguments", "lat ours", "libc", "ratio",
              "thr ours", "libc", "ratio", "2nd tries", "slow");
  std::mt19937_64 rng(42);
  std::vector<double> xs(ARGS), ys(ARGS);
  double sink = 0;
  for (const bench_case& c : cases) {
    std::uniform_real_distribution<double> ux(c.lo, c.hi), ul(std::log(c.lo), std::log(c.hi)), uy(c.ylo, c.yhi);
    for (int i = 0; i < ARGS; ++i) {
      double x = c.logscale ? std::exp(ul(rng)) : ux(rng);
      if (x == 0) x = c.hi;
      xs[i] = x;
      ys[i] = uy(rng);
    }
    std::vector<double> lo, ll, to, tl;
    long slow0 = kelvor::cr_slow_calls(), acc0 = kelvor::accurate_calls();
    for (int p = 0; p < passes; ++p) {
      if (c.ours1) {
        lo.push_back(latency1(c.ours1, xs, sink));
        ll.push_back(latency1(c.libc1, xs, sink));
        to.push_back(throughput1(c.ours1, xs, sink));
        tl.push_back(throughput1(c.libc1, xs, sink));
      } else {
        lo.push_back(latency2(c.ours2, xs, ys, sink));
        ll.push_back(latency2(c.libc2, xs, ys, sink));
        to.push_back(throughput2(c.ours2, xs, ys, sink));
        tl.push_back(throughput2(c.libc2, xs, ys, sink));
      }
    }
    long slow = kelvor::cr_slow_calls() - slow0, acc = kelvor::accurate_calls() - acc0;
    double a = median(lo), b = median(ll), d = median(to), e = median(tl);
    std::printf("%-26s %8.2f %8.2f %6.2f  %8.2f %8.2f %6.2f  %9ld %6ld\n", c.name, a, b, a / b, d, e, d / e, acc,
                slow);
    std::fflush(stdout);
  }
  std::printf("(ns per call; %d passes of %d calls each way; tries counted over all %ld calls; checksum %g)\n",
              passes, ARGS * ROUNDS, 2L * passes * ARGS * ROUNDS, sink);
  return 0;
}
