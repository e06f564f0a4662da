// Logic blocks: gates over inputs read as true from 0.5 up, with an optional output delay
// of whole steps kept in the block's parameters.
#include "driver/model.h"
#include "engine/engine.h"
#include "functions/functions.h"

namespace kelvor {

namespace {

bool truth(double v) { return v >= 0.5; }

enum gate_kind { g_and, g_or, g_not, g_nand, g_nor, g_xor, g_xnor };

// The gate's result from its inputs; and, or, nand and nor stop reading at the input
// that decides.
double gate_result(int i, gate_kind kind) {
  int last = Has_input(i);
  int t = 0;
  switch (kind) {
    case g_and:
      t = 1;
      while (last >= 0)
        if (!truth(I_exp_value(&last))) { t = 0; break; }
      break;
    case g_or:
      while (last >= 0)
        if (truth(I_exp_value(&last))) { t = 1; break; }
      break;
    case g_nand:
      while (last >= 0)
        if (!truth(I_exp_value(&last))) { t = 1; break; }
      break;
    case g_nor:
      t = 1;
      while (last >= 0)
        if (truth(I_exp_value(&last))) { t = 0; break; }
      break;
    case g_xor:
    case g_xnor: {
      int count = 0;
      while (last >= 0)
        if (truth(I_exp_value(&last))) ++count;
      t = (count % 2 == 1) == (kind == g_xor) ? 1 : 0;
      break;
    }
    case g_not:
      t = truth(I_exp_value(&last)) ? 0 : 1;
      break;
  }
  return t;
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

double shift(int i) {
  double* p = slist[i].params;
  int n = static_cast<int>(p[0]);
  double kept = p[n];
  for (int j = n; j >= 2; --j) p[j] = p[j - 1];
  return kept;
}

void And(int i) { gate(i, g_and); }
void Or(int i) { gate(i, g_or); }
void Not(int i) { gate(i, g_not); }
void Nand(int i) { gate(i, g_nand); }
void Nor(int i) { gate(i, g_nor); }
void Xor(int i) { gate(i, g_xor); }
void Xnor(int i) { gate(i, g_xnor); }

}  // namespace kelvor
