// Long-run checker of the correctly rounded functions against MPFR: N random arguments per
// function and mode, on many threads; prints the count checked, every mismatch, how often
// the slow path ran, and the largest error of each fast path as a fraction of the bound
// its rounding test uses (above 1 would mean a wrong bound).
//   cr_math_check [N per function and mode, default 1000000] [threads, default all]
//                 [function names..., default all] [plain]

#include <mpfr.h>

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "math/cr_internal.h"
#include "math/cr_math.h"

namespace {

using kelvor::approx;

using mpfr_fn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// The correctly rounded double of f(x) from MPFR, subnormals included.
double ref1(mpfr_fn f, double x) {
  mpfr_t a, r;
  // 53 bits is the precision of a double, so mpfr_set_d is exact and the function's result is
  // rounded just once, straight to double precision.
  mpfr_init2(a, 53);
  mpfr_init2(r, 53);
  mpfr_set_d(a, x, MPFR_RNDN);
  int t = f(r, a, MPFR_RNDN);
  // A result below 2^-1022 has fewer bits than the 53 it was rounded to. The ternary value t says
  // which way that rounding went, so mpfr_subnormalize can round again without a double-rounding
  // error. It relies on the exponent range that run1 sets for its thread.
  t = mpfr_subnormalize(r, t, MPFR_RNDN);
  double d = mpfr_get_d(r, MPFR_RNDN);
  mpfr_clear(a);
  mpfr_clear(r);
  return d;
}

double ref_pow(double x, double y) {
  mpfr_t a, b, r;
  // mpfr_inits2 and mpfr_clears are variadic and stop at a null mpfr_ptr; the cast gives the
  // terminator the pointer type they read.
  mpfr_inits2(53, a, b, r, (mpfr_ptr)0);
  mpfr_set_d(a, x, MPFR_RNDN);
  mpfr_set_d(b, y, MPFR_RNDN);
  int t = mpfr_pow(r, a, b, MPFR_RNDN);
  // As in ref1, this needs t from the line before and the exponent range set by run_pow.
  t = mpfr_subnormalize(r, t, MPFR_RNDN);
  double d = mpfr_get_d(r, MPFR_RNDN);
  mpfr_clears(a, b, r, (mpfr_ptr)0);
  return d;
}

// |R - |x|^y / 2^n| / err for pow's first try.
double pow_quick_ratio(double x, double y) {
  kelvor::approx R;
  int n;
  // 0 stands for "nothing measured": it can never raise the maximum kept in Stats. Zero, negative
  // and NaN x all fail x > 0.
  if (!(x > 0) || !std::isfinite(x) || !std::isfinite(y) || x == 1 || y == 0) return 0;
  if (!kelvor::quick_pow_scaled(x, y, R, n) || R.err == 0) return 0;
  // The calling thread runs with the narrow exponent range that ref_pow needs for subnormals, so
  // it is saved here and put back before returning. Without that, the later reference values of
  // this thread would be rounded wrongly.
  mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  mpfr_set_emin(mpfr_get_emin_min());  // R 2^n may be out of the range of doubles
  mpfr_set_emax(mpfr_get_emax_max());
  mpfr_t a, b, r, s;
  // At 300 bits the reference's own rounding error is negligible beside the error being measured.
  mpfr_inits2(300, a, b, r, s, (mpfr_ptr)0);
  mpfr_set_d(a, x, MPFR_RNDN);
  mpfr_set_d(b, y, MPFR_RNDN);
  mpfr_pow(r, a, b, MPFR_RNDN);
  // The first try gives x^y as R times 2^n, so the reference is brought to R's scale, where R.err
  // applies.
  mpfr_div_2si(r, r, n, MPFR_RNDN);
  mpfr_set_d(s, R.hi, MPFR_RNDN);
  mpfr_add_d(s, s, R.lo, MPFR_RNDN);
  mpfr_sub(s, s, r, MPFR_RNDN);
  double d = std::fabs(mpfr_get_d(s, MPFR_RNDN)) / R.err;
  mpfr_clears(a, b, r, s, (mpfr_ptr)0);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return d;
}

// |approx - f(x)| / err for a fast path's approximation.
double fast_ratio(mpfr_fn f, double x, const approx& ap) {
  // The wrappers below return {0, 0, 0} for arguments their path does not take. This test skips
  // them and avoids dividing by zero.
  if (ap.err == 0) return 0;
  mpfr_t a, r, s;
  mpfr_inits2(300, a, r, s, (mpfr_ptr)0);
  mpfr_set_d(a, x, MPFR_RNDN);
  f(r, a, MPFR_RNDN);
  mpfr_set_d(s, ap.hi, MPFR_RNDN);
  // hi and lo are added in 300 bits; added as doubles, most of lo would be rounded away.
  mpfr_add_d(s, s, ap.lo, MPFR_RNDN);
  mpfr_sub(s, s, r, MPFR_RNDN);
  double d = std::fabs(mpfr_get_d(s, MPFR_RNDN)) / ap.err;
  mpfr_clears(a, r, s, (mpfr_ptr)0);
  return d;
}

// Comparing bytes tells +0 from -0, which == would not, so a wrong sign of zero counts as a
// mismatch. NaNs match whatever their payload or sign.
bool same(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// One row of the test table: a function, its MPFR reference and the separate stages to test. run1
// checks fast and quick for null before use but calls slow without a check, so slow must be set.
struct Fn1 {
  const char* name;
  double (*cr)(double);
  mpfr_fn mp;
  double lo, hi;                 // typical range
  approx (*fast)(double);        // the accurate fast path, for its error, or null
  double (*slow)(double);        // the slow path alone
  approx (*quick)(double);       // the first, quicker try, for its error, or null
};

// Rebuilds sin from its parts: |x| is reduced to a quadrant q and a remainder rh + rl, and an odd
// q swaps sine for cosine.
approx fast_sin(double x) {
  if (std::fabs(x) < 0x1p-26 || !std::isfinite(x)) return {0, 0, 0};
  double rh, rl;
  int q;
  kelvor::reduce_pi2(std::fabs(x), rh, rl, q);
  approx a = (q & 1) ? kelvor::fast_cos_reduced(rh, rl) : kelvor::fast_sin_reduced(rh, rl);
  // Two things flip the sign: a quadrant with bit 2 set and a negative x. Together they cancel:
  // for q = 2 and x < 0 both sides are 2 and nothing is negated. The error bound holds for either
  // sign.
  if ((q & 2) != (x < 0 ? 2 : 0)) a.hi = -a.hi, a.lo = -a.lo;
  return a;
}
approx fast_cos(double x) {
  if (std::fabs(x) < 0x1p-26 || !std::isfinite(x)) return {0, 0, 0};
  double rh, rl;
  int q;
  kelvor::reduce_pi2(std::fabs(x), rh, rl, q);
  approx a = (q & 1) ? kelvor::fast_sin_reduced(rh, rl) : kelvor::fast_cos_reduced(rh, rl);
  // Cosine is even, so only the quadrant sets the sign: q mod 4 of 1 or 2 gives q + 1 = 2 or 3,
  // with bit 2 set, and negates; 0 and 3 give 1 and 4 and do not.
  if (((q + 1) & 2) != 0) a.hi = -a.hi, a.lo = -a.lo;
  return a;
}
// The kelvor:: in the call below is needed: the plain name would find this wrapper again and
// recurse.
approx fast_log(double x) {
  if (!(x > 0) || !std::isfinite(x)) return {0, 0, 0};
  return kelvor::fast_log(x);
}
// which selects the function: 0 sin, 1 cos, 2 tan; small_try and mid_try add 3 for atan.
approx trig_ok(double x, int which) {
  if (std::fabs(x) < 0x1p-26 || !std::isfinite(x)) return {0, 0, 0};
  return kelvor::quick_trig(x, which);
}
approx accurate_tan(double x) {
  if (std::fabs(x) < 0x1p-26 || !std::isfinite(x)) return {0, 0, 0};
  return kelvor::accurate_trig(x, 2);
}
approx quick_sin(double x) { return trig_ok(x, 0); }
approx quick_cos(double x) { return trig_ok(x, 1); }
approx quick_tan(double x) { return trig_ok(x, 2); }
approx quick_log(double x) {
  if (!(x > 0) || !std::isfinite(x)) return {0, 0, 0};
  return kelvor::quick_log_try(x, kelvor::use_fused);
}
approx fast_atan(double x) {
  double ax = std::fabs(x);
  // Written as a negated range so that NaN, which fails every comparison, is turned away too.
  if (!(ax >= 0x1p-27 && ax <= 0x1p54)) return {0, 0, 0};
  return kelvor::fast_atan(x);
}
approx quick_atan(double x) {
  double ax = std::fabs(x);
  if (!(ax >= 0x1p-27 && ax <= 0x1p54)) return {0, 0, 0};
  return kelvor::quick_atan(x);
}

// The first tries nearer than 2^13, alone (fused where the run takes fused forms).
approx small_try(double x, int which) {
  double ax = std::fabs(x);
  if (!(ax >= 0x1p-26 && ax < 0x1p-7)) return {0, 0, 0};
  return which == 3 ? kelvor::small_atan_try(x, kelvor::use_fused) : kelvor::small_trig_try(x, which, kelvor::use_fused);
}
// The rows for this try draw uniformly from |x| < 2^-3, so about one draw in 16 falls below 2^-7
// and is skipped for the error measure; its result is still checked against MPFR.
approx mid_try(double x, int which) {
  double ax = std::fabs(x);
  if (!(ax >= 0x1p-7 && ax < 0x1p-3)) return {0, 0, 0};
  return which == 3 ? kelvor::mid_atan_try(x, kelvor::use_fused) : kelvor::mid_trig_try(x, which, kelvor::use_fused);
}
// This range includes the one mid_try takes, so the grid's error is measured there as well.
approx grid_try(double x, int which) {
  double ax = std::fabs(x);
  if (!(ax >= 0x1p-7 && ax < 0x1p20)) return {0, 0, 0};
  return kelvor::grid_trig_try(x, which, kelvor::use_fused);
}
approx small_sin(double x) { return small_try(x, 0); }
approx small_cos(double x) { return small_try(x, 1); }
approx small_tan(double x) { return small_try(x, 2); }
approx small_atan(double x) { return small_try(x, 3); }
approx mid_sin(double x) { return mid_try(x, 0); }
approx mid_cos(double x) { return mid_try(x, 1); }
approx mid_tan(double x) { return mid_try(x, 2); }
approx mid_atan(double x) { return mid_try(x, 3); }
approx grid_sin(double x) { return grid_try(x, 0); }
approx grid_cos(double x) { return grid_try(x, 1); }
approx grid_tan(double x) { return grid_try(x, 2); }

// Keeps mismatch lines from different worker threads from mixing. The summaries need no lock, as
// main prints them after joining the workers.
std::mutex g_print;

// Totals of one function and mode, updated by all its worker threads at once, hence the atomics;
// main reads them after the join.
struct Stats {
  std::atomic<long> checked{0}, wrong{0};
  std::atomic<uint64_t> ratio_bits{0}, quick_bits{0};  // the largest ratios, as double bits
  // Keeps a maximum without a lock. Non-negative doubles sort in the same order as their bits read
  // as unsigned integers (0.5 is 0x3fe0..., 1.0 is 0x3ff0...), so comparing b with cur is enough.
  // r >= 0 drops NaN, whose bits would otherwise beat every number. A failed exchange reloads cur,
  // and the loop ends once another thread has stored something as large.
  static void raise(std::atomic<uint64_t>& a, double r) {
    uint64_t b;
    std::memcpy(&b, &r, sizeof b);
    uint64_t cur = a.load();
    while (r >= 0 && b > cur && !a.compare_exchange_weak(cur, b)) {
    }
  }
  void ratio(double r) { raise(ratio_bits, r); }
  void quick(double r) { raise(quick_bits, r); }
  static double get(const std::atomic<uint64_t>& a) {
    uint64_t b = a.load();
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
  }
  double max_ratio() const {
    uint64_t b = ratio_bits.load();
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
  }
};

// run1 passes NAN as y to get the one-argument form. %a prints the doubles exactly, so a reported
// case can be reproduced bit for bit.
void report_mismatch(const char* name, double x, double y, double got, double want) {
  std::lock_guard<std::mutex> lock(g_print);
  if (std::isnan(y))
    std::printf("MISMATCH %s(%a): got %a, want %a\n", name, x, got, want);
  else
    std::printf("MISMATCH %s(%a, %a): got %a, want %a\n", name, x, y, got, want);
}

double from_u64(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

// The slow path starts from the fast path's hi and lo, so both are run here. Arguments outside its
// domain go to cr_log, so that every argument drawn still has a result to compare.
double slow_log(double x) {
  if (!(x > 0) || !std::isfinite(x)) return kelvor::cr_log(x);
  approx a = kelvor::fast_log(x);
  return kelvor::slow_log(x, a.hi, a.lo);
}
double slow_atan(double x) {
  double ax = std::fabs(x);
  if (!(ax >= 0x1p-27 && ax <= 0x1p54)) return kelvor::cr_atan(x);
  approx a = kelvor::fast_atan(x);
  return kelvor::slow_atan(x, a.hi, a.lo);
}
// f is the slow path and cr the full function, which takes the tiny, infinite and NaN arguments
// that f is not given.
double slow_trig(double x, double (*f)(double), double (*cr)(double)) {
  if (std::fabs(x) < 0x1p-26 || !std::isfinite(x)) return cr(x);
  return f(x);
}
double slow_sin(double x) { return slow_trig(x, kelvor::slow_sin, kelvor::cr_sin); }
double slow_cos(double x) { return slow_trig(x, kelvor::slow_cos, kelvor::cr_cos); }
double slow_tan(double x) { return slow_trig(x, kelvor::slow_tan, kelvor::cr_tan); }

// mode 0: uniform bit patterns; mode 1: uniform on the typical range; 2 and 3: the same
// through the slow path alone (a hundredth as many).
void run1(const Fn1& f, int mode, long n, unsigned seed, Stats& st) {
  // MPFR writes numbers as 0.1... times 2^e, so the least subnormal, 2^-1074, has exponent -1073,
  // and the largest double has 1024. A thread-safe MPFR keeps this range per thread, so each
  // worker sets its own.
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uni(f.lo, f.hi);
  if (mode >= 2) n /= 100;
  for (long i = 0; i < n; ++i) {
    // The low bit of mode picks the source of arguments, the next bit the path: mode 2 is bit
    // patterns through the slow path.
    double x = (mode & 1) == 0 ? from_u64(rng()) : uni(rng);
    double got = mode >= 2 ? f.slow(x) : f.cr(x);
    double want = ref1(f.mp, x);
    if (!same(got, want)) {
      st.wrong++;
      report_mismatch(f.name, x, NAN, got, want);
    }
    // The 300-bit comparison is costly, so each ratio is taken on one argument in 16, the two on
    // different arguments.
    if (f.fast && mode < 2 && (i & 15) == 0) st.ratio(fast_ratio(f.mp, x, f.fast(x)));
    if (f.quick && mode < 2 && (i & 15) == 8) st.quick(fast_ratio(f.mp, x, f.quick(x)));
    st.checked++;
  }
  mpfr_free_cache();  // this thread's constants
}

// pow modes: 0 both uniform bit patterns; 1 x in (0, 100], y in [-50, 50]; 2 x of any
// positive bit pattern and y such that y log x spreads over the whole range of results,
// subnormal ones included; 3 negative x with integer y; 4 small integer powers of short
// mantissas (exact and midpoint results).
void run_pow(int mode, long n, unsigned seed, Stats& st) {
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  for (long i = 0; i < n; ++i) {
    double x, y;
    switch (mode) {
      case 0:
        x = from_u64(rng());
        y = from_u64(rng());
        break;
      case 1:
        // u01 lies in [0, 1), so 1 - u01 lies in (0, 1] and x is never zero.
        x = 100.0 * (1.0 - u01(rng));
        y = -50.0 + 100.0 * u01(rng);
        break;
      case 2: {
        // The shift clears the sign bit, but infinities and NaNs can still come up. They are
        // replaced, as is 1, whose logarithm of 0 would be the divisor below.
        x = from_u64(rng() >> 1);
        if (!(x > 0) || std::isinf(x) || x == 1.0) x = 3.0;
        double l = std::log(x);
        // The result is about e^t with t from -750 to 712, a little past both ends: doubles
        // underflow to zero near e^-745 and overflow near e^709.8.
        double t = -750.0 + 1462.0 * u01(rng);
        y = t / l;
        break;
      }
      case 3: {
        // The remainder keeps the bits below the pattern of infinity, so x is finite before it is
        // negated.
        x = -from_u64((rng() >> 1) % 0x7ff0000000000000ull);
        double l = std::log(-x);
        // y must be an integer, or a negative x would give only NaN. x = -1 has l = 0 and divides
        // by 1 instead.
        y = std::nearbyint((-740.0 + 1450.0 * u01(rng)) / (l == 0 ? 1 : l));
        // A base next to -1 has a tiny logarithm and so a huge y. Doubles that large are all even
        // integers; 3 gives these bases an odd power.
        if (std::fabs(y) > 0x1p60) y = 3;
        break;
      }
      default: {
        // Results of 52 to 54 significant bits, exact or halfway, normal or subnormal:
        // x = m 2^a, y an integer p, or x = g^2 2^2a and y = p/2 with p odd.
        int p = 2 + (int)(rng() % 7);
        bool half = (rng() % 3) == 0;
        // An odd p makes y = p/2 a true half-integer; p = 8 becomes 9.
        if (half) p |= 1;
        // Bounds g so that g^p lies between about 2^52 and 2^54: for p = 2, g runs from 2^26 to
        // 2^27.
        double lo = std::ceil(std::exp2(52.0 / p)), hi = std::floor(std::exp2(54.0 / p));
        uint64_t g = (uint64_t)lo + rng() % (uint64_t)(hi - lo + 1);
        // An odd g makes g^p odd, so its last bit counts: a 54-bit product is then exactly halfway
        // between two doubles.
        g |= 1;
        // Makes p * a run from about -1120 to 1080, from deep among the subnormals to overflow.
        // For p = 4, a is -280 to 269.
        int a = (int)(rng() % (uint64_t)(2200 / p)) - (int)(1120 / p);
        if (half) {
          // x^(p/2) is then g^p 2^(a p), the same form as below. p is at least 3 here, so g * g
          // needs about 36 bits and converts exactly.
          x = std::ldexp((double)(g * g), 2 * a);
          y = p / 2.0;
        } else {
          x = std::ldexp((double)g, a);
          y = p;
        }
        if ((rng() & 7) == 0) {  // powers of two, 2^-1075 among them
          int e = (int)(rng() % 40) + 1;
          x = std::ldexp(1.0, (rng() & 1) ? e : -e);
          // Aims at 2^-1075, halfway between 0 and the least subnormal, then shifts y by -0.5, 0
          // or 0.5. For x = 2^5, y is -215 and the result exactly 2^-1075, or y is -215.5 and it
          // is 2^-1077.5.
          y = std::nearbyint(-1075.0 / std::log2(x)) + (double)((int)(rng() % 3) - 1) * 0.5;
        }
        // Half-integer powers keep x positive, since a negative base would give NaN.
        if (rng() & 1 && !half) x = -x;
        break;
      }
    }
    double got = kelvor::cr_pow(x, y);
    double want = ref_pow(x, y);
    // pow_quick_ratio skips negative x, and the sign does not change the size of the result, so
    // |x| is passed.
    if ((i & 15) == 0) st.quick(pow_quick_ratio(std::fabs(x), y));
    if (!same(got, want)) {
      st.wrong++;
      report_mismatch("pow", x, y, got, want);
    }
    st.checked++;
  }
  mpfr_free_cache();
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  int threads = argc > 2 ? std::atoi(argv[2]) : (int)std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown.
  if (threads < 1) threads = 1;
  std::vector<std::string> want;
  bool plain = false;  // "plain": the plain forms even where fused multiply-add is there
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "plain") == 0) plain = true;
    else want.push_back(argv[i]);
  }
  // The form is chosen before any worker starts, so it stays the same for the whole run.
  std::printf("first tries: %s\n", kelvor::choose_fused(!plain) ? "fused" : "plain");
  // Names must match in full: "sin" runs that row but not "sin.small". With no names given,
  // everything runs.
  auto wanted = [&](const char* name) {
    if (want.empty()) return true;
    for (auto& w : want)
      if (w == name) return true;
    return false;
  };
  // Rows of one function differ in range and in the first try whose error they measure; results
  // are still checked through the full function.
  const Fn1 fns[] = {
      {"log", kelvor::cr_log, mpfr_log, 0x1p-1074, 1e6, fast_log, slow_log, quick_log},
      {"log.5-2", kelvor::cr_log, mpfr_log, 0.5, 2.0, fast_log, slow_log, quick_log},
      {"log.99-1", kelvor::cr_log, mpfr_log, 0.99, 1.01, fast_log, slow_log, quick_log},
      {"atan", kelvor::cr_atan, mpfr_atan, -100, 100, fast_atan, slow_atan, quick_atan},
      {"sin", kelvor::cr_sin, mpfr_sin, -10, 10, fast_sin, slow_sin, quick_sin},
      {"cos", kelvor::cr_cos, mpfr_cos, -10, 10, fast_cos, slow_cos, quick_cos},
      {"tan", kelvor::cr_tan, mpfr_tan, -10, 10, accurate_tan, slow_tan, quick_tan},
      {"sin1e6", kelvor::cr_sin, mpfr_sin, -1e6, 1e6, fast_sin, slow_sin, quick_sin},
      {"cos1e6", kelvor::cr_cos, mpfr_cos, -1e6, 1e6, fast_cos, slow_cos, quick_cos},
      {"tan1e6", kelvor::cr_tan, mpfr_tan, -1e6, 1e6, accurate_tan, slow_tan, quick_tan},
      {"sin.small", kelvor::cr_sin, mpfr_sin, -0x1p-7, 0x1p-7, fast_sin, slow_sin, small_sin},
      {"cos.small", kelvor::cr_cos, mpfr_cos, -0x1p-7, 0x1p-7, fast_cos, slow_cos, small_cos},
      {"tan.small", kelvor::cr_tan, mpfr_tan, -0x1p-7, 0x1p-7, accurate_tan, slow_tan, small_tan},
      {"atan.small", kelvor::cr_atan, mpfr_atan, -0x1p-7, 0x1p-7, fast_atan, slow_atan, small_atan},
      {"sin.mid", kelvor::cr_sin, mpfr_sin, -0x1p-3, 0x1p-3, fast_sin, slow_sin, mid_sin},
      {"cos.mid", kelvor::cr_cos, mpfr_cos, -0x1p-3, 0x1p-3, fast_cos, slow_cos, mid_cos},
      {"tan.mid", kelvor::cr_tan, mpfr_tan, -0x1p-3, 0x1p-3, accurate_tan, slow_tan, mid_tan},
      {"atan.mid", kelvor::cr_atan, mpfr_atan, -0x1p-3, 0x1p-3, fast_atan, slow_atan, mid_atan},
      {"sin.grid", kelvor::cr_sin, mpfr_sin, -8192, 8192, fast_sin, slow_sin, grid_sin},
      {"cos.grid", kelvor::cr_cos, mpfr_cos, -8192, 8192, fast_cos, slow_cos, grid_cos},
      {"tan.grid", kelvor::cr_tan, mpfr_tan, -8192, 8192, accurate_tan, slow_tan, grid_tan},
      {"sin.far", kelvor::cr_sin, mpfr_sin, -0x1p20, 0x1p20, fast_sin, slow_sin, grid_sin},
      {"cos.far", kelvor::cr_cos, mpfr_cos, -0x1p20, 0x1p20, fast_cos, slow_cos, grid_cos},
      {"tan.far", kelvor::cr_tan, mpfr_tan, -0x1p20, 0x1p20, accurate_tan, slow_tan, grid_tan},
      {"sin.2", kelvor::cr_sin, mpfr_sin, -2, 2, fast_sin, slow_sin, grid_sin},
      {"cos.2", kelvor::cr_cos, mpfr_cos, -2, 2, fast_cos, slow_cos, grid_cos},
      {"tan.2", kelvor::cr_tan, mpfr_tan, -2, 2, accurate_tan, slow_tan, grid_tan},
  };
  long total_wrong = 0;
  for (const Fn1& f : fns) {
    if (!wanted(f.name)) continue;
    const char* modes[] = {"bits", "range", "slow-bits", "slow-range"};
    for (int mode = 0; mode < 4; ++mode) {
      // Same bit patterns as above:
      if ((mode & 1) == 0 && (std::strstr(f.name, "1e6") || std::strchr(f.name, '.'))) continue;
      Stats st;
      // The counter keeps running across modes, so each mode takes the difference between its
      // start and the join.
      long slow0 = kelvor::cr_slow_calls();
      std::vector<std::thread> pool;
      // The first n % threads workers take one argument more: 10 over 4 threads gives 3, 3, 2, 2.
      // Seeds are fixed and differ by thread and mode, so a run repeats with the same n and thread
      // count.
      for (int t = 0; t < threads; ++t)
        pool.emplace_back(run1, std::cref(f), mode, n / threads + (t < n % threads),
                          1234567u + 1000u * (unsigned)t + 17u * (unsigned)mode, std::ref(st));
      // The join must come before the totals are read and before st, which the workers hold by
      // reference, goes out of scope.
      for (auto& th : pool) th.join();
      long slow = kelvor::cr_slow_calls() - slow0;
      std::printf("%-7s %-10s checked %ld, mismatches %ld, slow path %ld (%.2g per call)",
                  f.name, modes[mode], st.checked.load(), st.wrong.load(), slow,
                  (double)slow / (double)st.checked.load());
      if (f.fast && mode < 2) std::printf(", accurate error <= %.3g of its bound", st.max_ratio());
      if (f.quick && mode < 2) std::printf(", quick error <= %.3g of its bound", Stats::get(st.quick_bits));
      std::printf("\n");
      std::fflush(stdout);
      total_wrong += st.wrong;
    }
  }
  // pow takes two arguments and has five ways of drawing them, so it has its own loop with the
  // same split, seeding and counting.
  if (wanted("pow")) {
    const char* names[] = {"bits", "range", "spread", "negative", "exact"};
    for (int mode = 0; mode < 5; ++mode) {
      Stats st;
      long slow0 = kelvor::cr_slow_calls();
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back(run_pow, mode, n / threads + (t < n % threads),
                          7654321u + 1000u * (unsigned)t + 17u * (unsigned)mode, std::ref(st));
      for (auto& th : pool) th.join();
      long slow = kelvor::cr_slow_calls() - slow0;
      std::printf("%-7s %-10s checked %ld, mismatches %ld, slow path %ld (%.2g per call), quick error <= %.3g of its bound\n",
                  "pow", names[mode], st.checked.load(), st.wrong.load(), slow,
                  (double)slow / (double)st.checked.load(), Stats::get(st.quick_bits));
      std::fflush(stdout);
      total_wrong += st.wrong;
    }
  }
  mpfr_free_cache();
  std::printf("%s\n", total_wrong == 0 ? "all correctly rounded" : "MISMATCHES FOUND");
  // Only mismatches make the exit status 1; an error ratio above 1 shows in the printed lines
  // alone.
  return total_wrong == 0 ? 0 : 1;
}
