// The compiled step's compiler: as a run starts, the evaluation of one step is worked out
// from the tables once, as the demand-driven evaluation would do it, and written down as
// a program of the instructions of compiled_ops.h over a dense array of registers, which
// compiled_loop.cpp then runs step after step. What it writes for a block follows the
// block's family (its row's shape in the function table), and the instructions of a
// family's forms are its row's own.
//
// Where the evaluation goes in a step depends on values only at an `if`, a short-circuit
// gate (and, or, nand, nor) and an output's row, which computes its columns only at a
// step that shows one. The program follows every way: what such a place may skip is
// computed in its branch, and a block computed on some ways only keeps a mark, the step's
// count, tested where it is read next. Elsewhere every step computes the same blocks in
// the same order. The program keeps that order wherever it can be seen: a state block
// publishes where it is first read, a random block draws before its input reaches any
// other random block, an output block shows its row at its place, and an algebraic loop
// or the stack's overflow stops the run where the evaluation stops it, after the
// operations the evaluation performed before. Between two output blocks nothing is seen,
// so the arithmetic there may run in any order: a floating-point exception only raises a
// flag, looked at before anything is shown, and the program performs exactly the
// operations the evaluation performs, each with the same operands.
//
// The compiler follows the demands on a work stack of its own (frames), never on the C
// stack. A model it refuses (tables that do not fit) runs by the step program
// (step_program.cpp), block by block.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/compiled_ops.h"
#include "engine/compiled_program.h"
#include "engine/engine.h"
#include "engine/native_step.h"
#include "functions/block_steps.h"
#include "functions/functions.h"
#include "model/model.h"

namespace kelvor {

bool step_compiled = true;

namespace {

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

// What the compiler knows of a block at a place of the program: computed in the step
// on every way there, on none, or on some (a branch computed it, or an output's row): a
// later first read then tests the block's mark.
enum known : uint8_t { k_no, k_yes, k_maybe };

// A computation in progress, an entry of the compiler's work stack: a block's (its own
// turn or demanded), a guard (a block computed unless its mark says it is), or an output
// block's row. The evaluation's recursion goes down this stack, never the C stack's.
enum class frame_kind : uint8_t { block, guard, output };
struct frame {
  frame_kind kind;
  bool own;      // a block's own turn
  bool walking;  // an expression's walk is in progress
  bool dead;     // past a fatal stop: its code is never reached
  int8_t phase;  // -1 before the start
  int i;         // the block
  int height;    // values pending on the evaluation's stack below this computation
  // The walk: its element, its tree's stack, the tree's root and the element after it.
  int k, sp, root, next;
  int stack[STACK_SIZE + 1];
  int saved_temps, saved_nodes, ops_base, tests_base;
  int regions;  // branches it opened, still open
  int reg;      // a register kept from one phase to the next
  int dst;      // where a gate's result goes
  int at, at2;  // instructions to patch
  int count;    // demands before the walk of a state's input; an output's column
  int first_node;
};
constexpr int FRAME_CAP = 2 * BLOCK_CAP + 8;
constexpr int OPS_CAP = MAX_ELEMENTS + 128;
constexpr int REGION_CAP = 4 * BLOCK_CAP + 128;
constexpr int COND_CAP = 1 << 16;

// A branch of the program: code that runs on some steps only. Blocks computed in it are
// known computed there and, after it, computed on some ways (k_maybe) under its number:
// blocks computed in the same branch are computed together. A guard's branch runs when
// its block's mark is not set, so the blocks of the condition it tests (guard_of) are
// not computed there.
struct region {
  int log_start;
  int id;
  int guard_of;
};
struct log_entry {
  int16_t j;
  known old;
  int old_cond;
};

frame frames[FRAME_CAP];
operand ops_pool[OPS_CAP];
int tests_pool[OPS_CAP];
region regions[REGION_CAP];
log_entry change_log[BLOCK_CAP + 8];
uint8_t guarding[COND_CAP];  // open guards over a condition
// The branch a branch lies in, 0 for none: where a branch is not entered, none inside it
// is. 0 too for a condition that is no branch (blocks computed on the ways of two).
uint16_t enclosing[COND_CAP];

class step_compiler {
 public:
  bool run();
  void start();
  name_text register_name(int r) const;

