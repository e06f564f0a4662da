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

namespace kelvor {

bool step_compiled = true;

namespace {

// The instructions. A result goes to the accumulator `acc` and to R[d] (a scratch slot
// when no register wants it, so that the last instruction of an expression stores it
// where its block keeps its value without one more instruction). K: the number k; R:
// R[a] (R[b] for the second register); A: the accumulator.
#define KELVOR_BIN_FORMS(X, OP) X(KR_##OP) X(RK_##OP) X(RR_##OP) X(AK_##OP) X(AR_##OP) X(KA_##OP) X(RA_##OP)
// Sums of products: R[a] op (k * R[b]), R[a] op (R[b] * k), then the same on acc.
#define KELVOR_SUM_FORMS(X, OP) X(R_KR_##OP) X(R_RK_##OP) X(A_KR_##OP) X(A_RK_##OP) X(A_RR_##OP)
// A state block: its advance from acc or R[b]; its turn, publish and advance in one.
#define KELVOR_STATE_FORMS(X, K) X(ADV_##K) X(ADV_R_##K) X(TURN_##K) X(TURN_R_##K)
#define KELVOR_COMPILED_OPS(X)                                                               \
  KELVOR_BIN_FORMS(X, ADD) KELVOR_BIN_FORMS(X, SUB) KELVOR_BIN_FORMS(X, MUL)                 \
  KELVOR_BIN_FORMS(X, DIV) KELVOR_BIN_FORMS(X, MOD) KELVOR_BIN_FORMS(X, QUOT)                \
  KELVOR_BIN_FORMS(X, POW) KELVOR_SUM_FORMS(X, ADD) KELVOR_SUM_FORMS(X, SUB)                 \
  X(LD_K) X(LD_R) X(NEG) X(MOV) X(SIN) X(SIN_R) X(COS) X(COS_R) X(TAN) X(TAN_R) X(ATAN)     \
  X(ATAN_R) X(LIMIT) X(LIMIT_R) X(POLY) X(POLY_R) X(PUB_LIM) KELVOR_STATE_FORMS(X, INTA)      \
  KELVOR_STATE_FORMS(X, LINTA) KELVOR_STATE_FORMS(X, INTB) KELVOR_STATE_FORMS(X, LINTB)      \
  KELVOR_STATE_FORMS(X, DERIV) KELVOR_STATE_FORMS(X, DELAY) X(G_PUB) X(RAND_DRAW)            \
  X(RAND_FIN) X(RAND_FIN_R) X(LOG1) X(LOG2) X(IF_LT) X(IF_EQ) X(GB_FALSE) X(GB_TRUE) X(SETK)  \
  X(G_AND) X(G_OR) X(G_NOT) X(G_NAND) X(G_NOR) X(G_XOR) X(G_XNOR) X(MAXN) X(MINN)            \
  X(OUT_PRINT) X(OUT_WRITE) X(OUT_SLOW) X(END)

#define KELVOR_OP_NAME(name) o_##name,
enum opcode : uint16_t { KELVOR_COMPILED_OPS(KELVOR_OP_NAME) op_count };
#undef KELVOR_OP_NAME

// One instruction; the operands of a gate, max, min or output block follow it as units
// whose op says what each is: u_number (k), u_reg (R[a]) or u_scaled (R[a] * k, a block
// with sign -1). An output block's units name the blocks whose values it reads.
struct ins {
  uint16_t op;
  uint16_t d;  // the register the result goes to
  uint16_t a;
  uint16_t b;  // a second register, the units that follow, or a jump target
  double k;
};
enum unit_kind : uint16_t { u_number, u_reg, u_scaled };

// Registers: the values of blocks 0 to lastblk - 1 at their block numbers; then states
// and the parameters the instructions read (limits, coefficients), kept for the run;
// then the temporaries of expressions; the scratch slot last.
constexpr int KEPT_BASE = BLOCK_CAP;
constexpr int KEPT_CAP = 20 * BLOCK_CAP;
constexpr int TEMP_BASE = KEPT_BASE + KEPT_CAP;
constexpr int REG_CAP = 40 * BLOCK_CAP;
constexpr int SCRATCH = REG_CAP - 1;
constexpr int MAX_ELEMENTS = 9 * BLOCK_CAP;  // the element pool's cap
constexpr int PROG_CAP = 4 * MAX_ELEMENTS + 8 * BLOCK_CAP;
// The most values the evaluation may hold pending on its stack in a compiled model: a
// step that comes near the limit runs by the step program, which reports an overflow
// at the element where it happens.
constexpr int HEIGHT_LIMIT = STACK_SIZE - 4;

double R[REG_CAP];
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

inline double unit_value(const ins& u) {
  switch (u.op) {
    case u_number: return u.k;
    case u_reg: return R[u.a];
    default: return R[u.a] * u.k;
  }
}

// The output blocks leave the program: the values they read are written to the records
// first, marked current, as the evaluation would have left them.
void write_back(const ins* u, int n) {
  for (int k = 0; k < n; ++k) {
    block& w = slist[u[k].a];
    w.value = R[u[k].a];
    mark_current(w);
  }
}

// A print block: the turn of the step program (turn_print), the counter kept here.
[[gnu::noinline]] void out_print(const ins& p) {
  block& b = slist[p.a];
  if (plot_state != 0 || slist[0].params[3] == 1.0 || is_current(b) || b.is_history) {
    write_back(&p + 1, p.b);
    step_program[p.a].run(step_program[p.a]);
    return;
  }
  if (row_due(b)) {
    write_back(&p + 1, p.b);
    b.in_process = 1;
    print_row(p.a);
    b.in_process = 0;
  }
  mark_current(b);
}

// A write block: its function's turn after the first step, the counter kept here.
[[gnu::noinline]] void out_write(const ins& p) {
  block& b = slist[p.a];
  if (slist[0].params[3] == 1.0 || is_current(b) || b.is_history) {
    write_back(&p + 1, p.b);
    step_program[p.a].run(step_program[p.a]);
    return;
  }
  if (row_due(b)) {
    write_back(&p + 1, p.b);
    b.in_process = 1;
    is_last_eval = -1;
    write_data_row(p.a);
    b.in_process = 0;
  }
  mark_current(b);
}

[[gnu::noinline]] void out_slow(const ins& p) {
  write_back(&p + 1, p.b);
  step_program[p.a].run(step_program[p.a]);
}

}  // namespace

// The program's loop: every instruction ends in a jump of its own to the next one's code.
void run_compiled_step() {
#define KELVOR_OP_LABEL(name) &&L_##name,
  static const void* const at[] = {KELVOR_COMPILED_OPS(KELVOR_OP_LABEL)};
#undef KELVOR_OP_LABEL
  const ins* p = prog;
  double acc = 0.0;
  R[0] = slist[0].value;
#define NEXT \
  ++p;       \
  goto* at[p->op]
#define JUMP(to)   \
  p = prog + (to); \
  goto* at[p->op]
#define EV_ADD(x, y) ((x) + (y))
#define EV_SUB(x, y) ((x) - (y))
#define EV_MUL(x, y) ((x) * (y))
#define EV_DIV(x, y) ((x) / (y))
#define EV_MOD(x, y) remainder_of((x), (y))
#define EV_QUOT(x, y) whole_quotient((x), (y))
#define EV_POW(x, y) std::pow((x), (y))
#define BIN_HANDLERS(OP)                                   \
  L_KR_##OP : acc = EV_##OP(p->k, R[p->a]);                \
  R[p->d] = acc;                                           \
  NEXT;                                                    \
  L_RK_##OP : acc = EV_##OP(R[p->a], p->k);                \
  R[p->d] = acc;                                           \
  NEXT;                                                    \
  L_RR_##OP : acc = EV_##OP(R[p->a], R[p->b]);             \
  R[p->d] = acc;                                           \
  NEXT;                                                    \
  L_AK_##OP : acc = EV_##OP(acc, p->k);                    \
  R[p->d] = acc;                                           \
  NEXT;                                                    \
  L_AR_##OP : acc = EV_##OP(acc, R[p->a]);                 \
  R[p->d] = acc;                                           \
  NEXT;                                                    \
  L_KA_##OP : acc = EV_##OP(p->k, acc);                    \
  R[p->d] = acc;                                           \
  NEXT;                                                    \
  L_RA_##OP : acc = EV_##OP(R[p->a], acc);                 \
  R[p->d] = acc;                                           \
  NEXT;
#define SUM_HANDLERS(OP)                                   \
  L_R_KR_##OP : acc = EV_##OP(R[p->a], p->k * R[p->b]);    \
  R[p->d] = acc;                                           \
  NEXT;                                                    \
  L_R_RK_##OP : acc = EV_##OP(R[p->a], R[p->b] * p->k);    \
  R[p->d] = acc;                                           \
  NEXT;                                                    \
  L_A_KR_##OP : acc = EV_##OP(acc, p->k * R[p->a]);        \
  R[p->d] = acc;                                           \
  NEXT;                                                    \
  L_A_RK_##OP : acc = EV_##OP(acc, R[p->a] * p->k);        \
  R[p->d] = acc;                                           \
  NEXT;                                                    \
  L_A_RR_##OP : acc = EV_##OP(acc, R[p->a] * R[p->b]);     \
  R[p->d] = acc;                                           \
  NEXT;
#define STATE_HANDLERS(K, STEP, LIMITED)                   \
  L_ADV_##K : STEP(&R[p->a], acc);                         \
  NEXT;                                                    \
  L_ADV_R_##K : STEP(&R[p->a], R[p->b]);                   \
  NEXT;                                                    \
  L_TURN_##K : {                                           \
    double* s = &R[p->a];                                  \
    if (LIMITED) clamp_state(s);                           \
    R[p->d] = s[0];                                        \
    STEP(s, acc);                                          \
    NEXT;                                                  \
  }                                                        \
  L_TURN_R_##K : {                                         \
    double* s = &R[p->a];                                  \
    if (LIMITED) clamp_state(s);                           \
    R[p->d] = s[0];                                        \
    STEP(s, R[p->b]);                                      \
    NEXT;                                                  \
  }
