// The compiled step's compiler: as a run starts, the evaluation of one step is worked out
// from the tables once, as the demand-driven evaluation would do it, and written down as
// a program of the instructions of compiled_ops.h over a dense array of registers, which
// compiled_loop.cpp then runs step after step. What it writes for a block follows the
// block's family (its row's shape in the function table), and the instructions of a
// family's forms are its row's own.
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/compiled_ops.h"
#include "engine/compiled_program.h"
#include "engine/engine.h"
#include "functions/block_steps.h"
#include "functions/functions.h"
#include "model/model.h"

namespace kelvor {

bool step_compiled = true;

namespace {

// The most values the evaluation may hold pending on its stack in a compiled model: a
// step that comes near the limit runs by the step program, which reports an overflow
// at the element where it happens.
constexpr int HEIGHT_LIMIT = STACK_SIZE - 4;

const char* why_not = "";

// A gate row's kind, from its piece; -1 for the other rows, whose pieces are no gate_kind.
constexpr int gate_kind_in(gate_kind k) { return k; }
template <class T>
constexpr int gate_kind_in(T) { return -1; }
#define KELVOR_GATE_KIND(code, keyword, body, form, hist, shape, piece, ...) gate_kind_in(piece),
constexpr int gate_kinds[FUNC_COUNT] = {KELVOR_FUNCTIONS(KELVOR_GATE_KIND)};
#undef KELVOR_GATE_KIND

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

// A name in a dump of the program.
struct name_text {
  char c[48];
};

class step_compiler {
 public:
  bool run();
  void start();
  name_text register_name(int r) const;

