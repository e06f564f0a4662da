// The compiled step's loop: the program of compiled_step.cpp run step after step, each
// instruction ending in a jump of its own to the next one's code (threaded by computed
// goto), the last one to the next step's first as the time loop would go (simulate).
#include <cmath>
#include <cstdint>

#include "engine/compiled_program.h"
#include "engine/engine.h"
#include "engine/native_step.h"
#include "engine/operators.h"
#include "functions/block_steps.h"
#include "functions/functions.h"
#include "model/model.h"
#include "output/data_file.h"
#include "output/output.h"
#include "output/rows.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "math/cr_math.h"

namespace kelvor {

double regs[REG_CAP];
ins prog[PROG_CAP];
int prog_len = 0;
bool compiled_active = false;
kept_block kept[BLOCK_CAP];
int kept_count = 0;
output_at outputs[BLOCK_CAP];
int output_count = 0;

namespace {

inline double unit_value(const double* R, const ins& u) { return u.op == u_reg ? R[u.a] : R[u.a] * R[u.c]; }

// The first N registers of an instruction's fields a, b, c, e, for the pieces that read a
// list: values in an array of the handler's own, which the compiler keeps in processor
// registers, rather than closures over the register base, which it would keep in memory
// through the whole loop.
template <int N>
struct reg_values {
  double v[4];
};
template <int N>
inline reg_values<N> regs_of(const double* R, const ins& p) {
  return {{R[p.a], N > 1 ? R[p.b] : 0.0, N > 2 ? R[p.c] : 0.0, N > 3 ? R[p.e] : 0.0}};
}

// max (LARGER) or min over the first N of v, the running value taken as extreme_step does.
template <bool LARGER, int N>
inline double extreme_over(const double* v) {
  double r = v[0];
  for (int k = 1; k < N; ++k) r = extreme_step<LARGER>(r, v[k]);
  return r;
}

// The same over the units that follow instruction p, and a gate's result over them.
template <bool LARGER>
inline double extreme_of_units(const double* R, const ins* p) {
  const ins* u = p + 1;
  const ins* const end = p + 1 + p->b;
  double v = unit_value(R, *u++);
  while (u != end) v = extreme_step<LARGER>(v, unit_value(R, *u++));
  return v;
}

inline double gate_of_units(gate_kind kind, const double* R, const ins* p) {
  const ins* u = p + 1;
  const ins* const end = p + 1 + p->b;
  return gate_of(kind, [&] { return u != end; }, [&] { return unit_value(R, *u++); });
}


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

[[gnu::noinline, gnu::cold]] void loop_at(int i) { algebraic_loop(slist[i]); }
[[gnu::noinline, gnu::cold]] void stack_overflow() { run_error("Expression stack overflow!!\n"); }

// An output block of rows computed at its place (print or write): its step counted, at
// the first step its start (Print, Write); at a step that shows a row, the row begun as
// write_row begins it.
data_file* file_of(const block& b) { return fileid.fptr[static_cast<int>(b.params[9])]; }

[[gnu::noinline]] void out_row_begin(int i) {
  block& b = slist[i];
  if (functs[b.fnum].shape == step_shape::write_shape) data_file_row_begin(file_of(b));
  check_fpe();
  row_begins(i);
}

[[gnu::noinline]] bool out_row_first(int i) {
  block& b = slist[i];
  if (functs[b.fnum].shape == step_shape::write_shape)
    write_start(i);
  else
    print_start(i);
  row_counted(b.params, true);
  out_row_begin(i);
  return true;
}

// A cell, after its column's computation, as write_row shows it.
[[gnu::noinline]] void out_cell(const ins& p) {
  double v = regs[p.b];
  if (p.e != 0) v = v * -1.0;
  check_fpe();
  block& b = slist[p.a];
  if (functs[b.fnum].shape == step_shape::write_shape) {
    data_file* f = file_of(b);
    write_cell(p.a, p.c, v, [f](const char* text, std::size_t n) { data_file_write(f, text, n); });
  } else {
    write_cell(p.a, p.c, v, console_write);
  }
}

[[gnu::noinline]] void out_end(int i) {
  block& b = slist[i];
  if (functs[b.fnum].shape == step_shape::write_shape) {
    data_file* f = file_of(b);
    data_file_write(f, "\n", 1);
    data_file_row_end(f);
  } else {
    console_write("\n", 1);
  }
  row_ends(i);
}

}  // namespace

// The program's loop. An instruction may change itself: a delay line's keeps its ring's
// head, an output block's first turn becomes its later one.
void run_compiled_steps() {
  if (native_step_active()) return native_step_run();
#define KELVOR_OP(name, ...) &&L_##name,
  static const void* const at[] = {KELVOR_COMPILED_OPS};
#undef KELVOR_OP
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
#define SKIP_UNITS  \
  p += 1 + p->b;    \
  goto* at[p->op]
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
L_PUB_LIM:
  clamp_state(&R[p->a]);
  R[p->d] = R[p->a];
  NEXT;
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
// register, no entry moves (lines_in_order puts them back in order).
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
L_RAND_FIN_A:
  R[p->d] = random_value(static_cast<int32_t>(R[p->a]), acc);
  NEXT;
L_RAND_FIN_R:
  R[p->d] = random_value(static_cast<int32_t>(R[p->a]), R[p->b]);
  NEXT;
L_LOG1:
  R[p->d] = log_numerator(acc);
  NEXT;
L_LOG2:
  R[p->d] = log_value(R[p->a], acc);
  NEXT;
L_IF_LT:
  if (if_takes_second(R[p->a])) {
    R[p->d] = acc;
    JUMP(p->b);
  }
  NEXT;
L_IF_EQ:
  if (if_takes_third(R[p->a])) {
    R[p->d] = acc;
    JUMP(p->b);
  }
  NEXT;
L_IF_LT_R:
  if (if_takes_second(R[p->a])) {
    R[p->d] = R[p->c];
    JUMP(p->b);
  }
  NEXT;
L_IF_EQ_R:
  if (if_takes_third(R[p->a])) {
    R[p->d] = R[p->c];
    JUMP(p->b);
  }
  NEXT;
L_GB_FALSE:
  if (!gate_true(acc)) {
    R[p->d] = p->e;
    JUMP(p->b);
  }
  NEXT;
L_GB_TRUE:
  if (gate_true(acc)) {
    R[p->d] = p->e;
    JUMP(p->b);
  }
  NEXT;
L_GB_FALSE_R:
  if (!gate_true(R[p->a])) {
    R[p->d] = p->e;
    JUMP(p->b);
  }
  NEXT;
L_GB_TRUE_R:
  if (gate_true(R[p->a])) {
    R[p->d] = p->e;
    JUMP(p->b);
  }
  NEXT;
L_SETK:
  R[p->d] = p->e;
  NEXT;
// A delay line published where a branch may or may not go: moved in place, no ring.
L_G_PUB_N:
  R[p->d] = shift_line(&R[p->a]);
  NEXT;
// A block computed where the step may not go keeps a mark, the step's count, which a
// later first read tests.
L_MARK:
  R[p->d] = step_count();
  NEXT;
L_GUARD:
  if (R[p->a] == step_count()) {
    JUMP(p->b);
  }
  NEXT;
// Where the evaluation meets an algebraic loop or overflows its stack: the same message,
// after every operation the evaluation performed before it. Neither returns.
L_LOOP:
  loop_at(p->a);
  NEXT;
L_OVERFLOW:
  stack_overflow();
  NEXT;
// The forms the function table's rows make, each running its row's piece.
#define KELVOR_OP(...)
#undef KELVOR_ROW_OP
#define KELVOR_ROW_OP(code, form, acc_flow, operands, computes, run) \
  L_##code##_##form : KELVOR_RUN_##acc_flow(run);
#define KELVOR_RUN_sets(run) STORE(run)
#define KELVOR_RUN_leaves(run) \
  run;                         \
  NEXT
#define KELVOR_RUN_skips(run) \
  run;                        \
  SKIP_UNITS
  KELVOR_FUNCTIONS(KELVOR_ROW_FORMS)
#undef KELVOR_RUN_skips
#undef KELVOR_RUN_leaves
#undef KELVOR_RUN_sets
#undef KELVOR_ROW_OP
#define KELVOR_ROW_OP(code, form, acc, operands, computes, run) \
  KELVOR_OP(code##_##form, acc, operands, computes)
#undef KELVOR_OP
// After the first step, without a plot, a table's turn only counts the step unless it
// shows a row (turn_print, Print); likewise a data file's (Write). A compiled output
// block has no history mark and is never current at its turn (records_at).
// The first step of the run goes by the step program (the header, the data file opened),
// and the instruction becomes the one of the later steps (c).
L_OUT_FIRST:
  out_slow(*p);
  p->op = p->c;
  SKIP_UNITS;
L_OUT_PRINT:
  if (plot_state == 0) {
    if (row_counted(slist[p->a].params, false)) out_print_row(*p);
  } else {
    out_slow(*p);
  }
  SKIP_UNITS;
L_OUT_WRITE:
  if (row_counted(slist[p->a].params, false)) out_write_row(*p);
  SKIP_UNITS;
L_OUT_SLOW:
  out_slow(*p);
  SKIP_UNITS;
// An output block whose columns compute blocks when a row is shown, cell by cell.
L_OUT_ROW:
  if (!first_step()) {
    if (!row_counted(slist[p->a].params, false)) {
      JUMP(p->b);
    }
    out_row_begin(p->a);
    NEXT;
  }
  if (!out_row_first(p->a)) {
    JUMP(p->b);
  }
  NEXT;
L_OUT_CELL:
  out_cell(*p);
  NEXT;
L_OUT_END:
  out_end(p->a);
  NEXT;
// A plot whose curves compute blocks, the pieces of Plot between its reads.
L_OUT_PLOT:
  if (first_step())
    plot_start(p->a);
  else
    plot_step(p->a);
  NEXT;
L_OUT_PLOT_X:
  R[p->d] = p->e != 0 ? R[p->b] * -1.0 : R[p->b];
  if (first_step()) check_fpe();
  NEXT;
L_OUT_PLOT_LEGEND:
  if (first_step()) plot_legend(p->a, p->b);
  NEXT;
L_OUT_PLOT_DOT:
  plot_dot(p->a, R[p->b], p->e != 0 ? R[p->c] * -1.0 : R[p->c]);
  NEXT;
L_OUT_PLOT_END:
  if (first_step()) plot_finish();
  NEXT;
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
#undef SUM_HANDLERS
#undef BIN_HANDLERS
#undef EV_POW
#undef EV_QUOT
#undef EV_MOD
#undef EV_DIV
#undef EV_MUL
#undef EV_SUB
#undef EV_ADD
#undef SKIP_UNITS
#undef STORE
#undef JUMP
#undef NEXT
}

// The loop's turns taken out of line, for the emitted code: an output's, as its handler
// takes it, and the result of a gate, max or min over its units.
void output_turn(ins* p) {
  switch (p->op) {
    case o_OUT_FIRST:
      out_slow(*p);
      p->op = p->c;
      return;
    case o_OUT_PRINT:
      if (plot_state != 0)
        out_slow(*p);
      else if (row_counted(slist[p->a].params, false))
        out_print_row(*p);
      return;
    case o_OUT_WRITE:
      if (row_counted(slist[p->a].params, false)) out_write_row(*p);
      return;
    default: out_slow(*p); return;
  }
}

void output_row(ins* p) {
  if (p->op == o_OUT_PRINT)
    out_print_row(*p);
  else
    out_write_row(*p);
}

void units_turn(ins* p) {
  const double* R = regs;
  switch (p->op) {
    case o_max_U: regs[p->d] = extreme_of_units<true>(R, p); return;
    case o_min_U: regs[p->d] = extreme_of_units<false>(R, p); return;
    case o_f_and_U: regs[p->d] = gate_of_units(g_and, R, p); return;
    case o_f_or_U: regs[p->d] = gate_of_units(g_or, R, p); return;
    case o_f_not_U: regs[p->d] = gate_of_units(g_not, R, p); return;
    case o_f_nand_U: regs[p->d] = gate_of_units(g_nand, R, p); return;
    case o_f_nor_U: regs[p->d] = gate_of_units(g_nor, R, p); return;
    case o_f_xor_U: regs[p->d] = gate_of_units(g_xor, R, p); return;
    default: regs[p->d] = gate_of_units(g_xnor, R, p); return;
  }
}

// The pieces of an output computed cell by cell, and the fatal stops, as their handlers
// take them: true when an OUT_ROW shows no row at this step.
bool piece_turn(ins* p) {
  double* const R = regs;
  switch (p->op) {
    case o_OUT_ROW:
      if (!first_step()) {
        if (!row_counted(slist[p->a].params, false)) return true;
        out_row_begin(p->a);
        return false;
      }
      return !out_row_first(p->a);
    case o_OUT_CELL: out_cell(*p); return false;
    case o_OUT_END: out_end(p->a); return false;
    case o_OUT_PLOT:
      if (first_step())
        plot_start(p->a);
      else
        plot_step(p->a);
      return false;
    case o_OUT_PLOT_X:
      R[p->d] = p->e != 0 ? R[p->b] * -1.0 : R[p->b];
      if (first_step()) check_fpe();
      return false;
    case o_OUT_PLOT_LEGEND:
      if (first_step()) plot_legend(p->a, p->b);
      return false;
    case o_OUT_PLOT_DOT: plot_dot(p->a, R[p->b], p->e != 0 ? R[p->c] * -1.0 : R[p->c]); return false;
    case o_OUT_PLOT_END:
      if (first_step()) plot_finish();
      return false;
    case o_LOOP: loop_at(p->a); return false;
    default: stack_overflow(); return false;
  }
}

void records_between_steps() { records_at(nullptr); }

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
  native_step_release();
  if (!compiled_active) return;
  lines_in_order();
  for (int n = 0; n < kept_count; ++n) {
    const kept_block& c = kept[n];
    block& b = slist[c.i];
    b.value = regs[c.i];
    for (int m = 0; m < c.n; ++m) b.params[m] = regs[c.state + m];
    // Computed in the step that ended last, as the evaluation leaves every block.
    mark_not_current(b);
  }
  compiled_active = false;
}


}  // namespace kelvor
