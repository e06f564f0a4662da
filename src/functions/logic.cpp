// Logic blocks: gates over inputs read as true from 0.5 up, with an optional output delay
// of whole steps kept in the block's parameters.
#include "model/model.h"
#include "engine/engine.h"
#include "functions/block_steps.h"
#include "functions/functions.h"

namespace kelvor {

namespace {

// The gate's result from its inputs.
double gate_result(int i, gate_kind kind) {
  int last = Has_input(i);
  return gate_of(kind, [&] { return last >= 0; }, [&] { return I_exp_value(&last); });
}

void gate(int i, gate_kind kind) {
  block& b = slist[i];
  if (b.params[0] == 0) {
    b.value = gate_result(i, kind);
    return;
  }
  publish_gate(i);
  if (is_last_eval != 0) b.params[1] = gate_result(i, kind);
}

}  // namespace

double shift(int i) { return shift_line(slist[i].params); }

void And(int i) { gate(i, g_and); }
void Or(int i) { gate(i, g_or); }
void Not(int i) { gate(i, g_not); }
void Nand(int i) { gate(i, g_nand); }
void Nor(int i) { gate(i, g_nor); }
void Xor(int i) { gate(i, g_xor); }
void Xnor(int i) { gate(i, g_xnor); }

}  // namespace kelvor