#define GATE_HANDLER(NAME, KIND)                                                       \
  L_##NAME : {                                                                         \
    const ins* u = p + 1;                                                              \
    const ins* const end = u + p->b;                                                   \
    R[p->d] = gate_of(KIND, [&] { return u != end; }, [&] { return unit_value(*u++); }); \
    p = end;                                                                           \
    goto* at[p->op];                                                                   \
  }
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
L_LD_K:
  acc = p->k;
  R[p->d] = acc;
  NEXT;
L_LD_R:
  acc = R[p->a];
  R[p->d] = acc;
  NEXT;
L_NEG:
  acc = -acc;
  R[p->d] = acc;
  NEXT;
L_MOV:
  R[p->d] = R[p->a];
  NEXT;
L_SIN:
  R[p->d] = std::sin(acc);
  NEXT;
L_SIN_R:
  R[p->d] = std::sin(R[p->a]);
  NEXT;
L_COS:
  R[p->d] = std::cos(acc);
  NEXT;
L_COS_R:
  R[p->d] = std::cos(R[p->a]);
  NEXT;
L_TAN:
  R[p->d] = std::tan(acc);
  NEXT;
L_TAN_R:
  R[p->d] = std::tan(R[p->a]);
  NEXT;
L_ATAN:
  R[p->d] = std::atan(acc);
  NEXT;
