// The compiled step: as a run starts, the evaluation of one step is worked out from the
// tables once, as the demand-driven evaluation would do it, and written down as a
// program of register instructions over a dense array of values; each step then runs
// that program in one threaded loop.
//
// Where the evaluation may go is fixed by the model's structure, not by its values, in
// every model that has no `if` or short-circuit gate whose skipped inputs reach a block
// not yet computed, no algebraic loop, no chain near the stack's limit and no output
// block that reads a block not yet computed: every step then computes the same blocks in
// the same order, and the schedule found for the first step is the schedule of all. The
// program keeps that order wherever it can be seen: a state block publishes where it is
// first read, a random block draws before its input reaches any other random block, and
// the output blocks run at their place through the step program, reading block records
// into which the values they read have been written back. Between two output blocks
// nothing is seen, so the arithmetic there may run in any order: a floating-point
// exception only raises a flag, looked at before anything is shown, and the program
// performs exactly the operations the evaluation performs, each with the same operands.
//
// Any other model runs by the step program (step_program.cpp), block by block.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "engine/operators.h"
#include "functions/block_steps.h"
#include "functions/functions.h"
#include "model/model.h"
#include "output/output.h"
#include "output/rows.h"
#include "platform/keys.h"
#include "math/cr_math.h"

namespace kelvor {

bool step_compiled = true;

namespace {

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

double regs[REG_CAP];
ins prog[PROG_CAP];
int prog_len = 0;
bool active = false;
const char* why_not = "";

// A compiled block whose value and state go back to its record when the run ends.
struct kept_block {
  int16_t i;
  uint16_t state;  // first register of its state, 0 for none
  uint8_t n;       // parameters kept there
};
kept_block kept[BLOCK_CAP];
int kept_count = 0;

inline double unit_value(const double* R, const ins& u) { return u.op == u_reg ? R[u.a] : R[u.a] * R[u.c]; }

// gate_of over the first N of v, each input tested as gate_of tests it and no further than
// it reads (a test of a NaN raises invalid): the gates over registers, without the
// closures of gate_of, which the compiler would keep in memory through the whole loop.
template <gate_kind K, int N>
inline double gate_over(const double* v) {
  switch (K) {
    case g_and:
      for (int k = 0; k < N; ++k)
        if (!(v[k] >= 0.5)) return 0;
      return 1;
    case g_or:
      for (int k = 0; k < N; ++k)
        if (v[k] >= 0.5) return 1;
      return 0;
    case g_nand:
      for (int k = 0; k < N; ++k)
        if (!(v[k] >= 0.5)) return 1;
      return 0;
    case g_nor:
      for (int k = 0; k < N; ++k)
        if (v[k] >= 0.5) return 0;
      return 1;
    case g_xor:
    case g_xnor: {
      int count = 0;
      for (int k = 0; k < N; ++k)
        if (v[k] >= 0.5) ++count;
      return (count % 2 == 1) == (K == g_xor) ? 1 : 0;
    }
    case g_not: return v[0] >= 0.5 ? 0 : 1;
  }
  return 0;
}

// The output blocks of the program, each with the place of its instruction.
struct output_at {
  int16_t i;
  int at;
};
output_at outputs[BLOCK_CAP];
int output_count = 0;

// The loop keeps neither the time block's record nor the marks of the output blocks: a
// step's time is in regs[0], and nothing in a step but an output block's own turn computes
// it. Before anything outside the program runs they are made what the evaluation would
// have left: within a step, before the instruction at `at`, the time current and the
// outputs before `at` current, their turns done, the others not; between steps (`at`
// null, `current` moved on) none of them current.
void records_at(const ins* at) {
  block& T = slist[0];
  T.value = regs[0];
  if (at) mark_current(T); else mark_not_current(T);
  for (int k = 0; k < output_count; ++k) {
    block& b = slist[outputs[k].i];
    if (at && prog + outputs[k].at < at)
      mark_current(b);
    else
      mark_not_current(b);
  }
}

// The output blocks leave the program: the values they read are written to the records
// first, marked current, as the evaluation would have left them.
void write_back(const ins& p) {
  records_at(&p);
  const ins* u = &p + 1;
  for (int k = 0; k < p.b; ++k) {
    block& w = slist[u[k].a];
    w.value = regs[u[k].b];
    mark_current(w);
  }
}

// A row of a print or write block after the first step (turn_print, Write).
[[gnu::noinline]] void out_print_row(const ins& p) {
  block& b = slist[p.a];
  write_back(p);
  b.in_process = 1;
  print_row(p.a);
  b.in_process = 0;
}

[[gnu::noinline]] void out_write_row(const ins& p) {
  block& b = slist[p.a];
  write_back(p);
  b.in_process = 1;
  is_last_eval = -1;
  write_data_row(p.a);
  b.in_process = 0;
}

// Any other turn of an output block: the step program's.
[[gnu::noinline]] void out_slow(const ins& p) {
  write_back(p);
  step_program[p.a].run(step_program[p.a]);
}

// row_due of a step after the first (the step counter step_count() is not 1).
inline bool row_due_later(block& b) {
  b.params[1] = b.params[1] + 1;
  if (!(b.params[1] > b.params[0])) return false;
  b.params[1] = 1;
  return true;
}

}  // namespace

// The program's loop: every instruction ends in a jump of its own to the next one's code,
// the last one to the next step's first as the time loop would go (simulate).
void run_compiled_steps() {
#define KELVOR_OP_LABEL(name) &&L_##name,
  static const void* const at[] = {KELVOR_COMPILED_OPS(KELVOR_OP_LABEL)};
#undef KELVOR_OP_LABEL
  // An instruction may change itself: a delay line's keeps its ring's head, an output
  // block's first turn becomes its later one.
  ins* p = prog;
  double acc = 0.0;
  // The registers' base, which the compiler cannot see as a constant: left one, it would
  // rebuild the address in many of the instructions' code rather than keep it in a
  // processor register.
  double* R = regs;
  asm("" : "+r"(R));
  R[0] = time_now();
#define NEXT \
  ++p;       \
  goto* at[p->op]
#define JUMP(to)   \
  p = prog + (to); \
  goto* at[p->op]
#define STORE(v)   \
  acc = (v);       \
  R[p->d] = acc;   \
  NEXT
#define EV_ADD(x, y) ((x) + (y))
#define EV_SUB(x, y) ((x) - (y))
#define EV_MUL(x, y) ((x) * (y))
#define EV_DIV(x, y) ((x) / (y))
#define EV_MOD(x, y) remainder_of((x), (y))
#define EV_QUOT(x, y) whole_quotient((x), (y))
#define EV_POW(x, y) cr_pow((x), (y))
#define BIN_HANDLERS(OP)                               \
  L_RR_##OP : STORE(EV_##OP(R[p->a], R[p->b]));        \
  L_AR_##OP : STORE(EV_##OP(acc, R[p->a]));            \
  L_RA_##OP : STORE(EV_##OP(R[p->a], acc));
#define SUM_HANDLERS(OP)                                                  \
  L_R_RR_##OP : STORE(EV_##OP(R[p->a], R[p->b] * R[p->c]));               \
  L_RR_R_##OP : STORE(EV_##OP(R[p->a] * R[p->b], R[p->c]));               \
  L_RR_RR_##OP : STORE(EV_##OP(R[p->a] * R[p->b], R[p->c] * R[p->e]));    \
  L_A_RR_##OP : STORE(EV_##OP(acc, R[p->a] * R[p->b]));                   \
  L_R_RRR_##OP : STORE(EV_##OP(R[p->a], R[p->b] * R[p->c] * R[p->e]));    \
  L_RRR_R_##OP : STORE(EV_##OP(R[p->a] * R[p->b] * R[p->c], R[p->e]));    \
  L_A_RRR_##OP : STORE(EV_##OP(acc, R[p->a] * R[p->b] * R[p->c]));
#define FUNCTION_HANDLERS(F, CALL)                      \
  L_##F##_A : STORE(CALL(acc));                         \
  L_##F##_R : STORE(CALL(R[p->a]));                     \
  L_##F##_RR : STORE(CALL(R[p->a] * R[p->b]));          \
  L_##F##_RR_ADD : STORE(CALL(R[p->a] * R[p->b] + R[p->c])); \
  L_##F##_RR_SUB : STORE(CALL(R[p->a] * R[p->b] - R[p->c]));
#define STATE_HANDLERS(K, STEP, LIMITED)                   \
  L_ADV_A_##K : STEP(&R[p->a], acc);                       \
  NEXT;                                                    \
  L_ADV_R_##K : STEP(&R[p->a], R[p->b]);                   \
  NEXT;                                                    \
  L_TURN_A_##K : {                                         \
    double* s = &R[p->a];                                  \
    if (LIMITED) clamp_state(s);                           \
    const double out = s[0];                               \
    R[p->d] = out;                                         \
    STEP(s, acc);                                          \
    acc = out;                                             \
    NEXT;                                                  \
  }                                                        \
  L_TURN_R_##K : {                                         \
    double* s = &R[p->a];                                  \
    if (LIMITED) clamp_state(s);                           \
    const double out = s[0];                               \
    R[p->d] = out;                                         \
    STEP(s, R[p->b]);                                      \
    acc = out;                                             \
    NEXT;                                                  \
  }
