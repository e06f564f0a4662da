// Speed of the correctly rounded functions against the C library's, in ns per call on
// random arguments of typical ranges (the best of several passes over 1M arguments), and
// how many of those calls took the second (accurate double-double) try and the slow path.
//   cr_math_bench [passes, default 7]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "math/cr_internal.h"
#include "math/cr_math.h"

namespace {

constexpr int COUNT = 1 << 20;

template <typename F>
double time_ns(F&& f, int passes, double& sink) {
  double best = 1e30;
  for (int p = 0; p < passes; ++p) {
    auto t0 = std::chrono::steady_clock::now();
    double s = f();
    auto t1 = std::chrono::steady_clock::now();
    sink += s;
    double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / COUNT;
    if (ns < best) best = ns;
  }
  return best;
}

struct Case1 {
  const char* name;
  double (*ours)(double);
  double (*libc)(double);
  double lo, hi;
};

double libc_sin(double x) { return std::sin(x); }
double libc_cos(double x) { return std::cos(x); }
double libc_tan(double x) { return std::tan(x); }
double libc_atan(double x) { return std::atan(x); }
double libc_log(double x) { return std::log(x); }

}  // namespace

int main(int argc, char** argv) {
  int passes = argc > 1 ? std::atoi(argv[1]) : 7;
  std::mt19937_64 rng(42);
  double sink = 0;
  const Case1 cases[] = {
      {"sin [-10,10]", kelvor::cr_sin, libc_sin, -10, 10},
      {"sin [-1e6,1e6]", kelvor::cr_sin, libc_sin, -1e6, 1e6},
      {"cos [-10,10]", kelvor::cr_cos, libc_cos, -10, 10},
      {"cos [-1e6,1e6]", kelvor::cr_cos, libc_cos, -1e6, 1e6},
      {"tan [-10,10]", kelvor::cr_tan, libc_tan, -10, 10},
      {"tan [-1e6,1e6]", kelvor::cr_tan, libc_tan, -1e6, 1e6},
      {"atan [-100,100]", kelvor::cr_atan, libc_atan, -100, 100},
      {"log (0,1e6]", kelvor::cr_log, libc_log, 0, 1e6},
  };
  std::printf("%-28s %10s %10s %7s %12s %12s\n", "function, arguments", "ours ns", "libc ns", "ratio",
              "2nd tries", "slow calls");
  std::vector<double> xs(COUNT), ys(COUNT);
  for (const Case1& c : cases) {
    std::uniform_real_distribution<double> u(c.lo, c.hi);
    for (double& x : xs) {
      x = u(rng);
      if (x == 0) x = c.hi;
    }
    long slow0 = kelvor::cr_slow_calls(), acc0 = kelvor::accurate_calls();
    double ours = time_ns([&] { double s = 0; for (double x : xs) s += c.ours(x); return s; }, passes, sink);
    long slow = kelvor::cr_slow_calls() - slow0, acc = kelvor::accurate_calls() - acc0;
    double libc = time_ns([&] { double s = 0; for (double x : xs) s += c.libc(x); return s; }, passes, sink);
    std::printf("%-28s %10.2f %10.2f %7.2f %12ld %12ld\n", c.name, ours, libc, ours / libc, acc, slow);
  }
  {
    std::uniform_real_distribution<double> ux(0, 100), uy(-50, 50);
    for (int i = 0; i < COUNT; ++i) {
      xs[i] = 100.0 - ux(rng);
      ys[i] = uy(rng);
    }
    long slow0 = kelvor::cr_slow_calls(), acc0 = kelvor::accurate_calls();
    double ours = time_ns([&] { double s = 0; for (int i = 0; i < COUNT; ++i) s += kelvor::cr_pow(xs[i], ys[i]); return s; }, passes, sink);
    long slow = kelvor::cr_slow_calls() - slow0, acc = kelvor::accurate_calls() - acc0;
    double libc = time_ns([&] { double s = 0; for (int i = 0; i < COUNT; ++i) s += std::pow(xs[i], ys[i]); return s; }, passes, sink);
    std::printf("%-28s %10.2f %10.2f %7.2f %12ld %12ld\n", "pow x (0,100], y [-50,50]", ours, libc, ours / libc, acc, slow);
  }
  std::printf("(calls per case and pass: %d; checksum %g)\n", COUNT, sink);
  return 0;
}
