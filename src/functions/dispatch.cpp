// Function dispatch: the block's function by its code, then the block is current.
#include <cstdio>

#include "driver/model.h"
#include "engine/engine.h"
#include "functions/functions.h"
#include "output/output.h"

namespace kelvor {

// ORDER: the members of func_list.
const block_function functions[FUNC_COUNT] = {
    Integral, Sine, Cosine, Tangent, Poly, Max, Min, Print, If, Plot,
    Log, Deriv, Unit_del, Atan, Limit, Lintegral, Write, Intb,
    Lintb, And, Or, Not, Nand, Nor, Xor, Xnor, Random, Expr,
};

void undefined_function(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "Undefined function in block %i!\n", i);
  run_error(text);
}

}  // namespace kelvor
