// Simulation engine: the time loop, on-demand evaluation of blocks, the postfix evaluator.
#pragma once
#include <cstdint>
#include <string>

#include "model/model.h"

namespace kelvor {

extern int is_last_eval;  // -1 during a block's own turn, 0 on demand; set by the turns
                          // that go by the function code and by I_val, read by the
                          // functions of state-holding blocks
constexpr int STACK_SIZE = 32;
extern double stack[STACK_SIZE];  // the evaluation stack
extern int top;                   // values on the stack

/// Runs the model from time 0 to the end time.
void simulate();
/// Called once as a run starts, before the time block is read; null in the program.
/// The fuzz harness bounds the end time and renames the data files here.
extern void (*run_hook)();
/// Called at every look between steps, after the step whose counter step_count() holds;
/// it may lower poll_countdown to be called again sooner. The library pauses a run step
/// by step there; null in the program.
extern void (*between_steps_hook)();
/// The reaction to a floating-point exception of the run: text mode, message, fatal stop.
[[noreturn]] void err_catch();
/// Looks at the floating-point exception flags and reacts to division by zero, overflow
/// and invalid operation; called before anything of the run is shown.
void check_fpe();

/// Starting cursor of block i's inputs, -1 for none.
inline int Has_input(int i) { return slist[i].input_list_ptr; }
/// Value of block i for this step, computed first when not yet current.
double I_val(int i);

/// What an element of the resolved copy does. The binary operators come in three forms:
/// on the two values on top of the stack, and fused with the number or block element just
/// before them, which is then their right operand without going through the stack.
/// ORDER: each operator's three forms in a row; the jump table of resolved_value.
enum r_kind : uint8_t {
  r_number, r_ref, r_ref_neg, r_neg,
  r_add, r_add_num, r_add_ref, r_sub, r_sub_num, r_sub_ref, r_mul, r_mul_num, r_mul_ref,
  r_div, r_div_num, r_div_ref, r_mod, r_mod_num, r_mod_ref, r_quot, r_quot_num, r_quot_ref,
  r_pow, r_pow_num, r_pow_ref
};

/// One element of the evaluator's resolved copy of input_list, decoded as a run starts.
struct r_elmt {
  double num;       // the number times its sign; for a block reference, its sign
  block* at;        // the referenced block's record in slist
  int16_t blk;      // the referenced block
  uint8_t kind;     // what the element does, an r_kind
  int8_t end_flag;  // as in the pool
  int8_t depth;     // at an expression's first element: its deepest stack; 0: the pool's way
  bool lone_ref;    // a sound expression of one element, a block with sign +1
  uint8_t step;     // elements to the next one to act on: 2 past an operand fused with its operator
  bool publishes;   // the referenced block only publishes its state when demanded
};
// Parallel to input_list, which has at most 32767 elements; outside a run every depth is 0.
extern r_elmt resolved[1 << 15];
/// The value of an expression of several elements from the resolved copy at e, which
/// fits on the stack; advances the cursor unless it is null.
double resolved_value(int* last, const r_elmt* e);
/// The value of the expression at the cursor from the element pool, with every check.
double exp_value_from_pool(int* last);

/// The value of the block of element e, not current, demanded by an expression of the
/// resolved copy: through the block's demand routine of the step program, built with the
/// copy, or in place for the commonest, a state-holding block that publishes its state.
inline double demanded(const r_elmt& e);

/// The value of an expression of one element of the resolved copy, a number or a block.
inline double single_element_value(const r_elmt& e) {
  if (e.kind == r_number) return e.num;
  double v = is_current(*e.at) ? e.at->value : demanded(e);
  // The sign as a factor, as from the pool; a factor of 1 changes no bit.
  return e.lone_ref ? v : v * e.num;
}

/// Value of the next expression at the cursor; advances it (-1 after the last).
/// An expression of one block, the commonest, is read here without a call.
inline double I_exp_value(int* last) {
  int k = *last;
  if (k < 0) return 0.0;
  const r_elmt& e = resolved[k];
  if (e.depth == 0 || top + e.depth > STACK_SIZE) return exp_value_from_pool(last);
  if (e.end_flag == 0) return resolved_value(last, &e);
  *last = e.end_flag == -1 ? -1 : k + 1;
  return single_element_value(e);
}
/// True when the expression at the cursor is one block already current in this step, so
/// that reading it computes nothing and cannot raise a floating-point exception.
inline bool reads_current_block(int last) {
  const exp_elmt& e = input_list[last];
  return e.op_flag == 0 && e.end_flag != 0 && is_current(slist[e.val.blk]);
}
/// Name of the block referenced at the cursor; advances it; null when exhausted.
const char* Id_name(int* last);
void push(double a);
double pop();

/// Prints a run-time message (after the floating-point check) and takes the fatal stop.
[[noreturn]] void run_error(const char* text);
/// Reports the algebraic loop found at block b, in process and demanded again; fatal.
[[noreturn]] void algebraic_loop(const block& b);

/// Decodes the input lists of blocks 0 to lastblk - 1 into the evaluator's resolved copy,
/// which it reads until forget_resolved_inputs, and builds the step program from it; the
/// tables stay what the run follows.
void resolve_inputs();
void forget_resolved_inputs();

/// What a run does with one block, chosen as the run starts from the block's function
/// and the shape of its inputs (step_program.cpp): its own turn in a step, and its
/// computation when an expression demands it before that turn.
struct step_turn {
  void (*run)(const step_turn&);
  double (*demand)(const step_turn&);  // the block is not current; gives its value
  block* b;
  const r_elmt* in;  // the block's first input in the resolved copy, null for none
  int16_t i;         // the block's number
  int16_t start;     // poly: the coefficient where the scheme starts for a finite input
};
/// Entry i for block i, 0 to step_turns - 1 (that is lastblk - 1); the time block's
/// entry only demands. Entries past step_turns are left over from earlier runs.
extern step_turn step_program[BLOCK_CAP];
extern int step_turns;
/// False: every block goes by its function code (a test compares the two ways).
extern bool step_fast_forms;
void build_step_program();

/// The compiled step (compiled_step.cpp, its loop compiled_loop.cpp, its instructions
/// compiled_ops.h): the evaluation of one step, worked out once as the run starts and run
/// as a program of register instructions over a dense copy of the values. False: every
/// model runs by the step program (a test compares the ways).
extern bool step_compiled;
/// Compiles the step of the model about to run, after the step program is built; false
/// when the model runs by the step program instead (compiled_step_refusal says why).
bool compile_step();
/// Steps of the compiled model from the present time, as the time loop runs them: until
/// the poll countdown runs out (returning before that step moves the time on) or the time
/// passes the end.
void run_compiled_steps();
/// At the end of the run, however it ends: the values and states of the compiled blocks
/// back into their records.
void finish_compiled_step();
const char* compiled_step_refusal();
/// The program of the last compiled run as text, one instruction a line with its operands
/// by the blocks' names, the units that follow it indented; empty when the run was not
/// compiled. For tests and a developer's eye: it allocates.
std::string compiled_step_dump();

/// True when block i, demanded, only publishes its state, which the elements that read it
/// then do in place (demanded).
bool publishes_on_demand(int i);

inline double demanded(const r_elmt& e) {
  block& b = *e.at;
  if (e.publishes && !b.in_process) {  // in process: the routine reports the loop
    b.value = b.params[0];
    mark_current(b);
    return b.value;
  }
  const step_turn& s = step_program[e.blk];
  return s.demand(s);
}

/// The ways a step can run, the fastest first. A way that cannot take a model leaves it
/// to the next one: machine code to the threaded loop (no emitter for the processor, the
/// system refusing executable pages, an instruction the emitter does not know), the
/// compiled step to the step program (compiled_step_refusal); every way shows the same
/// bytes. The choice stays from one run to the next; the program starts with native.
enum class engine_kind : uint8_t {
  native,    // the compiled step emitted as machine code as the run starts
  compiled,  // the compiled step by its threaded loop
  step,      // the step program's fast routines
  code,      // every block by its function code, the reference
};
void set_engine(engine_kind k);
engine_kind engine_chosen();
/// The engine's name as --engine takes it.
const char* engine_name(engine_kind k);
/// The engine of the name, false for none.
bool engine_named(const char* name, engine_kind* k);

/// Returns the engine's globals to their start-up state.
void engine_reset();

}  // namespace kelvor
