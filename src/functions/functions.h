// Function library: the dispatcher and the block functions, the contract the engine calls.
#pragma once
#include <cstdint>

#include "model/model.h"

namespace kelvor {

#define KELVOR_DECLARE(code, keyword, body, ...) void body(int i);
KELVOR_FUNCTIONS(KELVOR_DECLARE)
#undef KELVOR_DECLARE

using block_function = void (*)(int);
/// The block functions by function code, made from the function table.
extern const block_function functions[FUNC_COUNT];
/// Reports a function code outside the table and takes the fatal stop.
[[noreturn]] void undefined_function(int i);

/// Runs the function of block i and marks the block current. Inline: every block of
/// every step comes through here.
inline void user(int i) {
  block& b = slist[i];
  unsigned code = static_cast<uint16_t>(b.fnum);
  if (code >= FUNC_COUNT) undefined_function(i);
  functions[code](i);
  mark_current(b);
}

/// All that the function of a state-holding block does when an expression demands the
/// block before its own turn: publish the output of the step (a delayed gate moves its
/// delay line), reading no input. False, doing nothing, for any other function.
bool demanded_state(int i);

/// Draws the next number of the generator, 0 to 32767.
int rand_draw();
/// Seeds the generator with the low 16 bits of the whole part of x.
void rand_seed(double x);
/// The generator's start-up state.
void random_reset();
/// The generator's state, and the state set again: a model run again draws the same
/// numbers (the step check).
uint32_t rand_state_now();
void rand_state_set(uint32_t state);
/// Whole part of x as a 16-bit integer, saturated to -32768..32767.
int16_t to_int16_saturated(double x);

}  // namespace kelvor