#define GATE_HANDLER(NAME, KIND)                                                         \
  L_##NAME : {                                                                           \
    const ins* u = p + 1;                                                                \
    ins* const end = p + 1 + p->b;                                                       \
    R[p->d] = gate_of(KIND, [&] { return u != end; }, [&] { return unit_value(R, *u++); }); \
    p = end;                                                                             \
    goto* at[p->op];                                                                     \
  }
// The same over the registers of the instruction (gate_over).
#define GATE_REG_HANDLER(NAME, KIND, N)                                                    \
  L_##NAME##_R##N : {                                                                     \
    const double v[4] = {R[p->a], N > 1 ? R[p->b] : 0.0, N > 2 ? R[p->c] : 0.0, N > 3 ? R[p->e] : 0.0}; \
    R[p->d] = gate_over<KIND, N>(v);                                                      \
    NEXT;                                                                                 \
  }
#define GATE_REG_HANDLERS(NAME, KIND)                                  \
  GATE_REG_HANDLER(NAME, KIND, 1) GATE_REG_HANDLER(NAME, KIND, 2)      \
  GATE_REG_HANDLER(NAME, KIND, 3) GATE_REG_HANDLER(NAME, KIND, 4)
  goto* at[p->op];
  BIN_HANDLERS(ADD)
  BIN_HANDLERS(SUB)
  BIN_HANDLERS(MUL)
  BIN_HANDLERS(DIV)
  BIN_HANDLERS(MOD)
  BIN_HANDLERS(QUOT)
  BIN_HANDLERS(POW)
  SUM_HANDLERS(ADD)
  SUM_HANDLERS(SUB)
L_LD:
  STORE(R[p->a]);
L_NEG:
  STORE(-acc);
L_MOV:
  STORE(R[p->a]);
L_RRR:
  STORE(R[p->a] * R[p->b] * R[p->c]);
  FUNCTION_HANDLERS(SIN, cr_sin)
  FUNCTION_HANDLERS(COS, cr_cos)
  FUNCTION_HANDLERS(TAN, cr_tan)
  FUNCTION_HANDLERS(ATAN, cr_atan)
L_LIMIT_A:
  STORE(limit_value(&R[p->b], acc));
L_LIMIT_R:
  STORE(limit_value(&R[p->b], R[p->a]));
L_POLY_A:
  STORE(poly_from(&R[p->b], acc, std::isfinite(acc) ? p->e : 9));
L_POLY_R: {
  double x = R[p->a];
  STORE(poly_from(&R[p->b], x, std::isfinite(x) ? p->e : 9));
}
// The scheme from a start known as the run starts, as straight code.
#define POLY_HANDLERS(M)                                                                       \
  L_POLY_A##M : STORE(std::isfinite(acc) ? poly_from(&R[p->b], acc, M) : poly_from(&R[p->b], acc, 9)); \
  L_POLY_R##M : {                                                                              \
    const double x = R[p->a];                                                                  \
    STORE(std::isfinite(x) ? poly_from(&R[p->b], x, M) : poly_from(&R[p->b], x, 9));           \
  }
  POLY_HANDLERS(0)
  POLY_HANDLERS(1)
  POLY_HANDLERS(2)
  POLY_HANDLERS(3)
  POLY_HANDLERS(4)
  POLY_HANDLERS(5)
  POLY_HANDLERS(6)
  POLY_HANDLERS(7)
  POLY_HANDLERS(8)
#undef POLY_HANDLERS
// max and min over registers, the running value taken as MAXN and MINN take it.
#define EXTREME_HANDLERS(F, KEEP)                   \
  L_##F##_R1 : STORE(R[p->a]);                      \
  L_##F##_R2 : {                                    \
    double v = R[p->a];                             \
    const double x = R[p->b];                       \
    if (!(v KEEP x)) v = x;                         \
    STORE(v);                                       \
  }                                                 \
  L_##F##_R3 : {                                    \
    double v = R[p->a];                             \
    const double x = R[p->b], y = R[p->c];          \
    if (!(v KEEP x)) v = x;                         \
    if (!(v KEEP y)) v = y;                         \
    STORE(v);                                       \
  }                                                 \
  L_##F##_R4 : {                                    \
    double v = R[p->a];                             \
    const double x = R[p->b], y = R[p->c], z = R[p->e]; \
    if (!(v KEEP x)) v = x;                         \
    if (!(v KEEP y)) v = y;                         \
    if (!(v KEEP z)) v = z;                         \
    STORE(v);                                       \
  }
  EXTREME_HANDLERS(MAX, >)
  EXTREME_HANDLERS(MIN, <)
