// The correctly rounded functions against MPFR (computed straight into 53 bits with the
// exponent range of doubles, so subnormal results round as a double does), their special
// values and exception flags against the C99 rules, hard cases near midpoints, and the
// slow path alone.

#include "math/cr_math.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "math/cr_internal.h"

namespace {

using kelvor::cr_atan;
using kelvor::cr_cos;
using kelvor::cr_log;
using kelvor::cr_pow;
using kelvor::cr_sin;
using kelvor::cr_tan;

using mpfr_fn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

struct double_range {
  double_range() {
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
  }
};

double mpfr_ref(mpfr_fn f, double x) {
  static double_range range;
  mpfr_t a, r;
  mpfr_init2(a, 53);
  mpfr_init2(r, 53);
  mpfr_set_d(a, x, MPFR_RNDN);
  int t = f(r, a, MPFR_RNDN);
  mpfr_subnormalize(r, t, MPFR_RNDN);
  double d = mpfr_get_d(r, MPFR_RNDN);
  mpfr_clear(a);
  mpfr_clear(r);
  return d;
}

double mpfr_pow_ref(double x, double y, bool* inexact = nullptr) {
  static double_range range;
  mpfr_t a, b, r;
  mpfr_inits2(53, a, b, r, (mpfr_ptr)0);
  mpfr_set_d(a, x, MPFR_RNDN);
  mpfr_set_d(b, y, MPFR_RNDN);
  int t = mpfr_pow(r, a, b, MPFR_RNDN);
  t = mpfr_subnormalize(r, t, MPFR_RNDN);
  if (inexact) *inexact = t != 0;
  double d = mpfr_get_d(r, MPFR_RNDN);
  mpfr_clears(a, b, r, (mpfr_ptr)0);
  return d;
}

uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

double from_u64(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

// Same double, or both NaN.
::testing::AssertionResult same_double(double got, double want) {
  if ((std::isnan(got) && std::isnan(want)) || bits_of(got) == bits_of(want))
    return ::testing::AssertionSuccess();
  char buf[128];
  std::snprintf(buf, sizeof buf, "got %a, want %a", got, want);
  return ::testing::AssertionFailure() << buf;
}

constexpr int checked_flags = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;

std::string flag_names(int f) {
  std::string s;
  if (f & FE_DIVBYZERO) s += " divide-by-zero";
  if (f & FE_INVALID) s += " invalid";
  if (f & FE_OVERFLOW) s += " overflow";
  return s.empty() ? " none" : s;
}

struct function_row {
  const char* name;
  double (*ours)(double);
  mpfr_fn ref;
  double (*libc)(double);
  double lo, hi;  // typical range
};

double libc_sin(double x) { return std::sin(x); }
double libc_cos(double x) { return std::cos(x); }
double libc_tan(double x) { return std::tan(x); }
double libc_atan(double x) { return std::atan(x); }
double libc_log(double x) { return std::log(x); }

const function_row functions[] = {
    {"log", cr_log, mpfr_log, libc_log, 0, 1e6},
    {"atan", cr_atan, mpfr_atan, libc_atan, -100, 100},
    {"sin", cr_sin, mpfr_sin, libc_sin, -1e6, 1e6},
    {"cos", cr_cos, mpfr_cos, libc_cos, -1e6, 1e6},
    {"tan", cr_tan, mpfr_tan, libc_tan, -1e6, 1e6},
};

const function_row& fn(const std::string& name) {
  for (const function_row& f : functions)
    if (name == f.name) return f;
  return functions[0];
}

// A NaN made quiet: signalling NaNs raise invalid in every function, ours and the C
// library's alike, so the flags are compared on quiet ones.
double quiet(double x) { return std::isnan(x) ? from_u64(bits_of(x) | 0x0008000000000000ull) : x; }

// MPFR's result, and the flags of the C library for the same call (only the flags the
// program reads).
void expect_like_libc(const function_row& f, double x) {
  x = quiet(x);
  std::feclearexcept(FE_ALL_EXCEPT);
  double got = f.ours(x);
  int ours = std::fetestexcept(checked_flags);
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile double libc = f.libc(x);
  (void)libc;
  int theirs = std::fetestexcept(checked_flags);
  EXPECT_TRUE(same_double(got, mpfr_ref(f.ref, x))) << f.name << "(" << std::hexfloat << x << ")";
  EXPECT_EQ(flag_names(ours), flag_names(theirs)) << f.name << "(" << std::hexfloat << x << ")";
}

TEST(CrMath, RandomArgumentsOfEveryKindAreCorrectlyRoundedAndRaiseNoStrayFlag) {
  std::mt19937_64 rng(2026);
  for (const function_row& f : functions) {
    std::uniform_real_distribution<double> typical(f.lo, f.hi);
    for (int i = 0; i < 4000; ++i) {
      expect_like_libc(f, from_u64(rng()));  // the whole range, specials included
      expect_like_libc(f, typical(rng));
    }
    // Small and subnormal arguments, where the shortcuts are taken.
    for (int i = 0; i < 500; ++i) {
      double x = std::ldexp(std::uniform_real_distribution<double>(0.5, 1)(rng), -(int)(rng() % 1080));
      expect_like_libc(f, (rng() & 1) ? x : -x);
    }
  }
}

TEST(CrMath, LogNearOneKeepsItsRelativePrecision) {
  std::mt19937_64 rng(7);
  const function_row& f = fn("log");
  for (int i = 0; i < 3000; ++i) {
    double d = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), -(int)(rng() % 53));
    expect_like_libc(f, 1.0 + d);
  }
}

