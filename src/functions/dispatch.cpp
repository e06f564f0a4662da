// Function dispatch: the block's function by its code, then the block is current.
#include "functions/functions.h"

#include <cstdio>

#include "engine/engine.h"
#include "functions/block_steps.h"

namespace kelvor {

#define KELVOR_BODY(code, keyword, body, ...) body,
// Row order is the function code, so `user` can index this array directly with a block's fnum.
const block_function functions[FUNC_COUNT] = {KELVOR_FUNCTIONS(KELVOR_BODY)};
#undef KELVOR_BODY

bool demanded_state(int i) {
  block& b = slist[i];
  // A block that is only named has fnum -1, which would index functs out of bounds.
  if (b.fnum < 0 || b.fnum >= FUNC_COUNT) return false;
  switch (functs[b.fnum].shape) {
    case step_shape::state_shape:
      publish(b, false);
      return true;
    case step_shape::limited_state_shape:
      publish(b, true);
      return true;
    case step_shape::gate_shape:
      // Without a delay the output depends on this step's inputs, which must not be read here.
      if (b.params[0] == 0) return false;
      publish_gate(i);
      return true;
    default:
      return false;
  }
}

// Must not return: `user` would go on to index functions with the bad code.
void undefined_function(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "Undefined function in block %i!\n", i);
  run_error(text);
}

}  // namespace kelvor
