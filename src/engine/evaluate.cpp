// Block and expression evaluation: on-demand computation of blocks, the postfix
// evaluator with its fixed stack, and the list accessors of the block functions.
#include <cfenv>
#include <cmath>

#include "driver/model.h"
#include "engine/engine.h"
#include "frontend/diagnostics.h"
#include "functions/functions.h"
#include "platform/console.h"

namespace kelvor {

int is_last_eval = 0;
double stack[STACK_SIZE];
int top = 0;

void run_error(const char* text) {
  check_fpe();
  console_puts(text);
  fatal_stop();
}

void push(double a) {
  if (top >= STACK_SIZE) run_error("Expression stack overflow!!\n");
  stack[top++] = a;
}

double pop() {
  if (top <= 0) run_error("Expression stack underflow!!\n");
  return stack[--top];
}

int Has_input(int i) { return slist[i].input_list_ptr; }

double I_val(int i) {
  block& b = slist[i];
  if (is_current(b)) return b.value;
  if (b.in_process) {
    check_fpe();
    console_printf("\nERROR: Algebraic loop, unable to evaluate \"%s\"\n", b.id);
    fatal_stop();
  }
  b.in_process = 1;
  is_last_eval = 0;
  user(i);
  b.in_process = 0;
  return b.value;
}

namespace {

void apply(char op) {
  double b, a;
  switch (op) {
    case '+': b = pop(); a = pop(); push(a + b); break;
    case '-': b = pop(); a = pop(); push(a - b); break;
    case '*': b = pop(); a = pop(); push(a * b); break;
    case '/': b = pop(); a = pop(); push(a / b); break;
    case '%':
      // fmod raises invalid for a divisor of 0, where the remainder is defined as 0.
      b = pop(); a = pop(); push(b == 0.0 ? 0.0 : std::fmod(a, b)); break;
    case '|': {
      b = pop(); a = pop();
      double whole;
      std::modf(a / b, &whole);
      push(whole);
      break;
    }
    case '^': b = pop(); a = pop(); push(std::pow(a, b)); break;
    case '~': b = pop(); push(-b); break;
    default: {
      check_fpe();
      console_printf("Undefined operator \"%c\"!!\n", op);
      fatal_stop();
    }
  }
}

}  // namespace

double I_exp_value(int* last) {
  if (*last < 0) return 0.0;
  int end;
  do {
    exp_elmt e = input_list[*last];
    ++*last;
    switch (e.op_flag) {
      case 1: push(e.val.num * e.sign); break;
      case 0: push(I_val(e.val.blk) * e.sign); break;
      default: apply(e.val.op); break;
    }
    end = e.end_flag;
  } while (end == 0);
  if (end == -1) *last = -1;
  return pop();
}

const char* Id_name(int* last) {
  if (*last < 0) return nullptr;
  const exp_elmt& e = input_list[*last];
  ++*last;
  if (e.end_flag == -1) *last = -1;
  return slist[e.val.blk].id;
}

}  // namespace kelvor
