// What the two emitters share: how an instruction of the operator, sum, poly and row
// families is told apart, which is the same on every processor. Internal to src/engine.
#pragma once
#include <asmjit/core.h>

#include "engine/compiled_program.h"
#include "engine/native_step.h"

namespace kelvor::native {

// The seven operators by their forms' order in the program's instruction list.
constexpr char OPERATORS[] = {'+', '-', '*', '/', '%', '|', '^'};

/// Emits instruction kidx (p) through the emitter e when it is an operator, a sum of
/// products, a poly start or a form of a function table's row; false for any other
/// instruction, which e emits by its opcode.
template <class E>
bool emit_family(E& e, const ins& p, int kidx) {
  const int op = p.op;
  if (op >= o_RR_ADD && op <= o_RA_POW) {
    const int n = (op - o_RR_ADD) / BIN_STRIDE, form = (op - o_RR_ADD) % BIN_STRIDE;
    if (n < 4) {
      e.binary(p, OPERATORS[n], form);
      return true;
    }
    e.operator_call(p, n == 4 ? c_mod : n == 5 ? c_quot : c_pow, form);
    return true;
  }
  if (op >= o_R_RR_ADD && op <= o_A_RRR_SUB) {
    const int n = op - o_R_RR_ADD;
    e.sum(p, n < SUM_STRIDE ? '+' : '-', n % SUM_STRIDE);
    return true;
  }
  if (op >= o_POLY_A0 && op <= o_POLY_R8) {
    e.poly(p, (op - o_POLY_A0) % 2 == 0, (op - o_POLY_A0) / 2);
    return true;
  }
  const int code = op_list[op].row;
  if (code >= 0) {
    const int form = op - first_form(code);
    switch (functs[code].shape) {
      case step_shape::one_input_shape:
        switch (code) {
          case sine:
            e.function(p, c_sin, form);
            return true;
          case cosine:
            e.function(p, c_cos, form);
            return true;
          case tangent:
            e.function(p, c_tan, form);
            return true;
          case atangent:
            e.function(p, c_atan, form);
            return true;
          case limit:
            e.limited(p, form);
            return true;
          default:
            e.row_piece(p, code, form);
            return true;
        }
      case step_shape::state_shape:
      case step_shape::limited_state_shape:
        if (native::state_kinds[code] < 0) {
          e.fail("a state block the emitter does not know");
          return true;
        }
        e.state(p, native::state_kinds[code], form);
        return true;
      case step_shape::gate_shape:
        if (native::gate_kinds[code] < 0) {
          e.fail("a gate the emitter does not know");
          return true;
        }
        if (form == over_units) {
          e.out_of_line(kidx, c_units);
          return true;
        }
        e.gate_regs(p, static_cast<gate_kind>(native::gate_kinds[code]), form - over_1 + 1);
        return true;
      case step_shape::extreme_shape:
        if (code != max && code != min) {
          e.fail("a list the emitter does not know");
          return true;
        }
        if (form == over_units) {
          e.out_of_line(kidx, c_units);
          return true;
        }
        e.extreme(p, code == max, form - over_1 + 1);
        return true;
      default:
        e.fail("a row's form the emitter does not know");
        return true;
    }
  }
  return false;
}

// Notes that the assembler met an error, which then fails the whole emission.
struct failure : asmjit::ErrorHandler {
  bool failed = false;
  void handleError(asmjit::Error, const char*, asmjit::BaseEmitter*) override { failed = true; }
};

/// The step's code by an EMITTER writing with an ASSEMBLER for this processor, placed in
/// pages of its own that are then read-only and executable, its size in *bytes; null
/// with *why where it cannot be.
template <class ASSEMBLER, class EMITTER>
entry assemble(std::size_t* bytes, const char** why) {
  using namespace asmjit;
  CodeHolder code;
  failure errors;
  code.init(Environment::host());
  code.setErrorHandler(&errors);
  ASSEMBLER as(&code);
  EMITTER e(as);
  if (!e.run()) {
    *why = e.why;
    return nullptr;
  }
  if (errors.failed || code.flatten() != kErrorOk || code.resolveUnresolvedLinks() != kErrorOk) {
    *why = "the assembler failed";
    return nullptr;
  }
  const std::size_t size = code.codeSize();
  if (size > CODE_CAP) {
    *why = "the code does not fit";
    return nullptr;
  }
  void* at = take_pages(size, why);
  if (!at) return nullptr;
  if (code.relocateToBase(reinterpret_cast<uint64_t>(at)) != kErrorOk ||
      code.copyFlattenedData(at, size, CopySectionFlags::kPadSectionBuffer) != kErrorOk) {
    *why = "the assembler failed";
    return nullptr;
  }
  if (!seal_pages(at, size, why)) return nullptr;
  *bytes = size;
  return reinterpret_cast<entry>(at);
}

}  // namespace kelvor::native
