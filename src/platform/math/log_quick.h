#pragma once
// log's first, quicker try, shared by log and pow (inline: pow calls it on its fast path).

#include <cmath>

#include "platform/math/cr_internal.h"

namespace kelvor::crm {

// The first step alone, then log1p(z1) = z1 + z1^2 Q(z1) in double (degree 9, Estrin),
// which is where the quick bound comes from: 2^-49 |z1^2 Q| for the rounding in and
// after the polynomial, 2^-80 |result| for the rest (the series cut after z1^9 leaves
// z1^10/10 <= 2^-83 |z1|). Far from 1, z1^2 Q is small next to the result and the bound
// decides nearly every argument (and pow's first try, times |y|, nearly always too).
[[gnu::always_inline]] inline void log_quick(double x, double& hi, double& lo, double& err) {
  uint64_t b = bits(x);
  int e = 0;
  if (b < (1ull << 52)) [[unlikely]] {
    x *= 0x1p54;
    b = bits(x);
    e = -54;
  }
  e += (int)(b >> 52) - 1023;
  const LogStep1& s1 = kLogStep1[(b >> 44) & 255];
  e += s1.flag;
  uint64_t mb = (b & 0xfffffffffffffull) | 0x3ff0000000000000ull;
  double m = from_bits(mb);
  double ah = from_bits(mb & ~((1ull << 27) - 1));
  double al = m - ah;
  double zh, zl;
  two_sum(ah * s1.c - 1.0, al * s1.c, zh, zl);
  double ed = (double)e;
  double h0, l0, s, t;
  fast_two_sum(ed * kLn2Hi, s1.lhi, h0, l0);  // exact: E ln2 is 0 or the larger
  two_sum(h0, zh, s, t);
  double low = t + (l0 + ((ed * kLn2Lo + s1.llo) + zl));
  double z2 = zh * zh;
  double z4 = z2 * z2;
  double qa = -0.5 + zh * 0x1.5555555555555p-2;
  double qb = -0.25 + zh * 0x1.999999999999ap-3;
  double qc = -0x1.5555555555555p-3 + zh * 0x1.2492492492492p-3;
  double qd = -0.125 + zh * 0x1.c71c71c71c71cp-4;
  double p = z2 * ((qa + z2 * qb) + z4 * (qc + z2 * qd));
  fast_two_sum(s, low + p, hi, lo);
  err = std::fabs(p) * 0x1p-49 + std::fabs(hi) * 0x1p-80;
}

}  // namespace kelvor::crm
