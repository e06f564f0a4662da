// The step program: every block's own turn, in block-number order, with a routine chosen
// once as a run starts from the block's function and the shape of its first input. The
// block table and the element pool stay what the run follows; the program only saves
// the dispatch, the decoding of the input and the checks that cannot fail for a block of
// that kind, and each routine computes what `user` would, in the same order.
#include <cmath>

#include "driver/model.h"
#include "engine/engine.h"
#include "functions/functions.h"

namespace kelvor {

step_turn step_program[BLOCK_CAP];
int step_turns = 0;
bool step_fast_forms = true;

namespace {

// Any block, by its function code: skipped when already current and holding no state.
void turn_by_code(const step_turn& s) {
  block& b = *s.b;
  if (is_current(b) && !b.is_history) return;
  b.in_process = 1;
  is_last_eval = -1;
  user(s.i);
  b.in_process = 0;
}

// The input of a fast turn. A lone block with sign +1 is read in place; any other sound
// expression from the resolved copy. Both fall back to the pool's way when the values
// pending might overflow the stack, which then reports it at the same element.
inline double lone_input(const step_turn& s) {
  const r_elmt* e = s.in;
  if (top >= STACK_SIZE) {
    int last = s.b->input_list_ptr;
    return exp_value_from_pool(&last);
  }
  return is_current(*e->at) ? e->at->value : I_val(e->blk);
}

inline double expression_input(const step_turn& s) {
  int last = s.b->input_list_ptr;
  if (top + s.in->depth > STACK_SIZE) return exp_value_from_pool(&last);
  return resolved_value(&last, s.in);
}

template <bool LONE>
inline double input_of(const step_turn& s) {
  return LONE ? lone_input(s) : expression_input(s);
}

// An algebraic block of one input: computed at its turn unless something read it before.
template <double (*F)(const block&, double), bool LONE>
void turn_algebraic(const step_turn& s) {
  block& b = *s.b;
  if (is_current(b)) return;
  b.in_process = 1;
  is_last_eval = -1;
  b.value = F(b, input_of<LONE>(s));
  mark_current(b);
  b.in_process = 0;
}

// A state-holding block of one input, at its own turn: it publishes its output (nothing
// when demanded earlier in the step), then reads its input and advances. Being current
// from the start, it is never found in process, so its flag needs no setting.
template <void (*ADVANCE)(block&, double), bool LIMITED, bool LONE>
void turn_state(const step_turn& s) {
  block& b = *s.b;
  is_last_eval = -1;
  publish(b, LIMITED);
  ADVANCE(b, input_of<LONE>(s));
}

double value_of_expr(const block&, double x) { return x; }
double value_of_sine(const block&, double x) { return std::sin(x); }
double value_of_cosine(const block&, double x) { return std::cos(x); }
double value_of_tangent(const block&, double x) { return std::tan(x); }
double value_of_atan(const block&, double x) { return std::atan(x); }

template <bool LONE>
void (*algebraic_turn(int16_t fnum))(const step_turn&) {
  switch (fnum) {
    case expr: return turn_algebraic<value_of_expr, LONE>;
    case sine: return turn_algebraic<value_of_sine, LONE>;
    case cosine: return turn_algebraic<value_of_cosine, LONE>;
    case tangent: return turn_algebraic<value_of_tangent, LONE>;
    case atangent: return turn_algebraic<value_of_atan, LONE>;
    case limit: return turn_algebraic<limit_of, LONE>;
    case polynomial: return turn_algebraic<poly_of, LONE>;
    default: return nullptr;
  }
}

template <bool LONE>
void (*state_turn(int16_t fnum))(const step_turn&) {
  switch (fnum) {
    case integral: return turn_state<integral_advance, false, LONE>;
    case lintegral: return turn_state<lintegral_advance, true, LONE>;
    case integralb: return turn_state<intb_advance, false, LONE>;
    case lintegralb: return turn_state<lintb_advance, true, LONE>;
    case derivative: return turn_state<deriv_advance, false, LONE>;
    case delay1: return turn_state<unit_delay_advance, false, LONE>;
    default: return nullptr;
  }
}

// The fast routine for block i, or null when its turn goes by its function code: the
// function reads more than one input, or its input is one the resolved copy leaves to
// the pool (its depth is 0).
void (*fast_turn(int i))(const step_turn&) {
  const block& b = slist[i];
  int k = b.input_list_ptr;
  if (k < 0) return nullptr;
  const r_elmt& e = resolved[k];
  if (e.depth == 0) return nullptr;
  // A list of more than one expression, rare for these functions, goes by the code.
  int last = k;
  while (resolved[last].end_flag == 0) last += resolved[last].step;
  if (resolved[last].end_flag != -1) return nullptr;
  bool lone = e.lone_ref;
  if (b.is_history) return lone ? state_turn<true>(b.fnum) : state_turn<false>(b.fnum);
  return lone ? algebraic_turn<true>(b.fnum) : algebraic_turn<false>(b.fnum);
}

}  // namespace

void build_step_program() {
  step_turns = 0;
  for (int i = 1; i < lastblk; ++i) {
    step_turn& s = step_program[step_turns++];
    s.b = &slist[i];
    s.i = static_cast<int16_t>(i);
    s.in = s.b->input_list_ptr >= 0 ? &resolved[s.b->input_list_ptr] : nullptr;
    s.run = step_fast_forms ? fast_turn(i) : nullptr;
    if (s.run == nullptr) s.run = turn_by_code;
  }
}

}  // namespace kelvor
