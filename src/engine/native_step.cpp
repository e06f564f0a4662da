// The compiled step as machine code: what every emitter shares. The code runs in place of
// the threaded loop; where it cannot be made (no emitter for this processor, an
// instruction an emitter does not know, the system refusing executable pages) the
// threaded loop runs the same program, with the same bytes.
//
// A turn that the emitted code calls out of line may end in the fatal stop, a C++
// exception, which must not unwind through frames the unwinder knows nothing of: the
// call catches it, the code returns at once, and native_step_run throws it again.
#include "engine/native_step.h"

#include <exception>

#include "engine/operators.h"

#include "functions/block_steps.h"
#include "functions/functions.h"
#include "platform/code_pages.h"
#include "math/cr_math.h"

namespace kelvor {

bool step_native = true;

namespace native {

namespace {

double mod(double a, double b) { return remainder_of(a, b); }
double quot(double a, double b) { return whole_quotient(a, b); }
double draw() { return rand_draw(); }
double finish(double r, double x) { return random_value(static_cast<int32_t>(r), x); }

std::exception_ptr thrown;

int output(ins* p) noexcept {
  try {
    output_turn(p);
    return 0;
  } catch (...) {
    thrown = std::current_exception();
    return 1;
  }
}

int row(ins* p) noexcept {
  try {
    output_row(p);
    return 0;
  } catch (...) {
    thrown = std::current_exception();
    return 1;
  }
}

int piece(ins* p) noexcept {
  try {
    return piece_turn(p) ? jumped : go_on;
  } catch (...) {
    thrown = std::current_exception();
    return stopped;
  }
}

void units(ins* p) { units_turn(p); }

}  // namespace

namespace {

template <auto PIECE>
double piece_by_argument(double x, const double* p) {
  return PIECE(p, x);
}
template <step_shape SHAPE>
struct one_input_piece {
  template <auto PIECE>
  static constexpr piece_entry of() { return nullptr; }
};
template <>
struct one_input_piece<step_shape::one_input_shape> {
  template <auto PIECE>
  static constexpr piece_entry of() { return &piece_by_argument<PIECE>; }
};

template <step_shape SHAPE>
struct gate_of {
  template <auto PIECE>
  static constexpr int kind() { return -1; }
};
template <>
struct gate_of<step_shape::gate_shape> {
  template <auto PIECE>
  static constexpr int kind() { return PIECE; }
};

template <auto PIECE>
constexpr int advance_kind() {
  constexpr void (*known[])(double*, double) = {integral_step, lintegral_step, intb_step,
                                                lintb_step,    deriv_step,     unit_delay_step};
  for (int k = 0; k < 6; ++k)
    if (known[k] == PIECE) return k;
  return -1;
}
template <step_shape SHAPE>
struct state_of {
  template <auto PIECE>
  static constexpr int kind() { return -1; }
};
template <>
struct state_of<step_shape::state_shape> {
  template <auto PIECE>
  static constexpr int kind() { return advance_kind<PIECE>(); }
};
template <>
struct state_of<step_shape::limited_state_shape> {
  template <auto PIECE>
  static constexpr int kind() { return advance_kind<PIECE>(); }
};

}  // namespace

#define KELVOR_STATE_KIND(code, keyword, body, form, hist, shape, piece, regs) \
  state_of<step_shape::shape>::kind<piece>(),
const int state_kinds[FUNC_COUNT] = {KELVOR_FUNCTIONS(KELVOR_STATE_KIND)};
#undef KELVOR_STATE_KIND

#define KELVOR_GATE_KIND(code, keyword, body, form, hist, shape, piece, regs) \
  gate_of<step_shape::shape>::kind<piece>(),
const int gate_kinds[FUNC_COUNT] = {KELVOR_FUNCTIONS(KELVOR_GATE_KIND)};
#undef KELVOR_GATE_KIND

#define KELVOR_PIECE_ENTRY(code, keyword, body, form, hist, shape, piece, regs) \
  one_input_piece<step_shape::shape>::of<piece>(),
const piece_entry one_input_pieces[FUNC_COUNT] = {KELVOR_FUNCTIONS(KELVOR_PIECE_ENTRY)};
#undef KELVOR_PIECE_ENTRY

void* calls[call_count] = {
    reinterpret_cast<void*>(cr_sin),   reinterpret_cast<void*>(cr_cos),
    reinterpret_cast<void*>(cr_tan),   reinterpret_cast<void*>(cr_atan),
    reinterpret_cast<void*>(cr_log),   reinterpret_cast<void*>(cr_pow),
    reinterpret_cast<void*>(mod),      reinterpret_cast<void*>(quot),
    reinterpret_cast<void*>(draw),     reinterpret_cast<void*>(finish),
    reinterpret_cast<void*>(output),   reinterpret_cast<void*>(row),
    reinterpret_cast<void*>(units),    reinterpret_cast<void*>(piece),
};

alignas(16) constants numbers = {{0x8000000000000000ull, 0},
                           {0x7fffffffffffffffull, 0},
                           1.7976931348623157e308,
                           0.5,
                           1.0,
                           3.0,
                           0.6666666666666666,
                           0.0};

namespace {
struct pages {
  void* at = nullptr;
  std::size_t size = 0;
} code;
}  // namespace

void* take_pages(std::size_t n, const char** why) {
  void* p = code_pages_reserve(n);
  if (!p) {
    *why = "the system gives no memory for code";
    return nullptr;
  }
  code = {p, n};
  return p;
}

bool seal_pages(void* p, std::size_t n, const char** why) {
  if (code_pages_seal(p, n)) return true;
  *why = "the system refuses to make the code executable";
  return false;
}

// The emitter for the processor lives in objects of its own (native_x86.cpp or
// native_a64.cpp, with asmjit), linked into the program and its tests but not into the
// shared library and the Python module, whose position-independent code cannot take
// Debian's static asmjit: without them the threaded loop runs.
#if defined(KELVOR_EMIT_IN_CORE)
// Windows: PE code takes the static asmjit anywhere, and the emitter is in the library.
bool linked() { return true; }
#elif defined(__ELF__)
[[gnu::weak]] entry emit(std::size_t* bytes, const char** why);
bool linked() { return emit != nullptr; }
#else
entry emit(std::size_t*, const char**) { return nullptr; }
bool linked() { return false; }
#endif

}  // namespace native

namespace {
native::entry running = nullptr;
std::size_t emitted_bytes = 0;
const char* why_not = "";
}  // namespace

bool native_step_emit() {
  running = nullptr;
  emitted_bytes = 0;
  if (!step_native) {
    why_not = "switched off";
    return false;
  }
  if (!native::linked()) {
    why_not = "no emitter for this processor in this build";
    return false;
  }
  why_not = "";
  running = native::emit(&emitted_bytes, &why_not);
  if (!running) native_step_release();
  return running != nullptr;
}

void native_step_run() {
  regs[0] = time_now();
  if (running(regs) != 0) {
    std::exception_ptr e = native::thrown;
    native::thrown = nullptr;
    std::rethrow_exception(e);
  }
  records_between_steps();
}

void native_step_release() {
  running = nullptr;
  if (native::code.at) code_pages_release(native::code.at, native::code.size);
  native::code = {};
}

bool native_step_active() { return running != nullptr; }

bool native_step_emitter() { return native::linked(); }
const char* native_step_refusal() { return why_not; }
std::size_t native_step_bytes() { return emitted_bytes; }

}  // namespace kelvor
