// pow(x, y) = exp(y log|x|):
//   log|x| as a double-double (log.cpp, relative error 2^-85), t = y log|x| with an exact
//   product, then exp(t) = 2^n 2^(j/1024) exp(r), k = 1024 n + j = round(t 1024/ln2),
//   r = t - k ln2/1024 (|r| <= 2^-11.5) with ln2/1024 in three parts, the first two exact
//   in their products by k; exp(r) - 1 = r + r^2/2 + ... + r^6/6! with r^2 exact, as a
//   double-double P, and R = 2^(j/1024) (1 + P) with one exact product.
// Error of R, relative: 2^-86 from exp (the cubic part 2^-88, the sums 2^-90, the series
// cut after r^6 2^-92, the tables 2^-106), plus |t| times the relative error of log|x|:
// the bound is R (2^-86 + 2^-84 |t|). Results below 2^-1021 are rounded on the grid of
// the subnormals, in units of 2^-1074, with the same bound. Exactly representable results
// and those exactly halfway between two doubles (which no error bound can round) are
// found by exact integer arithmetic before the slow path.
// That is the second try. The first takes log|x| from log_quick.h (its bound times |y|)
// and exp(r) - 1 and 2^(j/1024) r in double, 2^-51 of the latter in its bound.

#include <cmath>
#include <cstdint>

#include "math/cr_internal.h"
#include "math/cr_math.h"
#include "math/log_quick.h"

