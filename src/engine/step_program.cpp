// The step program: every block's own turn, in block-number order, with a routine chosen
// once as a run starts from the block's function and the shape of its first input. The
// block table and the element pool stay what the run follows; the program only saves
// the dispatch, the decoding of the input and the checks that cannot fail for a block of
// that kind, and each routine computes what `user` would, in the same order. The fast
// routines leave is_last_eval alone: the functions that read it, those of state-holding
// blocks, are called only through turn_by_code and I_val, which set it first.
#include <cmath>

#include "model/model.h"
#include "engine/engine.h"
#include "functions/block_steps.h"
#include "functions/functions.h"
#include "output/output.h"
#include "output/rows.h"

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

double demand_by_code(const step_turn& s) { return I_val(s.i); }

// A print block after the first step, without a plot: its counter is kept here, and only
// a step that shows a row goes to the output.
void turn_print(const step_turn& s) {
  block& b = *s.b;
  if (plot_state != 0 || first_step() || is_current(b) || b.is_history) {
    turn_by_code(s);
    return;
  }
  if (row_due(b)) {
    b.in_process = 1;
    print_row(s.i);
    b.in_process = 0;
  }
  mark_current(b);
}

// The input of a fast routine. A lone block with sign +1 is read in place; any other
// sound expression from the resolved copy. Both fall back to the pool's way when the
// values pending might overflow the stack, which then reports it at the same element.
// Out of line, so that the routines need no cursor of their own.
[[gnu::noinline, gnu::cold]] double pool_input(const step_turn& s) {
  int last = s.b->input_list_ptr;
  return exp_value_from_pool(&last);
}

inline double lone_input(const step_turn& s) {
  const r_elmt* e = s.in;
  if (top >= STACK_SIZE) return pool_input(s);
  return is_current(*e->at) ? e->at->value : demanded(*e);
}

inline double expression_input(const step_turn& s) {
  if (top + s.in->depth > STACK_SIZE) return pool_input(s);
  return resolved_value(nullptr, s.in);
}

// An expression of two elements, a block with either sign and then an operator of the
// four fused with its right operand, which the resolved copy leaves as two records: both
// operands are read and the operator applied in place, as resolved_value does.
template <r_kind OP>
double pair_input(const step_turn& s) {
  const r_elmt* e = s.in;
  const int base = top;
  if (base + 2 > STACK_SIZE) return pool_input(s);
  double a = (is_current(*e->at) ? e->at->value : demanded(*e)) * e->num;
  const r_elmt* o = e + 1;
  double b;
  if (OP == r_add_num || OP == r_sub_num || OP == r_mul_num || OP == r_div_num) {
    b = o->num;
  } else if (is_current(*o->at)) {
    b = o->at->value;
  } else {
    top = base + 1;  // the left operand is pending while the right one is computed
    b = demanded(*o);
    top = base;
  }
  switch (OP) {
    case r_add_num: case r_add_ref: return a + b;
    case r_sub_num: case r_sub_ref: return a - b;
    case r_mul_num: case r_mul_ref: return a * b;
    default: return a / b;
  }
}

template <double (*F)(const double*, double), double (*IN)(const step_turn&)>
double one_input_value(const step_turn& s) {
  return F(s.b->params, IN(s));
}

// The coefficients of a poly block stay as they are through a run: where its scheme
// starts is found once.
template <double (*IN)(const step_turn&)>
double poly_value(const step_turn& s) {
  double x = IN(s);
  return poly_from(s.b->params, x, std::isfinite(x) ? s.start : 9);
}

// The same with the start fixed, below 9, so that the scheme is straight-line code.
template <double (*IN)(const step_turn&), int START>
double poly_value_from(const step_turn& s) {
  double x = IN(s);
  if (!std::isfinite(x)) return poly_from(s.b->params, x, 9);
  const double* p = s.b->params;
  double v = p[START];
  for (int k = START - 1; k >= 0; --k) v = v * x + p[k];
  return v;
}

// max and min over inputs of one element each, in list order, as their functions do.
template <bool MAX>
double extreme_value(const step_turn& s) {
  if (top >= STACK_SIZE) {  // the function reports the overflow at the same input
    (MAX ? Max : Min)(s.i);
    return s.b->value;
  }
  const r_elmt* e = s.in;
  double v = single_element_value(*e);
  while (e->end_flag != -1) {
    ++e;
    v = extreme_step<MAX>(v, single_element_value(*e));
  }
  return v;
}

