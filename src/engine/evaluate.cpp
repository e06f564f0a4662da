// Block and expression evaluation: on-demand computation of blocks, the postfix
// evaluator with its fixed stack, and the list accessors of the block functions.
#include <cfenv>
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "engine/engine.h"
#include "engine/operators.h"
#include "frontend/diagnostics.h"
#include "functions/block_steps.h"
#include "functions/functions.h"
#include "platform/console.h"
#include "math/cr_math.h"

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

void algebraic_loop(const block& b) {
  check_fpe();
  console_printf("\nERROR: Algebraic loop, unable to evaluate \"%s\"\n", b.id);
  fatal_stop();
}

double I_val(int i) {
  block& b = slist[i];
  if (is_current(b)) return b.value;
  if (b.in_process) algebraic_loop(b);
  is_last_eval = 0;
  // A state-holding block only publishes its state when demanded, without a call.
  if (b.is_history && demanded_state(i)) return b.value;
  b.in_process = 1;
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
    case '%': b = pop(); a = pop(); push(remainder_of(a, b)); break;
    case '|': b = pop(); a = pop(); push(whole_quotient(a, b)); break;
    case '^': b = pop(); a = pop(); push(cr_pow(a, b)); break;
    case '~': b = pop(); push(-b); break;
    default: {
      check_fpe();
      console_printf("Undefined operator \"%c\"!!\n", op);
      fatal_stop();
    }
  }
}

}  // namespace

