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

}  // namespace

void Integral(int i) {
  block& b = slist[i];
  publish(b, false);
  double u;
  if (own_turn_input(i, &u)) integral_advance(b, u);
}

void Lintegral(int i) {
  block& b = slist[i];
  publish(b, true);
  double u;
  if (own_turn_input(i, &u)) lintegral_advance(b, u);
}

void Intb(int i) {
  block& b = slist[i];
  publish(b, false);
  double u;
  if (own_turn_input(i, &u)) intb_advance(b, u);
}

void Lintb(int i) {
  block& b = slist[i];
  publish(b, true);
  double u;
  if (own_turn_input(i, &u)) lintb_advance(b, u);
}

void Deriv(int i) {
  block& b = slist[i];
  publish(b, false);
  double u;
  if (own_turn_input(i, &u)) deriv_advance(b, u);
}

void Unit_del(int i) {
  block& b = slist[i];
  publish(b, false);
  double u;
  if (own_turn_input(i, &u)) unit_delay_advance(b, u);
}

}  // namespace kelvor
