// Integrators and dynamic blocks: the state is published at the block's first call in a
// step, the input is read and the state advanced only at the block's own turn.
#include "model/model.h"
#include "engine/engine.h"
#include "functions/block_steps.h"
#include "functions/functions.h"

namespace kelvor {

namespace {

// Phase 2 at the block's own turn: is_last_eval is read before the input, whose
// evaluation leaves it at 0.
bool own_turn_input(int i, double* u) {
  if (is_last_eval == 0) return false;
  int last = Has_input(i);
  *u = I_exp_value(&last);
  return true;
}

// A state block's body: its state published, advanced at its own turn by its row's piece.
template <void (*STEP)(double*, double), bool LIMITED>
void state_body(int i) {
  block& b = slist[i];
  publish(b, LIMITED);
  double u;
  if (own_turn_input(i, &u)) STEP(b.params, u);
}

}  // namespace

#define KELVOR_STATE_BODY(code, keyword, body, form, hist, shape, piece, ...) \
  KELVOR_STATE_BODY_##shape(body, piece)
#define KELVOR_STATE_BODY_state_shape(body, piece) \
  void body(int i) { state_body<piece, false>(i); }
#define KELVOR_STATE_BODY_limited_state_shape(body, piece) \
  void body(int i) { state_body<piece, true>(i); }
#define KELVOR_STATE_BODY_no_shape(...)
#define KELVOR_STATE_BODY_one_input_shape(...)
#define KELVOR_STATE_BODY_expression_shape(...)
#define KELVOR_STATE_BODY_poly_shape(...)
#define KELVOR_STATE_BODY_extreme_shape(...)
#define KELVOR_STATE_BODY_gate_shape(...)
#define KELVOR_STATE_BODY_print_shape(...)
#define KELVOR_STATE_BODY_write_shape(...)
#define KELVOR_STATE_BODY_log_shape(...)
#define KELVOR_STATE_BODY_if_shape(...)
#define KELVOR_STATE_BODY_random_shape(...)
KELVOR_FUNCTIONS(KELVOR_STATE_BODY)

}  // namespace kelvor
