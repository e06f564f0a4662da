// The steps of the block functions that the engine's fast turns compute too: publishing
// a state block's output, advancing its state, the value of the one-input functions and
// of the gates. Both ways call these, so that both compute the same bits.
#pragma once
#include <cmath>

#include "model/model.h"
#include "math/cr_math.h"

namespace kelvor {

// The pieces below work on a block's parameters through a pointer, so that the engine's
// compiled step can keep them in its own dense copy and compute the same bits.

/// The clamp of a limited integrator's state p[0] to its limits p[1] (lower, tested
/// first) and p[2] as its output is published.
inline void clamp_state(double* p) {
  if (!(p[0] >= p[1])) p[0] = p[1];
  if (p[0] > p[2]) p[0] = p[2];
}

/// Phase 1 of the integrators, the derivative and the unit delay: the start-of-step output,
/// the limited forms clamping their state first; the block becomes current. Nothing when
/// it is current already.
inline void publish(block& b, bool limited) {
  if (is_current(b)) return;
  if (limited) clamp_state(b.params);
  b.value = b.params[0];
  mark_current(b);
}

/// The output of a limit block for the input x; shared with the engine's fast turns, as
/// are the other pieces below, so that both ways compute the same bits.
inline double limit_value(const double* p, double x) {
  if (p[0] > x) return p[0];
  if (p[1] < x) return p[1];
  return x;
}
inline double limit_of(const block& b, double x) { return limit_value(b.params, x); }
/// The output of a poly block for the input x.
double poly_of(const block& b, double x);
/// The coefficient where the scheme of a poly block may start for a finite input, 9 for
/// all ten steps. Leading coefficients of +0 (those not given) leave +0 at every step of
/// the scheme when x is finite, and the first other coefficient, if it is not a zero, is
/// then the value so far exactly: the scheme may start there, with the same bits and the
/// same exceptions.
inline int poly_start(const block& b) {
  const double* p = b.params;
  int m = 9;
  while (m > 0 && p[m] == 0.0 && !std::signbit(p[m])) --m;
  if (m < 9 && p[m] == 0.0) m = 9;
  return m;
}
/// Horner's scheme of a poly block from coefficient m (poly_start, or 9 for any input).
inline double poly_from(const double* p, double x, int m) {
  double v;
  int k;
  if (m == 9) {
    v = p[9] * x + p[8];
    k = 7;
  } else {
    v = p[m];
    k = m - 1;
  }
  for (; k >= 0; --k) v = v * x + p[k];
  return v;
}
inline double poly_from(const block& b, double x, int m) { return poly_from(b.params, x, m); }

/// Phase 2 of the integrators, the derivative and the unit delay at the block's own turn:
/// the input u is stored and the state p advanced over one step.
inline void integral_step(double* p, double u) {
  p[1] = u;
  p[0] = time_step() * p[1] + p[0];
}
inline void lintegral_step(double* p, double u) {
  p[3] = u;
  p[0] = time_step() * p[3] + p[0];
}
// Second-order Adams-Bashforth with an Euler start; `latest` and `before` are the slots
// of the last two inputs.
inline void adams_bashforth(double* p, double u, int latest, int before) {
  p[before] = p[latest];
  p[latest] = u;
  double h = time_step();
  if (first_step())
    p[0] = h * p[latest] + p[0];
  else
    p[0] = (p[latest] * 3.0 - p[before]) * (h * 0.5) + p[0];
}
inline void intb_step(double* p, double u) { adams_bashforth(p, u, 1, 2); }
inline void lintb_step(double* p, double u) { adams_bashforth(p, u, 3, 4); }
inline void deriv_step(double* p, double u) {
  p[2] = u;
  p[0] = (p[2] - p[1]) * (0.6666666666666666 / time_step()) + p[0] / 3.0;
  p[1] = p[2];
}
inline void unit_delay_step(double* p, double u) { p[0] = u; }

inline void integral_advance(block& b, double u) { integral_step(b.params, u); }
inline void lintegral_advance(block& b, double u) { lintegral_step(b.params, u); }
inline void intb_advance(block& b, double u) { intb_step(b.params, u); }
inline void lintb_advance(block& b, double u) { lintb_step(b.params, u); }
inline void deriv_advance(block& b, double u) { deriv_step(b.params, u); }
inline void unit_delay_advance(block& b, double u) { unit_delay_step(b.params, u); }

/// The gates by kind; each gate's row of the function table names its kind.
enum gate_kind { g_and, g_or, g_not, g_nand, g_nor, g_xor, g_xnor };

/// The result of a gate of the given kind over its inputs, read as true from 0.5 up, with
/// `more` saying whether an input remains and `next` reading it; and, or, nand and nor
/// stop reading at the input that decides. Shared by the gates and the engine's fast turns.
template <class MORE, class NEXT>
inline double gate_of(gate_kind kind, MORE more, NEXT next) {
  int result = 0;
  switch (kind) {
    case g_and:
      result = 1;
      while (more())
        if (!(next() >= 0.5)) { result = 0; break; }
      break;
    case g_or:
      while (more())
        if (next() >= 0.5) { result = 1; break; }
      break;
    case g_nand:
      while (more())
        if (!(next() >= 0.5)) { result = 1; break; }
      break;
    case g_nor:
      result = 1;
      while (more())
        if (next() >= 0.5) { result = 0; break; }
      break;
    case g_xor:
    case g_xnor: {
      int count = 0;
      while (more())
        if (next() >= 0.5) ++count;
      result = (count % 2 == 1) == (kind == g_xor) ? 1 : 0;
      break;
    }
    case g_not:
      result = next() >= 0.5 ? 0 : 1;
      break;
  }
  return result;
}

/// The delay line of a gate, p[0] its length: the oldest entry, the line moved by one.
inline double shift_line(double* p) {
  int n = static_cast<int>(p[0]);
  double kept = p[n];
  // Entry by entry from the newest, each carried one place on: a copy of at most eight
  // values, which a call of memmove (what the compiler makes of the plain loop) would
  // cost several times over.
  double carry = p[1];
  for (int j = 2; j <= n; ++j) {
    double next = p[j];
    p[j] = carry;
    carry = next;
  }
  return kept;
}
double shift(int i);

/// The first call of a delayed gate in a step: its output is the oldest entry of the delay
/// line, which moves by one place; the block becomes current. Nothing when it is already.
inline void publish_gate(int i) {
  block& b = slist[i];
  if (is_current(b)) return;
  b.value = shift(i);
  mark_current(b);
}

inline double value_of_expr(const block&, double x) { return x; }
inline double value_of_sine(const block&, double x) { return cr_sin(x); }
inline double value_of_cosine(const block&, double x) { return cr_cos(x); }
inline double value_of_tangent(const block&, double x) { return cr_tan(x); }
inline double value_of_atan(const block&, double x) { return cr_atan(x); }

}  // namespace kelvor
