// Shared pieces of the hand-written twins: numbers read digit by digit exactly as
// Kelvor's lexer reads them, and the time loop's step and end time.
//
// Every twin is built in two forms. By default twin::sin and the others are the
// program's own correctly rounded functions (cr_sin ...), linked from the same objects as
// Kelvor, so that both print the same bytes and pay the same function: the ratio is the
// engine's cost alone. Built with -DTWIN_LIBC they are the C library's, what a user's own
// program pays; its bytes may then differ where the two functions round differently.
// The numbers of the model are read with cr_pow in both forms, so that both start from
// the same constants.
#pragma once
#include <cmath>
#include <cstdio>

#include "math/cr_math.h"

namespace twin {

#ifdef TWIN_LIBC
inline double sin(double x) { return std::sin(x); }
inline double cos(double x) { return std::cos(x); }
inline double tan(double x) { return std::tan(x); }
inline double atan(double x) { return std::atan(x); }
inline double log(double x) { return std::log(x); }
inline double pow(double x, double y) { return std::pow(x, y); }
#else
inline double sin(double x) { return kelvor::cr_sin(x); }
inline double cos(double x) { return kelvor::cr_cos(x); }
inline double tan(double x) { return kelvor::cr_tan(x); }
inline double atan(double x) { return kelvor::cr_atan(x); }
inline double log(double x) { return kelvor::cr_log(x); }
inline double pow(double x, double y) { return kelvor::cr_pow(x, y); }
#endif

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