// log's first try takes m c - 1 exactly in integers, one table row per 1/512 of the
// mantissa: at the edges of the rows (where |m c - 1| is largest) and next to them, its
// error stays within its bound and log rounds right.
TEST(CrMath, LogFirstTryHoldsItsBoundAtTheEdgesOfItsTableRows) {
  const function_row& f = fn("log");
  mpfr_t exact, approx;
  mpfr_inits2(200, exact, approx, (mpfr_ptr)0);
  for (int e : {-1074, -1022, -1, 0, 1, 700, 1023}) {
    for (int i = 0; i <= 512; ++i) {
      double edge = std::ldexp(1.0 + i / 512.0, e < -1022 ? -1022 : e);
      if (e == -1074) edge = std::ldexp(edge, -40);  // subnormal
      for (double x : {std::nextafter(edge, 0.0), edge, std::nextafter(edge, INFINITY)}) {
        if (!(x > 0) || std::isinf(x)) continue;
        kelvor::approx a = kelvor::quick_log(x);
        mpfr_set_d(exact, x, MPFR_RNDN);
        mpfr_log(exact, exact, MPFR_RNDN);
        mpfr_set_d(approx, a.hi, MPFR_RNDN);
        mpfr_add_d(approx, approx, a.lo, MPFR_RNDN);
        mpfr_sub(approx, approx, exact, MPFR_RNDN);
        EXPECT_LE(std::fabs(mpfr_get_d(approx, MPFR_RNDN)), a.err) << "log(" << std::hexfloat << x << ")";
        expect_like_libc(f, x);
      }
    }
  }
  mpfr_clears(exact, approx, (mpfr_ptr)0);
}