 private:
  bool cur[BLOCK_CAP] = {};   // computed in the step so far
  bool busy[BLOCK_CAP] = {};  // its computation is in progress
  // Where block j's value is read: its register, or, for a state block that has published
  // and not yet had its turn, the register of its state (the turn then stores the value).
  int reg_of[BLOCK_CAP] = {};
  int state_at[BLOCK_CAP] = {};  // first register of a block's state, 0 for none
  int state_n[BLOCK_CAP] = {};
  int params_at[BLOCK_CAP] = {};  // first register of the parameters it reads, 0 for none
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
  void function(int i, int height);
  void poly(int i, int height);
  int kept_params(int i);
  void state(int i, bool own, int height);
  void gate(int i, int dst, int height);
  bool list_of_registers(int first, int dst, const operand* ops, int n);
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
  const step_shape shape = functs[slist[i].fnum].shape;
  const int later = shape == step_shape::print_shape   ? o_OUT_PRINT
                    : shape == step_shape::write_shape ? o_OUT_WRITE
                                                       : o_OUT_SLOW;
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

// A one-input function of the block's first input, by its row's forms; the parameters
// it reads kept in registers, their first in field e.
void step_compiler::function(int i, int height) {
  const block& b = slist[i];
  int next;
  int root = walk(b.input_list_ptr, height, &next, true);
  if (!ok) return;
  const int params = kept_params(i);
  if (!ok) return;
  const int first = first_form(b.fnum);
  const node& v = nodes[root];
  int x, y;
  if (leaf(root) && v.reg == acc_reg) {
    emit(first + on_acc, i, 0, 0, 0, params);
  } else if (leaf(root)) {
    emit(first + on_reg, i, v.reg, 0, 0, params);
  } else if (product(root, &x, &y)) {
    emit(first + on_product, i, x, y, 0, params);
  } else if (v.kind == n_bin && (v.op == '+' || v.op == '-') && product(v.l, &x, &y) && leaf(v.r)) {
    emit(first + (v.op == '+' ? on_product_add : on_product_sub), i, x, y, nodes[v.r].reg, params);
  } else {
    gen_acc(root);
    emit(first + on_acc, i, 0, 0, 0, params);
  }
}

// A poly block: its scheme from the start its coefficients give (poly_start), below 9 by
// a form of its own.
void step_compiler::poly(int i, int height) {
  const block& b = slist[i];
  int next;
  int root = walk(b.input_list_ptr, height, &next, true);
  if (!ok) return;
  const int c = kept_params(i);
  if (!ok) return;
  const int m = poly_start(b);
  const int form_a = m < 9 ? o_POLY_A0 + 2 * m : o_POLY_A;
  const node& v = nodes[root];
  if (leaf(root) && v.reg == acc_reg) {
    emit(form_a, i, 0, c, 0, m);
  } else if (leaf(root)) {
    emit(form_a + 1, i, v.reg, c, 0, m);
  } else {
    gen_acc(root);
    emit(form_a, i, 0, c, 0, m);
  }
}

// The registers of the parameters block i's row keeps (limits, coefficients), taken from
// the record; 0 for none.
int step_compiler::kept_params(int i) {
  const block& b = slist[i];
  const int n = functs[b.fnum].regs;
  if (n == 0) return 0;
  const int c = keep(n);
  if (!ok) return 0;
  for (int m = 0; m < n; ++m) regs[c + m] = b.params[m];
  params_at[i] = c;
  return c;
}

// A state block: it publishes where it is first read; at its own turn it reads its input
// and advances. A plain one's output waits in its state until the turn stores it, so that
// publishing costs nothing; a limited one clamps its state where it publishes.
void step_compiler::state(int i, bool own, int height) {
  const block& b = slist[i];
  const bool limited = functs[b.fnum].shape == step_shape::limited_state_shape;
  const int first = first_form(b.fnum);
  const int s = state_of(i, functs[b.fnum].regs);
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
  if (u.where == operand::in_reg && u.reg != acc_reg) {
    emit(first + (fuse ? turn_reg : advance_reg), i, s, u.reg);
  } else {
    to_acc(u);
    emit(first + (fuse ? turn_acc : advance_acc), i, s);
  }
  reg_of[i] = i;
}

// The code of a gate; its result goes to dst.
void step_compiler::gate(int i, int dst, int height) {
  const block& b = slist[i];
  const gate_kind kind = static_cast<gate_kind>(gate_kinds[b.fnum]);
  const int forms = first_form(b.fnum);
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
    if (!list_of_registers(forms, dst, ops, n)) {
      emit(forms + over_units, dst, 0, n);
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
    if (!list_of_registers(forms, dst, ops, n + 1)) {
      emit(forms + over_units, dst, 0, n + 1);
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

// A gate, max or min whose one to four inputs are all in registers, as one instruction
// of its row's forms from `first`; false for any other.
bool step_compiler::list_of_registers(int first, int dst, const operand* ops, int n) {
  if (n > 4) return false;
  for (int m = 0; m < n; ++m)
    if (ops[m].where != operand::in_reg) return false;
  emit(first + over_1 + n - 1, dst, ops[0].reg, n > 1 ? ops[1].reg : 0, n > 2 ? ops[2].reg : 0,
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
  const int first = first_form(slist[i].fnum);
  if (list_of_registers(first, i, ops, n)) return;
  emit(first + over_units, i, 0, n);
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
  switch (functs[b.fnum].shape) {
    case step_shape::state_shape: case step_shape::limited_state_shape:
      state(i, own, height);
      break;
    case step_shape::gate_shape: {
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
    case step_shape::expression_shape: to_reg(expression(k, height, &k), i); break;
    case step_shape::one_input_shape: function(i, height); break;
    case step_shape::poly_shape: poly(i, height); break;
    case step_shape::extreme_shape: extreme(i, height); break;
    case step_shape::log_shape: {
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
    case step_shape::if_shape: {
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
    case step_shape::random_shape: {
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
    reg_of[j] = state_at[j] = state_n[j] = params_at[j] = 0;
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
  compiled_active = false;
  if (!step_compiled) {
    why_not = "switched off";
    return false;
  }
  compiler.start();
  compiled_active = compiler.run();
  if (!compiled_active) prog_len = 0;
  return compiled_active;
}

const char* compiled_step_refusal() { return why_not; }

namespace {

name_text block_name(int i) {
  name_text t;
  if (i < 0 || i >= lastblk)
    std::snprintf(t.c, sizeof t.c, "?%d", i);
  else if (slist[i].id[0] != 0)
    std::snprintf(t.c, sizeof t.c, "%s", slist[i].id);
  else  // an output block, by its keyword
    std::snprintf(t.c, sizeof t.c, "%s#%d",
                  slist[i].fnum >= 0 && slist[i].fnum < FUNC_COUNT ? functs[slist[i].fnum].keyword : "",
                  i);
  return t;
}

}  // namespace

// A block's value by its name; a state or the parameters a block's instructions read by
// the block's name and .s or .p (and the entry past the first); a number by its value,
// the shortest of %.15g and %.17g that gives it back; a temporary as t and its place;
// the scratch slot as _.
name_text step_compiler::register_name(int r) const {
  name_text t;
  if (r < lastblk) return block_name(r);
  if (r == SCRATCH) return {"_"};
  if (r >= TEMP_BASE) {
    std::snprintf(t.c, sizeof t.c, "t%d", r - TEMP_BASE);
    return t;
  }
  for (int j = 0; j < lastblk; ++j) {
    const int n = params_at[j] != 0 ? functs[slist[j].fnum].regs : 0;
    const bool in_state = state_at[j] != 0 && r >= state_at[j] && r < state_at[j] + state_n[j];
    const bool in_params = n != 0 && r >= params_at[j] && r < params_at[j] + n;
    const int at = in_state ? state_at[j] : in_params ? params_at[j] : 0;
    if (at == 0) continue;
    const char* part = at == state_at[j] ? "s" : "p";
    if (r == at)
      std::snprintf(t.c, sizeof t.c, "%.20s.%s", block_name(j).c, part);
    else
      std::snprintf(t.c, sizeof t.c, "%.20s.%s+%d", block_name(j).c, part, r - at);
    return t;
  }
  for (int k = 0; k < taken_count; ++k) {
    if (number_reg[taken[k]] != r) continue;
    std::snprintf(t.c, sizeof t.c, "%.15g", regs[r]);
    if (std::strtod(t.c, nullptr) != regs[r]) std::snprintf(t.c, sizeof t.c, "%.17g", regs[r]);
    return t;
  }
  std::snprintf(t.c, sizeof t.c, "k%d", r - KEPT_BASE);
  return t;
}

std::string compiled_step_dump() {
  std::string text;
  char line[160];
  for (int k = 0; k < prog_len; ++k) {
    const ins& p = prog[k];
    const op_info& o = op_list[p.op];
    std::snprintf(line, sizeof line, "%4d  %-16s", k, o.name);
    text += line;
    const uint16_t field[5] = {p.d, p.a, p.b, p.c, p.e};
    int units = 0;
    for (int f = 0; f < 5; ++f) {
      const char kind = o.operands[f];
      const int v = field[f];
      switch (kind) {
        case '-': continue;
        case 'p':
          if (v == 0) continue;  // a function that reads no parameters
          [[fallthrough]];
        case 'w': case 'r': case 's':
          std::snprintf(line, sizeof line, " %c=%s", "dabce"[f], compiler.register_name(v).c);
          break;
        case 'B': std::snprintf(line, sizeof line, " %c=%s", "dabce"[f], block_name(v).c); break;
        case 'o': std::snprintf(line, sizeof line, " %c=%s", "dabce"[f], v < op_count ? op_list[v].name : "?"); break;
        case 'j': std::snprintf(line, sizeof line, " %c=@%d", "dabce"[f], v); break;
        default: std::snprintf(line, sizeof line, " %c=%d", "dabce"[f], v); break;
      }
      if (kind == 'n') units = v;
      text += line;
    }
    while (text.back() == ' ') text.pop_back();
    text += '\n';
    const bool output = o.operands[1] == 'B';
    for (int u = 0; u < units && k + 1 < prog_len; ++u) {
      const ins& w = prog[++k];
      if (output)
        std::snprintf(line, sizeof line, "        unit %s = %s\n", block_name(w.a).c, compiler.register_name(w.b).c);
      else if (w.op == u_scaled)
        std::snprintf(line, sizeof line, "        unit %s * %s\n", compiler.register_name(w.a).c,
                      compiler.register_name(w.c).c);
      else
        std::snprintf(line, sizeof line, "        unit %s\n", compiler.register_name(w.a).c);
      text += line;
    }
  }
  return text;
}

}  // namespace kelvor
