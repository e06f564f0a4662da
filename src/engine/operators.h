// The binary operators other than + - * /, shared by every way of evaluating an
// expression (the pool, the resolved copy, the compiled step) so that all compute the
// same bits.
#pragma once
#include <cmath>

namespace kelvor {

inline double remainder_of(double a, double b) {
  // fmod raises invalid for a divisor of 0, where the remainder is defined as 0.
  return b == 0.0 ? 0.0 : std::fmod(a, b);
}

inline double whole_quotient(double a, double b) {
  double whole;
  std::modf(a / b, &whole);
  return whole;
}

}  // namespace kelvor