// Next to multiples of pi/2 the first tries' reductions lose relative precision (and the
// sign of x - k P0 may differ from that of r), and there sin, cos or tan comes from the
// grid rows where A or B is 0; up to 2^20, where those reductions end. Both first tries'
// bounds (the grid's, which the functions take, and the quadrant one's, which the
// second try shares) must hold there and sin, cos and tan round right.
TEST(CrMath, TrigFirstTryHoldsItsBoundNextToMultiplesOfPiOver2) {
  mpfr_t pi2, v, exact, approx;
  mpfr_inits2(300, pi2, v, exact, approx, (mpfr_ptr)0);
  mpfr_const_pi(pi2, MPFR_RNDN);
  mpfr_div_2ui(pi2, pi2, 1, MPFR_RNDN);
  mpfr_fn fs[] = {mpfr_sin, mpfr_cos, mpfr_tan};
  std::mt19937_64 rng(99);
  for (int i = 0; i < 3000; ++i) {
    long k = i < 1000 ? i + 1 : 1 + (long)(rng() % 667000);  // k pi/2 below 2^20
    double off = i % 3 == 0 ? 0.0 : std::ldexp((double)(rng() % 1024) + 1, -10 - (int)(rng() % 40));
    mpfr_mul_si(v, pi2, k, MPFR_RNDN);
    if (i % 2) mpfr_add_d(v, v, off, MPFR_RNDN);
    else mpfr_sub_d(v, v, off, MPFR_RNDN);
    double x0 = mpfr_get_d(v, MPFR_RNDN);
    for (double x : {std::nextafter(x0, 0.0), x0, std::nextafter(x0, INFINITY)}) {
      if (!(x < 0x1p20)) continue;
      for (int w = 0; w < 3; ++w) {
        mpfr_set_d(exact, x, MPFR_RNDN);
        fs[w](exact, exact, MPFR_RNDN);
        for (const kelvor::approx& a :
             {kelvor::quick_trig(x, w), kelvor::grid_trig_try(x, w, true), kelvor::grid_trig_try(x, w, false)}) {
          mpfr_set_d(approx, a.hi, MPFR_RNDN);
          mpfr_add_d(approx, approx, a.lo, MPFR_RNDN);
          mpfr_sub(approx, approx, exact, MPFR_RNDN);
          EXPECT_LE(std::fabs(mpfr_get_d(approx, MPFR_RNDN)), a.err) << w << " (" << std::hexfloat << x << ")";
        }
        expect_like_libc(functions[2 + w], x);
        expect_like_libc(functions[2 + w], -x);
      }
    }
  }
  mpfr_clears(pi2, v, exact, approx, (mpfr_ptr)0);
}

// Underflow exactly when the correctly rounded result is subnormal or zero and inexact.
bool underflows(double want, bool inexact) { return inexact && std::fabs(want) < 0x1p-1022; }

TEST(CrMath, PowOfRandomArgumentsIsCorrectlyRoundedAndRaisesOnlyItsFlags) {
  std::mt19937_64 rng(4242);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  auto check = [](double x, double y) {
    x = quiet(x);
    y = quiet(y);
    std::feclearexcept(FE_ALL_EXCEPT);
    double got = cr_pow(x, y);
    int ours = std::fetestexcept(checked_flags);
    bool underflow = std::fetestexcept(FE_UNDERFLOW) != 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    volatile double libc = std::pow(x, y);
    (void)libc;
    int theirs = std::fetestexcept(checked_flags);
    bool inexact;
    double want = mpfr_pow_ref(x, y, &inexact);
    EXPECT_TRUE(same_double(got, want)) << "pow(" << std::hexfloat << x << ", " << y << ")";
    EXPECT_EQ(flag_names(ours), flag_names(theirs)) << "pow(" << std::hexfloat << x << ", " << y << ")";
    EXPECT_EQ(underflow, underflows(want, inexact)) << "underflow of pow(" << std::hexfloat << x << ", " << y << ")";
  };
  for (int i = 0; i < 2000; ++i) {
    check(from_u64(rng()), from_u64(rng()));
    check(100.0 * (1.0 - u01(rng)), -50.0 + 100.0 * u01(rng));
    // y log x spread over the whole range of results, overflow and subnormals included.
    double x = from_u64(rng() >> 1);
    if (!(x > 0) || std::isinf(x) || x == 1.0) x = 0.75;
    check(x, (-760.0 + 1480.0 * u01(rng)) / std::log(x));
    // A negative base with an integer exponent.
    double nx = -(0.5 + 4 * u01(rng));
    check(nx, std::nearbyint((-740.0 + 1450.0 * u01(rng)) / std::log(-nx)));
    // Results next to 2^-1022, on both sides, and y log x next to 0.
    check(x, (-708.4 + 1.4 * u01(rng)) / std::log(x));
    check(1.0 + std::ldexp(u01(rng) - 0.5, -(int)(rng() % 50)), std::ldexp(u01(rng), -(int)(rng() % 1100)));
  }
  // The three ways underflow went wrong: a result of 1 from a subnormal y log x, a normal
  // result in (2^-1022, 2^-1021) from the final scaling, and subnormal results rounded
  // on the second try or the slow path.
  for (double x : {1.0 + 0x1p-52, 0.5, 3.0, 1e300})
    for (double y : {1e-300, -0x1p-1074, 0x1p-70, 0x1.8p-1000}) check(x, y);
  check(2.0, -1021.5);
  check(0.5, 1021.25);
  check(10.0, -307.9);
  check(0x1.fffffffffffffp-1, 0x1.62e42fefa39efp+62);
}

