// The instructions of the compiled step: one line each, from which the opcodes, the loop's
// jump table, the names a dump shows, the operands' kinds and which instructions leave
// their result in the accumulator are all made. Internal to src/engine.
#pragma once
#include <cstdint>

#include "functions/block_steps.h"
#include "model/model.h"

namespace kelvor {

// One instruction, twelve bytes: the opcode and five fields, each a register's number, an
// immediate, an instruction's index or a block's number, as its operands say.
struct ins {
  uint16_t op;
  uint16_t d;  // the register the result goes to
  uint16_t a, b, c, e;
};

// The operands of a gate, max, min or output instruction follow it as units, which are no
// instructions: u_reg regs[a], or u_scaled regs[a] * regs[c] (a block with sign -1,
// multiplied only when read). An output block's units are the blocks it reads (a) and
// their values' registers (b).
enum unit_kind : uint16_t { u_reg, u_scaled };

// KELVOR_OP(name, acc, operands, computes), the opcode o_name; expanded by whoever
// defines KELVOR_OP:
//   acc       sets: the result stored in regs[d] is in acc as well, where the compiler
//             reads it next; leaves: acc is not the result; jumps: leaves, and may go to
//             instruction b instead of the next; skips: leaves, and the n units that
//             follow are passed over; ends: the step's end
//   operands  what the fields d a b c e hold, a letter each: w the register written, r a
//             register read, s the first of a block's state registers, read and written,
//             p the first of parameters read, i an immediate, h an immediate the
//             instruction rewrites as it runs, j an instruction's index, n the number of
//             units that follow, B a block's number, o an opcode; - unused
//   computes  its meaning, regs[x] written x, acc the accumulator
// The function table's rows add the forms of their family (KELVOR_ROW_OP below).
#define KELVOR_COMPILED_OPS                                                        \
  KELVOR_OP(RR_ADD, sets, "wrr--", "d = a + b")                                    \
  KELVOR_OP(AR_ADD, sets, "wr---", "d = acc + a")                                  \
  KELVOR_OP(RA_ADD, sets, "wr---", "d = a + acc")                                  \
  KELVOR_OP(RR_SUB, sets, "wrr--", "d = a - b")                                    \
  KELVOR_OP(AR_SUB, sets, "wr---", "d = acc - a")                                  \
  KELVOR_OP(RA_SUB, sets, "wr---", "d = a - acc")                                  \
  KELVOR_OP(RR_MUL, sets, "wrr--", "d = a * b")                                    \
  KELVOR_OP(AR_MUL, sets, "wr---", "d = acc * a")                                  \
  KELVOR_OP(RA_MUL, sets, "wr---", "d = a * acc")                                  \
  KELVOR_OP(RR_DIV, sets, "wrr--", "d = a / b")                                    \
  KELVOR_OP(AR_DIV, sets, "wr---", "d = acc / a")                                  \
  KELVOR_OP(RA_DIV, sets, "wr---", "d = a / acc")                                  \
  KELVOR_OP(RR_MOD, sets, "wrr--", "d = remainder_of(a, b)")                       \
  KELVOR_OP(AR_MOD, sets, "wr---", "d = remainder_of(acc, a)")                     \
  KELVOR_OP(RA_MOD, sets, "wr---", "d = remainder_of(a, acc)")                     \
  KELVOR_OP(RR_QUOT, sets, "wrr--", "d = whole_quotient(a, b)")                    \
  KELVOR_OP(AR_QUOT, sets, "wr---", "d = whole_quotient(acc, a)")                  \
  KELVOR_OP(RA_QUOT, sets, "wr---", "d = whole_quotient(a, acc)")                  \
  KELVOR_OP(RR_POW, sets, "wrr--", "d = cr_pow(a, b)")                             \
  KELVOR_OP(AR_POW, sets, "wr---", "d = cr_pow(acc, a)")                           \
  KELVOR_OP(RA_POW, sets, "wr---", "d = cr_pow(a, acc)")                           \
  KELVOR_OP(R_RR_ADD, sets, "wrrr-", "d = a + b * c")                              \
  KELVOR_OP(RR_R_ADD, sets, "wrrr-", "d = a * b + c")                              \
  KELVOR_OP(RR_RR_ADD, sets, "wrrrr", "d = a * b + c * e")                         \
  KELVOR_OP(A_RR_ADD, sets, "wrr--", "d = acc + a * b")                            \
  KELVOR_OP(R_RRR_ADD, sets, "wrrrr", "d = a + b * c * e")                         \
  KELVOR_OP(RRR_R_ADD, sets, "wrrrr", "d = a * b * c + e")                         \
  KELVOR_OP(A_RRR_ADD, sets, "wrrr-", "d = acc + a * b * c")                       \
  KELVOR_OP(R_RR_SUB, sets, "wrrr-", "d = a - b * c")                              \
  KELVOR_OP(RR_R_SUB, sets, "wrrr-", "d = a * b - c")                              \
  KELVOR_OP(RR_RR_SUB, sets, "wrrrr", "d = a * b - c * e")                         \
  KELVOR_OP(A_RR_SUB, sets, "wrr--", "d = acc - a * b")                            \
  KELVOR_OP(R_RRR_SUB, sets, "wrrrr", "d = a - b * c * e")                         \
  KELVOR_OP(RRR_R_SUB, sets, "wrrrr", "d = a * b * c - e")                         \
  KELVOR_OP(A_RRR_SUB, sets, "wrrr-", "d = acc - a * b * c")                       \
  KELVOR_OP(LD, sets, "wr---", "d = a: a value into acc, d the scratch")           \
  KELVOR_OP(NEG, sets, "w----", "d = -acc")                                        \
  KELVOR_OP(MOV, sets, "wr---", "d = a")                                           \
  KELVOR_OP(RRR, sets, "wrrr-", "d = a * b * c")                                   \
  KELVOR_OP(POLY_A, sets, "w-p-i", "d = poly_from(b, acc, from e if acc is finite, else 9)") \
  KELVOR_OP(POLY_R, sets, "wrp-i", "d = poly_from(b, a, from e if a is finite, else 9)") \
  KELVOR_OP(POLY_A0, sets, "w-p--", "d = poly_from(b, acc, from 0 if acc is finite, else 9)") \
  KELVOR_OP(POLY_R0, sets, "wrp--", "d = poly_from(b, a, from 0 if a is finite, else 9)") \
  KELVOR_OP(POLY_A1, sets, "w-p--", "the same from 1")                             \
  KELVOR_OP(POLY_R1, sets, "wrp--", "the same from 1")                             \
  KELVOR_OP(POLY_A2, sets, "w-p--", "the same from 2")                             \
  KELVOR_OP(POLY_R2, sets, "wrp--", "the same from 2")                             \
  KELVOR_OP(POLY_A3, sets, "w-p--", "the same from 3")                             \
  KELVOR_OP(POLY_R3, sets, "wrp--", "the same from 3")                             \
  KELVOR_OP(POLY_A4, sets, "w-p--", "the same from 4")                             \
  KELVOR_OP(POLY_R4, sets, "wrp--", "the same from 4")                             \
  KELVOR_OP(POLY_A5, sets, "w-p--", "the same from 5")                             \
  KELVOR_OP(POLY_R5, sets, "wrp--", "the same from 5")                             \
  KELVOR_OP(POLY_A6, sets, "w-p--", "the same from 6")                             \
  KELVOR_OP(POLY_R6, sets, "wrp--", "the same from 6")                             \
  KELVOR_OP(POLY_A7, sets, "w-p--", "the same from 7")                             \
  KELVOR_OP(POLY_R7, sets, "wrp--", "the same from 7")                             \
  KELVOR_OP(POLY_A8, sets, "w-p--", "the same from 8")                             \
  KELVOR_OP(POLY_R8, sets, "wrp--", "the same from 8")                             \
  KELVOR_OP(PUB_LIM, leaves, "ws---", "clamp_state(a); d = a[0]")                  \
  KELVOR_OP(G_PUB1, leaves, "ws---", "d = a[1], the delay line of one entry")      \
  KELVOR_OP(G_PUB2, leaves, "ws---", "d = a[2]; a[2] = a[1]")                      \
  KELVOR_OP(G_PUB, leaves, "ws-hi",                                                \
            "d = the oldest of the ring a[2] to a[e + 1], head c; a[1] takes its place") \
  KELVOR_OP(RAND_DRAW, leaves, "w----", "d = rand_draw()")                         \
  KELVOR_OP(RAND_FIN_A, leaves, "wr---", "d = random_value(a, acc)")               \
  KELVOR_OP(RAND_FIN_R, leaves, "wrr--", "d = random_value(a, b)")                 \
  KELVOR_OP(LOG1, leaves, "w----", "d = log_numerator(acc)")                       \
  KELVOR_OP(LOG2, leaves, "wr---", "d = log_value(a, acc)")                        \
  KELVOR_OP(IF_LT, jumps, "wrj--", "if if_takes_second(a): d = acc, go to b")      \
  KELVOR_OP(IF_EQ, jumps, "wrj--", "if if_takes_third(a): d = acc, go to b")       \
  KELVOR_OP(IF_LT_R, jumps, "wrjr-", "if if_takes_second(a): d = c, go to b")     \
  KELVOR_OP(IF_EQ_R, jumps, "wrjr-", "if if_takes_third(a): d = c, go to b")      \
  KELVOR_OP(GB_FALSE, jumps, "w-j-i", "if not gate_true(acc): d = e, go to b")     \
  KELVOR_OP(GB_TRUE, jumps, "w-j-i", "if gate_true(acc): d = e, go to b")          \
  KELVOR_OP(GB_FALSE_R, jumps, "wrj-i", "if not gate_true(a): d = e, go to b")     \
  KELVOR_OP(GB_TRUE_R, jumps, "wrj-i", "if gate_true(a): d = e, go to b")          \
  KELVOR_OP(SETK, leaves, "w---i", "d = e")                                        \
  KELVOR_OP(G_PUB_N, leaves, "ws---", "d = shift_line(a): the oldest out, the line moved on") \
  KELVOR_OP(MARK, leaves, "w----", "d = step_count(): a block's mark, computed in this step") \
  KELVOR_OP(GUARD, jumps, "-rj--", "if a == step_count(): go to b (the block of mark a computed)") \
  KELVOR_OP(LOOP, leaves, "-B---", "the flags looked at, the algebraic loop at block a: the fatal stop") \
  KELVOR_OP(OVERFLOW, leaves, "-----", "the flags looked at, the stack's overflow: the fatal stop") \
  KELVOR_FUNCTIONS(KELVOR_ROW_FORMS)                                               \
  KELVOR_OP(OUT_FIRST, skips, "-Bno-", "block a's first turn by the step program; becomes c") \
  KELVOR_OP(OUT_PRINT, skips, "-Bn--", "print block a: count the step, a row when due")   \
  KELVOR_OP(OUT_WRITE, skips, "-Bn--", "write block a: count the step, a row when due")   \
  KELVOR_OP(OUT_SLOW, skips, "-Bn--", "output block a's turn by the step program")        \
  KELVOR_OP(OUT_ROW, jumps, "-Bj--", "block a's step counted, its start at the first; no row: go to b") \
  KELVOR_OP(OUT_CELL, leaves, "-Brii", "the flags looked at; block a's column c shows b, times -1 if e") \
  KELVOR_OP(OUT_END, leaves, "-B---", "block a's row ends")                        \
  KELVOR_OP(OUT_PLOT, leaves, "-B---", "plot block a's step begun: at the first its screen, ranges") \
  KELVOR_OP(OUT_PLOT_X, leaves, "wBr-i", "d = b, times -1 if e: plot a's abscissa; the first step's flags") \
  KELVOR_OP(OUT_PLOT_LEGEND, leaves, "-BB--", "at the first step, plot a's legend of curve b") \
  KELVOR_OP(OUT_PLOT_DOT, leaves, "-Brri", "the flags looked at; plot a's dot at b, c times -1 if e") \
  KELVOR_OP(OUT_PLOT_END, leaves, "-B---", "at the first step, plot a's text colour back") \
  KELVOR_OP(END, ends, "-----", "the step's end: the next step's time, or out of the loop")

// The forms of a function table row's family, by its shape. KELVOR_ROW_OP(code, form, acc,
// operands, computes, run) is the instruction o_code_form; `run` is the loop's code for
// it, over R (the registers), p (the instruction) and acc.
#define KELVOR_ROW_FORMS(code, keyword, body, form, hist, shape, piece, ...) \
  KELVOR_FORMS_##shape(code, piece)
// A one-input function (one_input_form order): the piece of acc, of a register, of a
// product, of a product plus or minus a register; e: the block's parameters.
#define KELVOR_FORMS_one_input_shape(code, piece)                                            \
  KELVOR_ROW_OP(code, A, sets, "w---p", "d = " #piece "(e, acc)", piece(&R[p->e], acc))     \
  KELVOR_ROW_OP(code, R, sets, "wr--p", "d = " #piece "(e, a)", piece(&R[p->e], R[p->a]))   \
  KELVOR_ROW_OP(code, RR, sets, "wrr-p", "d = " #piece "(e, a * b)",                         \
                piece(&R[p->e], R[p->a] * R[p->b]))                                          \
  KELVOR_ROW_OP(code, RR_ADD, sets, "wrrrp", "d = " #piece "(e, a * b + c)",                 \
                piece(&R[p->e], R[p->a] * R[p->b] + R[p->c]))                                \
  KELVOR_ROW_OP(code, RR_SUB, sets, "wrrrp", "d = " #piece "(e, a * b - c)",                 \
                piece(&R[p->e], R[p->a] * R[p->b] - R[p->c]))
// A state block (state_form order): the advance by acc or a register, and the turn, the
// output published and stored, then the advance. a: the state.
#define KELVOR_STATE_FORMS(code, piece, limited)                                             \
  KELVOR_ROW_OP(code, ADV_A, leaves, "-s---", #piece "(a, acc)", piece(&R[p->a], acc))       \
  KELVOR_ROW_OP(code, ADV_R, leaves, "-sr--", #piece "(a, b)", piece(&R[p->a], R[p->b]))     \
  KELVOR_ROW_OP(code, TURN_A, sets, "ws---", "d = a[0]; " #piece "(a, acc)",                 \
                (state_turn<piece, limited>(&R[p->a], acc)))                                 \
  KELVOR_ROW_OP(code, TURN_R, sets, "wsr--", "d = a[0]; " #piece "(a, b)",                   \
                (state_turn<piece, limited>(&R[p->a], R[p->b])))
#define KELVOR_FORMS_state_shape(code, piece) KELVOR_STATE_FORMS(code, piece, false)
#define KELVOR_FORMS_limited_state_shape(code, piece) KELVOR_STATE_FORMS(code, piece, true)
// A gate (list_form order) over one to four registers, or over the units that follow.
#define KELVOR_FORMS_gate_shape(code, piece)                                                 \
  KELVOR_ROW_OP(code, R1, leaves, "wr---", "d = " #piece " of a",                            \
                R[p->d] = (gate_over<piece, 1>(regs_of<1>(R, *p).v)))                             \
  KELVOR_ROW_OP(code, R2, leaves, "wrr--", "d = " #piece " of a, b",                         \
                R[p->d] = (gate_over<piece, 2>(regs_of<2>(R, *p).v)))                             \
  KELVOR_ROW_OP(code, R3, leaves, "wrrr-", "d = " #piece " of a, b, c",                      \
                R[p->d] = (gate_over<piece, 3>(regs_of<3>(R, *p).v)))                             \
  KELVOR_ROW_OP(code, R4, leaves, "wrrrr", "d = " #piece " of a, b, c, e",                   \
                R[p->d] = (gate_over<piece, 4>(regs_of<4>(R, *p).v)))                             \
  KELVOR_ROW_OP(code, U, skips, "w-n--", "d = " #piece " of the units",                      \
                R[p->d] = gate_of_units(piece, R, p))
// max (piece true) or min (list_form order) over one to four registers, or the units.
#define KELVOR_FORMS_extreme_shape(code, piece)                                              \
  KELVOR_ROW_OP(code, R1, sets, "wr---", "d = a", R[p->a])                                   \
  KELVOR_ROW_OP(code, R2, sets, "wrr--", "d = " #code " of a, b",                            \
                (extreme_over<piece, 2>(regs_of<2>(R, *p).v)))                                    \
  KELVOR_ROW_OP(code, R3, sets, "wrrr-", "d = " #code " of a, b, c",                         \
                (extreme_over<piece, 3>(regs_of<3>(R, *p).v)))                                    \
  KELVOR_ROW_OP(code, R4, sets, "wrrrr", "d = " #code " of a, b, c, e",                      \
                (extreme_over<piece, 4>(regs_of<4>(R, *p).v)))                                    \
  KELVOR_ROW_OP(code, U, skips, "w-n--", "d = " #code " of the units",                       \
                R[p->d] = extreme_of_units<piece>(R, p))
// The other families have instructions of their own above, or none.
#define KELVOR_FORMS_no_shape(code, piece)
#define KELVOR_FORMS_expression_shape(code, piece)
#define KELVOR_FORMS_poly_shape(code, piece)
#define KELVOR_FORMS_print_shape(code, piece)
#define KELVOR_FORMS_write_shape(code, piece)
#define KELVOR_FORMS_log_shape(code, piece)
#define KELVOR_FORMS_if_shape(code, piece)
#define KELVOR_FORMS_random_shape(code, piece)

// A row's form is an instruction like any other, unless the expansion says otherwise.
#define KELVOR_ROW_OP(code, form, acc, operands, computes, run) \
  KELVOR_OP(code##_##form, acc, operands, computes)

#define KELVOR_OP(name, ...) o_##name,
enum opcode : uint16_t { KELVOR_COMPILED_OPS op_count };
#undef KELVOR_OP

// The offsets of a row's forms from its first, in the order of the families above.
enum one_input_form { on_acc, on_reg, on_product, on_product_add, on_product_sub, one_input_forms };
enum state_form { advance_acc, advance_reg, turn_acc, turn_reg, state_forms };
enum list_form { over_1, over_2, over_3, over_4, over_units, list_forms };

enum class op_flow : uint8_t { sets, leaves, jumps, skips, ends };

/// What the list says of one instruction.
struct op_info {
  const char* name;
  op_flow acc;
  const char* operands;  // a letter for each of d a b c e
  const char* computes;
  int16_t row;  // the function code whose row made the form, -1 for the list's own
};

#undef KELVOR_ROW_OP
#define KELVOR_ROW_OP(code, form, acc, operands, computes, run) \
  {#code "_" #form, op_flow::acc, operands, computes, code},
#define KELVOR_OP(name, acc, operands, computes) {#name, op_flow::acc, operands, computes, -1},
inline constexpr op_info op_list[op_count] = {KELVOR_COMPILED_OPS};
#undef KELVOR_OP
#undef KELVOR_ROW_OP
#define KELVOR_ROW_OP(code, form, acc, operands, computes, run) \
  KELVOR_OP(code##_##form, acc, operands, computes)

/// Whether an instruction leaves in acc the value it stores in regs[d].
constexpr bool sets_acc(int op) { return op_list[op].acc == op_flow::sets; }

/// The first of function code's forms, 0 for a function without any.
constexpr int first_form(int code) {
  for (int op = 0; op < op_count; ++op)
    if (op_list[op].row == code) return op;
  return 0;
}

/// The number of forms a row of the shape makes.
constexpr int forms_of(step_shape s) {
  switch (s) {
    case step_shape::one_input_shape: return one_input_forms;
    case step_shape::state_shape: case step_shape::limited_state_shape: return state_forms;
    case step_shape::gate_shape: case step_shape::extreme_shape: return list_forms;
    default: return 0;
  }
}

// The compiler finds a form as its row's first plus the form's offset: each row's forms
// stand together, as many as its shape has, each operand's field where the loop reads it.
constexpr bool row_forms_in_place() {
  for (int code = 0; code < FUNC_COUNT; ++code) {
    const int n = forms_of(functs[code].shape), first = first_form(code);
    if (n == 0) {
      if (first != 0) return false;
      continue;
    }
    for (int k = 0; k < n; ++k)
      if (op_list[first + k].row != code) return false;
    if (first + n < op_count && op_list[first + n].row == code) return false;
  }
  return true;
}
static_assert(row_forms_in_place(), "a row's forms stand together, in its family's order");

constexpr bool letters_ok() {
  for (const op_info& o : op_list) {
    int n = 0;
    while (o.operands[n]) ++n;
    if (n != 5) return false;
  }
  return true;
}
static_assert(letters_ok(), "every instruction names the kind of each of its five fields");

// bin_op finds an operator's form as the form of + plus a stride: the three forms of each
// operator in a row, the operators in the order + - * / % | ^.
constexpr int BIN_STRIDE = o_RR_SUB - o_RR_ADD;
static_assert(BIN_STRIDE == 3 && o_AR_ADD == o_RR_ADD + 1 && o_RA_ADD == o_RR_ADD + 2 &&
                  o_RR_MUL == o_RR_ADD + 2 * BIN_STRIDE && o_RR_DIV == o_RR_ADD + 3 * BIN_STRIDE &&
                  o_RR_MOD == o_RR_ADD + 4 * BIN_STRIDE && o_RR_QUOT == o_RR_ADD + 5 * BIN_STRIDE &&
                  o_RR_POW == o_RR_ADD + 6 * BIN_STRIDE && o_RA_POW + 1 == o_R_RR_ADD,
              "each operator's three forms in a row, in the order + - * / % | ^");
// The sums of products: a form of - is the form of + plus a stride.
constexpr int SUM_STRIDE = o_R_RR_SUB - o_R_RR_ADD;
static_assert(SUM_STRIDE == 7 && o_RR_R_SUB == o_RR_R_ADD + SUM_STRIDE &&
                  o_RR_RR_SUB == o_RR_RR_ADD + SUM_STRIDE &&
                  o_A_RR_SUB == o_A_RR_ADD + SUM_STRIDE &&
                  o_R_RRR_SUB == o_R_RRR_ADD + SUM_STRIDE &&
                  o_RRR_R_SUB == o_RRR_R_ADD + SUM_STRIDE &&
                  o_A_RRR_SUB == o_A_RRR_ADD + SUM_STRIDE,
              "the forms of - stand after those of +, in the same order");
// An if's test with its operand in a register: the acc form plus 2.
static_assert(o_IF_EQ == o_IF_LT + 1 && o_IF_LT_R == o_IF_LT + 2 && o_IF_EQ_R == o_IF_EQ + 2,
              "the if's tests, acc then register");
// A poly block's scheme from start m below 9: POLY_A0 + 2 m on acc, one more on a register.
static_assert(o_POLY_R == o_POLY_A + 1 && o_POLY_R0 == o_POLY_A0 + 1 &&
                  o_POLY_A8 == o_POLY_A0 + 16 && o_POLY_R8 == o_POLY_A0 + 17,
              "the poly forms in pairs, acc then register, by their start");
}  // namespace kelvor
