// Shared pieces of the hand-written twins: numbers read digit by digit exactly as
// Kelvor's lexer reads them, and the time loop's step and end time. The twins call the
// program's own correctly rounded functions (cr_sin and the others), linked from the
// same objects as Kelvor, so that both print the same bytes and pay the same function.
#pragma once
#include <cmath>
#include <cstdio>

#include "math/cr_math.h"

namespace twin {

// The same operations as the model reader: whole digits, then each fraction digit
// divided by a growing power of ten, then the exponent.
inline double num(const char* s) {
  double m = 0.0, d = 10.0;
  while (*s >= '0' && *s <= '9') m = 10.0 * m + (*s++ - '0');
  if (*s == '.') {
    ++s;
    while (*s >= '0' && *s <= '9') {
      m = m + (*s++ - '0') / d;
      d = 10.0 * d;
    }
  }
  long x = 0;
  if (*s == 'e' || *s == 'E') {
    ++s;
    char sign = 0;
    if (*s == '+' || *s == '-') sign = *s++;
    while (*s >= '0' && *s <= '9') x = 10 * x + (*s++ - '0');
    if (sign == '-') x = -x;
  }
  if (m == 0.0) return 0.0;
  return m * kelvor::cr_pow(10.0, static_cast<double>(x));
}

inline void announce(double h, double end) {
  std::printf("\nThis simulation requires %li iterations.\n", static_cast<long>(end / h + 0.5));
}

inline void header(FILE* f, const char* const* names, int n) {
  for (int k = 0; k < n; ++k) std::fprintf(f, "%-19s", names[k]);
  std::fputc('\n', f);
}

inline void prompt() { std::fputs("Press any key . . .\n", stdout); }

}  // namespace twin