// The slow path on its own, from the fast path's first guess, against MPFR.
TEST(CrMath, SlowPathAloneIsCorrectlyRounded) {
  using namespace kelvor;
  std::mt19937_64 rng(99);
  for (int i = 0; i < 150; ++i) {
    double x = from_u64(rng() >> 1);
    if (!(x > 0) || std::isinf(x)) x = 3.0;
    approx a = fast_log(x);
    EXPECT_TRUE(same_double(slow_log(x, a.hi, a.lo), mpfr_ref(mpfr_log, x))) << std::hexfloat << x;
    double near1 = 1.0 + std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), -(int)(rng() % 40));
    a = fast_log(near1);
    EXPECT_TRUE(same_double(slow_log(near1, a.hi, a.lo), mpfr_ref(mpfr_log, near1))) << std::hexfloat << near1;

    double t = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), (int)(rng() % 100) - 26);
    a = fast_atan(t);
    EXPECT_TRUE(same_double(slow_atan(t, a.hi, a.lo), mpfr_ref(mpfr_atan, t))) << std::hexfloat << t;

    double s = from_u64(rng() & 0xffefffffffffffffull);  // finite, any size
    if (std::fabs(s) < 0x1p-26) s = 1.5;
    EXPECT_TRUE(same_double(slow_sin(s), mpfr_ref(mpfr_sin, s))) << std::hexfloat << s;
    EXPECT_TRUE(same_double(slow_cos(s), mpfr_ref(mpfr_cos, s))) << std::hexfloat << s;
    EXPECT_TRUE(same_double(slow_tan(s), mpfr_ref(mpfr_tan, s))) << std::hexfloat << s;

    double px = 100.0 * std::uniform_real_distribution<double>(0.001, 1)(rng);
    double py = std::uniform_real_distribution<double>(-150, 150)(rng);
    double lh, ll;
    pow_log(px, lh, ll);
    EXPECT_TRUE(same_double(slow_pow(px, py, lh, ll, false), mpfr_pow_ref(px, py)))
        << std::hexfloat << px << " " << py;
  }
}

// Each first and second try alone: whenever its rounding test passes, its double is
// MPFR's (the second tries are rarely reached through the functions themselves).
TEST(CrMath, EachTryAloneRoundsRightWhenItsTestPasses) {
  using namespace kelvor;
  std::mt19937_64 rng(31);
  auto check = [](const char* name, mpfr_fn f, double x, const approx& a) {
    if (rounds_same(a.hi, a.lo, a.err)) {
      EXPECT_TRUE(same_double(a.hi + a.lo, mpfr_ref(f, x))) << name << "(" << std::hexfloat << x << ")";
    }
  };
  for (int i = 0; i < 1000; ++i) {
    double x = from_u64((rng() >> 1) % 0x7ff0000000000000ull);  // positive, finite
    if (x < 0x1p-26) x = 0.5;
    check("log", mpfr_log, x, fast_log(x));
    check("log", mpfr_log, x, quick_log(x));
    double t = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), (int)(rng() % 60) - 26);
    check("atan", mpfr_atan, t, fast_atan(t));
    check("atan", mpfr_atan, t, quick_atan(t));
    for (double s : {x, std::uniform_real_distribution<double>(-10, 10)(rng)}) {
      if (std::fabs(s) < 0x1p-26) continue;
      mpfr_fn fs[] = {mpfr_sin, mpfr_cos, mpfr_tan};
      for (int w = 0; w < 3; ++w) {
        check("trig", fs[w], s, accurate_trig(s, w));
        check("trig", fs[w], s, quick_trig(s, w));
      }
    }
  }
}

