// sin, cos and tan after the reduction x = q pi/2 + r: with a = j/1024 the table point
// nearest |r| and u = |r| - a (|u| <= 2^-11, a double-double),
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

#include <cmath>

#include "platform/math/cr_internal.h"
#include "platform/math/cr_math.h"

namespace kelvor {
namespace crm {

namespace {

struct SinCos {
  Approx s, c;
};

// sin and cos of r = rh + rl, |r| <= pi/4 (a little over is fine).
SinCos sincos_reduced(double rh, double rl, bool want_sin, bool want_cos) {
  bool neg = rh < 0;
  double a = neg ? -rh : rh;
  double l = neg ? -rl : rl;
  double jd = (a * 1024.0 + 0x1.8p52) - 0x1.8p52;
  const double* T = kSinCosTable[(int)jd];
  double uh, ul;
  two_sum(a - jd * 0x1p-10, l, uh, ul);  // a - j/1024 is exact
  double qh, ql;
  two_square(uh, qh, ql);
  // cos u - 1 = -qh/2 + cm, sin u - u = sm
  double cm = -(0.5 * ql + uh * ul) + qh * qh * (0x1.5555555555555p-5 - qh * 0x1.6c16c16c16c17p-10);
  double sm = uh * qh * (-0x1.5555555555555p-3 + qh * (0x1.1111111111111p-7 - qh * 0x1.a01a01a01a01ap-13));
  SinCos out{};
  if (want_sin) {
    double p, pe, w, we, s1, e1, s2, e2, hi, lo;
    two_prod(T[2], uh, p, pe);   // C u
    two_prod(T[0], qh, w, we);   // S u^2
    double csm = T[2] * sm;
    two_sum(T[0], p, s1, e1);
    two_sum(s1, -0.5 * w, s2, e2);
    double low = (e1 + e2) + (((T[1] + (pe + (T[2] * ul + T[3] * uh))) - 0.5 * we) +
                              (T[0] * cm - T[1] * (0.5 * qh))) + csm;
    fast_two_sum(s2, low, hi, lo);
    if (neg) {
      hi = -hi;
      lo = -lo;
    }
    out.s = {hi, lo, std::fabs(csm) * 0x1p-49 + std::fabs(hi) * 0x1p-88};
  }
  if (want_cos) {
    double p, pe, w, we, s1, e1, s2, e2, hi, lo;
    two_prod(T[0], uh, p, pe);   // S u
    two_prod(T[2], qh, w, we);   // C u^2
    double ssm = T[0] * sm;
    two_sum(T[2], -p, s1, e1);
    two_sum(s1, -0.5 * w, s2, e2);
    double low = (e1 + e2) + (((T[3] - (pe + (T[0] * ul + T[1] * uh))) - 0.5 * we) +
                              (T[2] * cm - T[3] * (0.5 * qh))) - ssm;
    fast_two_sum(s2, low, hi, lo);
    out.c = {hi, lo, std::fabs(ssm) * 0x1p-49 + std::fabs(hi) * 0x1p-88};
  }
  return out;
}

void div_dd(double nh, double nl, double dh, double dl, double& qh, double& ql) {
  double q1 = nh / dh;
  double p, pe;
  two_prod(q1, dh, p, pe);
  double r = (((nh - p) - pe) + nl) - q1 * dl;
  fast_two_sum(q1, r / dh, qh, ql);
}

}  // namespace

Approx fast_sin_reduced(double rh, double rl) { return sincos_reduced(rh, rl, true, false).s; }
Approx fast_cos_reduced(double rh, double rl) { return sincos_reduced(rh, rl, false, true).c; }

}  // namespace crm

double cr_sin(double x) {
  using namespace crm;
  double ax = std::fabs(x);
  if (x != x) return x + x;  // before any ordered comparison, which would raise invalid
  if (ax < 0x1p-26) {
    if (x == 0) return x;
    return x - x * 0x1p-60;  // |sin x - x| < 2^-54.5 |x|: x is the nearest double
  }
  if (ax == INFINITY) return x - x;  // NaN, invalid
  double rh, rl;
  int q;
  reduce_pi2(ax, rh, rl, q);
  Approx a = (q & 1) ? fast_cos_reduced(rh, rl) : fast_sin_reduced(rh, rl);
  if (rounds_same(a.hi, a.lo, a.err)) {
    double r = a.hi + a.lo;
    return ((q & 2) != 0) != (x < 0) ? -r : r;
  }
  return slow_sin(x);
}

double cr_cos(double x) {
  using namespace crm;
  double ax = std::fabs(x);
  if (x != x) return x + x;
  if (ax < 0x1p-27) {
    return 1.0 - ax * 0x1p-60;  // 1 - x^2/2 is within 2^-55 of 1
  }
  if (ax == INFINITY) return x - x;
  double rh, rl;
  int q;
  reduce_pi2(ax, rh, rl, q);
  Approx a = (q & 1) ? fast_sin_reduced(rh, rl) : fast_cos_reduced(rh, rl);
  if (rounds_same(a.hi, a.lo, a.err)) {
    double r = a.hi + a.lo;
    return ((q + 1) & 2) != 0 ? -r : r;
  }
  return slow_cos(x);
}

double cr_tan(double x) {
  using namespace crm;
  double ax = std::fabs(x);
  if (x != x) return x + x;
  if (ax < 0x1p-27) {
    return x + x * 0x1p-60;  // |tan x - x| < 2^-55 |x| (and -0 stays -0)
  }
  if (ax == INFINITY) return x - x;
  double rh, rl;
  int q;
  reduce_pi2(ax, rh, rl, q);
  SinCos sc = sincos_reduced(rh, rl, true, true);
  const Approx& n = (q & 1) ? sc.c : sc.s;
  const Approx& d = (q & 1) ? sc.s : sc.c;
  double th, tl;
  div_dd(n.hi, n.lo, d.hi, d.lo, th, tl);
  double err = std::fabs(th) * (n.err / std::fabs(n.hi) + d.err / std::fabs(d.hi) + 0x1p-100);
  if (rounds_same(th, tl, err)) {
    double r = th + tl;
    return ((q & 1) != 0) != (x < 0) ? -r : r;
  }
  return slow_tan(x);
}

}  // namespace kelvor