#undef EXTREME_HANDLERS
L_PUB_LIM:
  clamp_state(&R[p->a]);
  R[p->d] = R[p->a];
  NEXT;
  STATE_HANDLERS(INTA, integral_step, false)
  STATE_HANDLERS(LINTA, lintegral_step, true)
  STATE_HANDLERS(INTB, intb_step, false)
  STATE_HANDLERS(LINTB, lintb_step, true)
  STATE_HANDLERS(DERIV, deriv_step, false)
  STATE_HANDLERS(DELAY, unit_delay_step, false)
// The delay line of a gate (shift_line). A line of one entry: the entry, which the
// gate's turn then overwrites.
L_G_PUB1:
  R[p->d] = R[p->a + 1];
  NEXT;
// A line of two entries: entry 2 out, entry 1 in its place.
L_G_PUB2:
  R[p->d] = R[p->a + 2];
  R[p->a + 2] = R[p->a + 1];
  NEXT;
// A longer line keeps its entry 1 (the newest, which the gate's turn writes) in place and
// entries 2 to n in a ring of m = n - 1 registers, entry j at (head - (n - j)) mod m, the
// head in the instruction (c; m in e): the oldest entry goes out and the newest takes its
// register, no entry moves (line_in_order puts them back in order).
L_G_PUB: {
  double* const s = &R[p->a];
  const unsigned h = p->c;
  R[p->d] = s[2 + h];
  s[2 + h] = s[1];
  p->c = static_cast<uint16_t>(h == 0 ? p->e - 1 : h - 1);
  NEXT;
}
L_RAND_DRAW:
  R[p->d] = rand_draw();
  NEXT;
L_RAND_FIN_A: {
  int32_t r = static_cast<int32_t>(R[p->a]);
  int32_t k = to_int16_saturated(acc);
  R[p->d] = static_cast<double>(r * (k + 1) / 32767);
  NEXT;
}
L_RAND_FIN_R: {
  int32_t r = static_cast<int32_t>(R[p->a]);
  int32_t k = to_int16_saturated(R[p->b]);
  R[p->d] = static_cast<double>(r * (k + 1) / 32767);
  NEXT;
}
L_LOG1:
  R[p->d] = cr_log(acc);
  NEXT;
L_LOG2:
  R[p->d] = R[p->a] / cr_log(acc);
  NEXT;
L_IF_LT:
  if (R[p->a] < 0) {
    R[p->d] = acc;
    JUMP(p->b);
  }
  NEXT;
L_IF_EQ:
  if (R[p->a] == 0) {
    R[p->d] = acc;
    JUMP(p->b);
  }
  NEXT;
L_GB_FALSE:
  if (!(acc >= 0.5)) {
    R[p->d] = p->e;
    JUMP(p->b);
  }
  NEXT;
L_GB_TRUE:
  if (acc >= 0.5) {
    R[p->d] = p->e;
    JUMP(p->b);
  }
  NEXT;
L_GB_FALSE_R:
  if (!(R[p->a] >= 0.5)) {
    R[p->d] = p->e;
    JUMP(p->b);
  }
  NEXT;
L_GB_TRUE_R:
  if (R[p->a] >= 0.5) {
    R[p->d] = p->e;
    JUMP(p->b);
  }
  NEXT;
L_SETK:
  R[p->d] = p->e;
  NEXT;
  GATE_REG_HANDLERS(G_AND, g_and)
  GATE_REG_HANDLERS(G_OR, g_or)
  GATE_REG_HANDLERS(G_NOT, g_not)
  GATE_REG_HANDLERS(G_NAND, g_nand)
  GATE_REG_HANDLERS(G_NOR, g_nor)
  GATE_REG_HANDLERS(G_XOR, g_xor)
  GATE_REG_HANDLERS(G_XNOR, g_xnor)
  GATE_HANDLER(G_AND, g_and)
  GATE_HANDLER(G_OR, g_or)
  GATE_HANDLER(G_NOT, g_not)
  GATE_HANDLER(G_NAND, g_nand)
  GATE_HANDLER(G_NOR, g_nor)
  GATE_HANDLER(G_XOR, g_xor)
  GATE_HANDLER(G_XNOR, g_xnor)
L_MAXN: {
  const ins* u = p + 1;
  ins* const end = p + 1 + p->b;
  double v = unit_value(R, *u++);
  while (u != end) {
    double x = unit_value(R, *u++);
    if (!(v > x)) v = x;
  }
  R[p->d] = v;
  p = end;
  goto* at[p->op];
}
L_MINN: {
  const ins* u = p + 1;
  ins* const end = p + 1 + p->b;
  double v = unit_value(R, *u++);
  while (u != end) {
    double x = unit_value(R, *u++);
    if (!(v < x)) v = x;
  }
  R[p->d] = v;
  p = end;
  goto* at[p->op];
}
// After the first step, without a plot, a table's turn only counts the step unless it
// shows a row (turn_print, Print); likewise a data file's (Write). A compiled output
// block has no history mark and is never current at its turn (records_at).
// The first step of the run goes by the step program (the header, the data file opened),
// and the instruction becomes the one of the later steps (c).
L_OUT_FIRST:
  out_slow(*p);
  p->op = p->c;
  p += 1 + p->b;
  goto* at[p->op];
L_OUT_PRINT:
  if (plot_state == 0) {
    if (row_due_later(slist[p->a])) out_print_row(*p);
  } else {
    out_slow(*p);
  }
  p += 1 + p->b;
  goto* at[p->op];
L_OUT_WRITE:
  if (row_due_later(slist[p->a])) out_write_row(*p);
  p += 1 + p->b;
  goto* at[p->op];
L_OUT_SLOW:
  out_slow(*p);
  p += 1 + p->b;
  goto* at[p->op];
L_END:
  current = static_cast<int16_t>(~current);
  {
    const int left = poll_countdown - 1;
    poll_countdown = left;
    if (left <= 0) {  // the caller looks at the keys, then moves the time on
      records_at(nullptr);
      return;
    }
  }
  {
    const double t = time_step() * step_count();
    time_now() = t;
    step_count() = step_count() + 1.0;
    if (t <= end_time()) {
      R[0] = t;
      p = prog;
      goto* at[p->op];
    }
  }
  records_at(nullptr);
