// Algebraic block functions: no state, a value afresh at every call.
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "engine/engine.h"
#include "functions/block_steps.h"
#include "functions/functions.h"

namespace kelvor {

namespace {

uint32_t rand_state = 1;  // the generator's state

double first_input(int i) {
  int last = Has_input(i);
  return I_exp_value(&last);
}

}  // namespace

int rand_draw() {
  // The product wraps modulo 2^32 and the draw takes bits 16 to 30 of the new state: from the
  // start state 1 the next state is 22695478 and the draw 346.
  rand_state = rand_state * 22695477u + 1u;
  return static_cast<int>((rand_state >> 16) & 0x7FFF);
}

void rand_seed(double x) {
  // The low 16 bits of the whole part, defined for every value.
  double whole = std::trunc(x);
  // fmod keeps the sign of its first operand and gives NaN for an infinite one, so the two tests
  // below turn -1 into 65535 and both infinities into 0.
  double low = std::fmod(whole, 65536.0);
  if (!(low == low)) low = 0.0;  // not a number
  if (low < 0) low += 65536.0;
  rand_state = static_cast<uint32_t>(low) & 0xFFFFu;
}

void random_reset() { rand_state = 1; }
uint32_t rand_state_now() { return rand_state; }
void rand_state_set(uint32_t state) { rand_state = state; }

// The bounds are tested before the cast, since casting a double outside the target's range is
// undefined; within it the fraction is dropped, so -2.7 gives -2.
int16_t to_int16_saturated(double x) {
  if (std::isnan(x)) return 0;  // before any ordered comparison, which would raise invalid
  if (x <= -32768.0) return -32768;
  if (x >= 32767.0) return 32767;
  return static_cast<int16_t>(x);
}

// The functions of one input, each its row's piece of the input's value.
#define KELVOR_ONE_INPUT_BODY(code, keyword, body, form, hist, shape, piece, ...) \
  KELVOR_ONE_INPUT_BODY_##shape(body, piece)
// Token pasting on the row's shape picks the macro, so only one-input and expression rows yield a
// body here; a new shape needs a macro of its own, even an empty one.
#define KELVOR_ONE_INPUT_BODY_one_input_shape(body, piece) \
  void body(int i) { slist[i].value = piece(slist[i].params, first_input(i)); }
#define KELVOR_ONE_INPUT_BODY_expression_shape KELVOR_ONE_INPUT_BODY_one_input_shape
#define KELVOR_ONE_INPUT_BODY_no_shape(...)
#define KELVOR_ONE_INPUT_BODY_state_shape(...)
#define KELVOR_ONE_INPUT_BODY_limited_state_shape(...)
#define KELVOR_ONE_INPUT_BODY_poly_shape(...)
#define KELVOR_ONE_INPUT_BODY_extreme_shape(...)
#define KELVOR_ONE_INPUT_BODY_gate_shape(...)
#define KELVOR_ONE_INPUT_BODY_print_shape(...)
#define KELVOR_ONE_INPUT_BODY_write_shape(...)
#define KELVOR_ONE_INPUT_BODY_log_shape(...)
#define KELVOR_ONE_INPUT_BODY_if_shape(...)
#define KELVOR_ONE_INPUT_BODY_random_shape(...)
KELVOR_FUNCTIONS(KELVOR_ONE_INPUT_BODY)

namespace {

template <bool larger>
double extreme_of_inputs(int i) {
  // This 0.0 stays only for a block without inputs; otherwise the first input replaces it, and
  // last falls below 0 once the inputs are used up.
  double v = 0.0;
  int last = Has_input(i);
  if (last >= 0) {
    v = I_exp_value(&last);
    while (last >= 0) v = extreme_step<larger>(v, I_exp_value(&last));
  }
  return v;
}

}  // namespace

void Max(int i) { slist[i].value = extreme_of_inputs<true>(i); }
void Min(int i) { slist[i].value = extreme_of_inputs<false>(i); }

void Log(int i) {
  int last = Has_input(i);
  double num = log_numerator(I_exp_value(&last));
  slist[i].value = log_value(num, I_exp_value(&last));
}

void If(int i) {
  block& b = slist[i];
  int last = Has_input(i);
  if (last < 0) {
    b.value = 0.0;
    return;
  }
  // The second input is evaluated even when q is not negative. A NaN q fails both tests and takes
  // the fourth.
  double q = I_exp_value(&last);
  double v = I_exp_value(&last);
  if (if_takes_second(q)) {
    b.value = v;
    return;
  }
  v = I_exp_value(&last);
  if (if_takes_third(q)) {
    b.value = v;
    return;
  }
  b.value = I_exp_value(&last);
}

void Poly(int i) {
  block& b = slist[i];
  b.value = poly_of(b, first_input(i));
}

// An infinite x times a zero coefficient is NaN, which a start past the zeros would lose, so a
// non-finite x goes through all ten coefficients.
double poly_of(const block& b, double x) {
  return poly_from(b.params, x, std::isfinite(x) ? poly_start(b) : 9);
}

void Random(int i) {
  int32_t r = rand_draw();  // before the input, which may draw too
  slist[i].value = random_value(r, first_input(i));
}

}  // namespace kelvor
