// The compiled step's program (compiled_step.cpp): its instructions, the registers they
// work on, and what the machine-code emitter (native_step.cpp) reads of them.
#pragma once
#include <cstdint>

#include "engine/engine.h"
#include "functions/block_steps.h"
#include "model/model.h"

namespace kelvor {

// The instructions. Every operand is a register: a block's value, a number of the model
// (one register for each distinct number), a state, a temporary. A result goes to the
// accumulator `acc` and to regs[d], a scratch slot when no register wants it, so that the
// last instruction of an expression stores its block's value without one more
// instruction. (The instructions that leave their result in acc as well: sets_acc; the
// compiler reads a value from acc rather than from its register right after it was
// stored, so that a chain of blocks passes its values in a processor register.) Forms:
// RR regs[a] op regs[b]; AR acc op regs[a]; RA regs[a] op acc; and the sums of
// products R_RR regs[a] op (regs[b] * regs[c]), RR_R (regs[a] * regs[b]) op regs[c], RR_RR (regs[a] * regs[b]) op
// (regs[c] * regs[e]), A_RR acc op (regs[a] * regs[b]); of a product of three factors ((regs[a] * regs[b])
// * regs[c], as `0.5 * v * v` is evaluated): RRR alone, R_RRR regs[a] op ((regs[b] * regs[c]) * regs[e]),
// RRR_R ((regs[a] * regs[b]) * regs[c]) op regs[e], A_RRR acc op ((regs[a] * regs[b]) * regs[c]).
#define KELVOR_BIN_FORMS(X, OP) X(RR_##OP) X(AR_##OP) X(RA_##OP)
#define KELVOR_SUM_FORMS(X, OP) \
  X(R_RR_##OP) X(RR_R_##OP) X(RR_RR_##OP) X(A_RR_##OP) X(R_RRR_##OP) X(RRR_R_##OP) X(A_RRR_##OP)
// A one-input function of acc, of regs[a], of regs[a] * regs[b], of regs[a] * regs[b] + regs[c] or - regs[c].
#define KELVOR_FUNCTION_FORMS(X, F) X(F##_A) X(F##_R) X(F##_RR) X(F##_RR_ADD) X(F##_RR_SUB)
// A poly block whose scheme starts at coefficient M for a finite input, of acc or regs[a].
#define KELVOR_POLY_FORMS(X, M) X(POLY_A##M) X(POLY_R##M)
// max or min over one to four registers regs[a], regs[b], regs[c], regs[e].
#define KELVOR_EXTREME_REG_FORMS(X, F) X(F##_R1) X(F##_R2) X(F##_R3) X(F##_R4)
// A gate over one to four registers regs[a], regs[b], regs[c], regs[e], in the order of gate_kind.
#define KELVOR_GATE_REG_FORMS(X, K) X(K##_R1) X(K##_R2) X(K##_R3) X(K##_R4)
// A state block's advance from acc or regs[b]; its turn, publish and advance in one.
#define KELVOR_STATE_FORMS(X, K) X(ADV_A_##K) X(ADV_R_##K) X(TURN_A_##K) X(TURN_R_##K)
#define KELVOR_COMPILED_OPS(X)                                                               \
  KELVOR_BIN_FORMS(X, ADD) KELVOR_BIN_FORMS(X, SUB) KELVOR_BIN_FORMS(X, MUL)                 \
  KELVOR_BIN_FORMS(X, DIV) KELVOR_BIN_FORMS(X, MOD) KELVOR_BIN_FORMS(X, QUOT)                \
  KELVOR_BIN_FORMS(X, POW) KELVOR_SUM_FORMS(X, ADD) KELVOR_SUM_FORMS(X, SUB)                 \
  X(LD) X(NEG) X(MOV) X(RRR) KELVOR_FUNCTION_FORMS(X, SIN) KELVOR_FUNCTION_FORMS(X, COS)            \
  KELVOR_FUNCTION_FORMS(X, TAN) KELVOR_FUNCTION_FORMS(X, ATAN) X(LIMIT_A) X(LIMIT_R)         \
  X(POLY_A) X(POLY_R) KELVOR_POLY_FORMS(X, 0) KELVOR_POLY_FORMS(X, 1) KELVOR_POLY_FORMS(X, 2)   \
  KELVOR_POLY_FORMS(X, 3) KELVOR_POLY_FORMS(X, 4) KELVOR_POLY_FORMS(X, 5)                   \
  KELVOR_POLY_FORMS(X, 6) KELVOR_POLY_FORMS(X, 7) KELVOR_POLY_FORMS(X, 8)                   \
  KELVOR_EXTREME_REG_FORMS(X, MAX) KELVOR_EXTREME_REG_FORMS(X, MIN) X(PUB_LIM) KELVOR_STATE_FORMS(X, INTA) KELVOR_STATE_FORMS(X, LINTA)    \
  KELVOR_STATE_FORMS(X, INTB) KELVOR_STATE_FORMS(X, LINTB) KELVOR_STATE_FORMS(X, DERIV)      \
  KELVOR_STATE_FORMS(X, DELAY) X(G_PUB1) X(G_PUB2) X(G_PUB) X(RAND_DRAW) X(RAND_FIN_A) X(RAND_FIN_R) X(LOG1)     \
  X(LOG2) X(IF_LT) X(IF_EQ) X(GB_FALSE) X(GB_TRUE) X(GB_FALSE_R) X(GB_TRUE_R) X(SETK)        \
  KELVOR_GATE_REG_FORMS(X, G_AND) KELVOR_GATE_REG_FORMS(X, G_OR) KELVOR_GATE_REG_FORMS(X, G_NOT)  \
  KELVOR_GATE_REG_FORMS(X, G_NAND) KELVOR_GATE_REG_FORMS(X, G_NOR)                           \
  KELVOR_GATE_REG_FORMS(X, G_XOR) KELVOR_GATE_REG_FORMS(X, G_XNOR) X(G_AND) X(G_OR) X(G_NOT)  \
  X(G_NAND) X(G_NOR) X(G_XOR) X(G_XNOR) X(MAXN) X(MINN) X(OUT_FIRST) X(OUT_PRINT) X(OUT_WRITE)            \
  X(OUT_SLOW) X(END)

#define KELVOR_OP_NAME(name) o_##name,
enum opcode : uint16_t { KELVOR_COMPILED_OPS(KELVOR_OP_NAME) op_count };
#undef KELVOR_OP_NAME
static_assert(o_G_OR_R1 == o_G_AND_R1 + 4 * g_or && o_G_NOT_R1 == o_G_AND_R1 + 4 * g_not &&
              o_G_NAND_R1 == o_G_AND_R1 + 4 * g_nand && o_G_NOR_R1 == o_G_AND_R1 + 4 * g_nor &&
              o_G_XOR_R1 == o_G_AND_R1 + 4 * g_xor && o_G_XNOR_R1 == o_G_AND_R1 + 4 * g_xnor,
              "the gates over registers lie in fours in the order of gate_kind");

// One instruction, twelve bytes. The operands of a gate, max, min or output block follow
// it as units: u_reg regs[a], or u_scaled regs[a] * regs[c] (a block with sign -1, multiplied only
// when the gate reads it). An output block's units are its blocks a and their values'
// registers b.
struct ins {
  uint16_t op;
  uint16_t d;  // the register the result goes to
  uint16_t a, b, c, e;
};
enum unit_kind : uint16_t { u_reg, u_scaled };

// Whether an instruction leaves in acc the value it stores in regs[d].
constexpr bool sets_acc(int op) {
  return op <= o_RRR || (op >= o_SIN_A && op <= o_MIN_R3) ||
         (op >= o_ADV_A_INTA && op <= o_TURN_R_DELAY && ((op - o_ADV_A_INTA) & 3) >= 2);
}
static_assert(sets_acc(o_TURN_A_LINTB) && sets_acc(o_TURN_R_DELAY) && !sets_acc(o_ADV_R_DERIV) &&
                  !sets_acc(o_PUB_LIM) && o_ADV_A_LINTA - o_ADV_A_INTA == 4 &&
                  o_POLY_A8 == o_POLY_A0 + 16 && o_MIN_R1 == o_MAX_R1 + 4,
              "the state forms lie in fours: two advances, then two turns");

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
// The most values the evaluation may hold pending on its stack in a compiled model: a
// step that comes near the limit runs by the step program, which reports an overflow
// at the element where it happens.
constexpr int HEIGHT_LIMIT = STACK_SIZE - 4;

extern double regs[REG_CAP];
extern ins prog[PROG_CAP];
extern int prog_len;

/// The turn of the output instruction at p (OUT_FIRST, OUT_PRINT, OUT_WRITE, OUT_SLOW), as
/// the threaded loop takes it; the values it reads are in their registers.
void output_turn(ins* p);
/// The result of the gate, max or min instruction at p over its units, into regs[p->d].
void units_turn(ins* p);
/// The records of the time block and of the output blocks as the evaluation leaves them
/// between steps, after the loop of the compiled step has left.
void records_between_steps();

}  // namespace kelvor
