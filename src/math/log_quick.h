#pragma once
// log's first, quicker try, shared by log and pow (inline: pow calls it on its fast path).

#include <cmath>

#include "math/cr_internal.h"

namespace kelvor {

// One table step, exact in integers: with i the top 9 bits of the mantissa m = M 2^-52 and
// c = C/1024 from the table (m c within 2^-9 of 1), z = m c - 1 = (M C - 2^62) 2^-62, an
// integer below 2^53 in size times a power of two: a single double, exact, |z| < 2^-9
// (below 1.6 2^-10 past the first row). Then
//   log x = e ln2 - log c + log1p(z),  log1p(z) = z + z^2 Q(z),
// Q = -1/2 + z/3 - ... + z^5/7 in double by Estrin's scheme. The bound:
// - p = z^2 Q: z^2, z^4, the three groups of Q and their two sums, the product: at most
//   5 roundings of its own size, and one more where it joins the low-order sum: 6 2^-53
//   |p|, and |p| <= 0.501 z^2, so 2^-51.4 z^2; the series cut after z^7 leaves z^8/8 (1 +
//   2^-9) <= 2^-55 |p|. The bound takes 2^-50 z^2.
// - everything else: -log c is a multiple of 2^-42, L0, and the rest, L1 (below 2^-43,
//   rounded: 2^-96), so that h0 = e ln2_hi + L0 is exact (both multiples of 2^-42, below
//   2^10); ln2 in two parts (|e| 2^-97); the roundings of the low-order sum (2^-53 of t +
//   L1 twice, 2^-95, and |e| 2^-98): h0 is at least |z| and 2^-10 in size, or 0 next to
//   x = 1 with e = 0, where nothing but p is rounded, and |h0| >= 0.34 |e| for e != 0:
//   all within 2^-83 |h0|.
// (Both terms of the bound are ready before the result.)
// Far from 1, z^2 is small next to the result and the bound decides nearly every
// argument (and pow's first try, times |y|, nearly always too).
// Here for a normal x of bits b, its exponent counted from e - 1023 (log_quick scales
// a subnormal x). With fused multiply-add z = m c - 1 is one fma, exact as the integer
// product is (a multiple of 2^-62 below 2^-9: no rounding).
template <bool fused>
[[gnu::always_inline]] inline void log_quick_normal(uint64_t b, int e, double& hi, double& lo, double& err) {
  unsigned i = (unsigned)(b >> 43) & 511;
  const double* L = log_quick_rows[i];
  double z;
  if constexpr (fused) {
    z = __builtin_fma(from_bits((b & 0xfffffffffffffull) | 0x3ff0000000000000ull), L[2], -1.0);
  } else {
    uint64_t M = (b & 0xfffffffffffffull) | (1ull << 52);
    z = (double)(int64_t)(M * log_quick_c[i] - (1ull << 62)) * 0x1p-62;
  }
  // The exponent, one more past sqrt(2), where log m = log(m/2) + ln2 (the flag of the row).
  double ed = (double)(int)((b >> 52) + e) + L[3];
  double h0 = mul_add<fused>(ed, ln2_hi, L[0]);  // exact, fused or not
  double s, t;
  fast_two_sum(h0, z, s, t);  // exact: h0 is 0 or the larger
  double z2 = z * z;
  double z4 = z2 * z2;
  double q = mul_add<fused>(z4, mul_add<fused>(z, 0x1.2492492492492p-3, -0x1.5555555555555p-3),
                            mul_add<fused>(z2, mul_add<fused>(z, 0x1.999999999999ap-3, -0.25),
                                           mul_add<fused>(z, 0x1.5555555555555p-2, -0.5)));
  fast_two_sum(s, mul_add<fused>(z2, q, t + mul_add<fused>(ed, ln2_lo, L[1])), hi, lo);
  err = mul_add<fused>(z2, 0x1p-50, std::fabs(h0) * 0x1p-83);
}

template <bool fused = false>
[[gnu::always_inline]] inline void log_quick(double x, double& hi, double& lo, double& err) {
  uint64_t b = bits(x);
  int e = 0;
  if (b < (1ull << 52)) [[unlikely]] {  // subnormal: exact scaling
    b = bits(x * 0x1p54);
    e = -54;
  }
  log_quick_normal<fused>(b, e, hi, lo, err);
}

}  // namespace kelvor