// The element-by-element evaluation of the pool: every check on every element. Used for
// the expressions the resolved copy leaves to it, and outside a run.
double exp_value_from_pool(int* last) {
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

// The resolved copy: one record per element of the pool, decoded once as a run starts.
// At the first element of every expression it holds the most values the expression puts
// on the stack, so that an expression which cannot overflow the stack, underflow it or
// meet an unknown operator is evaluated without any of those checks.

r_elmt resolved[1 << 15];

namespace {

int decoded_end = 0;  // one more than the highest element decoded since the copy was forgotten

// Decodes element k of the pool; false for an operator the evaluator does not know.
bool decode(int k) {
  const exp_elmt& e = input_list[k];
  r_elmt& r = resolved[k];
  if (k >= decoded_end) decoded_end = k + 1;
  r.end_flag = static_cast<int8_t>(e.end_flag);
  r.depth = 0;
  r.lone_ref = false;
  r.publishes = false;
  r.step = 1;
  r.num = 0.0;
  r.blk = 0;
  r.at = nullptr;
  switch (e.op_flag) {
    case 1: r.kind = r_number; r.num = e.val.num * e.sign; return true;
    case 0:
      // The sign is kept as a number to multiply by, as the pool's way does: a negation in
      // its place would turn the sign bit of a NaN that the multiplication keeps.
      r.kind = e.sign == 1 ? r_ref : r_ref_neg;
      r.num = e.sign;
      r.blk = e.val.blk;
      r.at = &slist[e.val.blk];
      return true;
    default:
      switch (e.val.op) {
        case '+': r.kind = r_add; return true;
        case '-': r.kind = r_sub; return true;
        case '*': r.kind = r_mul; return true;
        case '/': r.kind = r_div; return true;
        case '%': r.kind = r_mod; return true;
        case '|': r.kind = r_quot; return true;
        case '^': r.kind = r_pow; return true;
        case '~': r.kind = r_neg; return true;
        default: r.kind = r_add; return false;
      }
  }
}

// Decodes the expression starting at element k, sets its depth when it is well formed,
// and returns the index after it, or -1 after the last expression of the list or at the
// end of the pool.
int resolve_expression(int k) {
  int start = k, height = 0, deepest = 0;
  bool sound = true;
  for (;;) {
    if (k >= MAX_INPUTS) return -1;
    if (!decode(k)) sound = false;
    const r_elmt& r = resolved[k];
    if (r.kind <= r_ref_neg) {
      ++height;
    } else if (r.kind == r_neg) {
      if (height < 1) sound = false;
    } else {
      if (height < 2) sound = false;
      --height;
    }
    if (height > deepest) deepest = height;
    ++k;
    if (r.end_flag != 0) break;
  }
  int after = resolved[k - 1].end_flag == -1 ? -1 : k;
  if (!(sound && height == 1 && deepest <= STACK_SIZE)) return after;
  r_elmt& first = resolved[start];
  first.depth = static_cast<int8_t>(deepest);
  first.lone_ref = k == start + 1 && first.kind == r_ref && first.num == 1.0;
  // An operand followed by a binary operator becomes that operator's fused form; the
  // expression's first element never is, the stack being empty below it.
  for (int j = start + 1; j + 1 < k; ++j) {
    r_elmt& x = resolved[j];
    const r_elmt& o = resolved[j + 1];
    // A block with sign -1 keeps its multiplication in the element of its own.
    if (x.kind == r_ref_neg || x.kind > r_ref || o.kind < r_add) continue;
    x.kind = static_cast<r_kind>(o.kind + (x.kind == r_number ? 1 : 2));
    x.end_flag = o.end_flag;
    x.step = 2;
    ++j;
  }
  return after;
}

}  // namespace

void resolve_inputs() {
  forget_resolved_inputs();
  for (int i = 0; i < lastblk; ++i) {
    int k = slist[i].input_list_ptr;
    while (k >= 0 && k < MAX_INPUTS) k = resolve_expression(k);
  }
  build_step_program();
  for (int k = 0; k < decoded_end; ++k)
    if (resolved[k].at != nullptr) resolved[k].publishes = publishes_on_demand(resolved[k].blk);
}

// Without a depth every element is evaluated from the pool, which may change after a run.
void forget_resolved_inputs() {
  for (int k = 0; k < decoded_end; ++k) {
    resolved[k].depth = 0;
    resolved[k].lone_ref = false;
  }
  decoded_end = 0;
}

namespace {

// The value of a block element of the resolved copy. `pending` is the number of values
// the evaluations in progress hold, which a block computed now stacks its own above.
inline double operand(const r_elmt* e, int pending) {
  if (is_current(*e->at)) return e->at->value * e->num;
  top = pending;
  return demanded(*e) * e->num;
}

// The same for a block with sign +1, the right operand of a fused operator: a factor of 1
// changes no bit.
inline double plain_operand(const r_elmt* e, int pending) {
  if (is_current(*e->at)) return e->at->value;
  top = pending;
  return demanded(*e);
}

}  // namespace

// An expression of several elements from the resolved copy, which holds its depth. The
// value on top of the stack is kept in `acc`; the values below it from `base` up. Every
// element ends in a jump of its own to the next element's code (labels as values, GCC and
// Clang): in a model of hundreds of expressions the processor foresees these far better
// than the one shared jump of a switch.
double resolved_value(int* last, const r_elmt* e) {
  const int base_top = top;
  double* const base = stack + base_top;
  double* sp = base;
  double acc = e->kind == r_number ? e->num : operand(e, base_top);
  // ORDER: the members of r_kind.
  static const void* const at[] = {
      &&number, &&ref, &&ref, &&neg,
      &&add, &&add_num, &&add_ref, &&sub, &&sub_num, &&sub_ref, &&mul, &&mul_num, &&mul_ref,
      &&div, &&div_num, &&div_ref, &&mod, &&mod_num, &&mod_ref, &&quot, &&quot_num, &&quot_ref,
      &&pow, &&pow_num, &&pow_ref};
#define PENDING (base_top + static_cast<int>(sp - base) + 1)
#define NEXT                       \
  if (e->end_flag != 0) goto done; \
  e += e->step;                    \
  goto* at[e->kind]
  NEXT;
number: *sp++ = acc; acc = e->num; NEXT;
ref: { double v = operand(e, PENDING); *sp++ = acc; acc = v; NEXT; }
neg: acc = -acc; NEXT;
add: acc = *--sp + acc; NEXT;
add_num: acc = acc + e->num; NEXT;
add_ref: acc = acc + plain_operand(e, PENDING); NEXT;
sub: acc = *--sp - acc; NEXT;
sub_num: acc = acc - e->num; NEXT;
sub_ref: acc = acc - plain_operand(e, PENDING); NEXT;
mul: acc = *--sp * acc; NEXT;
mul_num: acc = acc * e->num; NEXT;
mul_ref: acc = acc * plain_operand(e, PENDING); NEXT;
div: acc = *--sp / acc; NEXT;
div_num: acc = acc / e->num; NEXT;
div_ref: acc = acc / plain_operand(e, PENDING); NEXT;
mod: --sp; acc = remainder_of(*sp, acc); NEXT;
mod_num: acc = remainder_of(acc, e->num); NEXT;
mod_ref: acc = remainder_of(acc, plain_operand(e, PENDING)); NEXT;
quot: --sp; acc = whole_quotient(*sp, acc); NEXT;
quot_num: acc = whole_quotient(acc, e->num); NEXT;
quot_ref: acc = whole_quotient(acc, plain_operand(e, PENDING)); NEXT;
pow: --sp; acc = cr_pow(*sp, acc); NEXT;
pow_num: acc = cr_pow(acc, e->num); NEXT;
pow_ref: acc = cr_pow(acc, plain_operand(e, PENDING)); NEXT;
#undef NEXT
#undef PENDING
done:
  top = base_top;
  if (last != nullptr) *last = e->end_flag == -1 ? -1 : static_cast<int>(e - resolved) + e->step;
  return acc;
}

const char* Id_name(int* last) {
  if (*last < 0) return nullptr;
  const exp_elmt& e = input_list[*last];
  ++*last;
  if (e.end_flag == -1) *last = -1;
  return slist[e.val.blk].id;
}

}  // namespace kelvor