L_ATAN_R:
  R[p->d] = std::atan(R[p->a]);
  NEXT;
L_LIMIT:
  R[p->d] = limit_value(&R[p->b], acc);
  NEXT;
L_LIMIT_R:
  R[p->d] = limit_value(&R[p->b], R[p->a]);
  NEXT;
L_POLY:
  R[p->d] = poly_from(&R[p->b], acc, std::isfinite(acc) ? static_cast<int>(p->k) : 9);
  NEXT;
L_POLY_R: {
  double x = R[p->a];
  R[p->d] = poly_from(&R[p->b], x, std::isfinite(x) ? static_cast<int>(p->k) : 9);
  NEXT;
}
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
L_G_PUB:
  R[p->d] = shift_line(&R[p->a]);
  NEXT;
L_RAND_DRAW:
  R[p->d] = rand_draw();
  NEXT;
L_RAND_FIN: {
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
  R[p->d] = std::log(acc);
  NEXT;
L_LOG2:
  R[p->d] = R[p->a] / std::log(acc);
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
    R[p->d] = p->k;
    JUMP(p->b);
  }
  NEXT;
L_GB_TRUE:
  if (acc >= 0.5) {
    R[p->d] = p->k;
    JUMP(p->b);
  }
  NEXT;
L_SETK:
  R[p->d] = p->k;
  NEXT;
  GATE_HANDLER(G_AND, g_and)
  GATE_HANDLER(G_OR, g_or)
  GATE_HANDLER(G_NOT, g_not)
  GATE_HANDLER(G_NAND, g_nand)
  GATE_HANDLER(G_NOR, g_nor)
  GATE_HANDLER(G_XOR, g_xor)
  GATE_HANDLER(G_XNOR, g_xnor)
L_MAXN: {
  const ins* u = p + 1;
  const ins* const end = u + p->b;
  double v = unit_value(*u++);
  while (u != end) {
    double x = unit_value(*u++);
    if (!(v > x)) v = x;
  }
  R[p->d] = v;
  p = end;
  goto* at[p->op];
}
L_MINN: {
  const ins* u = p + 1;
  const ins* const end = u + p->b;
  double v = unit_value(*u++);
  while (u != end) {
    double x = unit_value(*u++);
    if (!(v < x)) v = x;
  }
  R[p->d] = v;
  p = end;
  goto* at[p->op];
}
L_OUT_PRINT:
  out_print(*p);
  p += 1 + p->b;
  goto* at[p->op];