// The first tries nearer than 2^20 alone (below 2^-7, to 2^-3, the grid), in their plain
// and fused forms: the error within the bound, and whenever the rounding test passes the
// double MPFR's; and the functions round right with either form chosen (the same bits:
// results on machines with and without fused multiply-add).
TEST(CrMath, NearFirstTriesRoundRightPlainAndFused) {
  using namespace kelvor;
  std::mt19937_64 rng(77);
  mpfr_fn fs[] = {mpfr_sin, mpfr_cos, mpfr_tan};
  const char* names[] = {"sin", "cos", "tan"};
  mpfr_t exact, approx_v;
  mpfr_inits2(200, exact, approx_v, (mpfr_ptr)0);
  // The error within its bound, and the double MPFR's whenever the rounding test passes.
  auto check = [&](const char* name, mpfr_fn f, double x, const approx& a) {
    mpfr_set_d(exact, x, MPFR_RNDN);
    f(exact, exact, MPFR_RNDN);
    mpfr_set_d(approx_v, a.hi, MPFR_RNDN);
    mpfr_add_d(approx_v, approx_v, a.lo, MPFR_RNDN);
    mpfr_sub(approx_v, approx_v, exact, MPFR_RNDN);
    EXPECT_LE(std::fabs(mpfr_get_d(approx_v, MPFR_RNDN)), a.err) << name << "(" << std::hexfloat << x << ")";
    if (rounds_same(a.hi, a.lo, a.err)) {
      EXPECT_TRUE(same_double(a.hi + a.lo, mpfr_ref(f, x))) << name << "(" << std::hexfloat << x << ")";
    }
  };
  const bool had_fused = use_fused;
  for (bool fused : {false, true}) {
    choose_fused(fused);
    for (int i = 0; i < 3000; ++i) {
      double u = std::uniform_real_distribution<double>(-1, 1)(rng);
      double small = std::ldexp(u, -7 - (int)(rng() % 20));
      double mid = std::ldexp(0.5 + 0.5 * std::fabs(u), -3 - (int)(rng() % 4)) * (u < 0 ? -1 : 1);
      double grid = i % 3 == 0 ? 2 * u : std::ldexp(u, 20 - (int)(rng() % 27));
      if (std::fabs(small) < 0x1p-26) small = 0x1p-8;
      if (std::fabs(grid) < 0x1p-7) grid = 0.5;
      // Next to a grid point, where r is tiny and the reduction's error counts most.
      double near_point = std::nearbyint(grid * 256 / M_PI) * (M_PI / 256) + std::ldexp(u, -30 - (int)(rng() % 25));
      if (!(std::fabs(near_point) >= 0x1p-7)) near_point = 0.75;
      for (int w = 0; w < 3; ++w) {
        check(names[w], fs[w], small, small_trig_try(small, w, fused));
        check(names[w], fs[w], mid, mid_trig_try(mid, w, fused));
        check(names[w], fs[w], grid, grid_trig_try(grid, w, fused));
        check(names[w], fs[w], near_point, grid_trig_try(near_point, w, fused));
      }
      check("atan", mpfr_atan, small, small_atan_try(small, fused));
      check("atan", mpfr_atan, mid, mid_atan_try(mid, fused));
      double l = 1.0 + std::ldexp(u, -(int)(rng() % 40));
      check("log", mpfr_log, l, quick_log_try(l, fused));
      for (const function_row& f : functions) {
        double x = f.ref == mpfr_log ? l : i % 3 == 0 ? small : i % 3 == 1 ? mid : grid;
        EXPECT_TRUE(same_double(f.ours(x), mpfr_ref(f.ref, x))) << f.name << "(" << std::hexfloat << x << ")";
      }
    }
  }
  choose_fused(had_fused);
  mpfr_clears(exact, approx_v, (mpfr_ptr)0);
}

