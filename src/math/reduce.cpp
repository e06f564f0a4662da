// Argument reduction for sin, cos and tan: x = q pi/2 + r, |r| <= pi/4, r as a
// double-double with a relative error below 2^-102, for every finite double.
//
// Payne-Hanek, in integers: x = M 2^E with M the 53-bit mantissa; the bits of 2/pi that
// would give multiples of 4 in M 2^E 2/pi are skipped, and M times the next 256 bits is
// exact in 320 bits. Its two integer bits are q mod 4; its fraction f (taken as f - 1
// past 1/2) is known to 2^-200, and no double comes nearer than about 2^-62 to a multiple
// of pi/2, so the 106 bits of f kept after its leading zeros are all right. r = f pi/2.

#include "math/cr_internal.h"

namespace kelvor {

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

inline double pow2(int e) { return from_bits((u64)(1023 + e) << 52); }

}  // namespace

void reduce_pi2(double x, double& rh, double& rl, int& quadrant) {
  if (x <= 0x1.921fb54442d18p-1) {  // pi/4
    rh = x;
    rl = 0;
    quadrant = 0;
    return;
  }
  u64 b = bits(x);
  int E = (int)(b >> 52) - 1075;
  u64 M = (b & 0xfffffffffffffull) | (1ull << 52);
  int s = E - 1 > 1 ? E - 1 : 1;  // first bit of 2/pi that counts, 1-based
  int off = s - 1;
  int j = off >> 6, o = off & 63;
  const u64* L = two_over_pi_bits + j;
  // Scalars rather than arrays: the compiler keeps them in registers.
  u64 T0, T1, T2, T3;
  if (o) {
    T0 = (L[0] << o) | (L[1] >> (64 - o));
    T1 = (L[1] << o) | (L[2] >> (64 - o));
    T2 = (L[2] << o) | (L[3] >> (64 - o));
    T3 = (L[3] << o) | (L[4] >> (64 - o));
  } else {
    T0 = L[0];
    T1 = L[1];
    T2 = L[2];
    T3 = L[3];
  }
  u128 t = (u128)M * T3;
  u64 P4 = (u64)t;
  t = (u128)M * T2 + (u64)(t >> 64);
  u64 P3 = (u64)t;
  t = (u128)M * T1 + (u64)(t >> 64);
  u64 P2 = (u64)t;
  t = (u128)M * T0 + (u64)(t >> 64);
  u64 P1 = (u64)t;
  u64 P0 = (u64)(t >> 64);
  // P has fb fraction bits; shift so that the two integer bits that count lead Q0.
  int fb = s + 255 - E;
  int sh = 318 - fb;  // 9..64
  u64 Q0, Q1, Q2, Q3;
  if (sh == 64) {
    Q0 = P1;
    Q1 = P2;
    Q2 = P3;
    Q3 = P4;
  } else {
    Q0 = (P0 << sh) | (P1 >> (64 - sh));
    Q1 = (P1 << sh) | (P2 >> (64 - sh));
    Q2 = (P2 << sh) | (P3 >> (64 - sh));
    Q3 = (P3 << sh) | (P4 >> (64 - sh));
  }
  int q = (int)(Q0 >> 62);
  u64 f0 = (Q0 << 2) | (Q1 >> 62);
  u64 f1 = (Q1 << 2) | (Q2 >> 62);
  u64 f2 = (Q2 << 2) | (Q3 >> 62);
  bool neg = (f0 >> 63) != 0;
  if (neg) {  // f - 1 = -(1 - f)
    q = (q + 1) & 3;
    f0 = ~f0;
    f1 = ~f1;
    f2 = ~f2;
    if (++f2 == 0 && ++f1 == 0) ++f0;
  }
  int scale = 0;
  while (f0 == 0 && scale < 128) {
    f0 = f1;
    f1 = f2;
    f2 = 0;
    scale += 64;
  }
  if (f0 == 0) {  // cannot happen for a double; keeps the code total
    rh = rl = 0;
    quadrant = q;
    return;
  }
  int lz = __builtin_clzll(f0);
  u64 g0 = lz ? (f0 << lz) | (f1 >> (64 - lz)) : f0;
  u64 g1 = lz ? (f1 << lz) | (f2 >> (64 - lz)) : f1;
  int ex = lz + scale;
  double fh = (double)(int64_t)(g0 >> 11) * pow2(-53 - ex);
  double fl = (double)(int64_t)(((g0 & 0x7ff) << 42) | (g1 >> 22)) * pow2(-106 - ex);
  double ph, pl;
  two_prod(fh, pi_over_2[0], ph, pl);
  pl += fh * pi_over_2[1] + fl * pi_over_2[0];
  fast_two_sum(ph, pl, rh, rl);
  if (neg) {
    rh = -rh;
    rl = -rl;
  }
  quadrant = q;
}

}  // namespace kelvor
