// The slow paths: each function once more with multiprecision numbers (Ziv's strategy):
// 320 bits, then 640, then 1280, until the error bound leaves no doubt about the rounding.
// The hardest cases of these functions need about 120 bits past the double, so the first
// step nearly always decides; results that fall exactly on a midpoint are caught before
// (pow's exact cases) or cannot occur.

#include <atomic>

#include "math/cr_internal.h"
#include "math/cr_math.h"
#include "math/mp.h"

namespace kelvor {

namespace {
std::atomic<long> g_slow_calls{0};
std::atomic<long> g_accurate_calls{0};
}

long cr_slow_calls() { return g_slow_calls.load(std::memory_order_relaxed); }


namespace {
bool processor_fuses() {
#if FUSED_AT_RUN_TIME
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
#elif defined(__aarch64__) || defined(__FMA__)
  return true;
#else
  return false;
#endif
}
}  // namespace

// Until this is set at start-up, calls take the plain forms: the same results.
bool use_fused = processor_fuses();

bool choose_fused(bool on) {
  use_fused = on && processor_fuses();
  return use_fused;
}

void count_slow_call() { g_slow_calls.fetch_add(1, std::memory_order_relaxed); }
void count_accurate_call() { g_accurate_calls.fetch_add(1, std::memory_order_relaxed); }
long accurate_calls() { return g_accurate_calls.load(std::memory_order_relaxed); }

namespace {

// Bits of the result taken as known at N limbs: the operations err by far less than the
// last 64 bits.
template <int N>
constexpr int known_bits = 64 * N - 64;

// Runs f<N> for N = 5, 10, 20 until it rounds; the last one's nearest is kept if even
// 1280 bits do not decide (no such input is known).
template <typename F>
double ziv(F&& f) {
  double out;
  if (f.template operator()<5>(out)) return out;
  if (f.template operator()<10>(out)) return out;
  if (f.template operator()<20>(out)) return out;
  return out;
}

template <int N>
mp_num<N> from_dd(double hi, double lo) {
  return mp_add(mp_from_double<N>(hi), mp_from_double<N>(lo));
}

// sin, cos or tan (which = 0, 1, 2) of x.
template <int N>
bool trig(double x, int which, double& out) {
  int q;
  mp_num<N> r = mp_reduce<N>(x, q);
  mp_num<N> s, c;
  mp_sincos_small(r, s, c);
  mp_num<N> v;
  bool neg = false;
  if (which == 0) {
    v = (q & 1) ? c : s;
    neg = (q & 2) != 0;
    if (x < 0) neg = !neg;
  } else if (which == 1) {
    v = (q & 1) ? s : c;
    neg = ((q + 1) & 2) != 0;
  } else {
    v = (q & 1) ? mp_div(c, s) : mp_div(s, c);
    neg = (q & 1) != 0;
    if (x < 0) neg = !neg;
  }
  if (neg) v = mp_neg(v);
  double d;
  if (!mp_round(v, known_bits<N>, d)) {
    out = d = mp_approx(v);
    return false;
  }
  out = d;
  return true;
}

}  // namespace

double slow_sin(double x) {
  count_slow_call();
  return ziv([&]<int N>(double& out) { return trig<N>(x, 0, out); });
}
double slow_cos(double x) {
  count_slow_call();
  return ziv([&]<int N>(double& out) { return trig<N>(x, 1, out); });
}
double slow_tan(double x) {
  count_slow_call();
  return ziv([&]<int N>(double& out) { return trig<N>(x, 2, out); });
}

double slow_log(double x, double approx_hi, double approx_lo) {
  count_slow_call();
  return ziv([&]<int N>(double& out) {
    mp_num<N> y = mp_log(x, from_dd<N>(approx_hi, approx_lo));
    if (mp_round(y, known_bits<N>, out)) return true;
    out = approx_hi;
    return false;
  });
}

// atan(x) = y0 + atan(t), t = (w cos y0 - sin y0) / (cos y0 + w sin y0), for |w| <= 1,
// y0 a close guess; atan(x) = sign(x) pi/2 - atan(1/x) past 1.
double slow_atan(double x, double approx_hi, double approx_lo) {
  count_slow_call();
  return ziv([&]<int N>(double& out) {
    bool big = x > 1.0 || x < -1.0;
    mp_num<N> w = mp_from_double<N>(x);
    mp_num<N> y0 = from_dd<N>(approx_hi, approx_lo);
    mp_num<N> pi2 = mp_pi2<N>();
    if (x < 0) pi2 = mp_neg(pi2);
    if (big) {
      w = mp_recip(w);
      y0 = mp_sub(pi2, y0);
    }
    mp_num<N> s, c;
    mp_sincos_small(y0, s, c);
    mp_num<N> t = mp_div(mp_sub(mp_mul(w, c), s), mp_add(c, mp_mul(w, s)));
    // atan(t) = t - t^3/3 + t^5/5 - ...
    mp_num<N> at = t, t2 = mp_mul(t, t), pw = t;
    for (u64 k = 1; k < 1000; ++k) {
      pw = mp_mul(pw, t2);
      mp_num<N> term = mp_div_u64(pw, 2 * k + 1);
      if (mp_negligible(term, at)) break;
      at = (k & 1) ? mp_sub(at, term) : mp_add(at, term);
    }
    mp_num<N> y = mp_add(y0, at);
    if (big) y = mp_sub(pi2, y);
    if (mp_round(y, known_bits<N>, out)) return true;
    out = approx_hi;
    return false;
  });
}

// |x|^y (negated when asked) as exp(y log|x|); the caller has ruled out the exact cases
// and the results far outside the range of doubles.
double slow_pow(double ax, double y, double log_hi, double log_lo, bool negate) {
  count_slow_call();
  return ziv([&]<int N>(double& out) {
    mp_num<N> l = mp_log(ax, from_dd<N>(log_hi, log_lo));
    mp_num<N> v = mp_exp(mp_mul(l, mp_from_double<N>(y)));
    if (negate) v = mp_neg(v);
    // log|x| may lose a few bits to cancellation near 1 and y log|x| amplifies the
    // error by up to 2^11: 16 more bits of margin.
    if (mp_round(v, known_bits<N> - 16, out)) return true;
    out = mp_approx(v);
    return false;
  });
}

}  // namespace kelvor
