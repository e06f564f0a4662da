// The function codes: one row each, from which every table and switch over them is made.
#pragma once

// X(code, keyword, body, form, history, shape, piece, regs), in the order of the codes:
// the row number is the function code, which the language fixes (inta is 0, the
// expression 27).
//   code     the member of func_list
//   keyword  as the model writes it; the expression has none
//   body     the block function the dispatcher `user` calls; the bodies of the state
//            blocks and of the one-input functions are made from their rows
//   form     how a definition reads the function's arguments (arg_form)
//   history  when a block of the function carries state from step to step (history)
//   shape    the family of its fast forms: the step program's routines, the compiled
//            step's code and instructions (step_shape)
//   piece    what the family computes for this function (functions/block_steps.h): a
//            state block's advance, a one-input function's value, a gate's kind, true
//            for max; 0 for none
//   regs     the parameters the compiled step keeps in its registers for a block: a
//            state block's state, the limits of limit, the coefficients of poly
#define KELVOR_FUNCTIONS(X)                                                                  \
  X(integral, "inta", Integral, paren_params, always, state_shape, integral_step, 2)         \
  X(sine, "sin", Sine, paren, never, one_input_shape, value_of_sine, 0)                      \
  X(cosine, "cos", Cosine, paren, never, one_input_shape, value_of_cosine, 0)                \
  X(tangent, "tan", Tangent, paren, never, one_input_shape, value_of_tangent, 0)             \
  X(polynomial, "poly", Poly, paren_params, never, poly_shape, 0, 10)                        \
  X(max, "max", Max, exp_list, never, extreme_shape, true, 0)                                \
  X(min, "min", Min, exp_list, never, extreme_shape, false, 0)                               \
  X(print, "print", Print, output_list, never, print_shape, 0, 0)                            \
  X(ifeq, "if", If, exactly_4, never, if_shape, 0, 0)                                        \
  X(plot, "plot", Plot, output_list, never, no_shape, 0, 0)                                  \
  X(logarithm, "log", Log, exactly_2, never, log_shape, 0, 0)                                \
  X(derivative, "deriv", Deriv, paren_params, always, state_shape, deriv_step, 3)            \
  X(delay1, "delay1", Unit_del, paren_params, always, state_shape, unit_delay_step, 1)       \
  X(atangent, "atan", Atan, paren, never, one_input_shape, value_of_atan, 0)                 \
  X(limit, "limit", Limit, paren_params, never, one_input_shape, limit_value, 2)             \
  X(lintegral, "linta", Lintegral, paren_params, always, limited_state_shape,                \
    lintegral_step, 4)                                                                       \
  X(write, "write", Write, output_list, never, write_shape, 0, 0)                            \
  X(integralb, "intb", Intb, paren_params, always, state_shape, intb_step, 3)                \
  X(lintegralb, "lintb", Lintb, paren_params, always, limited_state_shape, lintb_step, 5)    \
  X(f_and, "and", And, gate_list, if_delayed, gate_shape, g_and, 0)                          \
  X(f_or, "or", Or, gate_list, if_delayed, gate_shape, g_or, 0)                              \
  X(f_not, "not", Not, gate_paren, if_delayed, gate_shape, g_not, 0)                         \
  X(f_nand, "nand", Nand, gate_list, if_delayed, gate_shape, g_nand, 0)                      \
  X(f_nor, "nor", Nor, gate_list, if_delayed, gate_shape, g_nor, 0)                          \
  X(f_xor, "xor", Xor, gate_list, if_delayed, gate_shape, g_xor, 0)                          \
  X(f_xnor, "xnor", Xnor, gate_list, if_delayed, gate_shape, g_xnor, 0)                      \
  X(random, "random", Random, paren, never, random_shape, 0, 0)                              \
  X(expr, "", Expr, no_args, never, expression_shape, value_of_expr, 0)

namespace kelvor {

/// How a block definition reads the arguments after the keyword.
enum class arg_form : unsigned char {
  paren_params,  // ( expression ) and parameters
  paren,         // ( expression ) ;
  exp_list,      // ( expression, ... ) ;
  exactly_4,     // ( expression, ... ) with four expressions
  exactly_2,     // ( expression, ... ) with two expressions
  gate_list,     // ( expression, expression, ... ) and parameters, at least two inputs
  gate_paren,    // ( expression ) and parameters
  output_list,   // an output statement, never a definition
  no_args,       // the expression block: no keyword at all
};

/// When a block of a function carries state from one step to the next (its history mark).
enum class history : unsigned char {
  never,
  always,
  if_delayed,  // a gate with a delay of one step or more
};

/// The family of a function's fast forms: the step program's routines (step_program.cpp)
/// and the compiled step's code and instructions (compiled_step.cpp, compiled_ops.h).
/// The step program goes by the function code for the families it has no routine for.
enum class step_shape : unsigned char {
  no_shape,             // always by the function code
  state_shape,          // publishes its state, then advances it by its input
  limited_state_shape,  // the same, the state clamped to its limits when published
  one_input_shape,      // a value computed from one input (piece: value_of_*)
  expression_shape,     // the expression block: its one input's value
  poly_shape,           // a polynomial of one input
  extreme_shape,        // max or min over a list (piece: true for max)
  gate_shape,           // a logic gate, delayed or not (piece: its gate_kind)
  print_shape,          // a console table
  // The compiled step's alone; the step program goes by the function code.
  write_shape,   // a data file's rows
  log_shape,     // the quotient of two logarithms
  if_shape,      // one of three inputs chosen by the first
  random_shape,  // a draw of the generator scaled by the input
};

/// True for the families the step program has fast routines for.
constexpr bool has_fast_routines(step_shape s) {
  using enum step_shape;
  return s == state_shape || s == limited_state_shape || s == one_input_shape ||
         s == expression_shape || s == poly_shape || s == extreme_shape || s == gate_shape ||
         s == print_shape;
}

}  // namespace kelvor
