// Algebraic block functions: no state, a value afresh at every call.
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "engine/engine.h"
#include "functions/block_steps.h"
#include "functions/functions.h"
#include "math/cr_math.h"

namespace kelvor {

namespace {

uint32_t rand_state = 1;  // the generator's state

double first_input(int i) {
  int last = Has_input(i);
  return I_exp_value(&last);
}

}  // namespace

int rand_draw() {
  rand_state = rand_state * 22695477u + 1u;
  return static_cast<int>((rand_state >> 16) & 0x7FFF);
}

void rand_seed(double x) {
  // The low 16 bits of the whole part, defined for every value.
  double whole = std::trunc(x);
  double low = std::fmod(whole, 65536.0);
  if (!(low == low)) low = 0.0;  // not a number
  if (low < 0) low += 65536.0;
  rand_state = static_cast<uint32_t>(low) & 0xFFFFu;
}

void random_reset() { rand_state = 1; }
uint32_t rand_state_now() { return rand_state; }
void rand_state_set(uint32_t state) { rand_state = state; }

int16_t to_int16_saturated(double x) {
  if (std::isnan(x)) return 0;  // before any ordered comparison, which would raise invalid
  if (x <= -32768.0) return -32768;
  if (x >= 32767.0) return 32767;
  return static_cast<int16_t>(x);
}

void Expr(int i) { slist[i].value = first_input(i); }
void Sine(int i) { slist[i].value = cr_sin(first_input(i)); }
void Cosine(int i) { slist[i].value = cr_cos(first_input(i)); }
void Tangent(int i) { slist[i].value = cr_tan(first_input(i)); }
void Atan(int i) { slist[i].value = cr_atan(first_input(i)); }

namespace {

// The running value gives way to each later input unless it beats it, so on a tie the
// later input wins.
template <bool larger>
double extreme_of_inputs(int i) {
  double v = 0.0;
  int last = Has_input(i);
  if (last >= 0) {
    v = I_exp_value(&last);
    while (last >= 0) {
      double e = I_exp_value(&last);
      if (!(larger ? v > e : v < e)) v = e;
    }
  }
  return v;
}

}  // namespace

void Max(int i) { slist[i].value = extreme_of_inputs<true>(i); }
void Min(int i) { slist[i].value = extreme_of_inputs<false>(i); }

void Limit(int i) {
  block& b = slist[i];
  b.value = limit_of(b, first_input(i));
}

void Log(int i) {
  int last = Has_input(i);
  double num = cr_log(I_exp_value(&last));
  double base = cr_log(I_exp_value(&last));
  slist[i].value = num / base;
}

void If(int i) {
  block& b = slist[i];
  int last = Has_input(i);
  if (last < 0) {
    b.value = 0.0;
    return;
  }
  double q = I_exp_value(&last);
  double v = I_exp_value(&last);
  if (q < 0) {
    b.value = v;
    return;
  }
  v = I_exp_value(&last);
  if (q == 0) {
    b.value = v;
    return;
  }
  b.value = I_exp_value(&last);
}

void Poly(int i) {
  block& b = slist[i];
  b.value = poly_of(b, first_input(i));
}

double poly_of(const block& b, double x) {
  return poly_from(b, x, std::isfinite(x) ? poly_start(b) : 9);
}

void Random(int i) {
  int32_t r = rand_draw();
  int32_t k = to_int16_saturated(first_input(i));
  slist[i].value = static_cast<double>(r * (k + 1) / 32767);
}

}  // namespace kelvor