#undef GATE_REG_HANDLERS
#undef GATE_REG_HANDLER
#undef GATE_HANDLER
#undef STATE_HANDLERS
#undef FUNCTION_HANDLERS
#undef SUM_HANDLERS
#undef BIN_HANDLERS
#undef EV_POW
#undef EV_QUOT
#undef EV_MOD
#undef EV_DIV
#undef EV_MUL
#undef EV_SUB
#undef EV_ADD
#undef STORE
#undef JUMP
#undef NEXT
}

namespace {

// ---- The compiler: the evaluation of one step, followed as it would go. ----

// A node of an expression's tree; every operand already has its register.
enum node_kind : uint8_t { n_number, n_ref, n_ref_neg, n_neg, n_bin };
struct node {
  node_kind kind;
  char op;   // of n_bin
  int reg;   // of n_number, n_ref, n_ref_neg: where the operand's value is
  int l, r;  // children
};
constexpr int NODE_CAP = MAX_ELEMENTS + 64;
node nodes[NODE_CAP];

// Where an expression's value is once its code has run.
struct operand {
  enum { in_acc, in_reg, scaled } where;
  int reg;     // in_reg, scaled
  int factor;  // scaled: the register of the factor
};

// The numbers of the model, one register each, found by their bits.
constexpr int NUMBER_SLOTS = 1 << 14;

class step_compiler {
 public:
  bool run();
  void start();

 private:
  bool cur[BLOCK_CAP] = {};   // computed in the step so far
  bool busy[BLOCK_CAP] = {};  // its computation is in progress
  // Where block j's value is read: its register, or, for a state block that has published
  // and not yet had its turn, the register of its state (the turn then stores the value).
  int reg_of[BLOCK_CAP] = {};
  int state_at[BLOCK_CAP] = {};  // first register of a block's state, 0 for none
  int state_n[BLOCK_CAP] = {};
  uint64_t number_bits[NUMBER_SLOTS] = {};
  int number_reg[NUMBER_SLOTS] = {};  // 0: a free slot
  // The slots taken, freed by the next start: the tables are cleared where they were
  // used, not whole (a trivial model's run spent more than half its instructions there).
  int taken[NUMBER_SLOTS] = {};
  int taken_count = 0;
  int kept_top = KEPT_BASE, temp_top = TEMP_BASE, node_top = 0;
  int demands = 0;  // blocks demanded so far, to see whether a walk demanded any
  int minus_one = 0;
  // The register whose value acc holds where the next instruction starts, -1 for none.
  int acc_reg = -1;
  bool ok = true;

  void fail(const char* why) {
    if (ok) why_not = why;
    ok = false;
  }
  int emit(int op, int d, int a = 0, int b = 0, int c = 0, int e = 0) {
    if (prog_len >= PROG_CAP) {
      fail("the program does not fit");
      return 0;
    }
    prog[prog_len] = {static_cast<uint16_t>(op), static_cast<uint16_t>(d), static_cast<uint16_t>(a),
                      static_cast<uint16_t>(b), static_cast<uint16_t>(c), static_cast<uint16_t>(e)};
    acc_reg = sets_acc(op) ? d : -1;
    return prog_len++;
  }
  // The operands of a gate, max, min or output block, which are not instructions.
  void emit_unit(int kind, int a, int b, int c) {
    emit(kind, 0, a, b, c);
    acc_reg = -1;
  }
  // The last instruction, which left its result in acc, stores it in regs[d] instead.
  void store_last_in(int d) {
    if (!ok) return;
    prog[prog_len - 1].d = static_cast<uint16_t>(d);
    acc_reg = d;
  }
  // The next instruction is where jumps land: acc is not known there.
  void jump_target() { acc_reg = -1; }
  int keep(int n) {
    if (kept_top + n > TEMP_BASE) {
      fail("the registers do not suffice");
      return KEPT_BASE;
    }
    int at = kept_top;
    kept_top += n;
    return at;
  }
  int temp() {
    if (temp_top >= SCRATCH) {
      fail("the registers do not suffice");
      return TEMP_BASE;
    }
    return temp_top++;
  }
  int number(double k);
  int new_node(node n) {
    if (node_top >= NODE_CAP) {
      fail("the expressions do not fit");
      return 0;
    }
    nodes[node_top] = n;
    return node_top++;
  }
  bool leaf(int n) const { return nodes[n].kind == n_number || nodes[n].kind == n_ref; }
  // A product of two operands (a block with sign -1 is one, by its factor): their registers.
  bool product(int n, int* x, int* y) const;
  // A product of three factors, the first two a product (x * y) * z: their registers.
  bool triple(int n, int* x, int* y, int* z) const;