L_OUT_WRITE:
  out_write(*p);
  p += 1 + p->b;
  goto* at[p->op];
L_OUT_SLOW:
  out_slow(*p);
  p += 1 + p->b;
  goto* at[p->op];
L_END:
  return;
#undef GATE_HANDLER
#undef STATE_HANDLERS
#undef SUM_HANDLERS
#undef BIN_HANDLERS
#undef EV_POW
#undef EV_QUOT
#undef EV_MOD
#undef EV_DIV
#undef EV_MUL
#undef EV_SUB
#undef EV_ADD
#undef JUMP
#undef NEXT
}

namespace {

// ---- The compiler: the evaluation of one step, followed as it would go. ----

// A node of an expression's tree.
enum node_kind : uint8_t { n_number, n_ref, n_ref_neg, n_neg, n_bin };
struct node {
  node_kind kind;
  char op;       // of n_bin
  int16_t blk;   // of n_ref and n_ref_neg
  double k;      // of n_number: the number times its sign
  int l, r;      // children
};
constexpr int NODE_CAP = MAX_ELEMENTS + 64;
node nodes[NODE_CAP];

// Where an expression's value is once its code has run.
struct operand {
  enum { in_acc, in_reg, number, scaled } where;
  int reg;   // in_reg, scaled: the register
  double k;  // number: the number; scaled: the factor
};

class step_compiler {
 public:
  bool run();

 private:
  bool cur[BLOCK_CAP] = {};   // computed in the step so far
  bool busy[BLOCK_CAP] = {};  // its computation is in progress
  int kept_top = KEPT_BASE, temp_top = TEMP_BASE, node_top = 0;
  int demands = 0;  // blocks demanded so far, to see whether a walk demanded any
  bool ok = true;

  void fail(const char* why) {
    if (ok) why_not = why;
    ok = false;
  }
  int emit(uint16_t op, int d, int a, int b, double k) {
    if (prog_len >= PROG_CAP) {
      fail("the program does not fit");
      return 0;
    }
    prog[prog_len] = {op, static_cast<uint16_t>(d), static_cast<uint16_t>(a), static_cast<uint16_t>(b), k};
    return prog_len++;
  }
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
  int new_node(node n) {
    if (node_top >= NODE_CAP) {
      fail("the expressions do not fit");
      return 0;
    }
    nodes[node_top] = n;
    return node_top++;
  }

  void turn(int i);
  void demand(int j, int height);
  void compute(int i, bool own, int height);
  int walk(int k, int height, int* next, bool may_demand, int self, bool* reads_self);
  operand gen(int root);
  void gen_acc(int n);
  operand expression(int k, int height, int* next, bool may_demand = true) {
    bool unused;
    int root = walk(k, height, next, may_demand, -1, &unused);
    return ok ? gen(root) : operand{operand::number, 0, 0.0};
  }
  void to_acc(const operand& o);
  int to_reg(const operand& o, int dst = -1);
  void unit(const operand& o);
  void gate(int i, int dst, int height);
  void extreme(int i, int height);
  void output(int i);
  int state_of(int i, int n);
  bool valid_block(int i);

