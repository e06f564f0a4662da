#pragma once
// A small multiprecision binary float for the slow paths: N 64-bit limbs of mantissa, an
// unbounded exponent, integer arithmetic only (so it raises no floating-point flag and
// gives the same bits on every machine). Operations truncate; each one errs by at most a
// few units in the last limb, and the callers leave 64 bits of margin for that.

#include <cstdint>
#include <cstring>

#include "math/cr_internal.h"

namespace kelvor {

using u64 = uint64_t;
using u128 = unsigned __int128;

template <int N>
struct mp_num {
  u64 m[N] = {};     // m[0] most significant; m[0] >> 63 == 1 unless the value is 0
  int64_t e = 0;     // value = (neg ? -1 : 1) * 0.m * 2^e
  bool neg = false;
  bool zero() const { return m[0] == 0; }
};

inline int clz64(u64 v) { return std::countl_zero(v); }

// r = 0.buf (k limbs, most significant first) * 2^e, normalized and truncated to N limbs.
template <int N>
void mp_load(mp_num<N>& r, const u64* buf, int k, int64_t e, bool neg) {
  int first = 0;
  while (first < k && buf[first] == 0) ++first;
  if (first == k) {
    r = mp_num<N>{};
    return;
  }
  int sh = clz64(buf[first]);
  for (int i = 0; i < N; ++i) {
    int j = first + i;
    u64 hi = j < k ? buf[j] : 0;
    u64 lo = j + 1 < k ? buf[j + 1] : 0;
    r.m[i] = sh ? (hi << sh) | (lo >> (64 - sh)) : hi;
  }
  r.e = e - 64 * first - sh;
  r.neg = neg;
}

template <int N>
mp_num<N> mp_from_double(double d) {
  mp_num<N> r;
  u64 b = bits(d);
  r.neg = (b >> 63) != 0;
  int ex = (int)((b >> 52) & 0x7ff);
  u64 f = b & ((1ull << 52) - 1);
  if (ex == 0) {
    if (f == 0) return mp_num<N>{};
    int lz = clz64(f);
    r.m[0] = f << lz;
    r.e = 64 - lz - 1074;
  } else {
    r.m[0] = (f | (1ull << 52)) << 11;
    r.e = ex - 1022;
  }
  return r;
}

template <int N>
mp_num<N> mp_from_int(int64_t v) {
  mp_num<N> r;
  if (v == 0) return r;
  u64 a = v < 0 ? (u64)0 - (u64)v : (u64)v;
  int lz = clz64(a);
  r.m[0] = a << lz;
  r.e = 64 - lz;
  r.neg = v < 0;
  return r;
}

// A constant from a table of fraction bits: 0.bits * 2^e.
template <int N>
mp_num<N> mp_const(const u64* bits_table, int64_t e) {
  mp_num<N> r;
  std::memcpy(r.m, bits_table, sizeof(r.m));
  r.e = e;
  return r;
}

// A rough double of x (for choosing integers and first guesses), x within double range.
template <int N>
double mp_approx(const mp_num<N>& x) {
  if (x.zero()) return 0.0;
  double d = (double)(x.m[0] >> 11);
  int64_t ex = x.e - 53;
  // Scale by exact powers of two in steps, staying in range.
  while (ex > 0) { int s = ex > 600 ? 600 : (int)ex; d *= from_bits((uint64_t)(1023 + s) << 52); ex -= s; }
  while (ex < 0) { int s = ex < -600 ? 600 : (int)-ex; d *= from_bits((uint64_t)(1023 - s) << 52); ex += s; }
  return x.neg ? -d : d;
}

template <int N>
int mp_cmp_mag(const mp_num<N>& a, const mp_num<N>& b) {
  if (a.zero()) return b.zero() ? 0 : -1;
  if (b.zero()) return 1;
  if (a.e != b.e) return a.e > b.e ? 1 : -1;
  for (int i = 0; i < N; ++i)
    if (a.m[i] != b.m[i]) return a.m[i] > b.m[i] ? 1 : -1;
  return 0;
}

// dst[0..k) = the limbs of src (n limbs) shifted right by d bits.
inline void shr_limbs(const u64* src, int n, int64_t d, u64* dst, int k) {
  int64_t q = d / 64;
  int s = (int)(d % 64);
  for (int i = 0; i < k; ++i) {
    int64_t j = i - q;
    u64 hi = (j >= 0 && j < n) ? src[j] : 0;
    u64 lo = (j - 1 >= 0 && j - 1 < n) ? src[j - 1] : 0;
    dst[i] = s ? (hi >> s) | (lo << (64 - s)) : hi;
  }
}

template <int N>
mp_num<N> mp_add(const mp_num<N>& x, const mp_num<N>& y) {
  if (x.zero()) return y;
  if (y.zero()) return x;
  bool swap = mp_cmp_mag(x, y) < 0;
  const mp_num<N>& a = swap ? y : x;
  const mp_num<N>& b = swap ? x : y;
  int64_t d = a.e - b.e;
  mp_num<N> r;
  if (d > 64 * (N + 1)) return a;
  u64 bb[N + 1];
  shr_limbs(b.m, N, d, bb, N + 1);
  if (a.neg == b.neg) {
    u64 buf[N + 2];
    u64 carry = 0;
    buf[N + 1] = bb[N];
    for (int i = N - 1; i >= 0; --i) {
      u128 t = (u128)a.m[i] + bb[i] + carry;
      buf[i + 1] = (u64)t;
      carry = (u64)(t >> 64);
    }
    buf[0] = carry;
    mp_load(r, buf, N + 2, a.e + 64, a.neg);
  } else {
    u64 buf[N + 1];
    u64 borrow = 0;
    {
      u128 t = (u128)0 - bb[N];
      buf[N] = (u64)t;
      borrow = bb[N] != 0;
    }
    for (int i = N - 1; i >= 0; --i) {
      u128 t = (u128)a.m[i] - bb[i] - borrow;
      buf[i] = (u64)t;
      borrow = (t >> 64) != 0;
    }
    mp_load(r, buf, N + 1, a.e, a.neg);
  }
  return r;
}

template <int N>
mp_num<N> mp_neg(mp_num<N> x) {
  if (!x.zero()) x.neg = !x.neg;
  return x;
}

template <int N>
mp_num<N> mp_sub(const mp_num<N>& x, const mp_num<N>& y) {
  return mp_add(x, mp_neg(y));
}

template <int N>
mp_num<N> mp_mul(const mp_num<N>& a, const mp_num<N>& b) {
  if (a.zero() || b.zero()) return mp_num<N>{};
  u64 p[2 * N] = {};  // most significant first
  for (int i = N - 1; i >= 0; --i) {
    u64 carry = 0;
    for (int j = N - 1; j >= 0; --j) {
      u128 t = (u128)a.m[i] * b.m[j] + p[i + j + 1] + carry;
      p[i + j + 1] = (u64)t;
      carry = (u64)(t >> 64);
    }
    p[i] = carry;
  }
  mp_num<N> r;
  mp_load(r, p, 2 * N, a.e + b.e, a.neg != b.neg);
  return r;
}

template <int N>
mp_num<N> mp_mul_u64(const mp_num<N>& a, u64 k) {
  if (a.zero() || k == 0) return mp_num<N>{};
  u64 buf[N + 1];
  u64 carry = 0;
  for (int i = N - 1; i >= 0; --i) {
    u128 t = (u128)a.m[i] * k + carry;
    buf[i + 1] = (u64)t;
    carry = (u64)(t >> 64);
  }
  buf[0] = carry;
  mp_num<N> r;
  mp_load(r, buf, N + 1, a.e + 64, a.neg);
  return r;
}

template <int N>
mp_num<N> mp_div_u64(const mp_num<N>& a, u64 k) {
  u64 buf[N + 1];
  u64 rem = 0;
  for (int i = 0; i < N; ++i) {
    u128 cur = ((u128)rem << 64) | a.m[i];
    buf[i] = (u64)(cur / k);
    rem = (u64)(cur % k);
  }
  buf[N] = (u64)((((u128)rem) << 64) / k);
  mp_num<N> r;
  mp_load(r, buf, N + 1, a.e, a.neg);
  return r;
}

template <int N>
mp_num<N> mp_ldexp(mp_num<N> a, int64_t k) {
  if (!a.zero()) a.e += k;
  return a;
}

// 1/b by Newton's iteration y += y (1 - b y), from a double first guess.
template <int N>
mp_num<N> mp_recip(const mp_num<N>& b) {
  // b = 0.m * 2^e with 0.m in [1/2, 1): invert 0.m, then scale.
  mp_num<N> bm = b;
  bm.e = 0;
  bm.neg = false;
  mp_num<N> y = mp_from_double<N>(1.0 / mp_approx(bm));
  mp_num<N> one = mp_from_int<N>(1);
  for (int bitsk = 50; bitsk < 64 * N + 64; bitsk *= 2)
    y = mp_add(y, mp_mul(y, mp_sub(one, mp_mul(bm, y))));
  y.e -= b.e;
  y.neg = b.neg;
  return y;
}

template <int N>
mp_num<N> mp_div(const mp_num<N>& a, const mp_num<N>& b) {
  return mp_mul(a, mp_recip(b));
}

// True when term no longer changes sum at this precision.
template <int N>
bool mp_negligible(const mp_num<N>& term, const mp_num<N>& sum) {
  return term.zero() || (!sum.zero() && term.e < sum.e - 64 * N - 8);
}

// Rounds x to the nearest double (subnormals included) when x is known to within
// 2^(x.e - k), x.e being the exponent with x in [2^(x.e-1), 2^x.e): false when the error
// could put the value on either side of a midpoint between two doubles.
template <int N>
bool mp_round(const mp_num<N>& x, int k, double& out) {
  if (x.zero()) {
    out = 0.0;
    return true;
  }
  double sign = x.neg ? -1.0 : 1.0;
  int64_t ex = x.e;
  if (ex > 1024) {
    out = sign * 0x1p1023 * 2.0;  // overflow, raising its flag
    return true;
  }
  int64_t p = ex >= -1021 ? 53 : 53 - (-1021 - ex);
  if (p < 0) {
    out = sign * 0x1p-1074 * 0.25;  // below half the least subnormal: 0, raising underflow
    return true;
  }
  auto bit = [&](int64_t i) -> int { return (int)((x.m[i / 64] >> (63 - i % 64)) & 1); };
  int half = bit(p);
  bool decided = false;
  for (int64_t i = p + 1; i < k && i < 64 * N; ++i)
    if (bit(i) == half) {
      decided = true;
      break;
    }
  if (!decided) return false;
  u64 mant = p == 0 ? 0 : x.m[0] >> (64 - p);
  mant += (u64)half;
  // mant * 2^(ex - p), exact unless it overflows; scaled in two steps to stay in range.
  double d = (double)mant;
  int64_t s = ex - p;
  if (s < -1000) {
    d *= 0x1p-1000;
    s += 1000;
  } else if (s > 900) {
    d *= 0x1p900;
    s -= 900;
  }
  d *= from_bits((uint64_t)(1023 + s) << 52);
  out = sign * d;
  return true;
}

// Bits of 2^e as a double for |e| <= 1022 (no flags).
inline double pow2(int e) { return from_bits((uint64_t)(1023 + e) << 52); }

// ---- elementary functions on mp_num ----

template <int N>
mp_num<N> mp_ln2() {
  return mp_const<N>(ln2_bits, 0);
}
template <int N>
mp_num<N> mp_pi2() {
  return mp_const<N>(pi_over_2_bits, 1);
}

// exp(r) - 1 for |r| <= 1: scaled down by 2^-8, the Taylor series, then squared back up
// through expm1(2a) = expm1(a) (expm1(a) + 2).
template <int N>
mp_num<N> mp_expm1_small(mp_num<N> r) {
  if (r.zero()) return r;
  const int s = 8;
  r = mp_ldexp(r, -s);
  mp_num<N> sum = r, term = r;
  for (u64 i = 2; i < 1000; ++i) {
    term = mp_div_u64(mp_mul(term, r), i);
    if (mp_negligible(term, sum)) break;
    sum = mp_add(sum, term);
  }
  mp_num<N> two = mp_from_int<N>(2);
  for (int i = 0; i < s; ++i) sum = mp_mul(sum, mp_add(sum, two));
  return sum;
}

// exp(x), |x| < 2^20.
template <int N>
mp_num<N> mp_exp(const mp_num<N>& x) {
  double xd = mp_approx(x) * 1.4426950408889634;
  int64_t k = (int64_t)(xd < 0 ? xd - 0.5 : xd + 0.5);
  mp_num<N> kl = mp_mul_u64(mp_ln2<N>(), (u64)(k < 0 ? -k : k));
  if (k < 0) kl = mp_neg(kl);
  mp_num<N> r = mp_sub(x, kl);
  mp_num<N> e = mp_add(mp_expm1_small(r), mp_from_int<N>(1));
  return mp_ldexp(e, k);
}

// log1p(u) for tiny u by its series.
template <int N>
mp_num<N> mp_log1p_tiny(const mp_num<N>& u) {
  mp_num<N> sum = u, pw = u;
  for (u64 k = 2; k < 2000; ++k) {
    pw = mp_mul(pw, u);
    mp_num<N> term = mp_div_u64(pw, k);
    if (mp_negligible(term, sum)) break;
    sum = (k & 1) ? mp_add(sum, term) : mp_sub(sum, term);
  }
  return sum;
}

// log(x) for a positive double x, from a first guess y0 good to about 2^-60: one step
// y0 + log1p(x exp(-y0) - 1). Near 1 the residual is formed as (x - 1) e + expm1(-y0)
// with e = exp(-y0), so that it keeps its relative precision.
template <int N>
mp_num<N> mp_log(double x, const mp_num<N>& y0) {
  mp_num<N> u;
  if (x >= 0.5 && x <= 2.0) {
    mp_num<N> em = mp_expm1_small(mp_neg(y0));
    mp_num<N> d = mp_from_double<N>(x - 1.0);  // exact
    u = mp_add(mp_add(d, mp_mul(d, em)), em);
  } else {
    u = mp_sub(mp_mul(mp_from_double<N>(x), mp_exp(mp_neg(y0))), mp_from_int<N>(1));
  }
  return mp_add(y0, mp_log1p_tiny(u));
}

// sin and cos of |r| <= 1 by their Taylor series.
template <int N>
void mp_sincos_small(const mp_num<N>& r, mp_num<N>& s, mp_num<N>& c) {
  mp_num<N> r2 = mp_mul(r, r);
  s = r;
  mp_num<N> term = r;
  for (u64 i = 1; i < 1000; ++i) {
    term = mp_div_u64(mp_mul(term, r2), (2 * i) * (2 * i + 1));
    if (mp_negligible(term, s)) break;
    s = (i & 1) ? mp_sub(s, term) : mp_add(s, term);
  }
  c = mp_from_int<N>(1);
  term = c;
  for (u64 i = 1; i < 1000; ++i) {
    term = mp_div_u64(mp_mul(term, r2), (2 * i - 1) * (2 * i));
    if (mp_negligible(term, c)) break;
    c = (i & 1) ? mp_sub(c, term) : mp_add(c, term);
  }
}

// x - q pi/2 for a finite double x, with q mod 4: the product of the mantissa of |x| by a
// window of the bits of 2/pi (Payne-Hanek), so that the result keeps N limbs of
// precision however close x is to a multiple of pi/2. The sign of x is the caller's.
template <int N>
mp_num<N> mp_reduce(double x, int& q) {
  double ax = x < 0 ? -x : x;
  if (ax < 0.75) {
    q = 0;
    return mp_from_double<N>(ax);
  }
  u64 b = bits(ax);
  int ex = (int)(b >> 52);
  u64 mant = (b & ((1ull << 52) - 1)) | (1ull << 52);
  int64_t E = ex - 1075;  // ax = mant * 2^E
  constexpr int W = N + 3;
  int64_t s = E - 1 > 1 ? E - 1 : 1;  // first bit of 2/pi that counts (1-based)
  u64 win[W];
  {
    int64_t off = s - 1;
    int64_t j = off / 64;
    int o = (int)(off % 64);
    for (int i = 0; i < W; ++i) {
      u64 hi = two_over_pi_bits[j + i];
      u64 lo = two_over_pi_bits[j + i + 1];
      win[i] = o ? (hi << o) | (lo >> (64 - o)) : hi;
    }
  }
  // P = mant * win, W + 1 limbs, most significant first.
  u64 P[W + 1];
  u64 carry = 0;
  for (int i = W - 1; i >= 0; --i) {
    u128 t = (u128)win[i] * mant + carry;
    P[i + 1] = (u64)t;
    carry = (u64)(t >> 64);
  }
  P[0] = carry;
  // The product is P * 2^(E - s - 64W + 1): fb fraction bits.
  int64_t fb = s + 64 * W - 1 - E;
  auto getbit = [&](int64_t pos) -> u64 {  // bit pos from the least significant end
    int64_t limb = W - pos / 64;
    return (P[limb] >> (pos % 64)) & 1;
  };
  q = (int)(getbit(fb) | (getbit(fb + 1) << 1));
  bool upper = getbit(fb - 1) != 0;
  // Clear the integer bits.
  for (int64_t pos = fb; pos < 64 * (W + 1); ++pos) {
    int64_t limb = W - pos / 64;
    P[limb] &= ~(1ull << (pos % 64));
  }
  bool negative = false;
  if (upper) {  // fraction f >= 1/2: use f - 1, one quadrant on
    q = (q + 1) & 3;
    negative = true;
    // 2^fb - P: two's complement, then clear bits at and above fb again.
    u64 borrow = 0;
    for (int i = W; i >= 0; --i) {
      u128 t = (u128)0 - P[i] - borrow;
      P[i] = (u64)t;
      borrow = (t >> 64) != 0;
    }
    for (int64_t pos = fb; pos < 64 * (W + 1); ++pos) {
      int64_t limb = W - pos / 64;
      P[limb] &= ~(1ull << (pos % 64));
    }
  }
  mp_num<N> f;
  mp_load(f, P, W + 1, 64 * (W + 1) - fb, negative);
  return mp_mul(f, mp_pi2<N>());
}

}  // namespace kelvor
