// A digest of the results of every function over N fixed pseudo-random arguments (bit
// patterns and typical ranges), to compare builds across machines: the same numbers
// printed on x86-64 and aarch64 (or under an emulator) mean the same bits.
//   cr_math_same_bits [N per function, default 1000000]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "math/cr_internal.h"
#include "math/cr_math.h"

namespace {

uint64_t state = 0x9e3779b97f4a7c15ull;
uint64_t next() {  // splitmix64: the same sequence everywhere
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
double bits_double() {
  uint64_t b = next();
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}
double uniform(double lo, double hi) { return lo + (hi - lo) * ((double)(next() >> 11) * 0x1p-53); }

struct Digest {
  uint64_t h = 1469598103934665603ull;
  void add(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    if (d != d) b = 0x7ff8000000000000ull;  // NaN payloads may differ
    h = (h ^ b) * 1099511628211ull;
  }
};

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  struct {
    const char* name;
    double (*f)(double);
    double lo, hi;
  } fns[] = {{"sin", kelvor::cr_sin, -1e6, 1e6}, {"cos", kelvor::cr_cos, -1e6, 1e6},
             {"tan", kelvor::cr_tan, -1e6, 1e6}, {"atan", kelvor::cr_atan, -100, 100},
             {"log", kelvor::cr_log, 0, 1e6}};
  for (auto& f : fns) {
    Digest d;
    for (long i = 0; i < n; ++i) {
      d.add(f.f(bits_double()));
      d.add(f.f(uniform(f.lo, f.hi)));
    }
    std::printf("%-5s %016llx\n", f.name, (unsigned long long)d.h);
  }
  Digest d;
  for (long i = 0; i < n; ++i) {
    // One argument per statement: the order of evaluation of a call's arguments is the
    // compiler's choice, and differs between targets.
    double x = bits_double();
    double y = bits_double();
    d.add(kelvor::cr_pow(x, y));
    x = uniform(0, 100);
    y = uniform(-50, 50);
    d.add(kelvor::cr_pow(x, y));
    x = uniform(0.5, 2);
    y = uniform(-700, 700);
    d.add(kelvor::cr_pow(x, y / (x - 1 + 1e-3)));
  }
  std::printf("%-5s %016llx\n", "pow", (unsigned long long)d.h);
  // The slow paths alone, on a thousandth as many arguments.
  Digest s;
  for (long i = 0; i < n / 1000 + 1; ++i) {
    double x = uniform(-1e6, 1e6);
    s.add(kelvor::slow_sin(x));
    s.add(kelvor::slow_cos(x));
    s.add(kelvor::slow_tan(x));
    double l = uniform(0, 1e6);
    kelvor::approx a = kelvor::fast_log(l);
    s.add(kelvor::slow_log(l, a.hi, a.lo));
    double t = uniform(-100, 100);
    a = kelvor::fast_atan(t);
    s.add(kelvor::slow_atan(t, a.hi, a.lo));
    double px = uniform(0, 100);
    double py = uniform(-50, 50);
    double lh, ll;
    kelvor::pow_log(px, lh, ll);
    s.add(kelvor::slow_pow(px, py, lh, ll, false));
  }
  std::printf("%-5s %016llx\n", "slow", (unsigned long long)s.h);
  std::printf("slow-path calls %ld\n", kelvor::cr_slow_calls());
  return 0;
}
