// Search for hard cases: random arguments whose exact results lie nearest to a midpoint
// between two doubles (the inputs a correctly rounded function is most likely to get
// wrong). Prints, per function, the closest found as table rows for the unit tests.
//   cr_math_hard_cases [arguments per function, default 20000000] [threads] [rows, default 12]
//                      [near]

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using mpfr_fn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

struct Hit {
  double x, y, dist;  // dist: |exact - midpoint| in ulps of the result
};

// Distance of f(x) (or x^y) from the nearest midpoint, in ulps; negative if not normal.
double midpoint_distance(mpfr_fn f, double x, double y, bool is_pow, mpfr_t r, mpfr_t a, mpfr_t b) {
  mpfr_set_d(a, x, MPFR_RNDN);
  if (is_pow) {
    mpfr_set_d(b, y, MPFR_RNDN);
    mpfr_pow(r, a, b, MPFR_RNDN);
  } else {
    f(r, a, MPFR_RNDN);
  }
  if (!mpfr_number_p(r) || mpfr_zero_p(r)) return -1;
  long e = mpfr_get_exp(r);  // r = 0.1... 2^e
  if (e < -1020 || e > 1023) return -1;
  // Scale to [2^52, 2^53): frac part is the position within an ulp.
  mpfr_abs(r, r, MPFR_RNDN);
  mpfr_mul_2si(r, r, 53 - e, MPFR_RNDN);
  mpfr_frac(r, r, MPFR_RNDN);
  double fr = mpfr_get_d(r, MPFR_RNDN);
  return std::fabs(fr - 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 20000000;
  int threads = argc > 2 ? std::atoi(argv[2]) : (int)std::thread::hardware_concurrency();
  int rows = argc > 3 ? std::atoi(argv[3]) : 12;
  struct function_row {
    const char* name;
    mpfr_fn f;
    double lo, hi;
    bool is_pow;
  } const fns[] = {{"log", mpfr_log, 0, 0, false},   {"atan", mpfr_atan, -100, 100, false},
             {"sin", mpfr_sin, -1e6, 1e6, false}, {"cos", mpfr_cos, -1e6, 1e6, false},
             {"tan", mpfr_tan, -1e6, 1e6, false}, {"pow", nullptr, 0, 100, true}};
  // "near": the ranges of the first tries models take most, each from its top down to
  // 2^-29 of it: the small polynomials below 2^-7, the longer ones below 2^-3, the
  // trigonometric grid below 2^13, atan below 2, log near 1.
  const function_row near[] = {{"sin", mpfr_sin, -0x1p-7, 0x1p-7, false}, {"cos", mpfr_cos, -0x1p-7, 0x1p-7, false},
                               {"tan", mpfr_tan, -0x1p-7, 0x1p-7, false}, {"atan", mpfr_atan, -0x1p-7, 0x1p-7, false},
                               {"sin", mpfr_sin, -0x1p-3, 0x1p-3, false}, {"cos", mpfr_cos, -0x1p-3, 0x1p-3, false},
                               {"tan", mpfr_tan, -0x1p-3, 0x1p-3, false}, {"atan", mpfr_atan, -0x1p-3, 0x1p-3, false},
                               {"atan", mpfr_atan, -2, 2, false},
                               {"sin", mpfr_sin, -8192, 8192, false},     {"cos", mpfr_cos, -8192, 8192, false},
                               {"tan", mpfr_tan, -8192, 8192, false},     {"log", mpfr_log, 0.9, 1.1, false}};
  std::vector<function_row> list(std::begin(fns), std::end(fns));
  if (argc > 4 && std::strcmp(argv[4], "near") == 0) list.assign(std::begin(near), std::end(near));
  for (auto& fn : list) {
    std::vector<Hit> best;
    std::mutex mu;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        mpfr_t r, a, b;
        mpfr_inits2(200, r, a, b, (mpfr_ptr)0);
        std::mt19937_64 rng(99 + t);
        std::uniform_real_distribution<double> u(fn.lo, fn.hi);
        std::vector<Hit> mine;
        for (long i = t; i < n; i += threads) {
          double x, y = 0;
          if (fn.is_pow) {
            x = 100.0 * std::uniform_real_distribution<double>(0, 1)(rng);
            y = std::uniform_real_distribution<double>(-50, 50)(rng);
            if (i & 1) y = std::nearbyint(y * 16) / 16;  // short y: more structure
          } else if (fn.lo == fn.hi) {
            uint64_t bits = rng() >> 2 | 0x0010000000000000ull;
            std::memcpy(&x, &bits, sizeof x);
            if (!(x > 0) || std::isinf(x)) continue;
          } else {
            x = (i & 1) ? u(rng) : std::ldexp(u(rng), -(int)(rng() % 30));
          }
          double d = midpoint_distance(fn.f, x, y, fn.is_pow, r, a, b);
          if (d < 0) continue;
          mine.push_back({x, y, d});
          if (mine.size() > (size_t)4 * rows) {
            std::sort(mine.begin(), mine.end(), [](const Hit& p, const Hit& q) { return p.dist < q.dist; });
            mine.resize(rows);
          }
        }
        mpfr_clears(r, a, b, (mpfr_ptr)0);
        mpfr_free_cache();
        std::lock_guard<std::mutex> lock(mu);
        best.insert(best.end(), mine.begin(), mine.end());
      });
    }
    for (auto& th : pool) th.join();
    std::sort(best.begin(), best.end(), [](const Hit& p, const Hit& q) { return p.dist < q.dist; });
    if ((int)best.size() > rows) best.resize(rows);
    std::printf("// %s: %ld arguments searched\n", fn.name, n);
    for (auto& h : best) {
      if (fn.is_pow)
        std::printf("    {\"%s\", %a, %a},  // 2^%.1f ulp from a midpoint\n", fn.name, h.x, h.y, std::log2(h.dist));
      else
        std::printf("    {\"%s\", %a, 0},  // 2^%.1f ulp from a midpoint\n", fn.name, h.x, std::log2(h.dist));
    }
    std::fflush(stdout);
  }
  return 0;
}
