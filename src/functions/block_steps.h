// The meaning of the block functions, once: publishing a state block's output, advancing
// its state, the value of each one-input function, of a gate, of max and min, log, if and
// random. The bodies by function code, the step program and the compiled step all call
// these pieces, so that every way computes the same bits.
#pragma once
#include <cmath>
#include <cstdint>

#include "functions/functions.h"
#include "model/model.h"
#include "math/cr_math.h"

namespace kelvor {

// The pieces take plain operands, values and a pointer to a block's parameters, so that
// the compiled step can keep those in its own dense copy of registers.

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

/// The output of a limit block for the input x, p[0] and p[1] its limits.
inline double limit_value(const double* p, double x) {
  if (p[0] > x) return p[0];
  if (p[1] < x) return p[1];
  return x;
}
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

/// A state block's turn on its state p: the output published (clamped first when
/// limited), then the state advanced by the input u; gives the output.
template <void (*STEP)(double*, double), bool LIMITED>
inline double state_turn(double* p, double u) {
  if (LIMITED) clamp_state(p);
  const double out = p[0];
  STEP(p, u);
  return out;
}

/// The gates by kind; each gate's row of the function table names its kind.
enum gate_kind { g_and, g_or, g_not, g_nand, g_nor, g_xor, g_xnor };

/// How a gate reads an input: true from 0.5 up.
inline bool gate_true(double x) { return x >= 0.5; }

/// The result of a gate of the given kind over its inputs, with `more` saying whether an
/// input remains and `next` reading it; and, or, nand and nor stop reading at the input
/// that decides.
template <class MORE, class NEXT>
inline double gate_of(gate_kind kind, MORE more, NEXT next) {
  int result = 0;
  switch (kind) {
    case g_and:
      result = 1;
      while (more())
        if (!gate_true(next())) { result = 0; break; }
      break;
    case g_or:
      while (more())
        if (gate_true(next())) { result = 1; break; }
      break;
    case g_nand:
      while (more())
        if (!gate_true(next())) { result = 1; break; }
      break;
    case g_nor:
      result = 1;
      while (more())
        if (gate_true(next())) { result = 0; break; }
      break;
    case g_xor:
    case g_xnor: {
      int count = 0;
      while (more())
        if (gate_true(next())) ++count;
      result = (count % 2 == 1) == (kind == g_xor) ? 1 : 0;
      break;
    }
    case g_not:
      result = gate_true(next()) ? 0 : 1;
      break;
  }
  return result;
}

/// gate_of over the values v[0] to v[N - 1], each tested no further than the gate reads.
template <gate_kind KIND, int N>
inline double gate_over(const double* v) {
  int k = 0;
  return gate_of(KIND, [&] { return k < N; }, [&] { return v[k++]; });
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

// The one-input functions: the value for the input x, p the block's parameters.
inline double value_of_expr(const double*, double x) { return x; }
inline double value_of_sine(const double*, double x) { return cr_sin(x); }
inline double value_of_cosine(const double*, double x) { return cr_cos(x); }
inline double value_of_tangent(const double*, double x) { return cr_tan(x); }
inline double value_of_atan(const double*, double x) { return cr_atan(x); }

/// max (LARGER) or min: the running value v against the next input x. v gives way unless
/// it beats x, so on a tie the later input wins.
template <bool LARGER>
inline double extreme_step(double v, double x) {
  return (LARGER ? v > x : v < x) ? v : x;
}

/// log: the logarithm of the first input, then the quotient by that of the second.
inline double log_numerator(double x) { return cr_log(x); }
inline double log_value(double numerator, double base) { return numerator / cr_log(base); }

/// if(q, e2, e3, e4): e2 when q < 0, e3 when q is 0, e4 otherwise; e3 and e4 are read
/// only when chosen.
inline bool if_takes_second(double q) { return q < 0; }
inline bool if_takes_third(double q) { return q == 0; }

/// A random block's value for the generator's draw r, 0 to 32767, and its input x.
inline double random_value(int32_t r, double x) {
  int32_t k = to_int16_saturated(x);
  return static_cast<double>(r * (k + 1) / 32767);
}

}  // namespace kelvor