// Special values and the flags they raise, as the C99 rules (Annex F) give them.
struct special_case {
  const char* fn;
  double x, y;
  double want;
  int flags;
};

constexpr double inf = INFINITY;
constexpr double qnan = NAN;
constexpr double pi_2 = 0x1.921fb54442d18p+0;

const special_case specials[] = {
    {"log", 0.0, 0, -inf, FE_DIVBYZERO},
    {"log", -0.0, 0, -inf, FE_DIVBYZERO},
    {"log", -1.0, 0, qnan, FE_INVALID},
    {"log", -inf, 0, qnan, FE_INVALID},
    {"log", -0x1p-1074, 0, qnan, FE_INVALID},
    {"log", inf, 0, inf, 0},
    {"log", qnan, 0, qnan, 0},
    {"log", 1.0, 0, 0.0, 0},
    {"log", 0x1p-1074, 0, -0x1.74385446d71c3p+9, 0},
    {"log", 0x1.fffffffffffffp+1023, 0, 0x1.62e42fefa39efp+9, 0},
    {"sin", inf, 0, qnan, FE_INVALID},
    {"sin", -inf, 0, qnan, FE_INVALID},
    {"sin", 0.0, 0, 0.0, 0},
    {"sin", -0.0, 0, -0.0, 0},
    {"sin", qnan, 0, qnan, 0},
    {"sin", 0x1p-1074, 0, 0x1p-1074, 0},
    {"sin", 0x1.fffffffffffffp+1023, 0, 0x1.452fc98b34e97p-8, 0},
    {"cos", inf, 0, qnan, FE_INVALID},
    {"cos", -inf, 0, qnan, FE_INVALID},
    {"cos", 0.0, 0, 1.0, 0},
    {"cos", -0.0, 0, 1.0, 0},
    {"cos", qnan, 0, qnan, 0},
    {"tan", inf, 0, qnan, FE_INVALID},
    {"tan", 0.0, 0, 0.0, 0},
    {"tan", -0.0, 0, -0.0, 0},
    {"tan", qnan, 0, qnan, 0},
    {"tan", 0x1.921fb54442d18p+0, 0, 0x1.d02967c31cdb5p+53, 0},  // the double nearest pi/2
    {"atan", inf, 0, pi_2, 0},
    {"atan", -inf, 0, -pi_2, 0},
    {"atan", 0.0, 0, 0.0, 0},
    {"atan", -0.0, 0, -0.0, 0},
    {"atan", qnan, 0, qnan, 0},
    {"atan", 1.0, 0, 0x1.921fb54442d18p-1, 0},
    {"atan", -0x1p-1074, 0, -0x1p-1074, 0},
    // pow: any x to the power 0, 1 to any power, even NaN.
    {"pow", qnan, 0.0, 1.0, 0},
    {"pow", qnan, -0.0, 1.0, 0},
    {"pow", -inf, 0.0, 1.0, 0},
    {"pow", 1.0, qnan, 1.0, 0},
    {"pow", 1.0, -inf, 1.0, 0},
    {"pow", -1.0, inf, 1.0, 0},
    {"pow", -1.0, -inf, 1.0, 0},
    {"pow", qnan, 1.0, qnan, 0},
    {"pow", 2.0, qnan, qnan, 0},
    // Zero bases.
    {"pow", 0.0, -3.0, inf, FE_DIVBYZERO},
    {"pow", -0.0, -3.0, -inf, FE_DIVBYZERO},
    {"pow", -0.0, -2.0, inf, FE_DIVBYZERO},
    {"pow", -0.0, -2.5, inf, FE_DIVBYZERO},
    {"pow", 0.0, -0x1p60, inf, FE_DIVBYZERO},
    {"pow", 0.0, -inf, inf, 0},
    {"pow", -0.0, -inf, inf, 0},
    {"pow", -0.0, 3.0, -0.0, 0},
    {"pow", 0.0, 3.0, 0.0, 0},
    {"pow", -0.0, 2.0, 0.0, 0},
    {"pow", -0.0, 0.5, 0.0, 0},
    {"pow", -0.0, inf, 0.0, 0},
    // Infinite exponents.
    {"pow", 0.5, inf, 0.0, 0},
    {"pow", 0.5, -inf, inf, 0},
    {"pow", -0.5, inf, 0.0, 0},
    {"pow", 2.0, inf, inf, 0},
    {"pow", -2.0, -inf, 0.0, 0},
    // Infinite bases.
    {"pow", inf, -1.0, 0.0, 0},
    {"pow", inf, 0.5, inf, 0},
    {"pow", -inf, -3.0, -0.0, 0},
    {"pow", -inf, -2.0, 0.0, 0},
    {"pow", -inf, 3.0, -inf, 0},
    {"pow", -inf, 2.5, inf, 0},
    // Negative bases.
    {"pow", -2.0, 0.5, qnan, FE_INVALID},
    {"pow", -1.5, -2.5, qnan, FE_INVALID},
    {"pow", -1.0, 0x1p60, 1.0, 0},
    {"pow", -1.0, 3.0, -1.0, 0},
    {"pow", -2.0, 3.0, -8.0, 0},
    {"pow", -2.0, -1075.0, -0.0, 0},  // halfway to the least subnormal: to even, 0
    {"pow", -3.0, 0x1p53, inf, FE_OVERFLOW},
    // Overflow and underflow, at and near the edges.
    {"pow", 10.0, 400.0, inf, FE_OVERFLOW},
    {"pow", -10.0, 401.0, -inf, FE_OVERFLOW},
    {"pow", 2.0, 1024.0, inf, FE_OVERFLOW},
    {"pow", 2.0, 1023.0, 0x1p1023, 0},
    {"pow", 0x1.fffffffffffffp+1023, 1.0, 0x1.fffffffffffffp+1023, 0},
    {"pow", 0x1.0000000000001p0, 0x1p64, inf, FE_OVERFLOW},
    {"pow", 0x1.0000000000001p0, -0x1p65, 0.0, 0},
    {"pow", 10.0, -400.0, 0.0, 0},
    {"pow", 2.0, -1074.0, 0x1p-1074, 0},
    {"pow", 2.0, -1022.5, 0x0.b504f333f9de6p-1022, 0},
    {"pow", 0x1.fffffffffffffp+1023, 2.0, inf, FE_OVERFLOW},
    {"pow", 0x1.fffffffffffffp+1023, -1.0, 0x1p-1024, 0},
};

