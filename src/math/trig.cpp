// sin, cos and tan after the reduction x = q pi/2 + r: with a = j/1024 the table point
// nearest |r| and u = |r| - a (|u| <= 2^-11, 1.2 2^-11 on the first try; a double-double),
//   sin(a + u) = S + S (cos u - 1) + C u + C (sin u - u),
//   cos(a + u) = C + C (cos u - 1) - S u - S (sin u - u),
// S, C = sin a, cos a from the table as double-doubles. C u, S u and the leading part
// -S u^2/2 (or -C u^2/2) are exact products; the rest of cos u - 1 is below 2^-45 and
// sin u - u = u^3 (-1/6 + u^2/120 - u^4/5040) is evaluated in double, with at most
// 2^-49 of its own size as error after its product by C (or S) and its addition. All other
// errors (the reduction 2^-102, the tables 2^-106, the low-order sum, the series cut after
// u^7 and u^6) stay below 2^-88 of the result: the bound is 2^-49 |C sm| + 2^-88 |result|.
// tan = sin / cos (or -cos / sin) with a corrected division, adding the two relative
// bounds and 2^-100.
// That is the second try. The first reduces |x| < 2^20 by Cody-Waite (its error bound
// grows with k and with the nearness of x to a multiple of pi/2) and evaluates B u and
// A (cos u - 1) in double, their errors in its bound; it decides all but a few in a
// thousand arguments. tan's first try takes the addition formula with a table of
// tan(j/1024) instead (tan_quick).
// That first try is now the far one, for 2^20 <= |x| (with Payne-Hanek's reduction; its
// Cody-Waite step is left to quick_trig, for the tools). Nearer, where models live, the
// first tries take no quadrant reduction of their own: below 2^-7 a polynomial in x alone
// (small_*), and below 2^20 one Cody-Waite step straight to the grid of multiples of
// pi/256 (grid_*), both with fused multiply-adds where the processor has them; between,
// from 2^-7 to 2^-3, a longer polynomial (mid_*).

#include <cmath>

#include "math/cr_internal.h"
#include "math/cr_math.h"

