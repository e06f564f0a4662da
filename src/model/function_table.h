// The function codes: one row each, from which every table and switch over them is made.
#pragma once

// X(code, keyword, body, form, history, shape, piece), in the order of the codes: the row
// number is the function code, which the language fixes (inta is 0, the expression 27).
//   code     the member of func_list
//   keyword  as the model writes it; the expression has none
//   body     the block function the dispatcher `user` calls (src/functions, src/output)
//   form     how a definition reads the function's arguments (arg_form)
//   history  when a block of the function carries state from step to step (history)
//   shape    the family of the step program's fast routines for it (src/engine)
//   piece    the shared inline step of that family (functions/block_steps.h): a state
//            block's advance, a one-input function's value, a gate's kind; 0 for none
#define KELVOR_FUNCTIONS(X)                                                                  \
  X(integral, "inta", Integral, paren_params, always, state_shape, integral_advance)         \
  X(sine, "sin", Sine, paren, never, one_input_shape, value_of_sine)                         \
  X(cosine, "cos", Cosine, paren, never, one_input_shape, value_of_cosine)                   \
  X(tangent, "tan", Tangent, paren, never, one_input_shape, value_of_tangent)                \
  X(polynomial, "poly", Poly, paren_params, never, poly_shape, 0)                            \
  X(max, "max", Max, exp_list, never, extreme_shape, true)                                   \
  X(min, "min", Min, exp_list, never, extreme_shape, false)                                  \
  X(print, "print", Print, output_list, never, print_shape, 0)                               \
  X(ifeq, "if", If, exactly_4, never, no_shape, 0)                                           \
  X(plot, "plot", Plot, output_list, never, no_shape, 0)                                     \
  X(logarithm, "log", Log, exactly_2, never, no_shape, 0)                                    \
  X(derivative, "deriv", Deriv, paren_params, always, state_shape, deriv_advance)            \
  X(delay1, "delay1", Unit_del, paren_params, always, state_shape, unit_delay_advance)       \
  X(atangent, "atan", Atan, paren, never, one_input_shape, value_of_atan)                    \
  X(limit, "limit", Limit, paren_params, never, one_input_shape, limit_of)                   \
  X(lintegral, "linta", Lintegral, paren_params, always, limited_state_shape,                \
    lintegral_advance)                                                                       \
  X(write, "write", Write, output_list, never, no_shape, 0)                                  \
  X(integralb, "intb", Intb, paren_params, always, state_shape, intb_advance)                \
  X(lintegralb, "lintb", Lintb, paren_params, always, limited_state_shape, lintb_advance)    \
  X(f_and, "and", And, gate_list, if_delayed, gate_shape, g_and)                             \
  X(f_or, "or", Or, gate_list, if_delayed, gate_shape, g_or)                                 \
  X(f_not, "not", Not, gate_paren, if_delayed, gate_shape, g_not)                            \
  X(f_nand, "nand", Nand, gate_list, if_delayed, gate_shape, g_nand)                         \
  X(f_nor, "nor", Nor, gate_list, if_delayed, gate_shape, g_nor)                             \
  X(f_xor, "xor", Xor, gate_list, if_delayed, gate_shape, g_xor)                             \
  X(f_xnor, "xnor", Xnor, gate_list, if_delayed, gate_shape, g_xnor)                         \
  X(random, "random", Random, paren, never, no_shape, 0)                                     \
  X(expr, "", Expr, no_args, never, one_input_shape, value_of_expr)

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

/// The family of the step program's fast routines for a function (src/engine).
enum class step_shape : unsigned char {
  no_shape,             // always by the function code
  state_shape,          // publishes its state, then advances it by its input
  limited_state_shape,  // the same, the state clamped to its limits when published
  one_input_shape,      // a value computed from one input
  poly_shape,           // a polynomial of one input
  extreme_shape,        // max or min over a list (piece: true for max)
  gate_shape,           // a logic gate, delayed or not (piece: its gate_kind)
  print_shape,          // a console table
};

}  // namespace kelvor