double call(const special_case& s) {
  std::string n = s.fn;
  if (n == "pow") return cr_pow(s.x, s.y);
  return fn(n).ours(s.x);
}

TEST(CrMath, SpecialValuesGiveTheirResultsAndExactlyTheirFlags) {
  for (const special_case& s : specials) {
    std::feclearexcept(FE_ALL_EXCEPT);
    double got = call(s);
    int flags = std::fetestexcept(checked_flags);
    EXPECT_TRUE(same_double(got, s.want)) << s.fn << "(" << std::hexfloat << s.x << ", " << s.y << ")";
    EXPECT_EQ(flag_names(flags), flag_names(s.flags)) << s.fn << "(" << std::hexfloat << s.x << ", " << s.y << ")";
    double ref = std::string(s.fn) == "pow" ? mpfr_pow_ref(s.x, s.y) : mpfr_ref(fn(s.fn).ref, s.x);
    EXPECT_TRUE(same_double(got, ref)) << s.fn << "(" << std::hexfloat << s.x << ", " << s.y << ") against MPFR";
  }
}

// The program does not read underflow, but it should mean what it says: raised for a tiny
// rounded result, not for an exact one nor for a result near 1 from a tiny argument.
TEST(CrMath, UnderflowIsRaisedForTinyRoundedResultsOnly) {
  struct Row {
    const char* fn;
    double x, y;
    bool underflow;
  } rows[] = {
      {"sin", 1e-310, 0, true},   {"sin", 1e-300, 0, false},      {"tan", -0x1p-1074, 0, true},
      {"cos", 1e-300, 0, false},  {"atan", 1e-300, 0, false},     {"log", 0x1p-1074, 0, false},
      {"pow", 10.0, -320.0, true}, {"pow", 2.0, -1074.0, false}, {"pow", 2.0, -1075.0, true},
      {"pow", 1.0 + 0x1p-52, 1e-300, false}, {"pow", 2.0, -1021.5, false}, {"pow", 2.0, -1022.5, true},
      {"pow", 0x1.8p-214, 5.0, true}, {"pow", 10.0, -300.0, false},
  };
  for (const Row& r : rows) {
    std::feclearexcept(FE_ALL_EXCEPT);
    special_case s{r.fn, r.x, r.y, 0, 0};
    (void)call(s);
    EXPECT_EQ(std::fetestexcept(FE_UNDERFLOW) != 0, r.underflow) << r.fn << "(" << std::hexfloat << r.x << ", " << r.y << ")";
  }
}

