// log(x): x = 2^e m, m in [1, 2), taken down to 1 + z2 with |z2| <= 2^-17 by two table
// steps, both exact:
//   m c1 = 1 + z1, c1 of 24 bits from the top 8 bits of m, |z1| < 2^-8;
//   (1 + z1)(1 + d) = 1 + z2, 1 + d about 1/(1 + k 2^-16) with k = round(z1 2^16).
// Then log x = e ln2 - log c1 - log(1 + d) + log1p(z2), with log1p(z2) = z2 - z2^2/2 +
// z2^3 (1/3 - z2/4 + z2^2/5 - z2^3/6): z2 and z2^2 exact as double-doubles, the rest in
// double. Error, relative to the result: the cubic part (at most 2^-35.5 |z2|, about
// 3.5 ulp of rounding) 2^-86.8, the low-order sum 2^-88, the tables and ln2 2^-95, the
// series truncation 2^-102: below 2^-86 in all, bound taken as 2^-85.
// This is the second try: the first, quicker one (log_quick.h) decides nearly every
// argument, and the slow path takes what this one leaves.

#include <cmath>

#include "math/cr_internal.h"
#include "math/cr_math.h"
#include "math/log_quick.h"

namespace kelvor {

namespace {

constexpr double log_rel_err = 0x1p-85;

void log_core(double x, double& hi, double& lo) {
  uint64_t b = bits(x);
  int e = 0;
  if (b < (1ull << 52)) {  // subnormal: exact scaling
    x *= 0x1p54;
    b = bits(x);
    e = -54;
  }
  e += (int)(b >> 52) - 1023;
  const log_step1& s1 = log_step1_rows[(b >> 44) & 255];
  e += s1.flag;
  uint64_t mb = (b & 0xfffffffffffffull) | 0x3ff0000000000000ull;
  double m = from_bits(mb);
  double ah = from_bits(mb & ~((1ull << 27) - 1));  // 26 bits: ah c1 is exact
  double al = m - ah;
  double zh, zl;
  two_sum(ah * s1.c - 1.0, al * s1.c, zh, zl);  // z1, exact

  double kd = (zh * 65536.0 + 0x1.8p52) - 0x1.8p52;
  const log_step2& s2 = log_step2_rows[(int)kd + 256];
  double d = s2.d;  // at most 12 significant bits
  double zhh, zhl;
  split(zh, zhh, zhl);
  double ph = zh * d;
  double pl = (zhh * d - ph) + zhl * d;  // zh d == ph + pl exactly
  double a = zh + d;                     // exact: d is about -zh, or 0
  double s, t;
  two_sum(a, ph, s, t);
  double z2h, z2l;
  two_sum(s, ((t + pl) + zl) + zl * d, z2h, z2l);

  double qh, ql;
  two_square(z2h, qh, ql);
  double poly = qh * z2h *
      (0x1.5555555555555p-2 + z2h * (-0.25 + z2h * (0x1.999999999999ap-3 + z2h * -0x1.5555555555555p-3)));
  double ed = (double)e;
  double r1, e1, r2, e2, r3, e3, r4, e4;
  two_sum(ed * ln2_hi, s1.lhi, r1, e1);
  two_sum(r1, s2.lhi, r2, e2);
  two_sum(r2, z2h, r3, e3);
  two_sum(r3, -0.5 * qh, r4, e4);
  double low = ((e1 + e2) + (e3 + e4)) +
               ((((ed * ln2_lo + s1.llo) + s2.llo) + z2l) - (0.5 * ql + z2h * z2l));
  fast_two_sum(r4, low + poly, hi, lo);
}

}  // namespace

approx fast_log(double x) {
  double hi, lo;
  log_core(x, hi, lo);
  return {hi, lo, std::fabs(hi) * log_rel_err};
}

approx quick_log(double x) {
  approx a;
  log_quick(x, a.hi, a.lo, a.err);
  return a;
}

void pow_log(double x, double& hi, double& lo) { log_core(x, hi, lo); }

namespace {
[[gnu::noinline]] double log_rest(double x) {
  count_accurate_call();
  approx a = fast_log(x);
  if (rounds_same(a.hi, a.lo, a.err)) return a.hi + a.lo;
  return slow_log(x, a.hi, a.lo);
}
}  // namespace




namespace {

// Every x but the positive normal ones: 0, subnormal, negative, inf or NaN.
[[gnu::noinline]] double log_special(double x) {
  if (x != x) return x + x;
  if (x == 0) return -1.0 / (x * x);  // -inf, divide-by-zero
  if (x < 0) return (x - x) / (x - x);  // NaN, invalid
  if (x == INFINITY) return x;
  double hi, lo, err, r;
  log_quick(x, hi, lo, err);
  if (rounds_to(hi, lo, err, r)) return r;
  return log_rest(x);
}

// The quick try, then the second, then the slow path.
template <bool fused>
[[gnu::always_inline]] inline double log_of(double x) {
  uint64_t b = bits(x);
  if ((unsigned)(b >> 52) - 1 >= 0x7fe) [[unlikely]] return log_special(x);
  double hi, lo, err, r;
  log_quick_normal<fused>(b, 0, hi, lo, err);
  if (rounds_to(hi, lo, err, r)) [[likely]] return r;
  return log_rest(x);
}

double log_plain(double x) { return log_of<false>(x); }
FUSED_TARGET double log_fused(double x) { return log_of<true>(x); }
FUSED_TARGET approx quick_log_fused(double x) {
  approx a;
  log_quick<true>(x, a.hi, a.lo, a.err);
  return a;
}

}  // namespace

approx quick_log_try(double x, bool fused) {
  if (fused && use_fused) return quick_log_fused(x);
  return quick_log(x);
}

double cr_log(double x) { return use_fused ? log_fused(x) : log_plain(x); }

}  // namespace kelvor
