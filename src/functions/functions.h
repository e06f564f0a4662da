// Function library: the dispatcher and the block functions by family.
#pragma once
#include <cstdint>

#include "driver/model.h"

namespace kelvor {

using block_function = void (*)(int);
/// The block functions by function code. ORDER: the members of func_list.
extern const block_function functions[FUNC_COUNT];
/// Reports a function code outside 0 to 27 and takes the fatal stop.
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

void Expr(int i);
void Sine(int i);
void Cosine(int i);
void Tangent(int i);
void Atan(int i);
void Max(int i);
void Min(int i);
void Limit(int i);
void Log(int i);
void If(int i);
void Poly(int i);
void Random(int i);

void Integral(int i);
void Lintegral(int i);
void Intb(int i);
void Lintb(int i);
void Deriv(int i);
void Unit_del(int i);

void And(int i);
void Or(int i);
void Not(int i);
void Nand(int i);
void Nor(int i);
void Xor(int i);
void Xnor(int i);
double shift(int i);

/// Draws the next number of the generator, 0 to 32767.
int rand_draw();
/// Seeds the generator with the low 16 bits of the whole part of x.
void rand_seed(double x);
/// The generator's start-up state.
void random_reset();
/// Whole part of x as a 16-bit integer, saturated to -32768..32767.
int16_t to_int16_saturated(double x);

}  // namespace kelvor