  void turn(int i);
  void demand(int j, int height);
  void compute(int i, bool own, int height);
  int walk(int k, int height, int* next, bool may_demand);
  operand gen(int root);
  void gen_acc(int n);
  operand expression(int k, int height, int* next) {
    int root = walk(k, height, next, true);
    return ok ? gen(root) : operand{operand::in_reg, 0, 0};
  }
  void to_acc(const operand& o);
  int to_reg(const operand& o, int dst = -1);
  void unit(const operand& o);
  void function(int i, int form_a, int height);
  void state(int i, bool own, int height);
  void gate(int i, int dst, int height);
  bool gate_of_registers(gate_kind kind, int dst, const operand* ops, int n);
  void extreme(int i, int height);
  void output(int i);
  int state_of(int i, int n);
  bool valid_block(int i);
};

int step_compiler::number(double k) {
  uint64_t bits;
  std::memcpy(&bits, &k, sizeof bits);
  unsigned h = static_cast<unsigned>((bits * 0x9E3779B97F4A7C15ull) >> 50) & (NUMBER_SLOTS - 1);
  for (int probe = 0; probe < NUMBER_SLOTS; ++probe, h = (h + 1) & (NUMBER_SLOTS - 1)) {
    if (number_reg[h] == 0) {
      int r = keep(1);
      if (!ok) return r;
      regs[r] = k;
      number_bits[h] = bits;
      number_reg[h] = r;
      taken[taken_count++] = static_cast<int>(h);
      return r;
    }
    if (number_bits[h] == bits) return number_reg[h];
  }
  fail("too many numbers");
  return KEPT_BASE;
}

bool step_compiler::triple(int n, int* x, int* y, int* z) const {
  const node& v = nodes[n];
  if (v.kind != n_bin || v.op != '*' || !leaf(v.r) || !product(v.l, x, y)) return false;
  *z = nodes[v.r].reg;
  return true;
}

bool step_compiler::product(int n, int* x, int* y) const {
  const node& v = nodes[n];
  if (v.kind == n_ref_neg) {
    *x = v.reg;
    *y = minus_one;
    return true;
  }
  if (v.kind != n_bin || v.op != '*' || !leaf(v.l) || !leaf(v.r)) return false;
  *x = nodes[v.l].reg;
  *y = nodes[v.r].reg;
  return true;
}

// Follows the expression at element k as the evaluation reads it, `height` values pending
// on its stack: each block it reaches that is not yet computed is demanded there, its code
// going first; builds the expression's tree. *next: the element after it, -1 after the
// list's last. Without may_demand, reaching a block not yet computed gives up.
int step_compiler::walk(int k, int height, int* next, bool may_demand) {
  int stack[STACK_SIZE + 1];
  int sp = 0;
  for (;;) {
    if (k < 0 || k >= MAX_INPUTS) {
      fail("an input list runs past the pool");
      return 0;
    }
    const exp_elmt& e = input_list[k++];
    if (e.op_flag != -1) {
      if (height >= HEIGHT_LIMIT || sp >= STACK_SIZE) {
        fail("a chain comes near the stack's limit");
        return 0;
      }
      if (e.sign != 1 && e.sign != -1) {
        fail("an operand without a sign");
        return 0;
      }
    }
    if (e.op_flag == 1) {
      // The number times its sign, as the resolved copy decodes it: exact, and the same
      // multiplication the pool's way does at each push.
      stack[sp++] = new_node({n_number, 0, number(e.val.num * e.sign), 0, 0});
      ++height;
    } else if (e.op_flag == 0) {
      int b = e.val.blk;
      if (b < 0 || b >= lastblk) {
        fail("a reference outside the model");
        return 0;
      }
      if (!cur[b]) {
        if (!may_demand) {
          fail("an input that may be skipped reaches a block not yet computed");
          return 0;
        }
        demand(b, height);
        if (!ok) return 0;
      }
      stack[sp++] = new_node({e.sign == 1 ? n_ref : n_ref_neg, 0, reg_of[b], 0, 0});
      ++height;
    } else {
      char op = e.val.op;
      if (op == '~') {
        if (sp < 1) {
          fail("an operator without operands");
          return 0;
        }
        stack[sp - 1] = new_node({n_neg, op, 0, stack[sp - 1], 0});
      } else if (op == '+' || op == '-' || op == '*' || op == '/' || op == '%' || op == '|' ||
                 op == '^') {
        if (sp < 2) {
          fail("an operator without operands");
          return 0;
        }
        --sp;
        stack[sp - 1] = new_node({n_bin, op, 0, stack[sp - 1], stack[sp]});
        --height;
      } else {
        fail("an unknown operator");
        return 0;
      }
    }
    if (!ok) return 0;
    if (e.end_flag != 0) {
      *next = e.end_flag == -1 ? -1 : k;
      break;
    }
  }
  if (sp != 1) {
    fail("an expression that does not leave one value");
    return 0;
  }
  return stack[0];
}

// The opcode of a form for operator op: the forms of each operator lie in a row, the
// operators in the order + - * / % | ^.
int bin_op(int form_of_add, char op) {
  int at = 0;
  switch (op) {
    case '+': at = 0; break;
    case '-': at = 1; break;
    case '*': at = 2; break;
    case '/': at = 3; break;
    case '%': at = 4; break;
    case '|': at = 5; break;
    default: at = 6; break;
  }
  return form_of_add + at * (o_RR_SUB - o_RR_ADD);
}

// Emits the code that leaves node n's value in acc. The operations are those of the
// expression, each with its own operands in their order; none is left out or merged.
void step_compiler::gen_acc(int n) {
  if (!ok) return;
  const node x = nodes[n];
  switch (x.kind) {
    case n_number: case n_ref:
      if (x.reg != acc_reg) emit(o_LD, SCRATCH, x.reg);
      return;
    // The sign as a factor, as the evaluation applies it: not a negation, which would
    // turn the sign bit of a NaN that the multiplication keeps.
    case n_ref_neg: emit(o_RR_MUL, SCRATCH, x.reg, minus_one); return;
    case n_neg:
      gen_acc(x.l);
      emit(o_NEG, SCRATCH);
      return;
    case n_bin: break;
  }
  const bool sum = x.op == '+' || x.op == '-';
  const int sums = x.op == '+' ? 0 : o_R_RR_SUB - o_R_RR_ADD;
  const bool l_leaf = leaf(x.l), r_leaf = leaf(x.r);
  const int l = nodes[x.l].reg, r = nodes[x.r].reg;
  int p1 = 0, p2 = 0, q1 = 0, q2 = 0;
  const bool l_prod = sum && product(x.l, &p1, &p2);
  const bool r_prod = sum && product(x.r, &q1, &q2);
  int p3 = 0, q3 = 0;
  if (x.op == '*' && r_leaf && product(x.l, &p1, &p2)) {
    emit(o_RRR, SCRATCH, p1, p2, r);
    return;
  }
  const bool l_triple = sum && !l_prod && triple(x.l, &p1, &p2, &p3);
  const bool r_triple = sum && !r_prod && triple(x.r, &q1, &q2, &q3);
  if (l_triple && r_leaf) {
    emit(o_RRR_R_ADD + sums, SCRATCH, p1, p2, p3, r);
    return;
  }
  if (l_leaf && r_triple) {
    if (l == acc_reg)
      emit(o_A_RRR_ADD + sums, SCRATCH, q1, q2, q3);
    else
      emit(o_R_RRR_ADD + sums, SCRATCH, l, q1, q2, q3);
    return;
  }
  if (r_triple) {
    gen_acc(x.l);
    emit(o_A_RRR_ADD + sums, SCRATCH, q1, q2, q3);
    return;
  }
  if (l_leaf && r_leaf) {
    if (l == acc_reg)
      emit(bin_op(o_AR_ADD, x.op), SCRATCH, r);
    else if (r == acc_reg)
      emit(bin_op(o_RA_ADD, x.op), SCRATCH, l);
    else
      emit(bin_op(o_RR_ADD, x.op), SCRATCH, l, r);
  } else if (l_leaf && r_prod) {
    if (l == acc_reg)
      emit(o_A_RR_ADD + sums, SCRATCH, q1, q2);
    else
      emit(o_R_RR_ADD + sums, SCRATCH, l, q1, q2);
  } else if (l_prod && r_leaf) {
    emit(o_RR_R_ADD + sums, SCRATCH, p1, p2, r);
  } else if (l_prod && r_prod) {
    emit(o_RR_RR_ADD + sums, SCRATCH, p1, p2, q1, q2);
  } else if (r_leaf) {
    gen_acc(x.l);
    emit(bin_op(o_AR_ADD, x.op), SCRATCH, r);
  } else if (r_prod) {
    gen_acc(x.l);
    emit(o_A_RR_ADD + sums, SCRATCH, q1, q2);
  } else if (l_leaf) {
    gen_acc(x.r);
    emit(bin_op(o_RA_ADD, x.op), SCRATCH, l);
  } else {
    // Both sides computed: the left one waits in a temporary.
    gen_acc(x.l);
    if (!ok) return;
    const int t = temp();
    store_last_in(t);
    gen_acc(x.r);
    emit(bin_op(o_RA_ADD, x.op), SCRATCH, t);
  }
}

operand step_compiler::gen(int root) {
  const node& n = nodes[root];
  switch (n.kind) {
    case n_number: case n_ref: return {operand::in_reg, n.reg, 0};
    case n_ref_neg: return {operand::scaled, n.reg, minus_one};
    default: gen_acc(root); return {operand::in_acc, 0, 0};
  }
}

void step_compiler::to_acc(const operand& o) {
  switch (o.where) {
    case operand::in_acc: return;
    case operand::in_reg:
      if (o.reg != acc_reg) emit(o_LD, SCRATCH, o.reg);
      return;
    case operand::scaled: emit(o_RR_MUL, SCRATCH, o.reg, o.factor); return;
  }
}

// The operand's value in a register: dst when given, else its own or a temporary.
int step_compiler::to_reg(const operand& o, int dst) {
  if (o.where == operand::in_reg && dst < 0) return o.reg;
  int d = dst >= 0 ? dst : temp();
  switch (o.where) {
    case operand::in_acc: store_last_in(d); break;
    case operand::in_reg: emit(o_MOV, d, o.reg); break;
    case operand::scaled: emit(o_RR_MUL, d, o.reg, o.factor); break;
  }
  return d;
}

// A unit after a gate, max or min instruction: the operand is never in acc any more.
void step_compiler::unit(const operand& o) {
  if (o.where == operand::in_acc) return fail("an operand left in the accumulator");
  if (o.where == operand::scaled)
    emit_unit(u_scaled, o.reg, 0, o.factor);
  else
    emit_unit(u_reg, o.reg, 0, 0);
}

void step_compiler::demand(int j, int height) {
  if (busy[j]) {
    fail("an algebraic loop");
    return;
  }
  ++demands;
  if (slist[j].is_history) {  // a state block or a delayed gate only publishes
    compute(j, false, height);
    cur[j] = true;
    return;
  }
  busy[j] = true;
  compute(j, false, height);
  busy[j] = false;
  cur[j] = true;
}

void step_compiler::turn(int i) {
  if (cur[i] && !slist[i].is_history) return;
  if (is_output(slist[i].fnum)) {
    output(i);
  } else {
    busy[i] = true;
    compute(i, true, 0);
    busy[i] = false;
  }
  cur[i] = true;
}

void step_compiler::output(int i) {
  int k = slist[i].input_list_ptr;
  const int later = slist[i].fnum == print ? o_OUT_PRINT : slist[i].fnum == write ? o_OUT_WRITE : o_OUT_SLOW;
  int at = emit(o_OUT_FIRST, 0, i, 0, later);
  outputs[output_count++] = {static_cast<int16_t>(i), at};
  int n = 0;
  while (k >= 0 && ok) {
    if (k >= MAX_INPUTS) return fail("an input list runs past the pool");
    const exp_elmt& e = input_list[k++];
    if (e.op_flag != 0 || e.val.blk < 0 || e.val.blk >= lastblk) return fail("an output of an expression");
    if (!cur[e.val.blk]) return fail("an output block reads a block not yet computed");
    if (e.val.blk != 0) {
      emit_unit(u_reg, e.val.blk, reg_of[e.val.blk], 0);
      ++n;
    }
    if (e.end_flag == -1) k = -1;
  }
  if (ok) prog[at].b = static_cast<uint16_t>(n);
}

// A one-input function of the block's first input; form_a is its form on acc.
void step_compiler::function(int i, int form_a, int height) {
  const block& b = slist[i];
  int next;
  int root = walk(b.input_list_ptr, height, &next, true);
  if (!ok) return;
  int dst = i, x, y;
  int c = 0, e = 0;
  if (b.fnum == limit || b.fnum == polynomial) {
    const int n = b.fnum == limit ? 2 : 10;
    c = keep(n);
    if (!ok) return;
    for (int m = 0; m < n; ++m) regs[c + m] = b.params[m];
    if (b.fnum == polynomial) e = poly_start(b);
  }
  const node& v = nodes[root];
  // A poly block's scheme from a start below 9 has a form of its own.
  if (b.fnum == polynomial && e < 9) form_a = o_POLY_A0 + 2 * e;
  if (leaf(root) && v.reg == acc_reg) {
    emit(form_a, dst, 0, c, 0, e);
  } else if (leaf(root)) {
    emit(form_a + 1, dst, v.reg, c, 0, e);
  } else if (c == 0 && product(root, &x, &y)) {
    emit(form_a + 2, dst, x, y);
  } else if (c == 0 && v.kind == n_bin && (v.op == '+' || v.op == '-') && product(v.l, &x, &y) &&
             leaf(v.r)) {
    emit(form_a + (v.op == '+' ? 3 : 4), dst, x, y, nodes[v.r].reg);
  } else {
    gen_acc(root);
    emit(form_a, dst, 0, c, 0, e);
  }
}

// A state block: it publishes where it is first read; at its own turn it reads its input
// and advances. A plain one's output waits in its state until the turn stores it, so that
// publishing costs nothing; a limited one clamps its state where it publishes.
void step_compiler::state(int i, bool own, int height) {
  const block& b = slist[i];
  const bool limited = b.fnum == lintegral || b.fnum == lintegralb;
  int n = 1, form = o_ADV_A_INTA;
  switch (b.fnum) {
    case integral: n = 2; form = o_ADV_A_INTA; break;
    case lintegral: n = 4; form = o_ADV_A_LINTA; break;
    case integralb: n = 3; form = o_ADV_A_INTB; break;
    case lintegralb: n = 5; form = o_ADV_A_LINTB; break;
    case derivative: n = 3; form = o_ADV_A_DERIV; break;
    default: n = 1; form = o_ADV_A_DELAY; break;
  }
  const int s = state_of(i, n);
  if (!ok) return;
  int pub = -1;
  if (!cur[i]) {
    if (limited)
      pub = emit(o_PUB_LIM, i, s);
    else
      reg_of[i] = s;
    cur[i] = true;
  }
  if (!own) return;
  const int before = demands, first_node = node_top;
  int next;
  int root = walk(b.input_list_ptr, height, &next, true);
  if (!ok) return;
  bool reads_self = false;
  for (int m = first_node; m < node_top; ++m)
    if ((nodes[m].kind == n_ref || nodes[m].kind == n_ref_neg) && nodes[m].reg == i) reads_self = true;
  operand u = gen(root);
  if (!ok) return;
  // A limited block published at its turn with nothing computed since, nor its own value
  // read: publish and advance in one.
  const bool fuse = !limited || (pub >= 0 && demands == before && !reads_self);
  if (limited && fuse) {
    std::memmove(&prog[pub], &prog[pub + 1], sizeof(ins) * (prog_len - pub - 1));
    --prog_len;
  }
  const int turn_a = form + 2;
  if (u.where == operand::in_reg && u.reg != acc_reg) {
    emit(fuse ? turn_a + 1 : form + 1, i, s, u.reg);
  } else {
    to_acc(u);
    emit(fuse ? turn_a : form, i, s);
  }
  reg_of[i] = i;
}

// The code of a gate; its result goes to dst.
void step_compiler::gate(int i, int dst, int height) {
  const block& b = slist[i];
  gate_kind kind = g_and;
  int fused = o_G_AND;
  switch (b.fnum) {
    case f_and: kind = g_and; fused = o_G_AND; break;
    case f_or: kind = g_or; fused = o_G_OR; break;
    case f_not: kind = g_not; fused = o_G_NOT; break;
    case f_nand: kind = g_nand; fused = o_G_NAND; break;
    case f_nor: kind = g_nor; fused = o_G_NOR; break;
    case f_xor: kind = g_xor; fused = o_G_XOR; break;
    default: kind = g_xnor; fused = o_G_XNOR; break;
  }
  int k = b.input_list_ptr;
  operand first = expression(k, height, &k);
  if (!ok) return;
  if (kind == g_not || kind == g_xor || kind == g_xnor) {
    // Every input is read (not reads its first only), each kept apart from the next one's code.
    operand ops[64];
    int n = 0;
    if (first.where == operand::in_acc) first = {operand::in_reg, to_reg(first), 0};
    ops[n++] = first;
    while (kind != g_not && k >= 0 && ok) {
      if (n == 64) return fail("a gate of too many inputs");
      operand o = expression(k, height, &k);
      if (o.where == operand::in_acc) o = {operand::in_reg, to_reg(o), 0};
      ops[n++] = o;
    }
    if (!ok) return;
    if (!gate_of_registers(kind, dst, ops, n)) {
      emit(fused, dst, 0, n);
      for (int m = 0; m < n; ++m) unit(ops[m]);
    }
    return;
  }
  // and, or, nand, nor stop at the input that decides: the later inputs may be read or
  // not, so they must not reach a block not yet computed, and their code runs only when
  // they are read. Following them emits nothing, so the first stays where it is.
  int roots[64];
  int n = 0;
  bool leaves = true;
  while (k >= 0 && ok) {
    if (n == 64) return fail("a gate of too many inputs");
    roots[n] = walk(k, height, &k, false);
    if (ok && !leaf(roots[n]) && nodes[roots[n]].kind != n_ref_neg) leaves = false;
    ++n;
  }
  if (!ok) return;
  if (leaves) {
    if (first.where == operand::in_acc) first = {operand::in_reg, to_reg(first), 0};
    operand ops[65];
    ops[0] = first;
    for (int m = 0; m < n; ++m) ops[m + 1] = gen(roots[m]);
    if (!gate_of_registers(kind, dst, ops, n + 1)) {
      emit(fused, dst, 0, n + 1);
      for (int m = 0; m <= n; ++m) unit(ops[m]);
    }
    return;
  }
  // With branches: each input tested as it is read; the deciding one jumps to the end.
  const bool stop_on_false = kind == g_and || kind == g_nand;
  const int decided = kind == g_and || kind == g_nor ? 0 : 1;
  int tests[65];
  int t = 0;
  // An input in a register is tested there.
  auto test = [&](const operand& o) {
    if (o.where == operand::in_reg)
      return emit(stop_on_false ? o_GB_FALSE_R : o_GB_TRUE_R, dst, o.reg, 0, 0, decided);
    to_acc(o);
    return emit(stop_on_false ? o_GB_FALSE : o_GB_TRUE, dst, 0, 0, 0, decided);
  };
  tests[t++] = test(first);
  for (int m = 0; m < n && ok; ++m) tests[t++] = test(gen(roots[m]));
  emit(o_SETK, dst, 0, 0, 0, 1 - decided);
  if (!ok) return;
  for (int m = 0; m < t; ++m) prog[tests[m]].b = static_cast<uint16_t>(prog_len);
  jump_target();
}

// A gate whose one to four inputs are all in registers, as one instruction; false for
// any other.
bool step_compiler::gate_of_registers(gate_kind kind, int dst, const operand* ops, int n) {
  if (n > 4) return false;
  for (int m = 0; m < n; ++m)
    if (ops[m].where != operand::in_reg) return false;
  emit(o_G_AND_R1 + 4 * kind + n - 1, dst, ops[0].reg, n > 1 ? ops[1].reg : 0, n > 2 ? ops[2].reg : 0,
       n > 3 ? ops[3].reg : 0);
  return true;
}

// max and min: every input read, then the running value of the function.
void step_compiler::extreme(int i, int height) {
  int k = slist[i].input_list_ptr;
  operand ops[64];
  int n = 0;
  while (k >= 0 && ok) {
    if (n == 64) return fail("a max or min of too many inputs");
    operand o = expression(k, height, &k);
    if (o.where == operand::in_acc) o = {operand::in_reg, to_reg(o), 0};
    ops[n++] = o;
  }
  if (!ok) return;
  bool in_regs = n <= 4;
  for (int m = 0; m < n; ++m)
    if (ops[m].where != operand::in_reg) in_regs = false;
  if (in_regs) {
    emit((slist[i].fnum == max ? o_MAX_R1 : o_MIN_R1) + n - 1, i, ops[0].reg, n > 1 ? ops[1].reg : 0,
         n > 2 ? ops[2].reg : 0, n > 3 ? ops[3].reg : 0);
    return;
  }
  emit(slist[i].fnum == max ? o_MAXN : o_MINN, i, 0, n);
  for (int m = 0; m < n; ++m) unit(ops[m]);
}

// The registers of block i's state, its first n parameters, taken from the record.
int step_compiler::state_of(int i, int n) {
  if (state_at[i] != 0) return state_at[i];
  int s = keep(n);
  if (!ok) return s;
  for (int m = 0; m < n; ++m) regs[s + m] = slist[i].params[m];
  state_at[i] = s;
  state_n[i] = n;
  return s;
}

// The work of block i: at its own turn (own) or demanded, `height` values pending.
void step_compiler::compute(int i, bool own, int height) {
  block& b = slist[i];
  const int saved_temps = temp_top, saved_nodes = node_top;
  int k = b.input_list_ptr;
  switch (b.fnum) {
    case integral: case lintegral: case integralb: case lintegralb: case derivative: case delay1:
      state(i, own, height);
      break;
    case f_and: case f_or: case f_not: case f_nand: case f_nor: case f_xor: case f_xnor: {
      if (b.params[0] == 0) {
        gate(i, i, height);
        break;
      }
      int s = state_of(i, static_cast<int>(b.params[0]) + 1);
      if (!ok) break;
      if (!cur[i]) {
        // The ring of a longer line starts with its head at entry n, its oldest.
        const int n = static_cast<int>(b.params[0]);
        if (n == 1)
          emit(o_G_PUB1, i, s);
        else if (n == 2)
          emit(o_G_PUB2, i, s);
        else
          emit(o_G_PUB, i, s, 0, n - 2, n - 1);
        cur[i] = true;
      }
      if (own) gate(i, s + 1, height);
      break;
    }
    case expr: to_reg(expression(k, height, &k), i); break;
    case sine: function(i, o_SIN_A, height); break;
    case cosine: function(i, o_COS_A, height); break;
    case tangent: function(i, o_TAN_A, height); break;
    case atangent: function(i, o_ATAN_A, height); break;
    case limit: function(i, o_LIMIT_A, height); break;
    case polynomial: function(i, o_POLY_A, height); break;
    case max: case min: extreme(i, height); break;
    case logarithm: {
      operand x = expression(k, height, &k);
      if (!ok) break;
      if (k < 0) return fail("a log of one input");
      to_acc(x);
      int t = temp();
      emit(o_LOG1, t);
      operand base = expression(k, height, &k);
      to_acc(base);
      emit(o_LOG2, i, t);
      break;
    }
    case ifeq: {
      // e1 and e2 are always read, e3 when e1 >= 0, e4 when e1 > 0.
      int q = to_reg(expression(k, height, &k));
      if (!ok) break;
      if (k < 0) return fail("an if of fewer than four inputs");
      operand v = expression(k, height, &k);
      if (!ok) break;
      if (k < 0) return fail("an if of fewer than four inputs");
      int e3 = walk(k, height, &k, false);
      if (!ok) break;
      if (k < 0) return fail("an if of fewer than four inputs");
      int e4 = walk(k, height, &k, false);
      if (!ok) break;
      to_acc(v);
      int lt = emit(o_IF_LT, i, q);
      to_acc(gen(e3));
      int eq = emit(o_IF_EQ, i, q);
      to_reg(gen(e4), i);
      if (!ok) break;
      prog[lt].b = prog[eq].b = static_cast<uint16_t>(prog_len);
      jump_target();
      break;
    }
    case random: {
      // The draw comes first, before any random block that the input reaches.
      int t = temp();
      emit(o_RAND_DRAW, t);
      operand u = expression(k, height, &k);
      if (u.where == operand::in_reg) {
        emit(o_RAND_FIN_R, i, t, u.reg);
      } else {
        to_acc(u);
        emit(o_RAND_FIN_A, i, t);
      }
      break;
    }
    default: fail("a function the program does not know"); break;
  }
  temp_top = saved_temps;
  node_top = saved_nodes;
}

// A block the program can run: a function it knows, inputs where the function reads
// them, and the history mark its function gives.
bool step_compiler::valid_block(int i) {
  const block& b = slist[i];
  if (b.fnum < 0 || b.fnum >= FUNC_COUNT) {
    fail("a block without a function");
    return false;
  }
  if (is_output(b.fnum)) {
    if (b.is_history) fail("an output block with a history mark");
    return ok;
  }
  if (b.input_list_ptr < 0) {
    fail("a block without inputs");
    return false;
  }
  if (static_cast<bool>(b.is_history) != holds_state(b.fnum, b.params[0])) {
    fail("a history mark its function does not give");
    return false;
  }
  if (functs[b.fnum].hist == history::if_delayed && b.params[0] != 0) {
    double d = b.params[0];
    if (!(d >= 1 && d <= 9 && d == std::floor(d))) fail("a delay without room");
  }
  return ok;
}

// Everything as a new compiler has it, for the model's blocks.
void step_compiler::start() {
  for (int j = 0; j < lastblk; ++j) {
    cur[j] = busy[j] = false;
    reg_of[j] = state_at[j] = state_n[j] = 0;
  }
  for (int k = 0; k < taken_count; ++k) number_reg[taken[k]] = 0;
  taken_count = 0;
  kept_top = KEPT_BASE;
  temp_top = TEMP_BASE;
  node_top = 0;
  demands = 0;
  minus_one = 0;
  acc_reg = -1;
  ok = true;
}

bool step_compiler::run() {
  prog_len = 0;
  kept_count = 0;
  output_count = 0;
  why_not = "";
  for (int i = 1; i < lastblk; ++i)
    if (!valid_block(i)) return false;
  for (int j = 0; j < lastblk; ++j) {
    regs[j] = slist[j].value;
    reg_of[j] = j;
  }
  regs[SCRATCH] = 0.0;
  minus_one = number(-1.0);
  cur[0] = true;
  for (int i = 1; i < lastblk && ok; ++i) turn(i);
  emit(o_END, 0);
  if (!ok) return false;
  for (int i = 1; i < lastblk; ++i)
    if (!is_output(slist[i].fnum))
      kept[kept_count++] = {static_cast<int16_t>(i), static_cast<uint16_t>(state_at[i]),
                            static_cast<uint8_t>(state_n[i])};
  return true;
}

step_compiler compiler;  // large: its tables live here rather than on the stack

}  // namespace

