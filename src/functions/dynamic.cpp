// Integrators and dynamic blocks: the state is published at the block's first call in a
// step, the input is read and the state advanced only at the block's own turn.
#include "driver/model.h"
#include "engine/engine.h"
#include "functions/functions.h"

namespace kelvor {

namespace {

double step_size() { return slist[0].params[0]; }
bool first_step() { return slist[0].params[3] == 1.0; }

// Phase 2 at the block's own turn: is_last_eval is read before the input, whose
// evaluation leaves it at 0.
bool own_turn_input(int i, double* u) {
  if (is_last_eval == 0) return false;
  int last = Has_input(i);
  *u = I_exp_value(&last);
  return true;
}

// Second-order Adams-Bashforth with an Euler start; `latest` and `before` are the slots
// of the last two inputs.
void adams_bashforth(block& b, double u, int latest, int before) {
  b.params[before] = b.params[latest];
  b.params[latest] = u;
  double h = step_size();
  if (first_step())
    b.params[0] = h * b.params[latest] + b.params[0];
  else
    b.params[0] = (b.params[latest] * 3.0 - b.params[before]) * (h * 0.5) + b.params[0];
}

}  // namespace

void Integral(int i) {
  block& b = slist[i];
  publish(b, false);
  double u;
  if (!own_turn_input(i, &u)) return;
  b.params[1] = u;
  b.params[0] = step_size() * b.params[1] + b.params[0];
}

void Lintegral(int i) {
  block& b = slist[i];
  publish(b, true);
  double u;
  if (!own_turn_input(i, &u)) return;
  b.params[3] = u;
  b.params[0] = step_size() * b.params[3] + b.params[0];
}

void Intb(int i) {
  block& b = slist[i];
  publish(b, false);
  double u;
  if (!own_turn_input(i, &u)) return;
  adams_bashforth(b, u, 1, 2);
}

void Lintb(int i) {
  block& b = slist[i];
  publish(b, true);
  double u;
  if (!own_turn_input(i, &u)) return;
  adams_bashforth(b, u, 3, 4);
}

void Deriv(int i) {
  block& b = slist[i];
  publish(b, false);
  double u;
  if (!own_turn_input(i, &u)) return;
  b.params[2] = u;
  b.params[0] = (b.params[2] - b.params[1]) * (0.6666666666666666 / step_size()) + b.params[0] / 3.0;
  b.params[1] = b.params[2];
}

void Unit_del(int i) {
  block& b = slist[i];
  publish(b, false);
  double u;
  if (!own_turn_input(i, &u)) return;
  b.params[0] = u;
}

}  // namespace kelvor