// A gate over inputs of one element each, as its function reads them.
template <gate_kind KIND>
double gate_value(const step_turn& s) {
  const r_elmt* e = s.in;
  bool left = true;
  return gate_of(KIND, [&] { return left; }, [&] {
    const r_elmt& x = *e++;
    left = x.end_flag != -1;
    return single_element_value(x);
  });
}

template <gate_kind KIND>
double undelayed_gate_value(const step_turn& s) {
  if (top >= STACK_SIZE) {  // the function reports the overflow at the same input
    functions[s.b->fnum](s.i);
    return s.b->value;
  }
  return gate_value<KIND>(s);
}

// An algebraic block: computed at its turn unless something read it before.
template <double (*VALUE)(const step_turn&)>
void turn_algebraic(const step_turn& s) {
  block& b = *s.b;
  if (is_current(b)) return;
  b.in_process = 1;
  b.value = VALUE(s);
  mark_current(b);
  b.in_process = 0;
}

template <double (*VALUE)(const step_turn&)>
double demand_algebraic(const step_turn& s) {
  block& b = *s.b;
  if (b.in_process) algebraic_loop(b);
  b.in_process = 1;
  b.value = VALUE(s);
  mark_current(b);
  b.in_process = 0;
  return b.value;
}

// A state-holding block of one input, at its own turn: it publishes its output (nothing
// when demanded earlier in the step), then reads its input and advances. Being current
// from the start, it is never found in process, so its flag needs no setting.
template <void (*STEP)(double*, double), bool LIMITED, double (*IN)(const step_turn&)>
void turn_state(const step_turn& s) {
  block& b = *s.b;
  publish(b, LIMITED);
  STEP(b.params, IN(s));
}

// Demanded before its turn, a state-holding block publishes its output, whatever its inputs.
template <bool LIMITED>
double demand_state(const step_turn& s) {
  block& b = *s.b;
  if (b.in_process) algebraic_loop(b);
  publish(b, LIMITED);
  return b.value;
}

double demand_delayed_gate(const step_turn& s) {
  block& b = *s.b;
  if (b.in_process) algebraic_loop(b);
  publish_gate(s.i);
  return b.value;
}

struct routines {
  void (*run)(const step_turn&);
  double (*demand)(const step_turn&);
};

template <double (*VALUE)(const step_turn&)>
constexpr routines algebraic() {
  return {turn_algebraic<VALUE>, demand_algebraic<VALUE>};
}

template <auto F, double (*IN)(const step_turn&)>
constexpr routines one_input() {
  return algebraic<one_input_value<F, IN>>();
}

// The same for an input of two elements, by the fused operator of the second.
template <auto F>
routines one_input_pair(uint8_t op) {
  switch (op) {
    case r_add_num: return one_input<F, pair_input<r_add_num>>();
    case r_add_ref: return one_input<F, pair_input<r_add_ref>>();
    case r_sub_num: return one_input<F, pair_input<r_sub_num>>();
    case r_sub_ref: return one_input<F, pair_input<r_sub_ref>>();
    case r_mul_num: return one_input<F, pair_input<r_mul_num>>();
    case r_mul_ref: return one_input<F, pair_input<r_mul_ref>>();
    case r_div_num: return one_input<F, pair_input<r_div_num>>();
    case r_div_ref: return one_input<F, pair_input<r_div_ref>>();
    default: return one_input<F, expression_input>();
  }
}

template <double (*IN)(const step_turn&)>
routines poly_routines(int start) {
  switch (start) {
    case 0: return algebraic<poly_value_from<IN, 0>>();
    case 1: return algebraic<poly_value_from<IN, 1>>();
    case 2: return algebraic<poly_value_from<IN, 2>>();
    case 3: return algebraic<poly_value_from<IN, 3>>();
    case 4: return algebraic<poly_value_from<IN, 4>>();
    case 5: return algebraic<poly_value_from<IN, 5>>();
    case 6: return algebraic<poly_value_from<IN, 6>>();
    case 7: return algebraic<poly_value_from<IN, 7>>();
    case 8: return algebraic<poly_value_from<IN, 8>>();
    default: return algebraic<poly_value<IN>>();
  }
}

// A delayed gate at its own turn: its delay line moves, then the new result goes in.
template <gate_kind KIND>
void turn_delayed_gate(const step_turn& s) {
  if (top >= STACK_SIZE) {
    turn_by_code(s);
    return;
  }
  block& b = *s.b;
  publish_gate(s.i);
  b.params[1] = gate_value<KIND>(s);
}

