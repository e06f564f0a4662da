// Simulation loop: fixed time steps from 0 to the end time, every block's own turn in
// block-number order, the reaction to floating-point exceptions.
#include <cfenv>
#include <climits>
#include <cstring>

#include "model/model.h"
#include "engine/engine.h"
#include "engine/native_step.h"
#include "frontend/diagnostics.h"
#include "functions/functions.h"
#include "platform/console.h"
#include "platform/graphics/graphics.h"
#include "platform/keys.h"
#include "platform/progress.h"

namespace kelvor {

void (*run_hook)() = nullptr;
void (*between_steps_hook)() = nullptr;

namespace {

constexpr int FPE_TRAPPED = FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID;
constexpr int POLL_STEPS = 64;  // steps between two looks at the clock for keys

// The number of intervals, truncated toward zero and saturated to 64 bits (a long on
// Linux, where the count was first shown; Windows' long has 32).
long long announced_iterations(double q) {
  if (q >= static_cast<double>(LLONG_MAX)) return LLONG_MAX;
  if (q <= static_cast<double>(LLONG_MIN)) return LLONG_MIN;
  if (q != q) return 0;  // 0 / 0 has raised invalid already; the conversion stays defined
  return static_cast<long long>(q);
}

// Keys, signals and the window between steps: a countdown keeps the cost of a step to
// one decrement; the keys module decides whether a real look is due.
bool keys_streaming = false;  // a key was read at the last look, so look again next step

void poll_between_steps() {
  // The exception flags are looked at here and before anything of the run is shown, not
  // after every step: between two looks a raised flag can change nothing that is seen.
  check_fpe();
  if (pending_signal) fatal_stop();
  poll_countdown = POLL_STEPS;
  if (between_steps_hook) between_steps_hook();
  // Keys that wait one behind the other (bytes of a file or a pipe) are read one a step,
  // as typed keys would be; otherwise a look is due only every few milliseconds.
  if (!keys_streaming && !keys_poll_due()) return;
  keys_streaming = false;
  progress_tick(step_count());
  console_flush();
  if (key_waiting()) {
    int key = read_key();
    if (key == KEY_ESC || pending_signal) fatal_stop();
    keys_streaming = true;
    poll_countdown = 1;
  }
}

}  // namespace

void check_fpe() {
  if (std::fetestexcept(FPE_TRAPPED)) err_catch();
}

void err_catch() {
  note_fp_fault(std::fetestexcept(FPE_TRAPPED));
  std::feclearexcept(FE_ALL_EXCEPT);
  if (plot_state == 2) restorecrtmode();
  plot_state = 0;
  console_puts("\nFloating point error!\n\n");
  fatal_stop();
}

void simulate() {
  block& T = slist[0];
  if (run_hook) run_hook();
  std::feclearexcept(FE_ALL_EXCEPT);
  double q = end_time() / time_step() + 0.5;
  check_fpe();
  console_printf("\nThis simulation requires %lli iterations.\n", announced_iterations(q));
  bool table_shown = false;
  for (int i = 1; i < lastblk && plot_state == 0; ++i)
    if (slist[i].fnum == print) table_shown = true;
  progress_start(announced_iterations(q), table_shown);
  // The line goes on every way out of the run, the fatal stop's unwinding included.
  struct progress_for_run {
    ~progress_for_run() { progress_stop(); }
  } progress_guard;
  T.input_list_ptr = -1;
  mark_not_current(T);
  T.in_process = 0;
  time_now() = 0.0;
  step_count() = 1.0;
  // The copy lives for this run only: the fatal stop leaves through the destructor.
  struct resolved_for_run {
    resolved_for_run() { resolve_inputs(); }
    ~resolved_for_run() { forget_resolved_inputs(); }
  } resolved_guard;
  // The compiled blocks' values and states go back to their records on every way out.
  struct compiled_for_run {
    bool on = compile_step();
    ~compiled_for_run() { finish_compiled_step(); }
  } compiled_guard;
  poll_countdown = 0;  // the first step looks at the keys at once
  keys_poll_restart();
  keys_streaming = false;
  while (compiled_guard.on && time_now() <= end_time()) {
    run_compiled_steps();
    if (poll_countdown <= 0) {
      poll_between_steps();
      time_now() = time_step() * step_count();
      step_count() = step_count() + 1.0;
    }
  }
  while (time_now() <= end_time()) {
    T.value = time_now();
    mark_current(T);
    for (const step_turn* s = step_program + 1, *end = step_program + step_turns; s != end; ++s)
      s->run(*s);
    current = static_cast<int16_t>(~current);
    poll_countdown = poll_countdown - 1;
    if (poll_countdown <= 0) poll_between_steps();
    time_now() = time_step() * step_count();
    step_count() = step_count() + 1.0;
  }
  check_fpe();
}

namespace {
engine_kind chosen = engine_kind::native;
constexpr const char* ENGINE_NAMES[] = {"native", "compiled", "step", "code"};
}  // namespace

void set_engine(engine_kind k) {
  chosen = k;
  step_native = k == engine_kind::native;
  step_compiled = k == engine_kind::native || k == engine_kind::compiled;
  step_fast_forms = k != engine_kind::code;
}

engine_kind engine_chosen() { return chosen; }

const char* engine_name(engine_kind k) { return ENGINE_NAMES[static_cast<int>(k)]; }

bool engine_named(const char* name, engine_kind* k) {
  for (int n = 0; n < 4; ++n) {
    if (std::strcmp(name, ENGINE_NAMES[n]) != 0) continue;
    *k = static_cast<engine_kind>(n);
    return true;
  }
  return false;
}

void engine_reset() {
  forget_resolved_inputs();
  is_last_eval = 0;
  top = 0;
}

}  // namespace kelvor
