// The compiled step's program and registers, shared by its compiler (compiled_step.cpp)
// and its loop (compiled_loop.cpp). Internal to src/engine.
#pragma once
#include <cstdint>

#include "engine/compiled_ops.h"
#include "engine/engine.h"
#include "model/model.h"

namespace kelvor {

// Registers: the values of blocks 0 to lastblk - 1 at their block numbers; then states,
// numbers and the parameters the instructions read (limits, coefficients), kept for the
// run; then the temporaries of expressions; the scratch slot last.
constexpr int KEPT_BASE = BLOCK_CAP;
constexpr int KEPT_CAP = 30 * BLOCK_CAP;
constexpr int TEMP_BASE = KEPT_BASE + KEPT_CAP;
constexpr int REG_CAP = 50 * BLOCK_CAP;
constexpr int SCRATCH = REG_CAP - 1;
constexpr int MAX_ELEMENTS = 9 * BLOCK_CAP;  // the element pool's cap
constexpr int PROG_CAP = 4 * MAX_ELEMENTS + 8 * BLOCK_CAP;

extern double regs[REG_CAP];
extern ins prog[PROG_CAP];
extern int prog_len;
extern bool compiled_active;  // the program is the present run's

// A compiled block whose value and state go back to its record when the run ends.
struct kept_block {
  int16_t i;
  uint16_t state;  // first register of its state, 0 for none
  uint8_t n;       // parameters kept there
};
extern kept_block kept[BLOCK_CAP];
extern int kept_count;

// The output blocks of the program, each with the place of its instruction.
struct output_at {
  int16_t i;
  int at;
};
extern output_at outputs[BLOCK_CAP];
extern int output_count;

}  // namespace kelvor
