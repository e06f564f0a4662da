#pragma once
// Shared pieces of the correctly rounded functions: exact double-double arithmetic, the
// tables, the slow paths, and the hooks the tools use to measure the fast paths.
//
// Every function here relies on round-to-nearest and on the compiler evaluating each
// operation once in double precision as written (-ffp-contract=off, no fast math): the
// error-free transformations below are exact only then.

#include <bit>
#include <cmath>
#include <cstdint>

namespace kelvor {

// s + e == a + b exactly, s = RN(a + b) (Knuth).
inline void two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  double bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// The same when a == 0 or the exponent of a is at least that of b (Dekker).
inline void fast_two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  e = b - (s - a);
}

// a == h + l with h of at most 26 significant bits and l of at most 26 (Veltkamp).
// |a| must stay below 2^995 so that the product by 2^27 + 1 cannot overflow.
inline void split(double a, double& h, double& l) {
  double c = 134217729.0 * a;
  h = c - (c - a);
  l = a - h;
}

// p + e == a * b exactly, p = RN(a * b) (Dekker), unless a * b is near the underflow
// threshold; no fused multiply-add, so the same bits on every machine.
inline void two_prod(double a, double b, double& p, double& e) {
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  p = a * b;
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// a * a exactly as p + e.
inline void two_square(double a, double& p, double& e) {
  double ah, al;
  split(a, ah, al);
  p = a * a;
  e = ((ah * ah - p) + 2.0 * ah * al) + al * al;
}

// The same with the processor's fused multiply-add, where the caller was compiled for it
// (fused): p + e == a * b exactly, e = fma(a, b, -p). Both give the same p and e.
template <bool fused>
[[gnu::always_inline]] inline void mul_exact(double a, double b, double& p, double& e) {
  if constexpr (fused) {
    p = a * b;
    e = __builtin_fma(a, b, -p);
  } else {
    two_prod(a, b, p, e);
  }
}

// a * b + c, fused or rounded twice. Every error bound below counts the rounding of a
// product and that of the sum it joins; a fused multiply-add makes only the second, so a
// bound of the plain form holds for the fused one.
template <bool fused>
[[gnu::always_inline]] inline double mul_add(double a, double b, double c) {
  if constexpr (fused) {
    return __builtin_fma(a, b, c);
  } else {
    return a * b + c;
  }
}

// Whether the first tries take the fused forms: where the processor has fused
// multiply-add (told at run time on x86-64; always on aarch64). A correctly rounded
// result is the same whichever form computed it, so this choice moves no bit.
// FUSED_TARGET marks the functions compiled for it.
#if defined(__x86_64__) || defined(__i386__)
#define FUSED_TARGET [[gnu::target("fma")]]
#define FUSED_AT_RUN_TIME 1
#else
#define FUSED_TARGET
#define FUSED_AT_RUN_TIME 0
#endif
extern bool use_fused;
/// For tools and tests: take the plain forms even where fused ones exist (false), or the
/// fused ones where the processor has them (true); returns whether fused ones are taken.
bool choose_fused(bool on);

inline uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// x itself as the rounded result of a function whose exact value is within a tiny fraction
// of an ulp of x: raises inexact (x != 0), and underflow only where x is subnormal, as a
// correctly rounded tiny result would.
// (The volatile store keeps the operation that raises the flag: a result left unused is
// removed by the compiler, flag and all.)
inline void raise_inexact() {
  volatile double one = 1.0;
  volatile double sink = one + 0x1p-60;
  (void)sink;
}
inline void raise_underflow() {
  volatile double tiny = 0x1p-1022;
  volatile double sink = tiny * 0x1p-60;
  (void)sink;
}
inline double nearly(double x) {
  if (x != 0) raise_inexact();
  if (x != 0 && (bits(x) & 0x7ff0000000000000ull) == 0) raise_underflow();
  return x;
}
inline double from_bits(uint64_t b) { return std::bit_cast<double>(b); }

// True when every real within err of hi + lo rounds to the same double as hi + lo; then
// that double is hi + lo rounded. hi + lo must be normalized (|lo| <= ulp(hi) / 2) and
// the rounding at hi + lo must be that of a normal number.
inline bool rounds_same(double hi, double lo, double err) {
  return hi + (lo + err) == hi + (lo - err);
}
/// The same test, and the double it gives, for hi + lo from a two_sum or fast_two_sum
/// (hi = RN(hi + lo)): when every real within err rounds alike, hi + lo does too, so the
/// double is hi itself. Only hi lies on the way to the result; lo and err go to the
/// branch, which the processor predicts and does not wait for.
[[gnu::always_inline]] inline bool rounds_to(double hi, double lo, double err, double& out) {
  out = hi;
  return hi + (lo + err) == hi + (lo - err);
}

// Tables (tables.cpp, generated with MPFR).
struct log_step1 {
  double c;        // about 1/m on [1 + i/256, 1 + (i+1)/256), 24 significant bits
  double lhi, llo; // -log(c), less ln2 when flag is set
  int flag;        // the exponent is counted one higher (m is taken as m/2)
};
struct log_step2 {
  double d;        // 1 + d about 1/(1 + k 2^-16), d a multiple of 2^-20
  double lhi, llo; // -log(1 + d)
};
extern const uint64_t two_over_pi_bits[48];  // fraction bits of 2/pi
extern const uint64_t pi_over_2_bits[24];    // pi/2 = 0.bits * 2
extern const uint64_t ln2_bits[24];        // ln2 = 0.bits
// ln2 = ln2_hi + ln2_lo, ln2_hi a multiple of 2^-42 (checked by tables.cpp).
constexpr double ln2_hi = 0x1.62e42fefa38p-1, ln2_lo = 0x1.ef35793c7673p-45;
extern const double ln2_over_1024[3];       // the first two of 32 bits
extern const double over_ln2_1024;
extern const double pi_over_2[2];
extern const double pi_over_2_parts[3];      // the first two of 33 bits
extern const double two_over_pi;
extern const log_step1 log_step1_rows[256];
extern const log_step2 log_step2_rows[513];
extern const uint16_t log_quick_c[512];       // log's first try: c = C/1024
extern const double log_quick_rows[512][4];  // -log c (less ln2 past sqrt(2)), c, flag - 1023
extern const double atan_table[1025][2];   // atan(i/1024)
extern const double atan_comp_table[1025][2];  // pi/2 - atan(i/1024)
extern const double sin_cos_table[806][4];  // sin(j/1024) hi lo, cos(j/1024) hi lo
extern const double exp2_table[1024][2];   // 2^(j/1024)
extern const double tan_table[806][2];     // tan(j/1024)
extern const double sin_pi256_table[512][2];  // sin(n pi/256); cos(n pi/256) is row n + 128

// The fast paths, for the slow paths and the tools: each returns its approximation as a
// double-double and a bound on its absolute error.
struct approx {
  double hi, lo, err;
};
// x + x z c0 + x z^2 p with z = x^2 = zh + zl exactly, c0 = c0h + c0l, z2 = zh^2, as the
// nearer first tries of sin, tan and atan take it (trig.cpp, mid_trig, tells the bound):
// the leading x zh c0h by two exact products, the rest in double; the bound 2^-49 |x z^2
// p| + tail |x|.
template <bool fused>
[[gnu::always_inline]] inline approx odd_series(double x, double zh, double zl, double z2, double c0h, double c0l,
                                                double p, double tail) {
  double qh, qe, th, te, s, e;
  mul_exact<fused>(zh, c0h, qh, qe);
  mul_exact<fused>(x, qh, th, te);
  double lead_lo = mul_add<fused>(x, qe + mul_add<fused>(zl, c0h, zh * c0l), te);
  double R = (x * z2) * p;
  fast_two_sum(x, th, s, e);
  approx a;
  fast_two_sum(s, e + (lead_lo + R), a.hi, a.lo);
  a.err = mul_add<fused>(std::fabs(R), 0x1p-49, std::fabs(x) * tail);
  return a;
}

/// The same approximation of the value's opposite (the bound does not change).
inline approx negated(approx a) { return {-a.hi, -a.lo, a.err}; }
approx fast_log(double x);            // x positive, finite, normal or subnormal
approx quick_log(double x);           // the first, quicker try of the same
approx quick_log_try(double x, bool fused);  // the same, fused when asked and there
approx quick_trig(double x, int which);  // sin, cos, tan (0, 1, 2), 2^-26 <= |x| finite
approx accurate_trig(double x, int which);  // the second try of the same
// The first tries nearer than 2^13: 2^-26 <= |x| < 2^-7 (small), 2^-7 <= |x| < 2^-3
// (mid) and 2^-3 <= |x| < 2^20 (grid; it holds from 2^-7), fused when asked and the
// processor has it.
approx small_trig_try(double x, int which, bool fused);
approx mid_trig_try(double x, int which, bool fused);
approx grid_trig_try(double x, int which, bool fused);
// pow's first try: |x|^y = R 2^n, false when out of range.
bool quick_pow_scaled(double ax, double y, approx& R, int& n, bool fused = false);
approx fast_atan(double x);           // 2^-27 <= |x| <= 2^54
approx quick_atan(double x);          // the first, quicker try of the same
approx small_atan_try(double x, bool fused);  // 2^-27 <= |x| < 2^-7, fused when asked and there
approx mid_atan_try(double x, bool fused);    // 2^-7 <= |x| < 2^-3, the same
void reduce_pi2(double x, double& rh, double& rl, int& quadrant);  // |x| >= 2^-27, finite
approx fast_sin_reduced(double rh, double rl);
approx fast_cos_reduced(double rh, double rl);
// log|x| as a double-double for pow, with the relative error bound pow_log_rel_err.
void pow_log(double x, double& hi, double& lo);
constexpr double pow_log_rel_err = 0x1p-85;

// The slow paths (slow.cpp): exact to the last bit, with multiprecision numbers of our
// own. Each takes a close first approximation from the fast path.
double slow_log(double x, double approx_hi, double approx_lo);
double slow_atan(double x, double approx_hi, double approx_lo);
double slow_sin(double x);
double slow_cos(double x);
double slow_tan(double x);
double slow_pow(double ax, double y, double log_hi, double log_lo, bool negate);
void count_slow_call();
// How many calls needed the second, accurate double-double try (for the tools).
void count_accurate_call();
long accurate_calls();

}  // namespace kelvor
