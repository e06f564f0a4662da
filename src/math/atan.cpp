// atan(x): with b = i/1024 the table point nearest x (or nearest 1/x past 1),
//   atan(x) = atan(b) + atan(t),            t = (x - b) / (1 + b x),      |x| <= 1,
//   atan(x) = pi/2 - atan(b) - atan(t),     t = (1 - b x) / (x + b),      |x| > 1,
// |t| <= 2^-11, t a double-double from exact numerators and denominators and one
// corrected division; atan(t) = t + p, p = t^3 (-1/3 + t^2/5 - t^4/7) in double.
// Error: p carries at most 4 roundings (2^-51 |p|) and adds one more to the low-order sum
// (2^-53 |p|); everything else (tables, pi/2, the division, the truncated series, whose
// next term is t^9/9 <= 2^-91 |t|) stays below 2^-88 |result|. The bound used is
// 2^-49 |p| + 2^-80 |result|: well over the sum, and small where |p| is. A first try
// divides the leading parts only (2^-51 |t| more in its bound); this runs when it fails.

#include <cmath>

#include "math/cr_internal.h"
#include "math/cr_math.h"

namespace kelvor {

namespace {

// (nh + nl) / (dh + dl) as a double-double, relative error about 2^-104.
template <bool fused>
[[gnu::always_inline]] inline void div_dd(double nh, double nl, double dh, double dl, double& qh, double& ql) {
  // One division: q1 = nh / dh within 2 ulps, its residual exact (Sterbenz and an exact
  // product), and the correction from the same reciprocal.
  double inv = 1.0 / dh;
  double q1 = nh * inv;
  double p, pe;
  mul_exact<fused>(q1, dh, p, pe);
  double r = (((nh - p) - pe) + nl) - q1 * dl;
  fast_two_sum(q1, r * inv, qh, ql);
}

// b x exactly, as xh + xl: one fused product, or Veltkamp's split of x (b has 11 bits).
template <bool fused>
[[gnu::always_inline]] inline void times_b(double b, double ax, double& xh, double& xl) {
  if constexpr (fused) {
    mul_exact<true>(b, ax, xh, xl);
  } else {
    double ah, al;
    split(ax, ah, al);
    two_sum(b * ah, b * al, xh, xl);
  }
}

// atan|x| with its bound; the caller gives it the sign of x. The quick try divides the
// leading parts only: t then errs by up to 3 2^-53 |t|, which joins the bound.
template <bool accurate, bool fused = false>
[[gnu::always_inline]] inline approx atan_abs(double ax) {
  double th, tl;
  const double* base;
  // b = i/1024 by rounding x (or 1/x) to a multiple of 2^-10, i from the low bits of the
  // shifted sum; past 1 the base pi/2 - atan(b) is one table row.
  if (ax <= 1.0) {
    double shifted = ax + 0x1.8p42;
    double b = shifted - 0x1.8p42;
    base = atan_table[(uint32_t)bits(shifted) & 2047];
    if constexpr (accurate) {
      double xh, xl, s, e, dh, dl;
      times_b<fused>(b, ax, xh, xl);
      fast_two_sum(1.0, xh, s, e);  // b x <= 1
      fast_two_sum(s, e + xl, dh, dl);
      div_dd<fused>(ax - b, 0.0, dh, dl, th, tl);  // ax - b is exact
    } else {
      // 1 + b x rounded once, fused or by its exact sum: the same double.
      double dh;
      if constexpr (fused) {
        dh = __builtin_fma(b, ax, 1.0);
      } else {
        double xh, xl, s, e, dl;
        times_b<false>(b, ax, xh, xl);
        fast_two_sum(1.0, xh, s, e);
        fast_two_sum(s, e + xl, dh, dl);
      }
      th = (ax - b) / dh;
      tl = 0;
    }
  } else {
    double shifted = 1.0 / ax + 0x1.8p42;
    double b = shifted - 0x1.8p42;
    base = atan_comp_table[(uint32_t)bits(shifted) & 2047];
    double nh, nl, dh, dl;
    fast_two_sum(ax, b, dh, dl);  // b <= 1 < x
    if constexpr (accurate || !fused) {
      double xh, xl;
      times_b<fused>(b, ax, xh, xl);
      two_sum(1.0 - xh, -xl, nh, nl);  // 1 - b x exactly (1 - xh is exact: b x is near 1)
    } else {
      nh = __builtin_fma(-b, ax, 1.0);  // 1 - b x rounded once, as the exact sum's nh
      nl = 0;
    }
    if constexpr (accurate) {
      div_dd<fused>(nh, nl, dh, dl, th, tl);
      th = -th;
      tl = -tl;
    } else {
      th = -nh / dh;
      tl = 0;
    }
  }
  // atan(b) (or pi/2 - atan(b)) is 0 or at least 2^-10 > |t|: a fast_two_sum.
  double t2 = th * th;
  double poly = mul_add<fused>(t2, mul_add<fused>(t2, -0x1.2492492492492p-3, 0x1.999999999999ap-3), -0x1.5555555555555p-2);
  double p = (th * t2) * poly;
  double s, e, hi, lo;
  fast_two_sum(base[0], th, s, e);
  fast_two_sum(s, ((e + base[1]) + tl) + p, hi, lo);
  double err = std::fabs(p) * 0x1p-49 + hi * 0x1p-80;
  if constexpr (!accurate) err += std::fabs(th) * 0x1p-51;
  return {hi, lo, err};
}

// Below 2^-7 (from 2^-27, below which atan x rounds to x): with z = x^2 <= 2^-14,
// atan x = x + t, t = x z (-1/3 + z/5 - z^2/7 + z^3/9), the next term below 2^-73.5 |x|;
// t in double rounds at most 4.3 times 2^-53 of itself (as sin's small polynomial): the
// bound takes 2^-50 |t| + 2^-73 |x|, below 2^-65.6 |x|.
template <bool fused>
[[gnu::always_inline]] inline approx small_atan(double x) {
  double z = x * x;
  double t = (x * z) * mul_add<fused>(z, mul_add<fused>(z, mul_add<fused>(z, 0x1.c71c71c71c71cp-4, -0x1.2492492492492p-3),
                                                        0x1.999999999999ap-3),
                                      -0x1.5555555555555p-2);
  approx a;
  fast_two_sum(x, t, a.hi, a.lo);
  a.err = mul_add<fused>(std::fabs(t), 0x1p-50, std::fabs(x) * 0x1p-73);
  return a;
}

// From 2^-7 to 2^-3, as sin's and tan's (trig.cpp, mid_trig): atan x = x + x z c0 + x z^2
// P(z), c0 = -1/3, P to z^9 (x^23/23), the alternating rest below x^25/25 <= 2^-76.6 |x|;
// |x z^2 P| <= 2^-14.3 |x|, so the bound stays below 2^-63.2 |x|.
template <bool fused>
[[gnu::always_inline]] inline approx mid_atan(double x) {
  double zh, zl;
  mul_exact<fused>(x, x, zh, zl);
  double z2 = zh * zh, z4 = z2 * z2, z8 = z4 * z4;
  double p0 = mul_add<fused>(z2, mul_add<fused>(zh, -0x1.745d1745d1746p-4, 0x1.c71c71c71c71cp-4),
                             mul_add<fused>(zh, -0x1.2492492492492p-3, 0x1.999999999999ap-3));
  double p1 = mul_add<fused>(z2, mul_add<fused>(zh, -0x1.af286bca1af28p-5, 0x1.e1e1e1e1e1e1ep-5),
                             mul_add<fused>(zh, -0x1.1111111111111p-4, 0x1.3b13b13b13b14p-4));
  double p2 = mul_add<fused>(zh, -0x1.642c8590b2164p-5, 0x1.8618618618618p-5);
  double p = mul_add<fused>(z8, p2, mul_add<fused>(z4, p1, p0));
  return odd_series<fused>(x, zh, zl, z2, -0x1.5555555555555p-2, -0x1.5555555555555p-56, p, 0x1p-76);
}

// What the first try leaves: the accurate form, then the slow path.
template <bool fused>
[[gnu::noinline]] double atan_rest(double x, double ax) {
  count_accurate_call();
  approx a = atan_abs<true>(ax);
  if (!rounds_same(a.hi, a.lo, a.err)) {
    a = fast_atan(x);
    return slow_atan(x, a.hi, a.lo);
  }
  return from_bits(bits(a.hi + a.lo) | (bits(x) & 0x8000000000000000ull));
}

// The first try: the small polynomial below 2^-7, the quick form past it.
template <bool fused>
[[gnu::always_inline]] inline double atan_of(double x) {
  uint64_t ab = bits(x) & 0x7fffffffffffffffull;
  double ax = std::fabs(x);
  double r;
  if (ab < 0x3f80000000000000ull) {  // 2^-7
    // Below 2^-27, |atan x - x| < x^3/3 < 2^-56 |x|: x is the nearest double (-0 stays -0).
    if (ab < 0x3e40000000000000ull) return nearly(x);
    approx a = small_atan<fused>(x);
    if (rounds_to(a.hi, a.lo, a.err, r)) [[likely]] return r;
    return atan_rest<fused>(x, ax);
  }
  if (ab < 0x3fc0000000000000ull) {  // 2^-3
    approx a = mid_atan<fused>(x);
    if (rounds_to(a.hi, a.lo, a.err, r)) [[likely]] return r;
    return atan_rest<fused>(x, ax);
  }
  if (ab > 0x4350000000000000ull) {  // 2^54
    if (ab > 0x7ff0000000000000ull) return x + x;  // NaN
    // Within 2^-54 of pi/2, which is itself 2^-53.9 above its double.
    double p = pi_over_2[0] + pi_over_2[1];
    return x < 0 ? -p : p;
  }
  approx a = atan_abs<false, fused>(ax);
  if (!rounds_to(a.hi, a.lo, a.err, r)) [[unlikely]] return atan_rest<fused>(x, ax);
  return from_bits(bits(r) | (bits(x) & 0x8000000000000000ull));
}

double atan_plain(double x) { return atan_of<false>(x); }
FUSED_TARGET double atan_fused(double x) { return atan_of<true>(x); }
FUSED_TARGET approx small_atan_fused(double x) { return small_atan<true>(x); }
FUSED_TARGET approx mid_atan_fused(double x) { return mid_atan<true>(x); }

}  // namespace

approx quick_atan(double x) {
  approx a = atan_abs<false>(std::fabs(x));
  return x < 0 ? negated(a) : a;
}

approx fast_atan(double x) {
  approx a = atan_abs<true>(std::fabs(x));
  return x < 0 ? negated(a) : a;
}

approx small_atan_try(double x, bool fused) {
  return fused && use_fused ? small_atan_fused(x) : small_atan<false>(x);
}

approx mid_atan_try(double x, bool fused) { return fused && use_fused ? mid_atan_fused(x) : mid_atan<false>(x); }

double cr_atan(double x) { return use_fused ? atan_fused(x) : atan_plain(x); }

}  // namespace kelvor
