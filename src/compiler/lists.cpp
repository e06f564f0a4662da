// Input lists and parameters: expression lists, name lists, parameter lists.
#include "compiler/compiler.h"
#include "model/model.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"

namespace kelvor {

// Reads the bracketed inputs and the numeric parameters of the statement being compiled into block
// slist[index]. Expressions and names become consecutive elements of input_list, with the block
// pointing at the first; parameters go straight into the block. End flags divide the elements: 1
// after an inner entry, -1 after the last.
int get_exp_list() {
  int16_t j = static_cast<int16_t>(i_list_ptr + 1);
  int count = 0;
  expect_lparen(2);
  for (;;) {
    get_expression(0);
    ++count;
    // get_expression ended its elements with -1; a comma turns that into 1, since the list goes
    // on.
    if (is_punct(',')) input_list[i_list_ptr].end_flag = 1;
    if (is_punct(')')) break;
    if (!is_punct(',')) {
      ERRMSG("Comma or right parenthesis expected!");
      err_action(2);
    }
  }
  expect_rparen(2);
  // Each get_expression pointed the block at its own start, so the pointer goes back to the first
  // expression.
  slist[index].input_list_ptr = j;
  return count;
}

int get_input_list() {
  int16_t j = static_cast<int16_t>(i_list_ptr + 1);
  int count = 0;
  expect_lparen(2);
  get_token();
  if (is_punct(')')) {
    slist[index].input_list_ptr = -1;
    return 0;
  }
  for (;;) {
    int sign = 1;
    while (is_op('~')) {
      sign = -sign;
      get_token();
    }
    if (t.t != id) {
      ERROR(67);
      err_action(2);
    }
    ++count;
    inc_i_ptr();
    int16_t e = i_list_ptr;
    int16_t blk = get_index();
    exp_elmt& x = input_list[e];
    x.val.blk = blk;
    x.sign = sign;
    x.end_flag = 1;
    x.op_flag = 0;
    get_token();
    if (is_punct(')')) {
      input_list[e].end_flag = -1;
      slist[index].input_list_ptr = j;
      return count;
    }
    if (!is_punct(',')) {
      ERRMSG("Comma or right parenthesis expected!");
      err_action(2);
    }
    get_token();
  }
}

void get_params() {
  get_token();
  if (is_punct(';')) return;
  if (!is_punct(':')) {
    ERRMSG("Colon or semicolon expected!");
    err_action(2);
  }
  for (int i = 0;; ++i) {
    double sign = 1.0;
    get_token();
    while (is_op('~')) {
      sign = -sign;
      get_token();
    }
    if (t.t != number) {
      ERROR(60);
      err_action(2);
    }
    slist[index].params[i] = t.val.number * sign;
    get_token();
    if (is_punct(';')) return;
    // The tenth number is already in params[9]; stopping here keeps an eleventh from being written
    // past the array.
    if (i == 9) {
      ERROR(58);
      err_action(2);
    }
    if (!is_punct(',')) {
      ERRMSG("Comma or semicolon expected!");
      err_action(2);
    }
  }
}

}  // namespace kelvor