// The last element of the expression at k when the list ends with it, else -1.
int sole_expression_end(int k) {
  while (resolved[k].end_flag == 0) k += resolved[k].step;
  return resolved[k].end_flag == -1 ? k : -1;
}

// True when every expression of the list at k is one sound element.
bool single_elements(int k) {
  for (;; ++k) {
    if (resolved[k].depth == 0 || resolved[k].end_flag == 0) return false;
    if (resolved[k].end_flag == -1) return true;
  }
}

// The fast routines of a block whose function has the given shape and piece in the
// function table; a null one goes by the function code. An input that the resolved copy
// leaves to the pool (its depth is 0) goes by the code, and so does a one-input function
// with a list of more than one expression (rare), or a block that carries a history mark
// its function does not give (kept from an earlier definition of its name).
template <step_shape SHAPE, auto PIECE>
routines shaped_routines(const block& b) {
  constexpr bool state = SHAPE == step_shape::state_shape || SHAPE == step_shape::limited_state_shape;
  constexpr bool limited = SHAPE == step_shape::limited_state_shape;
  routines r = {nullptr, nullptr};
  if constexpr (!has_fast_routines(SHAPE)) {
    return r;
  } else if constexpr (SHAPE == step_shape::print_shape) {
    r.run = turn_print;
    return r;
  } else {
    bool delayed = b.params[0] != 0;
    if constexpr (state) {
      if (b.is_history) r.demand = demand_state<limited>;
    } else if constexpr (SHAPE == step_shape::gate_shape) {
      if (b.is_history && delayed) r.demand = demand_delayed_gate;
    }
    int k = b.input_list_ptr;
    if (k < 0 || resolved[k].depth == 0) return r;
    bool lone = resolved[k].lone_ref;
    if constexpr (SHAPE == step_shape::gate_shape) {
      if (!single_elements(k)) return r;
      if (delayed != static_cast<bool>(b.is_history)) return {nullptr, nullptr};
      if (delayed) return {turn_delayed_gate<PIECE>, demand_delayed_gate};
      return algebraic<undelayed_gate_value<PIECE>>();
    } else if constexpr (SHAPE == step_shape::extreme_shape) {
      if (b.is_history || !single_elements(k)) return r;
      return algebraic<extreme_value<PIECE>>();
    } else {
      int end = sole_expression_end(k);
      if (end < 0) return r;
      if constexpr (state) {
        if (!b.is_history) return r;
        r.run = lone ? turn_state<PIECE, limited, lone_input> : turn_state<PIECE, limited, expression_input>;
        return r;
      } else {
        if (b.is_history) return r;
        if constexpr (SHAPE == step_shape::poly_shape) {
          if (lone) return poly_routines<lone_input>(poly_start(b));
          if (resolved[k].end_flag == 0) return poly_routines<expression_input>(poly_start(b));
          return algebraic<poly_value<expression_input>>();
        } else {
          if (lone) return one_input<PIECE, lone_input>();
          const r_elmt& first = resolved[k];
          if (end == k + 1 && (first.kind == r_ref || first.kind == r_ref_neg) && first.step == 1)
            return one_input_pair<PIECE>(resolved[end].kind);
          return one_input<PIECE, expression_input>();
        }
      }
    }
  }
}

// The fast routines for block i, by the row of its function code.
routines fast_routines(int i) {
  const block& b = slist[i];
  switch (b.fnum) {
#define KELVOR_SHAPED(code, keyword, body, form, hist, shape, piece, ...) \
  case code:                                                          \
    return shaped_routines<step_shape::shape, piece>(b);
    KELVOR_FUNCTIONS(KELVOR_SHAPED)
#undef KELVOR_SHAPED
    default:
      return {nullptr, nullptr};
  }
}

}  // namespace

bool publishes_on_demand(int i) { return step_program[i].demand == demand_state<false>; }

void build_step_program() {
  step_turns = 0;
  for (int i = 0; i < lastblk; ++i) {
    step_turn& s = step_program[step_turns++];
    s.b = &slist[i];
    s.i = static_cast<int16_t>(i);
    s.in = s.b->input_list_ptr >= 0 ? &resolved[s.b->input_list_ptr] : nullptr;
    s.start = static_cast<int16_t>(poly_start(*s.b));
    routines r = {nullptr, nullptr};
    if (step_fast_forms && i > 0) r = fast_routines(i);
    s.run = r.run != nullptr ? r.run : turn_by_code;
    s.demand = r.demand != nullptr ? r.demand : demand_by_code;
  }
}

}  // namespace kelvor
