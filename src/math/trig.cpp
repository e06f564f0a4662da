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

template <int which>
double trig(double x, double ax) {
  int q;
  approx a = trig_approx<false, which>(ax, q);
  if (!rounds_same(a.hi, a.lo, a.err)) [[unlikely]] return trig_second<which>(x, ax);
  double r = a.hi + a.lo;
  return from_bits(bits(r) ^ ((uint64_t)negative(which, q, x < 0) << 63));
}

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


double cr_sin(double x) {
  double ax = std::fabs(x);
  if (x != x) return x + x;  // before any ordered comparison, which would raise invalid
  if (ax < 0x1p-26) {
    return nearly(x);  // |sin x - x| < 2^-54.5 |x|: x is the nearest double (-0 stays -0)
  }
  if (ax == INFINITY) return x - x;  // NaN, invalid
  return trig<0>(x, ax);
}

double cr_cos(double x) {
  double ax = std::fabs(x);
  if (x != x) return x + x;
  if (ax < 0x1p-27) {
    return ax == 0 ? 1.0 : nearly(1.0);  // 1 - x^2/2 is within 2^-55 of 1
  }
  if (ax == INFINITY) return x - x;
  return trig<1>(x, ax);
}

double cr_tan(double x) {
  double ax = std::fabs(x);
  if (x != x) return x + x;
  if (ax < 0x1p-27) {
    return nearly(x);  // |tan x - x| < 2^-55 |x|
  }
  if (ax == INFINITY) return x - x;
  return trig<2>(x, ax);
}

}  // namespace kelvor