bool compile_step() {
  active = false;
  if (!step_compiled) {
    why_not = "switched off";
    return false;
  }
  compiler.start();
  active = compiler.run();
  if (!active) prog_len = 0;
  return active;
}

namespace {

// Puts the entries of every gate's delay line kept in a ring back in the order of the
// block's record, newest first, and the ring's head where a new run starts it.
void lines_in_order() {
  for (int k = 0; k < prog_len; ++k) {
    ins& g = prog[k];
    if (g.op != o_G_PUB) continue;
    double* const s = &regs[g.a];
    const int m = g.e, n = m + 1, h = g.c;
    double entry[9];
    for (int j = 2; j <= n; ++j) entry[j - 2] = s[2 + (h + m - (n - j)) % m];
    for (int j = 2; j <= n; ++j) s[j] = entry[j - 2];
    g.c = static_cast<uint16_t>(n - 2);
  }
}

}  // namespace

void finish_compiled_step() {
  if (!active) return;
  lines_in_order();
  for (int n = 0; n < kept_count; ++n) {
    const kept_block& c = kept[n];
    block& b = slist[c.i];
    b.value = regs[c.i];
    for (int m = 0; m < c.n; ++m) b.params[m] = regs[c.state + m];
    // Computed in the step that ended last, as the evaluation leaves every block.
    mark_not_current(b);
  }
  active = false;
}

bool compiled_step_active() { return active; }
const char* compiled_step_refusal() { return why_not; }
int compiled_step_length() { return prog_len; }

}  // namespace kelvor