 private:
  known cur[BLOCK_CAP] = {};  // computed in the step so far
  int cond[BLOCK_CAP] = {};   // of a k_maybe block: the branch that computed it
  bool busy[BLOCK_CAP] = {};  // its computation is in progress
  int mark_of[BLOCK_CAP] = {};  // the register of its mark, 0 for none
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
  int depth = 0, ops_top = 0, tests_top = 0, region_top = 0, log_top = 0, cond_ids = 0;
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
  void land(int at) {
    if (ok) prog[at].b = static_cast<uint16_t>(prog_len);
    jump_target();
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

  // What is known of block j here: inside a guard, the blocks of the condition it tests
  // are not computed.
  known seen(int j) const {
    if (cur[j] != k_maybe) return cur[j];
    for (int c = cond[j]; c != 0; c = enclosing[c])
      if (guarding[c] != 0) return k_no;
    return k_maybe;
  }
  int mark(int j);
  void computed(int j);
  void open_region(int guard_of);
  void close_region();
  bool all_computed(int k, int height) const;

  void push(frame_kind kind, int i, bool own, int height);
  void need(int j, int height);
  void fatal(frame& f, int op, int block);
  void run_frames();
  void begin_walk(frame& f, int k) {
    f.walking = true;
    f.k = k;
    f.sp = 0;
  }
  int walk_on(frame& f);
  int dead_walk(frame& f);
  int walk_now(int k, int height, int* next);
  bool step_block(frame& f);
  bool step_guard(frame& f);
  bool step_output(frame& f);
  void finish(frame& f);

  operand gen(int root);
  void gen_acc(int n);
  void to_acc(const operand& o);
  int to_reg(const operand& o, int dst = -1);
  void unit(const operand& o);
  void push_op(const operand& o) {
    if (ops_top >= OPS_CAP) return fail("the operands do not fit");
    ops_pool[ops_top++] = o;
  }
  void push_test(int at) {
    if (tests_top >= OPS_CAP) return fail("the operands do not fit");
    tests_pool[tests_top++] = at;
  }
  bool function(frame& f);
  bool poly(frame& f);
  int kept_params(int i);
  bool state(frame& f);
  bool delayed_gate(frame& f);
  bool gate(frame& f);
  int gate_test(int kind, int dst, const operand& o);
  bool list_of_registers(int first, int dst, const operand* ops, int n);
  bool extreme(frame& f);
  bool log(frame& f);
  bool if_block(frame& f);
  int if_take(int op, int i, int q, const operand& v);
  bool random(frame& f);
  void output_in_place(int i);
  bool plot(frame& f);
  void drop_unread_marks();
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

// Follows the expression of frame f from its element f.k as the evaluation reads it, the
// frame's height pending on its stack below: builds the expression's tree on the frame's
// stack. Returns a block it reaches that is not yet computed, which is to be demanded
// there first (its element is read again then), or -1 when the walk is over: f.root the
// tree, f.next the element after it, -1 after the list's last.
int step_compiler::walk_on(frame& f) {
  for (;;) {
    if (f.k < 0 || f.k >= MAX_INPUTS) {
      fail("an input list runs past the pool");
      return -1;
    }
    if (f.dead) return dead_walk(f);
    const exp_elmt& e = input_list[f.k];
    if (e.op_flag != -1) {
      if (e.sign != 1 && e.sign != -1) {
        fail("an operand without a sign");
        return -1;
      }
    }
    // The evaluation pushes an operand on its stack of STACK_SIZE values, a block's after
    // computing the block: a push onto a full stack is its overflow.
    const bool full = f.height + f.sp >= STACK_SIZE;
    if (e.op_flag == 1) {
      if (full) {
        fatal(f, o_OVERFLOW, 0);
        return dead_walk(f);
      }
      // The number times its sign, as the resolved copy decodes it: exact, and the same
      // multiplication the pool's way does at each push.
      const int r = number(e.val.num * e.sign);
      f.stack[f.sp++] = new_node({n_number, 0, r, 0, 0});
    } else if (e.op_flag == 0) {
      int b = e.val.blk;
      if (b < 0 || b >= lastblk) {
        fail("a reference outside the model");
        return -1;
      }
      if (seen(b) != k_yes) return b;
      if (full) {
        fatal(f, o_OVERFLOW, 0);
        return dead_walk(f);
      }
      f.stack[f.sp++] = new_node({e.sign == 1 ? n_ref : n_ref_neg, 0, reg_of[b], 0, 0});
    } else {
      char op = e.val.op;
      if (op == '~') {
        if (f.sp < 1) {
          fail("an operator without operands");
          return -1;
        }
        f.stack[f.sp - 1] = new_node({n_neg, op, 0, f.stack[f.sp - 1], 0});
      } else if (op == '+' || op == '-' || op == '*' || op == '/' || op == '%' || op == '|' ||
                 op == '^') {
        if (f.sp < 2) {
          fail("an operator without operands");
          return -1;
        }
        --f.sp;
        f.stack[f.sp - 1] = new_node({n_bin, op, 0, f.stack[f.sp - 1], f.stack[f.sp]});
      } else {
        fail("an unknown operator");
        return -1;
      }
    }
    if (!ok) return -1;
    ++f.k;
    if (e.end_flag != 0) {
      f.next = e.end_flag == -1 ? -1 : f.k;
      break;
    }
  }
  if (f.sp != 1) {
    fail("an expression that does not leave one value");
    return -1;
  }
  f.root = f.stack[0];
  return -1;
}

// Past a fatal stop the rest of the expression is never computed: its elements passed
// over, a number in its place.
int step_compiler::dead_walk(frame& f) {
  while (f.k >= 0 && f.k < MAX_INPUTS && input_list[f.k].end_flag == 0) ++f.k;
  if (f.k < 0 || f.k >= MAX_INPUTS) {
    fail("an input list runs past the pool");
    return -1;
  }
  const int end = input_list[f.k++].end_flag;
  f.next = end == -1 ? -1 : f.k;
  const int r = number(0.0);
  f.root = new_node({n_number, 0, r, 0, 0});
  f.sp = 1;
  return -1;
}

// The walk of an expression that reaches only blocks computed already (all_computed).
int step_compiler::walk_now(int k, int height, int* next) {
  static frame f;
  f.height = height;
  f.dead = false;
  begin_walk(f, k);
  if (walk_on(f) >= 0) fail("an input that may be skipped reaches a block not yet computed");
  *next = f.next;
  return ok ? f.root : 0;
}

// True when every expression of the list from element k reaches only blocks computed,
// `height` values pending below each, and none overflows the stack.
bool step_compiler::all_computed(int k, int height) const {
  int h = height;
  for (; k >= 0 && k < MAX_INPUTS; ++k) {
    const exp_elmt& e = input_list[k];
    if (e.op_flag == 0 && e.val.blk >= 0 && e.val.blk < lastblk && seen(e.val.blk) != k_yes) return false;
    if (e.op_flag != -1 && h++ >= STACK_SIZE) return false;
    if (e.op_flag == -1 && e.val.op != '~') --h;
    if (e.end_flag != 0) h = height;
    if (e.end_flag == -1) break;
  }
  return true;
}

// ---- Branches and marks ----

int step_compiler::mark(int j) {
  if (mark_of[j] == 0) {
    mark_of[j] = keep(1);
    regs[mark_of[j]] = 0.0;
  }
  return mark_of[j];
}

// Block j is computed here. Inside a branch, its mark is set and the change noted, to be
// undone where the branch ends.
void step_compiler::computed(int j) {
  if (cur[j] == k_yes) return;
  if (region_top > 0) {
    // A block changes once in the branches open at a time: the log holds one entry a block.
    if (log_top >= BLOCK_CAP + 8) return fail("the branches do not fit");
    change_log[log_top++] = {static_cast<int16_t>(j), cur[j], cond[j]};
    // Inside a guard of its own condition outside any branch the block ends computed on
    // every way, and its mark is never tested again.
    const int guard_of = regions[0].guard_of;
    if (!(region_top == 1 && cur[j] == k_maybe && guard_of != 0 && cond[j] == guard_of)) {
      const int m = mark(j);
      emit(o_MARK, m);
    }
  }
  cur[j] = k_yes;
}

void step_compiler::open_region(int guard_of) {
  if (region_top >= REGION_CAP || cond_ids + 2 >= COND_CAP) return fail("the branches do not fit");
  const int outer = region_top > 0 ? regions[region_top - 1].id : 0;
  regions[region_top++] = {log_top, ++cond_ids, guard_of};
  enclosing[cond_ids] = static_cast<uint16_t>(outer);
  if (guard_of != 0) ++guarding[guard_of];
}

// Where a branch ends: the blocks it computed are computed on some ways only, together
// when nothing computed them before; a guard's block and the others of its condition on
// every way. The marks stay exact whatever is known here: every computation inside a
// branch sets its block's mark.
void step_compiler::close_region() {
  if (region_top == 0) return fail("a branch closed twice");
  const region r = regions[--region_top];
  if (r.guard_of != 0) --guarding[r.guard_of];
  int kept_entries = r.log_start;
  for (int m = r.log_start; m < log_top; ++m) {
    const log_entry x = change_log[m];
    if (x.old == k_maybe && r.guard_of != 0 && x.old_cond == r.guard_of) {
      if (region_top > 0) change_log[kept_entries++] = x;  // changed in the enclosing branch too
      continue;
    }
    cur[x.j] = k_maybe;
    if (x.old == k_no) {
      cond[x.j] = r.id;
      continue;
    }
    // Computed on the ways of its old condition or in this branch: together with the
    // others of the same old condition.
    int shared = 0;
    for (int e = r.log_start; e < m && shared == 0; ++e)
      if (change_log[e].old == k_maybe && change_log[e].old_cond == x.old_cond && cur[change_log[e].j] == k_maybe)
        shared = cond[change_log[e].j];
    if (shared == 0) {
      if (cond_ids + 1 >= COND_CAP) return fail("the branches do not fit");
      shared = ++cond_ids;
      enclosing[shared] = 0;
    }
    cond[x.j] = shared;
  }
  log_top = kept_entries;
}

// ---- The work stack ----

void step_compiler::push(frame_kind kind, int i, bool own, int height) {
  if (depth >= FRAME_CAP) return fail("the demands do not fit");
  frame& f = frames[depth++];
  f.kind = kind;
  f.i = i;
  f.own = own;
  f.height = height;
  f.walking = false;
  f.dead = false;
  f.phase = -1;
  f.regions = 0;
}

// A fatal stop of the evaluation at the walk of frame f: an algebraic loop at a block or
// the stack's overflow. Every operation the evaluation performed before it is performed
// first, the values that wait on its stack (a fault raised there changes the message);
// the code after it, which the run never reaches, is compiled on as if nothing stopped.
void step_compiler::fatal(frame& f, int op, int block) {
  for (int d = 0; d < depth; ++d) {
    const frame& w = frames[d];
    if (w.kind != frame_kind::block || !w.walking || w.dead) continue;
    for (int m = 0; m < w.sp; ++m) {
      const node_kind kind = nodes[w.stack[m]].kind;
      if (kind == n_bin || kind == n_neg) gen_acc(w.stack[m]);
    }
  }
  emit(op, 0, block);
  f.dead = true;
}

// Block j, not computed here, read by an expression with `height` values pending.
void step_compiler::need(int j, int height) {
  if (busy[j]) return fatal(frames[depth - 1], o_LOOP, j);
  ++demands;
  push(seen(j) == k_maybe ? frame_kind::guard : frame_kind::block, j, false, height);
}

void step_compiler::run_frames() {
  while (depth > 0 && ok) {
    frame& f = frames[depth - 1];
    if (f.walking) {
      const int b = walk_on(f);
      if (!ok) return;
      if (b >= 0) {
        need(b, f.height + f.sp);
        continue;
      }
      f.walking = false;
    }
    bool done = false;
    switch (f.kind) {
      case frame_kind::block: done = step_block(f); break;
      case frame_kind::guard: done = step_guard(f); break;
      case frame_kind::output: done = step_output(f); break;
    }
    if (!ok) return;
    if (done) {
      finish(frames[depth - 1]);
      --depth;
    }
  }
}

void step_compiler::finish(frame& f) {
  if (f.kind != frame_kind::block) return;
  temp_top = f.saved_temps;
  node_top = f.saved_nodes;
  ops_top = f.ops_base;
  tests_top = f.tests_base;
  busy[f.i] = false;
  computed(f.i);
}

// A guard: the block computed unless its mark says the step computed it already.
bool step_compiler::step_guard(frame& f) {
  if (f.phase < 0) {
    const int m = mark(f.i);
    f.at = emit(o_GUARD, 0, m);
    open_region(cond[f.i]);
    f.phase = 0;
    push(frame_kind::block, f.i, false, f.height);
    return false;
  }
  close_region();
  land(f.at);
  return true;
}

// The work of a block, at its own turn (own) or demanded, phase after phase: a phase
// that walks an expression returns, the next one going on once the walk is over.
bool step_compiler::step_block(frame& f) {
  const block& b = slist[f.i];
  if (f.phase < 0) {
    f.saved_temps = temp_top;
    f.saved_nodes = node_top;
    f.ops_base = ops_top;
    f.tests_base = tests_top;
    if (f.own || !b.is_history) busy[f.i] = true;
    f.phase = 0;
  }
  switch (functs[b.fnum].shape) {
    case step_shape::state_shape: case step_shape::limited_state_shape: return state(f);
    case step_shape::gate_shape: return b.params[0] == 0 ? gate(f) : delayed_gate(f);
    case step_shape::expression_shape:
      if (f.phase == 0) {
        begin_walk(f, b.input_list_ptr);
        f.phase = 1;
        return false;
      }
      to_reg(gen(f.root), f.i);
      return true;
    case step_shape::one_input_shape: return function(f);
    case step_shape::poly_shape: return poly(f);
    case step_shape::extreme_shape: return extreme(f);
    case step_shape::log_shape: return log(f);
    case step_shape::if_shape: return if_block(f);
    case step_shape::random_shape: return random(f);
    default: fail("a function the program does not know"); return true;
  }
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

// An output block at its turn. One whose columns are all computed here leaves the
// program as before (output_in_place); one whose columns compute blocks shows its row
// cell by cell, each column's computation at its place, as write_row reads them: only
// at a step that shows a row, so that what they compute is computed on some steps only.
bool step_compiler::step_output(frame& f) {
  const int i = f.i;
  const step_shape shape = functs[slist[i].fnum].shape;
  if (f.phase < 0) {
    bool computes = false;
    for (int k = slist[i].input_list_ptr; k >= 0;) {
      if (k >= MAX_INPUTS) {
        fail("an input list runs past the pool");
        return true;
      }
      const exp_elmt& e = input_list[k];
      if (e.op_flag != 0 || e.val.blk < 0 || e.val.blk >= lastblk || (e.sign != 1 && e.sign != -1)) {
        fail("an output of an expression");
        return true;
      }
      if (seen(e.val.blk) != k_yes) computes = true;
      k = e.end_flag == -1 ? -1 : k + 1;
    }
    if (!computes) {
      output_in_place(i);
      return true;
    }
    // With a plot on the screen a table shows nothing and reads nothing.
    if (shape == step_shape::print_shape && plot_state != 0) return true;
    f.k = slist[i].input_list_ptr;
    f.count = 0;
    f.phase = 0;
    // A plot reads every input at every step.
    if (slist[i].fnum == func_list::plot) {
      emit(o_OUT_PLOT, 0, i);
      f.phase = 1;
      f.reg = temp();
      f.at = -1;
      return plot(f);
    }
    if (shape != step_shape::print_shape && shape != step_shape::write_shape) {
      fail("an output the program does not know");
      return true;
    }
    f.at = emit(o_OUT_ROW, 0, i);
    outputs[output_count++] = {static_cast<int16_t>(i), f.at};
    open_region(0);
  }
  if (f.phase == 1) return plot(f);
  while (f.k >= 0 && ok) {
    const exp_elmt& e = input_list[f.k];
    const int b = e.val.blk;
    if (seen(b) != k_yes) {
      need(b, 0);
      return false;
    }
    emit(o_OUT_CELL, 0, i, reg_of[b], f.count++, e.sign == -1 ? 1 : 0);
    f.k = e.end_flag == -1 ? -1 : f.k + 1;
  }
  emit(o_OUT_END, 0, i);
  close_region();
  land(f.at);
  return true;
}

// A plot's turn over inputs that compute blocks: the abscissa, then each curve's legend
// (at the first step), its computation and its dot; f.reg keeps the abscissa.
bool step_compiler::plot(frame& f) {
  const int i = f.i;
  while (f.k >= 0 && ok) {
    const exp_elmt& e = input_list[f.k];
    const int b = e.val.blk;
    if (f.count > 0 && f.at != f.k) {
      emit(o_OUT_PLOT_LEGEND, 0, i, b);
      f.at = f.k;
    }
    if (seen(b) != k_yes) {
      need(b, 0);
      return false;
    }
    const int negative = e.sign == -1 ? 1 : 0;
    if (f.count++ == 0)
      emit(o_OUT_PLOT_X, f.reg, i, reg_of[b], 0, negative);
    else
      emit(o_OUT_PLOT_DOT, 0, i, f.reg, reg_of[b], negative);
    f.k = e.end_flag == -1 ? -1 : f.k + 1;
  }
  emit(o_OUT_PLOT_END, 0, i);
  return true;
}

void step_compiler::output_in_place(int i) {
  int k = slist[i].input_list_ptr;
  const step_shape shape = functs[slist[i].fnum].shape;
  const int later = shape == step_shape::print_shape   ? o_OUT_PRINT
                    : shape == step_shape::write_shape ? o_OUT_WRITE
                                                       : o_OUT_SLOW;
  int at = emit(o_OUT_FIRST, 0, i, 0, later);
  outputs[output_count++] = {static_cast<int16_t>(i), at};
  int n = 0;
  while (k >= 0 && ok) {
    const exp_elmt& e = input_list[k++];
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
bool step_compiler::function(frame& f) {
  const int i = f.i;
  const block& b = slist[i];
  if (f.phase == 0) {
    begin_walk(f, b.input_list_ptr);
    f.phase = 1;
    return false;
  }
  const int root = f.root;
  const int params = kept_params(i);
  if (!ok) return true;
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
  return true;
}

// A poly block: its scheme from the start its coefficients give (poly_start), below 9 by
// a form of its own.
bool step_compiler::poly(frame& f) {
  const int i = f.i;
  const block& b = slist[i];
  if (f.phase == 0) {
    begin_walk(f, b.input_list_ptr);
    f.phase = 1;
    return false;
  }
  const int root = f.root;
  const int c = kept_params(i);
  if (!ok) return true;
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
  return true;
}

// The registers of the parameters block i's row keeps (limits, coefficients), taken from
// the record once; 0 for none.
int step_compiler::kept_params(int i) {
  const block& b = slist[i];
  const int n = functs[b.fnum].regs;
  if (n == 0) return 0;
  if (params_at[i] != 0) return params_at[i];
  const int c = keep(n);
  if (!ok) return 0;
  for (int m = 0; m < n; ++m) regs[c + m] = b.params[m];
  params_at[i] = c;
  return c;
}

// A state block: it publishes where it is first read; at its own turn it reads its input
// and advances. A plain one's output waits in its state until the turn stores it, so that
// publishing costs nothing, on any way; a limited one clamps its state where it
// publishes, which a second time changes nothing.
bool step_compiler::state(frame& f) {
  const int i = f.i;
  const block& b = slist[i];
  const bool limited = functs[b.fnum].shape == step_shape::limited_state_shape;
  const int first = first_form(b.fnum);
  if (f.phase == 0) {
    const int s = state_of(i, functs[b.fnum].regs);
    if (!ok) return true;
    f.at = -1;
    if (seen(i) != k_yes) {
      if (limited) {
        f.at = emit(o_PUB_LIM, i, s);
        computed(i);
      } else {
        reg_of[i] = s;
        cur[i] = k_yes;
      }
    }
    if (!f.own) return true;
    f.count = demands;
    f.first_node = node_top;
    begin_walk(f, b.input_list_ptr);
    f.phase = 1;
    return false;
  }
  const int s = state_at[i];
  bool reads_self = false;
  for (int m = f.first_node; m < node_top; ++m)
    if ((nodes[m].kind == n_ref || nodes[m].kind == n_ref_neg) && nodes[m].reg == i) reads_self = true;
  operand u = gen(f.root);
  if (!ok) return true;
  // A limited block published at its turn with nothing computed since, nor its own value
  // read: publish and advance in one.
  const bool fuse = !limited || (f.at >= 0 && demands == f.count && !reads_self);
  if (limited && fuse) {
    std::memmove(&prog[f.at], &prog[f.at + 1], sizeof(ins) * (prog_len - f.at - 1));
    --prog_len;
  }
  if (u.where == operand::in_reg && u.reg != acc_reg) {
    emit(first + (fuse ? turn_reg : advance_reg), i, s, u.reg);
  } else {
    to_acc(u);
    emit(first + (fuse ? turn_acc : advance_acc), i, s);
  }
  reg_of[i] = i;
  return true;
}

// A gate with a delay: its line publishes where it is first read, its result at its turn
// goes to the line's first entry. The ring of a longer line (its head kept in the
// instruction) only where the line moves on every step's way through one instruction.
bool step_compiler::delayed_gate(frame& f) {
  const int i = f.i;
  if (f.phase == 0) {
    const int n = static_cast<int>(slist[i].params[0]);
    const int s = state_of(i, n + 1);
    if (!ok) return true;
    if (seen(i) != k_yes) {
      // The ring starts with its head at entry n, its oldest.
      if (n == 1)
        emit(o_G_PUB1, i, s);
      else if (n == 2)
        emit(o_G_PUB2, i, s);
      else if (region_top == 0)
        emit(o_G_PUB, i, s, 0, n - 2, n - 1);
      else
        emit(o_G_PUB_N, i, s);
      computed(i);
    }
    if (!f.own) return true;
    f.dst = s + 1;
    f.phase = 1;
  }
  return gate(f);
}

int step_compiler::gate_test(int kind, int dst, const operand& o) {
  const bool stop_on_false = kind == g_and || kind == g_nand;
  const int decided = kind == g_and || kind == g_nor ? 0 : 1;
  if (o.where == operand::in_reg)
    return emit(stop_on_false ? o_GB_FALSE_R : o_GB_TRUE_R, dst, o.reg, 0, 0, decided);
  to_acc(o);
  return emit(stop_on_false ? o_GB_FALSE : o_GB_TRUE, dst, 0, 0, 0, decided);
}

// The code of a gate; its result goes to f.dst (the block, or its line's first entry).
// Phases from 1: the first input; the others of a gate that reads all; those of a gate
// that stops at the input that decides.
bool step_compiler::gate(frame& f) {
  const int i = f.i;
  const block& b = slist[i];
  const gate_kind kind = static_cast<gate_kind>(gate_kinds[b.fnum]);
  const int forms = first_form(b.fnum);
  if (f.phase == 0) {
    f.dst = i;
    f.phase = 1;
  }
  const int dst = f.dst;
  const int decided = kind == g_and || kind == g_nor ? 0 : 1;
  switch (f.phase) {
    case 1:
      begin_walk(f, b.input_list_ptr);
      f.phase = 2;
      return false;
    case 2: {
      operand first = gen(f.root);
      int k = f.next;
      if (!ok) return true;
      if (kind == g_not || kind == g_xor || kind == g_xnor) {
        // Every input is read (not reads its first only), each kept apart from the next one's code.
        if (first.where == operand::in_acc) first = {operand::in_reg, to_reg(first), 0};
        push_op(first);
        if (kind == g_not || k < 0) break;
        begin_walk(f, k);
        f.phase = 3;
        return false;
      }
      // and, or, nand, nor stop at the input that decides: the later inputs may be read or
      // not, and their code runs only when they are read.
      if (k >= 0 && !all_computed(k, f.height)) {
        // Each later input's computation inside the branch where it is read.
        push_test(gate_test(kind, dst, first));
        open_region(0);
        ++f.regions;
        begin_walk(f, k);
        f.phase = 4;
        return false;
      }
      // Following them emits nothing, so the first stays where it is.
      int roots[64];
      int n = 0;
      bool leaves = true;
      while (k >= 0 && ok) {
        if (n == 64) {
          fail("a gate of too many inputs");
          return true;
        }
        roots[n] = walk_now(k, f.height, &k);
        if (ok && !leaf(roots[n]) && nodes[roots[n]].kind != n_ref_neg) leaves = false;
        ++n;
      }
      if (!ok) return true;
      if (leaves) {
        if (first.where == operand::in_acc) first = {operand::in_reg, to_reg(first), 0};
        operand ops[65];
        ops[0] = first;
        for (int m = 0; m < n; ++m) ops[m + 1] = gen(roots[m]);
        if (!list_of_registers(forms, dst, ops, n + 1)) {
          emit(forms + over_units, dst, 0, n + 1);
          for (int m = 0; m <= n; ++m) unit(ops[m]);
        }
        return true;
      }
      // With branches: each input tested as it is read; the deciding one jumps to the end.
      int tests[65];
      int t = 0;
      tests[t++] = gate_test(kind, dst, first);
      for (int m = 0; m < n && ok; ++m) tests[t++] = gate_test(kind, dst, gen(roots[m]));
      emit(o_SETK, dst, 0, 0, 0, 1 - decided);
      if (!ok) return true;
      for (int m = 0; m < t; ++m) prog[tests[m]].b = static_cast<uint16_t>(prog_len);
      jump_target();
      return true;
    }
    case 3: {
      operand o = gen(f.root);
      if (o.where == operand::in_acc) o = {operand::in_reg, to_reg(o), 0};
      push_op(o);
      if (f.next >= 0) {
        if (ops_top - f.ops_base == 64) {
          fail("a gate of too many inputs");
          return true;
        }
        begin_walk(f, f.next);
        return false;
      }
      break;
    }
    default: {  // 4: a later input of a gate that stops, read
      push_test(gate_test(kind, dst, gen(f.root)));
      if (f.next >= 0) {
        if (tests_top - f.tests_base == 65) {
          fail("a gate of too many inputs");
          return true;
        }
        open_region(0);
        ++f.regions;
        begin_walk(f, f.next);
        return false;
      }
      emit(o_SETK, dst, 0, 0, 0, 1 - decided);
      for (; f.regions > 0; --f.regions) close_region();
      if (!ok) return true;
      for (int m = f.tests_base; m < tests_top; ++m) prog[tests_pool[m]].b = static_cast<uint16_t>(prog_len);
      jump_target();
      return true;
    }
  }
  // A gate that reads every input: its operands collected.
  const int n = ops_top - f.ops_base;
  const operand* ops = &ops_pool[f.ops_base];
  if (!list_of_registers(forms, dst, ops, n)) {
    emit(forms + over_units, dst, 0, n);
    for (int m = 0; m < n; ++m) unit(ops[m]);
  }
  return true;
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
bool step_compiler::extreme(frame& f) {
  const int i = f.i;
  if (f.phase == 0) {
    begin_walk(f, slist[i].input_list_ptr);
    f.phase = 1;
    return false;
  }
  operand o = gen(f.root);
  if (o.where == operand::in_acc) o = {operand::in_reg, to_reg(o), 0};
  push_op(o);
  if (!ok) return true;
  if (f.next >= 0) {
    if (ops_top - f.ops_base == 64) {
      fail("a max or min of too many inputs");
      return true;
    }
    begin_walk(f, f.next);
    return false;
  }
  const int n = ops_top - f.ops_base;
  const operand* ops = &ops_pool[f.ops_base];
  const int first = first_form(slist[i].fnum);
  if (list_of_registers(first, i, ops, n)) return true;
  emit(first + over_units, i, 0, n);
  for (int m = 0; m < n; ++m) unit(ops[m]);
  return true;
}

bool step_compiler::log(frame& f) {
  const int i = f.i;
  switch (f.phase) {
    case 0:
      begin_walk(f, slist[i].input_list_ptr);
      f.phase = 1;
      return false;
    case 1: {
      operand x = gen(f.root);
      if (!ok) return true;
      if (f.next < 0) {
        fail("a log of one input");
        return true;
      }
      to_acc(x);
      f.reg = temp();
      emit(o_LOG1, f.reg);
      begin_walk(f, f.next);
      f.phase = 2;
      return false;
    }
    default:
      to_acc(gen(f.root));
      emit(o_LOG2, i, f.reg);
      return true;
  }
}

// An if's test of its first input in register q, taking operand v if it decides: from
// its register, or from acc (op IF_LT or IF_EQ, its _R form one further).
int step_compiler::if_take(int op, int i, int q, const operand& v) {
  if (v.where == operand::in_reg && v.reg != acc_reg) return emit(op + 2, i, q, 0, v.reg);
  to_acc(v);
  return emit(op, i, q);
}

// e1 and e2 are always read, e3 when e1 >= 0, e4 when e1 > 0: the computations e3 and e4
// reach go in their branches.
bool step_compiler::if_block(frame& f) {
  const int i = f.i;
  switch (f.phase) {
    case 0:
      begin_walk(f, slist[i].input_list_ptr);
      f.phase = 1;
      return false;
    case 1:
      f.reg = to_reg(gen(f.root));
      if (!ok) return true;
      if (f.next < 0) {
        fail("an if of fewer than four inputs");
        return true;
      }
      begin_walk(f, f.next);
      f.phase = 2;
      return false;
    case 2:
      f.at = if_take(o_IF_LT, i, f.reg, gen(f.root));
      if (!ok) return true;
      if (f.next < 0) {
        fail("an if of fewer than four inputs");
        return true;
      }
      open_region(0);
      begin_walk(f, f.next);
      f.phase = 3;
      return false;
    case 3:
      f.at2 = if_take(o_IF_EQ, i, f.reg, gen(f.root));
      if (!ok) return true;
      if (f.next < 0) {
        fail("an if of fewer than four inputs");
        return true;
      }
      open_region(0);
      begin_walk(f, f.next);
      f.phase = 4;
      return false;
    default:
      to_reg(gen(f.root), i);
      close_region();
      close_region();
      if (!ok) return true;
      prog[f.at].b = prog[f.at2].b = static_cast<uint16_t>(prog_len);
      jump_target();
      return true;
  }
}

// The draw comes first, before any random block that the input reaches.
bool step_compiler::random(frame& f) {
  const int i = f.i;
  if (f.phase == 0) {
    f.reg = temp();
    emit(o_RAND_DRAW, f.reg);
    begin_walk(f, slist[i].input_list_ptr);
    f.phase = 1;
    return false;
  }
  operand u = gen(f.root);
  if (u.where == operand::in_reg) {
    emit(o_RAND_FIN_R, i, f.reg, u.reg);
  } else {
    to_acc(u);
    emit(o_RAND_FIN_A, i, f.reg);
  }
  return true;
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

// The units that follow instruction p, the value of its field n.
int units_after(const ins& p) {
  const char* kinds = op_list[p.op].operands;
  const uint16_t field[5] = {p.d, p.a, p.b, p.c, p.e};
  for (int f = 0; f < 5; ++f)
    if (kinds[f] == 'n') return field[f];
  return 0;
}

// A block is marked wherever a branch computes it, before it is known whether a guard
// will ever test it: the marks no guard reads go, the jumps and the outputs' places
// following the instructions that stay.
void step_compiler::drop_unread_marks() {
  static bool read[REG_CAP];
  static int moved_to[PROG_CAP + 1];
  bool unread = false;
  for (int k = 0; k < prog_len; k += 1 + units_after(prog[k]))
    if (prog[k].op == o_GUARD) read[prog[k].a] = true;
  for (int k = 0; k < prog_len; k += 1 + units_after(prog[k]))
    if (prog[k].op == o_MARK && !read[prog[k].d]) unread = true;
  if (unread) {
    int out = 0;
    for (int k = 0; k < prog_len;) {
      const int n = 1 + units_after(prog[k]);
      moved_to[k] = out;
      if (prog[k].op == o_MARK && !read[prog[k].d]) {
        k += n;
        continue;
      }
      for (int u = 0; u < n; ++u) prog[out++] = prog[k++];
    }
    moved_to[prog_len] = out;
    prog_len = out;
    for (int k = 0; k < prog_len; k += 1 + units_after(prog[k])) {
      ins& p = prog[k];
      uint16_t* field[5] = {&p.d, &p.a, &p.b, &p.c, &p.e};
      for (int f = 0; f < 5; ++f)
        if (op_list[p.op].operands[f] == 'j') *field[f] = static_cast<uint16_t>(moved_to[*field[f]]);
    }
    for (int m = 0; m < output_count; ++m) outputs[m].at = moved_to[outputs[m].at];
  }
  for (int j = 0; j < lastblk; ++j)
    if (mark_of[j] != 0) read[mark_of[j]] = false;
}

// Everything as a new compiler has it, for the model's blocks.
void step_compiler::start() {
  for (int j = 0; j < lastblk; ++j) {
    cur[j] = k_no;
    busy[j] = false;
    cond[j] = reg_of[j] = state_at[j] = state_n[j] = params_at[j] = mark_of[j] = 0;
  }
  for (int k = 0; k < taken_count; ++k) number_reg[taken[k]] = 0;
  for (int k = 0; k <= cond_ids && k < COND_CAP; ++k) guarding[k] = 0;
  taken_count = 0;
  kept_top = KEPT_BASE;
  temp_top = TEMP_BASE;
  node_top = 0;
  demands = 0;
  minus_one = 0;
  depth = ops_top = tests_top = region_top = log_top = cond_ids = 0;
  acc_reg = -1;
  ok = true;
}

// The turns of blocks 1 to lastblk - 1 in order, each computation going down the work
// stack. Consecutive turns of blocks that a branch computed together (an output's row,
// most often) share one guard.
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
  cur[0] = k_yes;
  int group_at = -1, group_cond = 0;
  auto close_group = [&] {
    if (group_at < 0) return;
    close_region();
    land(group_at);
    group_at = -1;
  };
  for (int i = 1; i < lastblk && ok; ++i) {
    const block& b = slist[i];
    const bool output = is_output(b.fnum);
    if (group_at >= 0 && (output || b.is_history || cur[i] != k_maybe || cond[i] != group_cond)) close_group();
    if (output) {
      push(frame_kind::output, i, false, 0);
    } else if (!b.is_history) {
      const known s = seen(i);
      if (s == k_yes) continue;
      if (s == k_maybe) {
        const int m = mark(i);
        group_at = emit(o_GUARD, 0, m);
        group_cond = cond[i];
        open_region(group_cond);
      }
      push(frame_kind::block, i, true, 0);
    } else {
      push(frame_kind::block, i, true, 0);
      // A delay line that a branch may have moved on already: moved here unless it was.
      if (seen(i) == k_maybe && functs[b.fnum].shape == step_shape::gate_shape) push(frame_kind::guard, i, false, 0);
    }
    run_frames();
  }
  close_group();
  emit(o_END, 0);
  if (!ok) return false;
  drop_unread_marks();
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
  if (compiled_active) native_step_emit();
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
// a mark as x.m; the scratch slot as _.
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
  for (int j = 0; j < lastblk; ++j) {
    if (mark_of[j] != r) continue;
    std::snprintf(t.c, sizeof t.c, "%.20s.m", block_name(j).c);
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