namespace kelvor {

namespace {

using u64 = uint64_t;

inline double pow2(int e) { return from_bits((u64)(1023 + e) << 52); }

// 0: not an integer; 1: an odd integer; 2: an even integer. y finite.
int integer_kind(double y) {
  u64 b = bits(y) & 0x7fffffffffffffffull;
  int ex = (int)(b >> 52) - 1075;  // |y| = mant 2^ex
  if (b == 0) return 2;
  if (ex >= 1) return 2;
  if (ex < -52) return 0;
  u64 mant = (b & 0xfffffffffffffull) | (1ull << 52);
  int sh = -ex;
  if (mant & ((1ull << sh) - 1)) return 0;
  return ((mant >> sh) & 1) ? 1 : 2;
}

double overflow(bool negate) {
  volatile double big = 0x1p1023;
  double r = big * big;
  return negate ? -r : r;
}

double underflow(bool negate) {
  volatile double tiny = 0x1p-1022;
  double r = tiny * tiny;
  return negate ? -r : r;
}

// q 2^b (q > 0 an integer below 2^54) rounded to a double, ties to even, subnormals
// included; b is such that the result is below 2^1024.
double round_scaled(u64 q, int b, bool negate) {
  int width = 64 - __builtin_clzll(q);
  double r;
  if (b + width - 1 >= -1022) {  // normal: int to double rounds to nearest, ties to even
    double d = (double)(int64_t)q;
    if (b > 900) r = d * pow2(900) * pow2(b - 900);
    else if (b < -900) r = d * pow2(-900) * pow2(b + 900);
    else r = d * pow2(b);
  } else {
    // Units of 2^-1074: q 2^(b + 1074), rounded to an integer (exact when sh <= 0).
    int sh = -1074 - b;
    u64 v;
    if (sh <= 0) {
      v = q << -sh;  // below 2^52 here
    } else if (sh >= 64) {
      v = 0;
      if (sh == 64 && q > (1ull << 63)) v = 1;  // not reached for q < 2^54
    } else {
      v = q >> sh;
      u64 rest = q & ((1ull << sh) - 1);
      u64 half = 1ull << (sh - 1);
      if (rest > half || (rest == half && (v & 1))) ++v;
    }
    r = (double)(int64_t)v * pow2(-1000) * pow2(-74);
    // Rounded, and still below 2^-1022 after rounding: underflow.
    if ((sh >= 64 || (sh > 0 && (q & ((1ull << sh) - 1)) != 0)) && v < (1ull << 52)) raise_underflow();
  }
  return negate ? -r : r;
}

// m^n when it stays below 2^54.
bool small_power(u64 m, long n, u64& out) {
  u64 r = 1;
  for (long i = 0; i < n; ++i) {
    if (r > (1ull << 54) / m) return false;
    r *= m;
  }
  out = r;
  return true;
}

// x^y when it is a double or exactly halfway between two doubles (x > 0 finite, y
// finite, not 0 or 1, and the result known to be within the range of doubles).
bool exact_pow(double x, double y, bool negate, double& out) {
  u64 bx = bits(x);
  int ex = (int)(bx >> 52);
  u64 m = bx & 0xfffffffffffffull;
  int a;
  if (ex == 0) {
    a = -1074;
  } else {
    m |= 1ull << 52;
    a = ex - 1075;
  }
  int tz = __builtin_ctzll(m);
  m >>= tz;
  a += tz;  // x = m 2^a, m odd
  // y = n 2^-f, n odd (f <= 0 when y is an integer).
  u64 by = bits(y);
  int ey = (int)((by >> 52) & 0x7ff);
  u64 ny = (by & 0xfffffffffffffull) | (1ull << 52);
  int fy = 1075 - ey;
  int tzy = __builtin_ctzll(ny);
  ny >>= tzy;
  fy -= tzy;
  bool yneg = y < 0;
  if (fy > 0) {
    // x must be a 2^fy-th power: m a perfect square fy times over, a divisible by 2^fy.
    // |a| <= 1074 + 52 < 2^11: a 2^fy-th power of a power of two needs fy <= 11 (a != 0,
    // x being 1 is handled before), and one of an odd m > 1 needs m = w^(2^fy) < 2^53.
    if (fy > 11) return false;
    if (m != 1) {
      if (fy > 5) return false;
      for (int i = 0; i < fy; ++i) {
        u64 s = (u64)std::sqrt((double)m);
        while (s * s > m) --s;
        while ((s + 1) * (s + 1) <= m) ++s;
        if (s * s != m) return false;
        m = s;
      }
    }
    if (a % (1 << fy) != 0) return false;
    a /= 1 << fy;
    fy = 0;
  }
  // Now x^y = (m 2^a)^N with N = +-ny 2^-fy an integer (fy <= 0).
  if (-fy > 11) return false;  // |N| >= 2^12: no result of this form fits the range
  long N = (long)(ny << -fy);
  if (yneg) N = -N;
  if (m == 1) {
    long b = (long)a * N;
    if (b > 1023 || b < -1075) return false;
    out = round_scaled(1, (int)b, negate);
    return true;
  }
  if (N < 0) return false;
  u64 q;
  if (!small_power(m, N, q)) return false;
  long b = (long)a * N;
  if (b < -1200 || b > 1100) return false;
  out = round_scaled(q, (int)b, negate);
  return true;
}

// |x|^y = R 2^n by the quick log and exp, R near [1, 2) with its error bound; false when
// y log|x| is out of range (R.hi then tells which side).
// The reduction: r = t - k ln2/1024 with ln2/1024 = L0 + L1 + L2, a1 = th - k L0 exact,
// b = (tl - k L2) - k L1 in double (|b| <= 2^-22.3, k L1 exact: 2^-75.2 of rounding), then
// r = a1 + b exactly as rh + rl. exp(r) - 1 = rh + (rl + rh^2 (1/2 + rh/6 + rh^2/24 +
// rh^3/120)): the series cut after r^5 leaves 2^-78.7; the rounding in the polynomial
// 2^-51 |rh^2/2| <= 2^-75.1. With b, 2^-73.9 in all, relative: the bound takes 2^-73.
// R = T (1 + P) <= T (1 + 2^-11.4), so the relative terms are taken of T = 2^(j/1024)
// (with margin), which the bound needs no result for: 2^-73, |y| times the bound of the
// log (the error of t), 2^-99 |t| for the product y log|x| (2^-105 |t|), and 2^-51 of
// T rh, which is rounded.
template <bool fused>
[[gnu::always_inline]] inline bool pow_quick(double ax, double y, approx& R, int& n) {
  double lh, ll, errl;
  log_quick<fused>(ax, lh, ll, errl);
  double th, tl;
  mul_exact<fused>(y, lh, th, tl);
  tl = mul_add<fused>(y, ll, tl);
  if (!(std::fabs(th) < 709.7)) [[unlikely]] {
    if (th > 709.79 || th < -745.2) {
      R = {th > 0 ? 1.0 : -1.0, 0, 0};
      return false;
    }
  }
  double shifted = mul_add<fused>(th, over_ln2_1024, 0x1.8p52);
  double kd = shifted - 0x1.8p52;
  int k = (int)(uint32_t)bits(shifted);
  double a1 = mul_add<fused>(-kd, ln2_over_1024[0], th);  // exact, fused or not
  double b = mul_add<fused>(-kd, ln2_over_1024[1], mul_add<fused>(-kd, ln2_over_1024[2], tl));
  double rh, rl;
  two_sum(a1, b, rh, rl);
  double q = rh * rh;
  double pl = mul_add<fused>(q, mul_add<fused>(q, mul_add<fused>(rh, 0x1.1111111111111p-7, 0x1.5555555555555p-5),
                                               mul_add<fused>(rh, 0x1.5555555555555p-3, 0.5)),
                             rl);
  const double* T = exp2_table[k & 1023];
  double tp = T[0] * rh;
  fast_two_sum(T[0], tp + mul_add<fused>(T[1], rh, mul_add<fused>(T[0], pl, T[1])), R.hi, R.lo);
  R.err = std::fabs(tp) * 0x1p-51 + T[0] * (0x1p-73 + std::fabs(y) * errl * 1.02 + std::fabs(th) * 0x1p-99);
  n = k >> 10;
  return true;
}

// R 2^n rounded (negated when asked) if the bound err on the error of R = Rh + Rl
// decides it. R is near [1, 2). Results below 2^-1021 are rounded on the grid of the
// subnormals, in units of 2^-1074.
[[gnu::always_inline]] inline bool finish(double Rh, double Rl, double err, int n, bool negate, double ax,
                                          double y, double& out) {
  if (n >= -1021) [[likely]] {
    if (!rounds_same(Rh, Rl, err)) return false;
    // Exact scaling (R 2^n stays normal, R being near 1 or above); past 2^1023 in two
    // steps, which overflow only when the result does.
    double r = n > 1000 ? (Rh + Rl) * pow2(n - 1) * 2.0 : (Rh + Rl) * pow2(n);
    out = negate ? -r : r;
    return true;
  }
  double sc = pow2(n + 1074);
  double vh = Rh * sc, vl = Rl * sc, ev = err * sc * 1.001;
  double qi = vh < 0x1p52 ? (vh + 0x1p52) - 0x1p52 : vh;
  double d = (vh - qi) + vl;
  if (d - ev > 0.5) qi += 1.0;
  else if (d + ev < -0.5) qi -= 1.0;
  else if (!(d - ev > -0.5 && d + ev < 0.5)) return false;
  double r = qi * pow2(-1000) * pow2(-74);
  // Underflow for a subnormal or zero result that is inexact (exact_pow raises it itself
  // for halfway ones); a result rounded to 2^-1022 or above is normal.
  double exact;
  if (qi < 0x1p52 && !exact_pow(ax, y, negate, exact)) raise_underflow();
  out = negate ? -r : r;
  return true;
}

[[gnu::noinline]] double pow_special(double x, double y);
[[gnu::noinline]] double pow_rest(double ax, double y, bool negate);

// |x|^y, negated when asked, for ax positive and finite and y finite, not 0, |y| <= 2^64:
// the first try (the quick log and exp, each with its own bound), then the rest.
// Below |y| = 2^-64, |y log x| < 745 2^-64 < 2^-54.4 and the result rounds to 1 (inexact
// unless x is 1): taken first, because y log x and the parts of the bound would be
// subnormal there and raise underflow for a result of 1.
template <bool fused>
[[gnu::always_inline]] inline double pow_of(double ax, double y, bool negate) {
  if ((bits(y) & 0x7fffffffffffffffull) < 0x3bf0000000000000ull) [[unlikely]] {
    double one = negate ? -1.0 : 1.0;
    return ax == 1.0 ? one : nearly(one);
  }
  approx R;
  int n;
  if (!pow_quick<fused>(ax, y, R, n)) return R.hi > 0 ? overflow(negate) : underflow(negate);
  double r;
  if (finish(R.hi, R.lo, R.err, n, negate, ax, y, r)) return r;
  return pow_rest(ax, y, negate);
}

template <bool fused>
[[gnu::always_inline]] inline double pow_entry(double x, double y) {
  // The common case first: x positive and finite; y finite, not 0, |y| <= 2^64. (x = 1
  // takes it too: log 1 is 0 exactly, and so is t, and R is 1 with its bound.)
  if (bits(x) - 1 >= 0x7fefffffffffffffull || (bits(y) & 0x7fffffffffffffffull) - 1 >= 0x43efffffffffffffull)
      [[unlikely]] {
    return pow_special(x, y);
  }
  return pow_of<fused>(x, y, false);
}

double pow_plain(double x, double y) { return pow_entry<false>(x, y); }
FUSED_TARGET double pow_fused(double x, double y) { return pow_entry<true>(x, y); }
double pow_of_plain(double ax, double y, bool negate) { return pow_of<false>(ax, y, negate); }
FUSED_TARGET double pow_of_fused(double ax, double y, bool negate) { return pow_of<true>(ax, y, negate); }
FUSED_TARGET bool quick_pow_fused(double ax, double y, approx& R, int& n) { return pow_quick<true>(ax, y, R, n); }

}  // namespace

bool quick_pow_scaled(double ax, double y, approx& R, int& n, bool fused) {
  if (fused && use_fused) return quick_pow_fused(ax, y, R, n);
  return pow_quick<false>(ax, y, R, n);
}

double cr_pow(double x, double y) { return use_fused ? pow_fused(x, y) : pow_plain(x, y); }

namespace {

// The special cases of pow (C99 Annex F), a negative x, and |y| > 2^64.
double pow_special(double x, double y) {
  if (y == 0) return 1.0;
  if (x == 1.0) return 1.0;
  if (x != x || y != y) return x + y;
  double ax = std::fabs(x), ay = std::fabs(y);
  int kind = ay == INFINITY ? 2 : integer_kind(y);
  if (ay == INFINITY) {
    if (ax == 1.0) return 1.0;
    return (ax < 1.0) == (y < 0) ? INFINITY : 0.0;
  }
  if (x == 0) {
    if (y < 0) return kind == 1 ? 1.0 / x : 1.0 / (x * x);  // infinite, divide-by-zero
    return kind == 1 ? x : 0.0;
  }
  if (ax == INFINITY) {
    bool neg = x < 0 && kind == 1;
    double r = y < 0 ? 0.0 : INFINITY;
    return neg ? -r : r;
  }
  bool negate = false;
  if (x < 0) {
    if (kind == 0) return (x - x) / (x - x);  // NaN, invalid
    negate = kind == 1;
  }
  if (ax == 1.0) return negate ? -1.0 : 1.0;
  if (ay > 0x1p64) {  // |y log x| > 2^64 2^-53: far out of range
    return (ax > 1.0) == (y > 0) ? overflow(negate) : underflow(negate);
  }
  return use_fused ? pow_of_fused(ax, y, negate) : pow_of_plain(ax, y, negate);
}

// The accurate try, then the exact cases, then the slow path.
double pow_rest(double ax, double y, bool negate) {
  count_accurate_call();
  double lh, ll;
  pow_log(ax, lh, ll);
  double th, tl;
  two_prod(y, lh, th, tl);
  tl += y * ll;

  double kd = (th * over_ln2_1024 + 0x1.8p52) - 0x1.8p52;
  int k = (int)kd;
  double a1 = th - kd * ln2_over_1024[0];  // exact
  double rh0, rl0;
  two_sum(a1, -(kd * ln2_over_1024[1]), rh0, rl0);
  double rh, rl;
  two_sum(rh0, (rl0 - kd * ln2_over_1024[2]) + tl, rh, rl);
  double qh, ql;
  two_square(rh, qh, ql);
  double c = rh * qh *
      (0x1.5555555555555p-3 + rh * (0x1.5555555555555p-5 + rh * (0x1.1111111111111p-7 + rh * 0x1.6c16c16c16c17p-10)));
  double pa, pb, ph, pl;
  fast_two_sum(rh, 0.5 * qh, pa, pb);
  fast_two_sum(pa, (pb + (rl + (0.5 * ql + rh * rl))) + c, ph, pl);
  const double* T = exp2_table[k & 1023];
  double u, v, s, w, Rh, Rl;
  two_prod(T[0], ph, u, v);
  fast_two_sum(T[0], u, s, w);
  fast_two_sum(s, w + (v + (T[1] + (T[0] * pl + T[1] * ph))), Rh, Rl);
  double err = Rh * (0x1p-86 + std::fabs(th) * 0x1p-84);
  {
    double r;
    if (finish(Rh, Rl, err, k >> 10, negate, ax, y, r)) return r;
  }
  double r;
  if (exact_pow(ax, y, negate, r)) return r;
  // Never exact here, and never halfway: subnormal or zero means underflow.
  r = slow_pow(ax, y, lh, ll, negate);
  if (std::fabs(r) < 0x1p-1022) raise_underflow();
  return r;
}

}  // namespace
}  // namespace kelvor
