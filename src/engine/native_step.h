// The compiled step as machine code (native_step.cpp, native_x86.cpp, native_a64.cpp):
// the program of compiled_step.h emitted for the processor as a run starts, the same
// operations on the same operands in the same order as the threaded loop, run in place of
// it. What the emitters share with each other and with the threaded loop.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/compiled_program.h"

namespace kelvor {

/// False: the compiled step always runs by its threaded loop (set_engine).
extern bool step_native;

/// Emits the compiled program, as compile_step leaves it, as machine code; false when the
/// threaded loop runs it instead (native_step_refusal says why).
bool native_step_emit();
/// Steps of the emitted program, as run_compiled_steps runs them.
void native_step_run();
/// The code's pages back to the system, at the end of every run.
void native_step_release();
bool native_step_active();
/// True when the build has an emitter for the processor it runs on (the program and its
/// tests; not the shared library).
bool native_step_emitter();
const char* native_step_refusal();
/// Bytes of the emitted code of the last run.
std::size_t native_step_bytes();

/// The threaded loop's turn of the output instruction at p (OUT_FIRST, OUT_PRINT,
/// OUT_WRITE, OUT_SLOW), the values it reads in their registers (compiled_loop.cpp).
void output_turn(ins* p);
/// The row of the print or write instruction at p, after the first step, once its counter
/// says it is due.
void output_row(ins* p);
/// The result of the gate, max or min instruction over units at p, into regs[p->d].
void units_turn(ins* p);
/// The threaded loop's turn of a piece of an output shown cell by cell (OUT_ROW to
/// OUT_PLOT_END) or of a fatal stop (LOOP, OVERFLOW) at p; true when an OUT_ROW shows no
/// row at this step, its instruction then going to b.
bool piece_turn(ins* p);
/// The records of the time block and of the output blocks as the evaluation leaves them
/// between steps, once the compiled step's code has returned.
void records_between_steps();

namespace native {

/// What the emitted code calls, by its slot in `calls`: the correctly rounded functions,
/// the operators the processor has no instruction for, the random draw, and the turns
/// that the threaded loop takes out of line.
enum call_slot {
  c_sin, c_cos, c_tan, c_atan, c_log, c_pow, c_mod, c_quot, c_rand_draw, c_rand_finish,
  c_output, c_row, c_units, c_piece, call_count
};
extern void* calls[call_count];

/// A one-input function's piece by its code, with the argument first and the parameters
/// the piece reads second, so that the argument stays where the other calls have it;
/// null for the rows of other shapes. The emitters call this for a one-input function
/// they have no call of its own for: a new one-input row needs nothing of them.
using piece_entry = double (*)(double x, const double* p);
extern const piece_entry one_input_pieces[];
/// A gate's kind (gate_kind) by its code, as its row names it; -1 for the other rows.
extern const int gate_kinds[];
/// The advance a state block's row names, as the emitters know it: 0 integral_step,
/// 1 lintegral_step, 2 intb_step, 3 lintb_step, 4 deriv_step, 5 unit_delay_step; -1 for
/// another advance or another shape.
extern const int state_kinds[];

/// The numbers the emitted code reads, 16-byte aligned for the masks.
struct constants {
  uint64_t sign[2];  // -x: the sign bit flipped
  uint64_t abs[2];   // |x|, for the test of a finite value
  double dbl_max, half, one, three, two_thirds, zero;
};
extern constants numbers;

/// What the turns called out of line give back, piece's: go on, stop (an exception kept
/// for native_step_run), or (OUT_ROW) go to the instruction's b.
enum turn_end { go_on = 0, stopped = 1, jumped = 2 };

/// The entry of emitted code: runs steps from the first instruction with regs as R, until
/// the poll countdown runs out or the time passes the end; 1 when a turn out of line ended
/// in an exception, which the caller then throws again.
using entry = int (*)(double* R);

/// The memory of the emitted code: at most this many bytes.
constexpr std::size_t CODE_CAP = 8u << 20;

/// The emitter of the processor the build is for (native_x86.cpp, native_a64.cpp): writes
/// the code of prog[0, prog_len) to pages of its own; null with *why when it cannot.
entry emit(std::size_t* bytes, const char** why);

/// Where the code of an emitted program goes: written, then sealed (code_pages.h).
void* take_pages(std::size_t n, const char** why);
bool seal_pages(void* p, std::size_t n, const char** why);

}  // namespace native

}  // namespace kelvor