namespace kelvor {

namespace {

// A cos u + B sin u for the table row of a and u = r - a: sin(a + u) with A, B = S, C and
// cos(a + u) with A, B = C, -S. The quick evaluation takes B u and A (cos u - 1) in
// double (their errors then join the bound, 2^-52 |B u| and 2^-49 |A u^2/2|); the
// accurate one takes B u and the leading part -A u^2/2 as exact products.
template <bool accurate>
[[gnu::always_inline]] inline approx eval(double Ah, double Al, double Bh, double Bl, double uh, double ul,
                                          double err_r) {
  double qh, ql;
  if constexpr (accurate) {
    two_square(uh, qh, ql);
  } else {
    qh = uh * uh;
    ql = 0;
  }
  // cos u - 1 = -qh/2 + cm, sin u - u = sm
  double cm = -(0.5 * ql + uh * ul) + qh * qh * (0x1.5555555555555p-5 - qh * 0x1.6c16c16c16c17p-10);
  double sm = uh * qh * (-0x1.5555555555555p-3 + qh * (0x1.1111111111111p-7 - qh * 0x1.a01a01a01a01ap-13));
  double p, pe, s1, e1, hi, lo, low, extra;
  if constexpr (accurate) {
    two_prod(Bh, uh, p, pe);  // B u
  } else {
    // B u rounded: its error (none when B is 1, at a = 0) joins the bound.
    p = Bh * uh;
    pe = 0;
  }
  double bsm = Bh * sm;
  two_sum(Ah, p, s1, e1);
  double rest = (Al + (pe + (Bh * ul + Bl * uh))) + (Ah * cm - Al * (0.5 * qh));
  if constexpr (accurate) {
    double w, we, s2, e2;
    two_prod(Ah, qh, w, we);  // A u^2
    two_sum(s1, -0.5 * w, s2, e2);
    low = (e1 + e2) + ((rest - 0.5 * we) + bsm);
    s1 = s2;
    extra = 0;
  } else {
    double acm = Ah * (-0.5 * qh);
    low = e1 + (rest + (acm + bsm));
    extra = std::fabs(acm) + std::fabs(p) * (Bh == 1.0 ? 0.0 : 0x1p-3);  // 2^-52 after the 2^-49
  }
  fast_two_sum(s1, low, hi, lo);
  return {hi, lo, (std::fabs(bsm) + extra) * 0x1p-49 + std::fabs(hi) * 0x1p-88 + err_r};
}

// The table row and u for r = rh + rl, |r| <= pi/4 (a little over is fine); the sign of
// r is returned as sg (sin is odd, cos even).
struct table_point {
  const double* T;
  double uh, ul, sg;
};

[[gnu::always_inline]] inline table_point point(double rh, double rl) {
  double sg = from_bits((bits(rh) & 0x8000000000000000ull) | 0x3ff0000000000000ull);
  double a = rh * sg, l = rl * sg;
  double jd = (a * 1024.0 + 0x1.8p52) - 0x1.8p52;
  table_point pt;
  pt.T = sin_cos_table[(int)jd];
  two_sum(a - jd * 0x1p-10, l, pt.uh, pt.ul);  // a - j/1024 is exact
  pt.sg = sg;
  return pt;
}

// The first try's reduction of 2^-27 <= x < 2^20 and its table point in one (Cody-Waite):
// k = round(x 2/pi) < 2^19.4, pi/2 = P0 + P1 + P2 with P0 and P1 of 33 bits, so that r1 =
// x - k P0 is exact (Sterbenz) and so is k P1. The point a = j/1024 is taken nearest
// |r1| (not |r|: then |r1| - a is exact, a multiple of the ulp of r1 below 2^-11, or r1
// itself for j = 0), and the sign of r1 stands for that of r (where they differ, |r1| <
// |k P1| < 2^-13.6 and j = 0, for which either sign serves: sin and tan are odd, cos even):
//   u = |r| - a = (|r1| - a) - sg k P1 - sg k P2,  |u| <= 2^-11 + 2^-13.6 < 1.2 2^-11,
// the first sum exact, the rest rounded once. The error of u is at most |k| 2^-116 (pi/2 -
// P0 - P1 - P2 and k P2) plus one rounding of the low part: err. u keeps its relative
// precision unless x is near a multiple of pi/2 or r near a table point, where the bound
// says so (and the second try takes the exact reduction).
[[gnu::always_inline]] inline table_point point_quick(double x, int& quadrant, double& err) {
  double kd = (x * two_over_pi + 0x1.8p52) - 0x1.8p52;
  double r1 = x - kd * pi_over_2_parts[0];
  double sg = from_bits((bits(r1) & 0x8000000000000000ull) | 0x3ff0000000000000ull);
  double ar = r1 * sg;
  double jd = (ar * 1024.0 + 0x1.8p52) - 0x1.8p52;
  double h, t;
  two_sum(ar - jd * 0x1p-10, -(sg * (kd * pi_over_2_parts[1])), h, t);
  double l = t - sg * (kd * pi_over_2_parts[2]);
  table_point pt;
  pt.T = sin_cos_table[(int)jd];
  two_sum(h, l, pt.uh, pt.ul);
  pt.sg = sg;
  quadrant = (int)kd & 3;
  err = kd * 0x1p-116 + std::fabs(l) * 0x1p-52;
  return pt;
}

// sin (c = 0) or cos (c = 1) of |r| = a + u, without branches on c.
template <bool accurate>
[[gnu::always_inline]] inline approx sin_or_cos(const table_point& pt, double err_r, int c) {
  const double* A = pt.T + 2 * c;
  const double* B = pt.T + 2 - 2 * c;
  double bs = 1.0 - 2.0 * c;
  approx r = eval<accurate>(A[0], A[1], B[0] * bs, B[1] * bs, pt.uh, pt.ul, err_r);
  double s = c ? 1.0 : pt.sg;
  r.hi *= s;
  r.lo *= s;
  return r;
}


}  // namespace

approx fast_sin_reduced(double rh, double rl) { return sin_or_cos<true>(point(rh, rl), 0, 0); }
approx fast_cos_reduced(double rh, double rl) { return sin_or_cos<true>(point(rh, rl), 0, 1); }

namespace {

// tan(a + u) = (T + tan u) / (1 - T tan u), T = tan a from the table, on the first try;
// past an odd quadrant the reciprocal, negated. tan u = u + u^3 (1/3 + 2u^2/15 +
// 17u^4/315) with the cubic part in double (2^-49 of it in the bound, u^9 left out:
// 2^-93); the numerator a two_sum, T tan u an exact product, one corrected division.
// Whichever of n, d is divided by, the bound is (en + |t| ed) / |d| + 2^-100 |t|, and the
// error err_r of r adds (1 + t^2) err_r.
[[gnu::always_inline]] inline approx tan_quick(const table_point& pt, double err_r, int q) {
  int j = (int)(pt.T - sin_cos_table[0]) / 4;
  const double* T = tan_table[j];
  double q2 = pt.uh * pt.uh;
  double cub = pt.uh * q2 * (0x1.5555555555555p-2 + q2 * (0x1.1111111111111p-3 + q2 * 0x1.ba1ba1ba1ba1cp-5));
  double tl = pt.ul + cub;  // tan u = uh + tl
  double nh, nl, ph, pl, dh, dl;
  two_sum(T[0], pt.uh, nh, nl);
  fast_two_sum(nh, nl + (T[1] + tl), nh, nl);  // normalized: the division needs it
  two_prod(T[0], pt.uh, ph, pl);
  fast_two_sum(1.0, -ph, dh, dl);
  fast_two_sum(dh, dl - (pl + (T[0] * tl + T[1] * pt.uh)), dh, dl);
  double en = std::fabs(cub) * 0x1p-49 + std::fabs(nh) * 0x1p-100;
  double ed = std::fabs(T[0] * cub) * 0x1p-49 + 0x1p-100;
  // Past an odd quadrant: -(d / n), the sign left to the caller's rule.
  bool odd = (q & 1) != 0;
  double Nh = odd ? dh : nh, Nl = odd ? dl : nl, Dh = odd ? nh : dh, Dl = odd ? nl : dl;
  double eN = odd ? ed : en, eD = odd ? en : ed;
  double inv = 1.0 / Dh;
  double q1 = Nh * inv;
  double p, pe, th, tlo;
  two_prod(q1, Dh, p, pe);
  double r = (((Nh - p) - pe) + Nl) - q1 * Dl;
  fast_two_sum(q1, r * inv, th, tlo);
  double at = std::fabs(th);
  double err = std::fabs(inv) * (eN + at * eD) * (1.0 + 0x1p-40) + at * 0x1p-100 + (1.0 + at * at) * err_r * 1.001;
  // sg: tan is odd in r; the quadrant's sign is the caller's.
  return {th * pt.sg, tlo * pt.sg, err};
}

// sin (which = 0), cos (1) or tan (2) of |x| = q pi/2 + r, as an approximation with its
// error bound, before the sign the quadrant and x give it: the quick reduction and
// evaluation first, the exact reduction and the accurate evaluation when the first bound
// leaves the rounding open.
template <bool accurate, int which>
[[gnu::always_inline]] inline approx trig_approx(double ax, int& q) {
  double rh, rl, err_r = 0;
  table_point pt;
  if (!accurate && ax < 0x1p20) {
    pt = point_quick(ax, q, err_r);
  } else {
    reduce_pi2(ax, rh, rl, q);
    pt = point(rh, rl);
  }
  if constexpr (which == 2 && !accurate) {
    return tan_quick(pt, err_r, q);
  } else if constexpr (which == 2) {
    const double* T = pt.T;
    approx sc[2] = {eval<accurate>(T[0], T[1], T[2], T[3], pt.uh, pt.ul, err_r),
                    eval<accurate>(T[2], T[3], -T[0], -T[1], pt.uh, pt.ul, err_r)};
    sc[0].hi *= pt.sg;
    sc[0].lo *= pt.sg;
    const approx& n = sc[q & 1];
    const approx& d = sc[1 - (q & 1)];
    // n/d as in div_dd, with its one reciprocal also scaling the error bounds:
    // |n/d| (en/|n| + ed/|d|) = (en + |n/d| ed) / |d|.
    double inv = 1.0 / d.hi;
    double q1 = n.hi * inv;
    double p, pe, th, tl;
    two_prod(q1, d.hi, p, pe);
    double r = (((n.hi - p) - pe) + n.lo) - q1 * d.lo;
    fast_two_sum(q1, r * inv, th, tl);
    double err = std::fabs(inv) * (n.err + std::fabs(th) * d.err) * (1.0 + 0x1p-40) + std::fabs(th) * 0x1p-100;
    return {th, tl, err};
  } else {
    return sin_or_cos<accurate>(pt, err_r, (which == 1) != ((q & 1) != 0));
  }
}

// Below 2^-7 (and from 2^-27 or 2^-26, below which the callers return x or 1): with
// z = x^2 <= 2^-14,
//   sin x = x + x z (-1/6 + z/120 - z^2/5040),  the next term below 2^-74.5 |x|;
//   tan x = x + x z (1/3 + 2z/15 + 17z^2/315 + 62z^3/2835),  the next below 2^-61 |t|;
//   cos x = 1 + z (-1/2 + z/24 - z^2/720),  the next below 2^-71.3;
// where t, the part past x (or past 1), is computed in double: z, x z, the polynomial
// (whose leading coefficient is rounded by 2^-55) and the product round at most 4.3 times
// 2^-53 of t (3 for cos, plus 2^-71.3). The bound takes 2^-50 |t| (and 2^-71 for cos).
// x + t is split exactly into hi + lo (|t| < |x|); |t| <= 2^-15.6 |x| leaves the bound
// below 2^-65.6 |x|: about 1 argument in 10000 goes on to the second try at 2^-7.
template <bool fused, int which>
[[gnu::always_inline]] inline approx small_trig(double x) {
  double z = x * x;
  double lead = which == 1 ? 1.0 : x;
  double t;
  if constexpr (which == 0) {
    t = (x * z) * mul_add<fused>(z, mul_add<fused>(z, -0x1.a01a01a01a01ap-13, 0x1.1111111111111p-7),
                                 -0x1.5555555555555p-3);
  } else if constexpr (which == 1) {
    t = z * mul_add<fused>(z, mul_add<fused>(z, -0x1.6c16c16c16c17p-10, 0x1.5555555555555p-5), -0.5);
  } else {
    t = (x * z) * mul_add<fused>(z, mul_add<fused>(z, mul_add<fused>(z, 0x1.664f4882c10fap-6, 0x1.ba1ba1ba1ba1cp-5),
                                                   0x1.1111111111111p-3),
                                 0x1.5555555555555p-2);
  }
  approx a;
  fast_two_sum(lead, t, a.hi, a.lo);
  a.err = std::fabs(t) * 0x1p-50 + (which == 1 ? 0x1p-71 : 0.0);
  return a;
}

// From 2^-7 to 2^-3 (0.125), past the reach of that polynomial, a longer one whose leading
// term is exact enough to keep the bound far below the result. With z = x^2 = zh + zl
// (exact: zl from a fused multiply-add or Veltkamp's split),
//   sin x = x + x z c0 + x z^2 P(z),  c0 = -1/6 = c0h + c0l,  P to z^4 (x^13/13!),
//   tan x = x + x z c0 + x z^2 P(z),  c0 = 1/3,  P to z^7 (x^19), the rest below
//           2^-73.2 |x| (terms falling by z 0.41 <= 2^-7.3 at each step),
//   cos x = 1 - zh/2 - zl/2 + z^2 P(z),  P to z^4 (x^12/12!),
// the series cut below 2^-82 |x| (sin) and 2^-78 (cos). x zh c0h is taken exactly (two
// exact products, qh + qe = zh c0h and th + te = x qh), x (qe + zl c0h + zh c0l) in
// double: its roundings and the dropped x zl c0l stay below 2^-100 |x|. The tail R = x
// z^2 P (or z^2 P) is in double: zh's rounding (twice, in z^2), z^2, x z^2, P by Estrin's
// scheme (its last rounding and 2^-6 of the others'), the product and the two sums it
// joins make at most 9.2 roundings of |R|: the bound takes 2^-49 |R|, with |R| <= 2^-18.9
// |x| for sin, 2^-14.9 |x| for tan and 2^-16.6 for cos. x + th (|th| < |x| / 2) is exact
// as a fast_two_sum, and so is 1 - zh/2. About 1 argument in 10^5 (sin), 10^4 (cos) and
// 1000 (tan, near 0.125) go on to the second try.
template <bool fused, int which>
[[gnu::always_inline]] inline approx mid_trig(double x) {
  double zh, zl;
  mul_exact<fused>(x, x, zh, zl);
  double z2 = zh * zh, z4 = z2 * z2;
  approx a;
  if constexpr (which == 1) {
    double p = mul_add<fused>(z4, 0x1.1eed8eff8d898p-29,
                              mul_add<fused>(z2, mul_add<fused>(zh, -0x1.27e4fb7789f5cp-22, 0x1.a01a01a01a01ap-16),
                                             mul_add<fused>(zh, -0x1.6c16c16c16c17p-10, 0x1.5555555555555p-5)));
    double R = z2 * p;
    double s, e;
    fast_two_sum(1.0, -0.5 * zh, s, e);
    fast_two_sum(s, e + mul_add<fused>(-0.5, zl, R), a.hi, a.lo);
    a.err = mul_add<fused>(std::fabs(R), 0x1p-49, 0x1p-77);
    return a;
  } else {
    double c0h, c0l, p, tail;
    if constexpr (which == 0) {
      c0h = -0x1.5555555555555p-3;
      c0l = -0x1.5555555555555p-57;
      p = mul_add<fused>(z4, 0x1.6124613a86d09p-33,
                         mul_add<fused>(z2, mul_add<fused>(zh, -0x1.ae64567f544e4p-26, 0x1.71de3a556c734p-19),
                                        mul_add<fused>(zh, -0x1.a01a01a01a01ap-13, 0x1.1111111111111p-7)));
      tail = 0x1p-81;
    } else {
      c0h = 0x1.5555555555555p-2;
      c0l = 0x1.5555555555555p-56;
      p = mul_add<fused>(z4,
                         mul_add<fused>(z2, mul_add<fused>(zh, 0x1.f57d7734d1664p-13, 0x1.3558248036744p-11),
                                        mul_add<fused>(zh, 0x1.7da36452b75e3p-10, 0x1.d6d3d0e157de0p-9)),
                         mul_add<fused>(z2, mul_add<fused>(zh, 0x1.226e355e6c23dp-7, 0x1.664f4882c10fap-6),
                                        mul_add<fused>(zh, 0x1.ba1ba1ba1ba1cp-5, 0x1.1111111111111p-3)));
      tail = 0x1p-73;
    }
    return odd_series<fused>(x, zh, zl, z2, c0h, c0l, p, tail);
  }
}

// The grid below 2^13: N = round(x 256/pi) < 2^19.4 and r = x - N pi/256 with pi/256 =
// P0 + P1 + P2 (the parts of pi/2 over 128, P0 and P1 of 33 bits), so that x - N P0
// (Sterbenz) and N P1 are exact and r = h + l errs by at most |N| 2^-123 (pi/256 - P0 -
// P1 - P2, the rounding of N P2) plus one rounding of the low part l: err_r. |r| <= pi/512
// (by 2^-33 of the grid step at most, from the rounding of x 256/pi). With n = N mod 512
// (N + 128 for cos: cos x = sin(x + pi/2)), A = sin(n pi/256) and B = cos(n pi/256) from
// the table of sin(n pi/256), and
//   sin(x) = A cos r + B sin r = A + B r + A (cos r - 1) + B (sin r - r),
//   cos r - 1 = cm = z (-1/2 + z/24 - z^2/720) - h l,   sin r - r = sm = h z (-1/6 +
//   z/120 - z^2/5040),  z = rh^2 <= 2^-14.7,
// the series cut at r^8/8! and r^9/9! (below 2^-58 of the parts they end). B r is an exact
// product and A + B r an exact sum; the rest is in double. The error, all as multiples of
// 2^-53: A cm and B sm with the sums they join carry at most 16 roundings of their size
// (z, the coefficients, the products, the dropped A_lo cm and B_lo sm, the sums; grid_eval
// counts them in its order): within 2^-49 (|A cm| + |B sm|); the table
// (2^-107), the products with rl and the rest of the low-order sum: 2^-100 (|A| + |B r|);
// rl's share of sin r - r, -r^2 rl/2 B: 2^-66 |B r|; and err_r. The result is at least
// |A|/2 (A = 0 or |A| >= sin(pi/256) and |r| <= pi/512), so the first term is below 2^-63.7
// of it: a few arguments in 10000 go on to the second try.
struct grid_point {
  double h, l, err_r, z, z2, z3;
  int n;
};

// r is kept as h + l unnormalized: |l| <= ulp(h)/2 + |N P2| <= 2^-16 |h| once |h| >= 2^-40
// (nearer to a grid point err_r is made 1, for the second try to decide). B h is the exact
// product; B l and the dropped terms of (h + l)^2 and (h + l)^3 (l^2/2 and h^2 l/2 and
// smaller, below 2^-64.9 |h| and 2^-100 |A|) are in the bound.
//
// From 2^13 to 2^20 (far), N < 2^26.4 and the parts are P0 and P1 of 25 bits and P2 =
// 0x1.1a62633145c07p-61, within 2^-116 of pi/256 - P0 - P1: N P0 and N P1 are still exact,
// and r = h + l errs by |N| 2^-113 (that and N P2's rounding) and the rounding of t = e -
// N P2, which may be larger than h (|N P2| < 2^-34.4): h + t is taken again by a two_sum,
// so that |l| <= ulp(h)/2 as below. |r| then exceeds pi/512 by 2^-25.6 of the grid step
// at most, which changes none of the bounds.
template <bool fused, bool far = false>
[[gnu::always_inline]] inline grid_point grid_reduce(double x) {
  constexpr double p0 = far ? 0x1.921fb5p-7 : 0x1.921fb544p+0 * 0x1p-7,
                   p1 = far ? 0x1.110b46p-33 : 0x1.0b4611a6p-34 * 0x1p-7,
                   p2 = far ? 0x1.1a62633145c07p-61 : 0x1.3198a2e037073p-69 * 0x1p-7;
  static_assert(far || p0 == 0x1.921fb544p-7, "the parts of pi/2 over 128");
  grid_point g;
  double shifted = mul_add<fused>(x, 0x1.45f306dc9c883p+6, 0x1.8p52);  // 256/pi
  double kd = shifted - 0x1.8p52;
  g.n = (int)(uint32_t)bits(shifted);
  double r1 = mul_add<fused>(-kd, p0, x);  // exact, fused or not
  double e;
  if constexpr (far) {
    two_sum(r1, -(kd * p1), g.h, e);
  } else {
    // |N P1| < 2^-21.6: past 2^-21, r1 is the larger and a fast_two_sum is exact, six
    // cycles less on the way to l; nearer (1 argument in 10^4) Knuth's two_sum.
    double mp1 = -(kd * p1);
    if (std::fabs(r1) >= 0x1p-21) [[likely]] {
      fast_two_sum(r1, mp1, g.h, e);
    } else {
      two_sum(r1, mp1, g.h, e);
    }
  }
  if constexpr (far) {
    double t = e - kd * p2;
    two_sum(g.h, t, g.h, g.l);
    g.err_r = std::fabs(kd) * 0x1p-113 + (std::fabs(g.l) + std::fabs(t)) * 0x1p-51 +
              (std::fabs(g.h) < 0x1p-40 ? 1.0 : 0.0);
  } else {
    g.l = e - kd * p2;
    g.err_r = std::fabs(kd) * 0x1p-123 + std::fabs(g.l) * 0x1p-51 + (std::fabs(g.h) < 0x1p-40 ? 1.0 : 0.0);
  }
  g.z = g.h * g.h;
  g.z2 = g.z * g.z;
  g.z3 = g.z * g.z2;
  return g;
}

// A cos r + B sin r for the grid point g at n (taken mod 512): A = sin(n pi/256), B =
// cos(n pi/256). Since |A cm| <= |A| z/2 (1 + 2^-40) and |B sm| <= |B r| z/6, the bound's
// first term is within 2^-49.9 z (|A| + |B r|).
// A + B h is a fast_two_sum: A is 0 (n = 0 or 256) or |A| >= sin(pi/256) > pi/512 >= |B
// h|. The terms in l, B l - A h l = (B - A h) l, round twice with B - A h: 2^-52 |l| (1 +
// 2^-7) in all, the 2^-51 |l| of err_r with the rounding of l itself.
template <bool fused>
[[gnu::always_inline]] inline approx grid_eval(const grid_point& g, int n) {
  const double* TA = sin_pi256_table[n & 511];
  const double* TB = sin_pi256_table[(n + 128) & 511];
  double Ah = TA[0], Al = TA[1], Bh = TB[0], Bl = TB[1];
  double bu, pe, s1, e1;
  mul_exact<fused>(Bh, g.h, bu, pe);
  fast_two_sum(Ah, bu, s1, e1);
  // The sum in the order its terms are ready: the tiny ones, then A cm + B sm, then l's.
  // A cm + B sm (cm less its -h l, which is l's) by powers of z, each coefficient from A
  // and B h together: z (-A/2 - B h/6) + (z^2 (A/24 + B h/120) + z^3 (-A/720 - B h/5040)),
  // three products side by side and two sums; B h is taken as bu. Each rounding is of at
  // most z (|A|/2 + |B h|/6) (1 + 2^-13), the size of the first term: with bu's, z's,
  // the coefficients', the products', the two sums' and the two it joins, within the
  // bound's 2^-49.9 z (|A| + |B r|).
  double tiny = (Al + mul_add<fused>(Bl, g.h, pe)) + e1;
  double c1 = mul_add<fused>(bu, -0x1.5555555555555p-3, -0.5 * Ah);
  double c2 = mul_add<fused>(bu, 0x1.1111111111111p-7, Ah * 0x1.5555555555555p-5);
  double c3 = mul_add<fused>(bu, -0x1.a01a01a01a01ap-13, Ah * -0x1.6c16c16c16c17p-10);
  double big = g.z * c1 + (g.z2 * c2 + g.z3 * c3);
  double low = (tiny + mul_add<fused>(-Ah, g.h, Bh) * g.l) + big;
  approx a;
  fast_two_sum(s1, low, a.hi, a.lo);
  double size = std::fabs(Ah) + std::fabs(bu);
  a.err = size * mul_add<fused>(g.z, 0x1.1p-50, 0x1p-100) + std::fabs(bu) * 0x1p-64 + g.err_r;
  return a;
}

// tan on the grid: with t = tan r = h + tau, A = sin a and B = cos a,
//   tan(a + r) = N / D = (A + B t) / (B - A t) = N0 / D0 + dq,
//   N0 = A + B h,  D0 = B - A h,  dq = tau (A^2 + B^2) / (D0 D) = tau / D0^2 (1 + w + w^2
//   + w^3 + ...),  w = A tau / D0,
// so that the division waits for N0 and D0 alone and the series of tan r joins after it.
// tau = l (1 + z) + h z P(z), P = 1/3 + 2z/15 + 17z^2/315 + 62z^3/2835, the next term
// below 2^-80 |h|, the next of l's, 2 l z^2/3, below 2^-86.1 (|l| <= 2^-53 |h| + |k| p2 <=
// 2^-56.3). B h and A h are exact products; A + B h and B - A h exact fast_two_sums (each
// of A, B is 0 or larger than |r| >= |A h|, |B h|), their low parts with A_lo, B_lo h and
// the products' errors: N0 and D0 within 2^-101 (|A| + |h|) (the table, the sums), so
// within 2^-92.6 of themselves (|N0| >= sin(pi/256) - pi/512 or N0 = B h, and D0 alike).
// N0 / D0 by one corrected division (inv = 1/D0_hi, the residual by an exact product or
// one fma): 2^-100. Sizes: one of |A|, |B| is at least 0.7, so |D0 N| >= 0.7 (0.0061) >=
// 2^-7.9 and |dq / q| = |tau| / |D0 N| <= 2^7.9 (0.34 z |h| + 1.001 |l|) <= 0.5 z +
// 2^7.9 |l|, and |w| <= 2^-16.2: w^4 leaves 2^-64.8 of dq. dq takes at most 8 roundings
// (inv's two, tau's sum, the products and the series), the sum c + dq one: 2^-49.8 |dq|;
// tau's own (h z P's five) and the series' cut are errors of t, within 2^-51.4 z |q| and
// 2^-79.5 + 2^-78.2 of q. In all 2^-49.9 z + 2^-76 of q, the part in l (2^-41.8 |l q|)
// with the reduction's err_r, times 1 + q^2 (the derivative) as 2^-42 |l|.
// With fused multiply-add the division's residual is one fma: N0_hi - q1 D0_hi then errs
// by at most 2^-53 of itself, a few 2^-105 |N0|, inside the division's 2^-100.
template <bool fused>
[[gnu::always_inline]] inline approx grid_tan(const grid_point& g) {
  const double* TA = sin_pi256_table[g.n & 511];
  const double* TB = sin_pi256_table[(g.n + 128) & 511];
  double Ah = TA[0], Al = TA[1], Bh = TB[0], Bl = TB[1];
  double z = g.z, z2 = g.z2;
  double P = mul_add<fused>(z2, mul_add<fused>(z, 0x1.664f4882c10fap-6, 0x1.ba1ba1ba1ba1cp-5),
                            mul_add<fused>(z, 0x1.1111111111111p-3, 0x1.5555555555555p-2));
  double tau = (g.h * z) * P + mul_add<fused>(g.l, z, g.l);
  double bu, be, au, ae, n1, ne, d1, de;
  mul_exact<fused>(Bh, g.h, bu, be);
  mul_exact<fused>(Ah, g.h, au, ae);
  fast_two_sum(Ah, bu, n1, ne);
  fast_two_sum(Bh, -au, d1, de);
  double nlow = ne + (Al + mul_add<fused>(Bl, g.h, be));
  double dlow = de + (Bl - mul_add<fused>(Al, g.h, ae));
  double inv = 1.0 / d1;
  double q1 = n1 * inv;
  double r;
  if constexpr (fused) {
    r = __builtin_fma(-q1, d1, n1) + (nlow - q1 * dlow);
  } else {
    double p, pe;
    two_prod(q1, d1, p, pe);
    r = (((n1 - p) - pe) + nlow) - q1 * dlow;
  }
  double ti = tau * inv;
  double w = Ah * ti, w1 = 1.0 + w;
  double dq = (ti * inv) * mul_add<fused>(w1, w * w, w1);  // (1 + w)(1 + w^2)
  double th, tlo;
  fast_two_sum(q1, mul_add<fused>(r, inv, dq), th, tlo);
  double at = std::fabs(th);
  double err = at * mul_add<fused>(z, 0x1.2p-50, 0x1p-76) +
               mul_add<fused>(at, at, 1.0) * mul_add<fused>(std::fabs(g.l), 0x1p-42, g.err_r) * 1.001;
  return {th, tlo, err};
}

// sin, cos or tan of x (which = 0, 1, 2) on the grid, |x| < 2^13 (far: < 2^20).
template <bool fused, int which, bool far = false>
[[gnu::always_inline]] inline approx grid_trig(double x) {
  grid_point g = grid_reduce<fused, far>(x);
  if constexpr (which < 2) {
    return grid_eval<fused>(g, g.n + 128 * which);
  } else {
    return grid_tan<fused>(g);
  }
}

// The sign the result takes from the quadrant and from the sign of x.
inline bool negative(int which, int q, bool xneg) {
  if (which == 0) return ((q & 2) != 0) != xneg;
  if (which == 1) return ((q + 1) & 2) != 0;
  return ((q & 1) != 0) != xneg;
}

// The second try and the slow path, out of line: inlined, they would crowd the first
// try's registers and stack frame.
template <int which>
[[gnu::noinline]] double trig_second(double x, double ax) {
  count_accurate_call();
  int q;
  approx a = trig_approx<true, which>(ax, q);
  if (!rounds_same(a.hi, a.lo, a.err)) {
    return which == 0 ? slow_sin(x) : which == 1 ? slow_cos(x) : slow_tan(x);
  }
  double r = a.hi + a.lo;
  return from_bits(bits(r) ^ ((uint64_t)negative(which, q, x < 0) << 63));
}

// The far first try, 2^13 <= |x|, out of line.
template <int which>
[[gnu::noinline]] double trig_far(double x, double ax) {
  int q;
  approx a = trig_approx<false, which>(ax, q);
  if (!rounds_same(a.hi, a.lo, a.err)) [[unlikely]] return trig_second<which>(x, ax);
  double r = a.hi + a.lo;
  return from_bits(bits(r) ^ ((uint64_t)negative(which, q, x < 0) << 63));
}

// sin, cos or tan (which = 0, 1, 2) of any x. The bit patterns decide the ranges (no
// comparison of a NaN, which could raise invalid).
template <bool fused, int which>
[[gnu::always_inline]] inline double trig(double x) {
  uint64_t ab = bits(x) & 0x7fffffffffffffffull;
  double ax = std::fabs(x);
  approx a;
  if (ab < 0x3f80000000000000ull) {  // 2^-7
    if (ab < (which == 0 ? 0x3e50000000000000ull : 0x3e40000000000000ull)) {  // 2^-26, 2^-27
      // sin x and tan x within 2^-54.5 |x| of x, cos x within 2^-55 of 1.
      return which == 1 ? (x == 0 ? 1.0 : nearly(1.0)) : nearly(x);
    }
    a = small_trig<fused, which>(x);
  } else if (ab < 0x3fc0000000000000ull) {  // 2^-3
    a = mid_trig<fused, which>(x);
  } else if (ab < 0x40c0000000000000ull) {  // 2^13
    a = grid_trig<fused, which>(x);
  } else if (ab < 0x4130000000000000ull) {  // 2^20
    a = grid_trig<fused, which, true>(x);
  } else {
    if (ab >= 0x7ff0000000000000ull) return x - x;  // NaN: itself; infinite: NaN, invalid
    return trig_far<which>(x, ax);
  }
  double r;
  if (!rounds_to(a.hi, a.lo, a.err, r)) [[unlikely]] return trig_second<which>(x, ax);
  return r;
}

double sin_plain(double x) { return trig<false, 0>(x); }
double cos_plain(double x) { return trig<false, 1>(x); }
double tan_plain(double x) { return trig<false, 2>(x); }
FUSED_TARGET double sin_fused(double x) { return trig<true, 0>(x); }
FUSED_TARGET double cos_fused(double x) { return trig<true, 1>(x); }
FUSED_TARGET double tan_fused(double x) { return trig<true, 2>(x); }

}  // namespace

approx accurate_trig(double x, int which) {
  int q;
  double ax = std::fabs(x);
  approx a = which == 0 ? trig_approx<true, 0>(ax, q)
           : which == 1 ? trig_approx<true, 1>(ax, q)
                        : trig_approx<true, 2>(ax, q);
  return negative(which, q, x < 0) ? negated(a) : a;
}

approx quick_trig(double x, int which) {
  int q;
  double ax = std::fabs(x);
  approx a = which == 0 ? trig_approx<false, 0>(ax, q)
           : which == 1 ? trig_approx<false, 1>(ax, q)
                        : trig_approx<false, 2>(ax, q);
  return negative(which, q, x < 0) ? negated(a) : a;
}

namespace {

// path 0: small, 1: mid, 2: grid.
template <bool fused>
approx near_try(double x, int which, int path) {
  if (path == 2 && std::fabs(x) >= 0x1p13)
    return which == 0 ? grid_trig<fused, 0, true>(x) : which == 1 ? grid_trig<fused, 1, true>(x) : grid_trig<fused, 2, true>(x);
  if (path == 2) return which == 0 ? grid_trig<fused, 0>(x) : which == 1 ? grid_trig<fused, 1>(x) : grid_trig<fused, 2>(x);
  if (path == 1) return which == 0 ? mid_trig<fused, 0>(x) : which == 1 ? mid_trig<fused, 1>(x) : mid_trig<fused, 2>(x);
  return which == 0 ? small_trig<fused, 0>(x) : which == 1 ? small_trig<fused, 1>(x) : small_trig<fused, 2>(x);
}
FUSED_TARGET approx near_try_fused(double x, int which, int path) { return near_try<true>(x, which, path); }

approx near_trig_try(double x, int which, bool fused, int path) {
  return fused && use_fused ? near_try_fused(x, which, path) : near_try<false>(x, which, path);
}

}  // namespace

approx small_trig_try(double x, int which, bool fused) { return near_trig_try(x, which, fused, 0); }
approx mid_trig_try(double x, int which, bool fused) { return near_trig_try(x, which, fused, 1); }
approx grid_trig_try(double x, int which, bool fused) { return near_trig_try(x, which, fused, 2); }

double cr_sin(double x) { return use_fused ? sin_fused(x) : sin_plain(x); }
double cr_cos(double x) { return use_fused ? cos_fused(x) : cos_plain(x); }
double cr_tan(double x) { return use_fused ? tan_fused(x) : tan_plain(x); }

}  // namespace kelvor