// Results exactly representable or exactly halfway between two doubles, which only an
// exact test can round (an error bound never decides them), and arguments whose results
// fall within a tiny fraction of an ulp of a midpoint.
struct hard_case {
  const char* fn;
  double x, y;
};

const hard_case hard_cases[] = {
    // Halfway cases of pow: 54-bit odd results, normal and subnormal.
    {"pow", 262143.0, 3.0},                // (2^18 - 1)^3
    {"pow", -262143.0, 3.0},
    {"pow", 68718952449.0, 1.5},           // ((2^18 - 1)^2)^(3/2)
    {"pow", 0x1.8p-214, 5.0},              // 3^5 2^-1075: 121.5 units of the least subnormal
    {"pow", 0x1p-5, 215.0},                // 2^-1075
    {"pow", 32.0, -215.0},
    {"pow", 4.0, -537.5},
    {"pow", 0x1.ffffffp+26, 2.0},          // (2^27 - 1)^2: 54 bits
    {"pow", 4503599761588225.0, 0.5},  // (2^26 + 1)^2: exact square root
    {"pow", 0x1p-600, 0.5},
    {"pow", 3.0, 33.0},                    // 3^33: exact, 53 bits
    {"pow", 3.0, 34.0},                    // 3^34: 54 bits, halfway
    {"pow", 9.0, 17.5},                    // 3^35: past 54 bits, rounded
    // Within 2^-55 ulp of a midpoint: sqrt(2^106 + k 2^54) = 2^53 + k - k^2 2^-54 ...
    {"pow", 0x1.0000000000001p+106, 0.5},
    {"pow", 0x1.0000000000003p+106, 0.5},
    {"pow", 0x1.0000000000001p-950, 0.5},
    {"pow", 0x1.0000000000005p+600, 0.25},
    // Found by bench/cr_math/hard_cases (MPFR over random arguments, the nearest kept).
#include "cr_math_hard_cases.inc"
};

TEST(CrMath, HardCasesNearOrOnMidpointsAreCorrectlyRounded) {
  long slow0 = kelvor::cr_slow_calls();
  for (const hard_case& h : hard_cases) {
    std::string n = h.fn;
    double got = n == "pow" ? cr_pow(h.x, h.y) : fn(n).ours(h.x);
    double want = n == "pow" ? mpfr_pow_ref(h.x, h.y) : mpfr_ref(fn(n).ref, h.x);
    EXPECT_TRUE(same_double(got, want)) << h.fn << "(" << std::hexfloat << h.x << ", " << h.y << ")";
  }
  // The near-midpoint square roots are beyond any fast path's bound.
  EXPECT_GE(kelvor::cr_slow_calls() - slow0, 4);
}

}  // namespace