  int state_at[BLOCK_CAP] = {};  // first register of a block's state, 0 for none
  int state_n[BLOCK_CAP] = {};
};

bool is_leaf(const node& n) { return n.kind == n_number || n.kind == n_ref || n.kind == n_ref_neg; }
bool is_simple(const node& n) { return n.kind == n_number || n.kind == n_ref; }

// Follows the expression at element k as the evaluation reads it, `height` values pending
// on its stack: each block it reaches that is not yet computed is demanded there, its code
// going first; builds the expression's tree. *next: the element after it, -1 after the
// list's last. Without may_demand, reaching a block not yet computed gives up.
int step_compiler::walk(int k, int height, int* next, bool may_demand, int self, bool* reads_self) {
  int stack[STACK_SIZE + 1];
  int sp = 0;
  *reads_self = false;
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
      stack[sp++] = new_node({n_number, 0, 0, e.val.num * e.sign, 0, 0});
      ++height;
    } else if (e.op_flag == 0) {
      int b = e.val.blk;
      if (b < 0 || b >= lastblk) {
        fail("a reference outside the model");
        return 0;
      }
      if (b == self) *reads_self = true;
      if (!cur[b]) {
        if (!may_demand) {
          fail("an input that may be skipped reaches a block not yet computed");
          return 0;
        }
        demand(b, height);
        if (!ok) return 0;
      }
      stack[sp++] = new_node({e.sign == 1 ? n_ref : n_ref_neg, 0, static_cast<int16_t>(b), 0.0, 0, 0});
      ++height;
    } else {
      char op = e.val.op;
      if (op == '~') {
        if (sp < 1) {
          fail("an operator without operands");
          return 0;
        }
        stack[sp - 1] = new_node({n_neg, op, 0, 0.0, stack[sp - 1], 0});
      } else if (op == '+' || op == '-' || op == '*' || op == '/' || op == '%' || op == '|' ||
                 op == '^') {
        if (sp < 2) {
          fail("an operator without operands");
          return 0;
        }
        --sp;
        stack[sp - 1] = new_node({n_bin, op, 0, 0.0, stack[sp - 1], stack[sp]});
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

// The opcode of form FORM (o_KR_ADD etc.) for operator op: the seven forms of each
// operator lie in a row, the operators in the order + - * / % | ^.
uint16_t bin_op(uint16_t form_of_add, char op) {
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
  return static_cast<uint16_t>(form_of_add + at * 7);
}

// A product of a number and a block, or of two blocks: a term of a sum of products.
enum product_form { not_product, product_kr, product_rk, product_rr };
product_form product_of(const node& n) {
  if (n.kind != n_bin || n.op != '*') return not_product;
  const node& l = nodes[n.l];
  const node& r = nodes[n.r];
  if (l.kind == n_number && r.kind == n_ref) return product_kr;
  if (l.kind == n_ref && r.kind == n_number) return product_rk;
  if (l.kind == n_ref && r.kind == n_ref) return product_rr;
  if (l.kind == n_ref && r.kind == n_ref_neg) return not_product;
  return not_product;
}

// Emits the code that leaves node n's value in acc.
void step_compiler::gen_acc(int n) {
  if (!ok) return;
  const node x = nodes[n];
  switch (x.kind) {
    case n_number: emit(o_LD_K, SCRATCH, 0, 0, x.k); return;
    case n_ref: emit(o_LD_R, SCRATCH, x.blk, 0, 0.0); return;
    // The sign as a factor, as the evaluation applies it: not a negation, which would
    // turn the sign bit of a NaN that the multiplication keeps.
    case n_ref_neg: emit(o_RK_MUL, SCRATCH, x.blk, 0, -1.0); return;
    case n_neg:
      gen_acc(x.l);
      emit(o_NEG, SCRATCH, 0, 0, 0.0);
      return;
    case n_bin: break;
  }
  const node& l = nodes[x.l];
  const node& r = nodes[x.r];
  const bool sum = x.op == '+' || x.op == '-';
  const int sum_at = x.op == '+' ? 0 : 5;  // the sums' forms of - follow those of +
  if (is_simple(l) && is_simple(r) && !(l.kind == n_number && r.kind == n_number)) {
    if (l.kind == n_number)
      emit(bin_op(o_KR_ADD, x.op), SCRATCH, r.blk, 0, l.k);
    else if (r.kind == n_number)
      emit(bin_op(o_RK_ADD, x.op), SCRATCH, l.blk, 0, r.k);
    else
      emit(bin_op(o_RR_ADD, x.op), SCRATCH, l.blk, r.blk, 0.0);
    return;
  }
  product_form pr = sum ? product_of(r) : not_product;
  if (l.kind == n_ref && (pr == product_kr || pr == product_rk)) {
    const node& f = nodes[r.l];
    const node& g = nodes[r.r];
    if (pr == product_kr)
      emit(o_R_KR_ADD + sum_at, SCRATCH, l.blk, g.blk, f.k);
    else
      emit(o_R_RK_ADD + sum_at, SCRATCH, l.blk, f.blk, g.k);
    return;
  }
  if (is_simple(r)) {
    gen_acc(x.l);
    if (r.kind == n_number)
      emit(bin_op(o_AK_ADD, x.op), SCRATCH, 0, 0, r.k);
    else
      emit(bin_op(o_AR_ADD, x.op), SCRATCH, r.blk, 0, 0.0);
    return;
  }
  if (sum && r.kind == n_ref_neg) {  // acc - (x * -1): the sign of x as a factor
    gen_acc(x.l);
    emit(o_A_RK_ADD + sum_at, SCRATCH, r.blk, 0, -1.0);
    return;
  }
  if (pr != not_product) {
    const node& f = nodes[r.l];
    const node& g = nodes[r.r];
    gen_acc(x.l);
    if (pr == product_kr)
      emit(o_A_KR_ADD + sum_at, SCRATCH, g.blk, 0, f.k);
    else if (pr == product_rk)
      emit(o_A_RK_ADD + sum_at, SCRATCH, f.blk, 0, g.k);
    else
      emit(o_A_RR_ADD + sum_at, SCRATCH, f.blk, g.blk, 0.0);
    return;
  }
  if (is_simple(l)) {
    gen_acc(x.r);
    if (l.kind == n_number)
      emit(bin_op(o_KA_ADD, x.op), SCRATCH, 0, 0, l.k);
    else
      emit(bin_op(o_RA_ADD, x.op), SCRATCH, l.blk, 0, 0.0);
    return;
  }
  // Both sides computed: the left one waits in a temporary.
  gen_acc(x.l);
  if (!ok) return;
  int t = temp();
  prog[prog_len - 1].d = static_cast<uint16_t>(t);
  gen_acc(x.r);
  emit(bin_op(o_RA_ADD, x.op), SCRATCH, t, 0, 0.0);
}

operand step_compiler::gen(int root) {
  const node& n = nodes[root];
  switch (n.kind) {
    case n_number: return {operand::number, 0, n.k};
    case n_ref: return {operand::in_reg, n.blk, 0.0};
    case n_ref_neg: return {operand::scaled, n.blk, -1.0};
    default: gen_acc(root); return {operand::in_acc, 0, 0.0};
  }
}

void step_compiler::to_acc(const operand& o) {
  switch (o.where) {
    case operand::in_acc: return;
    case operand::in_reg: emit(o_LD_R, SCRATCH, o.reg, 0, 0.0); return;
    case operand::number: emit(o_LD_K, SCRATCH, 0, 0, o.k); return;
    case operand::scaled: emit(o_RK_MUL, SCRATCH, o.reg, 0, o.k); return;
  }
}

// The operand's value in a register: dst when given, else its own or a temporary.
int step_compiler::to_reg(const operand& o, int dst) {
  if (o.where == operand::in_reg && dst < 0) return o.reg;
  int d = dst >= 0 ? dst : temp();
  switch (o.where) {
    case operand::in_acc:
      if (ok) prog[prog_len - 1].d = static_cast<uint16_t>(d);
      break;
    case operand::in_reg: emit(o_MOV, d, o.reg, 0, 0.0); break;
    case operand::number: emit(o_LD_K, d, 0, 0, o.k); break;
    case operand::scaled: emit(o_RK_MUL, d, o.reg, 0, o.k); break;
  }
  return d;
}

// A unit after a gate, max or min instruction: the operand is never in acc any more.
void step_compiler::unit(const operand& o) {
  if (o.where == operand::in_acc) return fail("an operand left in the accumulator");
  switch (o.where) {
    case operand::number: emit(u_number, 0, 0, 0, o.k); return;
    case operand::scaled: emit(u_scaled, 0, o.reg, 0, o.k); return;
    default: emit(u_reg, 0, to_reg(o), 0, 0.0); return;
  }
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
  int at = emit(slist[i].fnum == print ? o_OUT_PRINT : slist[i].fnum == write ? o_OUT_WRITE : o_OUT_SLOW,
                0, i, 0, 0.0);
  int n = 0;
  while (k >= 0 && ok) {
    if (k >= MAX_INPUTS) return fail("an input list runs past the pool");
    const exp_elmt& e = input_list[k++];
    if (e.op_flag != 0 || e.val.blk < 0 || e.val.blk >= lastblk) return fail("an output of an expression");
    if (!cur[e.val.blk]) return fail("an output block reads a block not yet computed");
    if (e.val.blk != 0) {
      emit(u_reg, 0, e.val.blk, 0, 0.0);
      ++n;
    }
    if (e.end_flag == -1) k = -1;
  }
  if (ok) prog[at].b = static_cast<uint16_t>(n);
}

// The code of a gate; its result goes to dst.
void step_compiler::gate(int i, int dst, int height) {
  const block& b = slist[i];
  gate_kind kind = g_and;
  uint16_t fused = o_G_AND;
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
    if (first.where == operand::in_acc) first = {operand::in_reg, to_reg(first), 0.0};
    ops[n++] = first;
    while (kind != g_not && k >= 0 && ok) {
      if (n == 64) return fail("a gate of too many inputs");
      operand o = expression(k, height, &k);
      if (o.where == operand::in_acc) o = {operand::in_reg, to_reg(o), 0.0};
      ops[n++] = o;
    }
    if (!ok) return;
    emit(fused, dst, 0, n, 0.0);
    for (int m = 0; m < n; ++m) unit(ops[m]);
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
    bool unused;
    roots[n] = walk(k, height, &k, false, -1, &unused);
    if (ok && !is_leaf(nodes[roots[n]])) leaves = false;
    ++n;
  }
  if (!ok) return;
  if (leaves) {
    if (first.where == operand::in_acc) first = {operand::in_reg, to_reg(first), 0.0};
    emit(fused, dst, 0, n + 1, 0.0);
    unit(first);
    for (int m = 0; m < n; ++m) unit(gen(roots[m]));
    return;
  }
  // With branches: each input tested as it is read; the deciding one jumps to the end.
  const bool stop_on_false = kind == g_and || kind == g_nand;
  const double decided = kind == g_and || kind == g_nor ? 0.0 : 1.0;
  const double otherwise = decided == 0.0 ? 1.0 : 0.0;
  int tests[65];
  int t = 0;
  to_acc(first);
  tests[t++] = emit(stop_on_false ? o_GB_FALSE : o_GB_TRUE, dst, 0, 0, decided);
  for (int m = 0; m < n && ok; ++m) {
    to_acc(gen(roots[m]));
    tests[t++] = emit(stop_on_false ? o_GB_FALSE : o_GB_TRUE, dst, 0, 0, decided);
  }
  emit(o_SETK, dst, 0, 0, otherwise);
  if (!ok) return;
  for (int m = 0; m < t; ++m) prog[tests[m]].b = static_cast<uint16_t>(prog_len);
}

// max and min: every input read, then the running value of the function.
void step_compiler::extreme(int i, int height) {
  int k = slist[i].input_list_ptr;
  operand ops[64];
  int n = 0;
  while (k >= 0 && ok) {
    if (n == 64) return fail("a max or min of too many inputs");
    operand o = expression(k, height, &k);
    if (o.where == operand::in_acc) o = {operand::in_reg, to_reg(o), 0.0};
    ops[n++] = o;
  }
  if (!ok) return;
  emit(slist[i].fnum == max ? o_MAXN : o_MINN, i, 0, n, 0.0);
  for (int m = 0; m < n; ++m) unit(ops[m]);
}

// The registers of block i's state, its first n parameters, taken from the record.
int step_compiler::state_of(int i, int n) {
  if (state_at[i] != 0) return state_at[i];
  int s = keep(n);
  if (!ok) return s;
  for (int m = 0; m < n; ++m) R[s + m] = slist[i].params[m];
  state_at[i] = s;
  state_n[i] = n;
  return s;
}

// The work of block i: at its own turn (own) or demanded, `height` values pending.
void step_compiler::compute(int i, bool own, int height) {
  block& b = slist[i];
  const int saved_temps = temp_top;
  int k = b.input_list_ptr;
  switch (b.fnum) {
    case integral: case lintegral: case integralb: case lintegralb: case derivative: case delay1: {
      const bool limited = b.fnum == lintegral || b.fnum == lintegralb;
      int n = 1, form = o_ADV_INTA;
      switch (b.fnum) {
        case integral: n = 2; form = o_ADV_INTA; break;
        case lintegral: n = 4; form = o_ADV_LINTA; break;
        case integralb: n = 3; form = o_ADV_INTB; break;
        case lintegralb: n = 5; form = o_ADV_LINTB; break;
        case derivative: n = 3; form = o_ADV_DERIV; break;
        default: n = 1; form = o_ADV_DELAY; break;
      }
      int s = state_of(i, n);
      int pub = -1;
      if (!cur[i]) {
        pub = emit(limited ? o_PUB_LIM : o_MOV, i, s, 0, 0.0);
        cur[i] = true;
      }
      if (!own) break;
      const int before = demands;
      bool reads_self = false;
      int next;
      int root = walk(k, height, &next, true, i, &reads_self);
      if (!ok) break;
      operand u = gen(root);
      if (!ok) break;
      // Published at the turn, with nothing computed between: publish and advance in one.
      if (pub >= 0 && demands == before && u.where == operand::in_reg && prog_len == pub + 1) {
        prog[pub] = {static_cast<uint16_t>(form + 3), static_cast<uint16_t>(i), static_cast<uint16_t>(s),
                     static_cast<uint16_t>(u.reg), 0.0};
        break;
      }
      if (pub >= 0 && demands == before && !reads_self && u.where == operand::in_acc) {
        std::memmove(&prog[pub], &prog[pub + 1], sizeof(ins) * (prog_len - pub - 1));
        --prog_len;
        emit(form + 2, i, s, 0, 0.0);
        break;
      }
      if (u.where == operand::in_reg)
        emit(form + 1, 0, s, u.reg, 0.0);
      else {
        to_acc(u);
        emit(form, 0, s, 0, 0.0);
      }
      break;
    }
    case f_and: case f_or: case f_not: case f_nand: case f_nor: case f_xor: case f_xnor: {
      if (b.params[0] == 0) {
        gate(i, i, height);
        break;
      }
      int s = state_of(i, static_cast<int>(b.params[0]) + 1);
      if (!cur[i]) {
        emit(o_G_PUB, i, s, 0, 0.0);
        cur[i] = true;
      }
      if (own) gate(i, s + 1, height);
      break;
    }
    case expr: to_reg(expression(k, height, &k), i); break;
    case sine: case cosine: case tangent: case atangent: {
      operand u = expression(k, height, &k);
      int op = b.fnum == sine ? o_SIN : b.fnum == cosine ? o_COS : b.fnum == tangent ? o_TAN : o_ATAN;
      if (u.where == operand::in_reg) {
        emit(op + 1, i, u.reg, 0, 0.0);
      } else {
        to_acc(u);
        emit(op, i, 0, 0, 0.0);
      }
      break;
    }
    case limit: case polynomial: {
      operand u = expression(k, height, &k);
      const bool is_limit = b.fnum == limit;
      int c = keep(is_limit ? 2 : 10);
      if (!ok) break;
      for (int m = 0; m < (is_limit ? 2 : 10); ++m) R[c + m] = b.params[m];
      int op = is_limit ? o_LIMIT : o_POLY;
      double start = is_limit ? 0.0 : poly_start(b);
      if (u.where == operand::in_reg) {
        emit(op + 1, i, u.reg, c, start);
      } else {
        to_acc(u);
        emit(op, i, 0, c, start);
      }
      break;
    }
    case max: case min: extreme(i, height); break;
    case logarithm: {
      operand x = expression(k, height, &k);
      if (!ok) break;
      if (k < 0) return fail("a log of one input");
      to_acc(x);
      int t = temp();
      emit(o_LOG1, t, 0, 0, 0.0);
      operand base = expression(k, height, &k);
      to_acc(base);
      emit(o_LOG2, i, t, 0, 0.0);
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
      bool unused;
      int e3 = walk(k, height, &k, false, -1, &unused);
      if (!ok) break;
      if (k < 0) return fail("an if of fewer than four inputs");
      int e4 = walk(k, height, &k, false, -1, &unused);
      if (!ok) break;
      to_acc(v);
      int lt = emit(o_IF_LT, i, q, 0, 0.0);
      to_acc(gen(e3));
      int eq = emit(o_IF_EQ, i, q, 0, 0.0);
      to_reg(gen(e4), i);
      if (!ok) break;
      prog[lt].b = prog[eq].b = static_cast<uint16_t>(prog_len);
      break;
    }
    case random: {
      // The draw comes first, before any random block that the input reaches.
      int t = temp();
      emit(o_RAND_DRAW, t, 0, 0, 0.0);
      operand u = expression(k, height, &k);
      if (u.where == operand::in_reg) {
        emit(o_RAND_FIN_R, i, t, u.reg, 0.0);
      } else {
        to_acc(u);
        emit(o_RAND_FIN, i, t, 0, 0.0);
      }
      break;
    }
    default: fail("a function the program does not know"); break;
  }
  temp_top = saved_temps;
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

bool step_compiler::run() {
  prog_len = 0;
  kept_count = 0;
  why_not = "";
  for (int i = 1; i < lastblk; ++i)
    if (!valid_block(i)) return false;
  for (int j = 0; j < lastblk; ++j) R[j] = slist[j].value;
  R[SCRATCH] = 0.0;
  cur[0] = true;
  for (int i = 1; i < lastblk && ok; ++i) turn(i);
  emit(o_END, 0, 0, 0, 0.0);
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
  compiler = step_compiler();
  active = compiler.run();
  if (!active) prog_len = 0;
  return active;
}

void finish_compiled_step() {
  if (!active) return;
  for (int n = 0; n < kept_count; ++n) {
    const kept_block& c = kept[n];
    block& b = slist[c.i];
    b.value = R[c.i];
    for (int m = 0; m < c.n; ++m) b.params[m] = R[c.state + m];
    // Computed in the step that ended last, as the evaluation leaves every block.
    mark_not_current(b);
  }
  active = false;
}

bool compiled_step_active() { return active; }
const char* compiled_step_refusal() { return why_not; }
int compiled_step_length() { return prog_len; }

}  // namespace kelvor
