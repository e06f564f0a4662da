// Number formatting: the exponent form of printf, built on the shortest exact conversion
// of the standard library, which rounds as printf does.
#include "output/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kelvor {

std::size_t format_exp(char* out, double v, int precision, int field_width) {
  char* p = out;
  bool negative = std::signbit(v);
  *p++ = negative ? '-' : ' ';
  if (std::isinf(v) || std::isnan(v)) {
    std::memcpy(p, std::isinf(v) ? "INF" : "NAN", 3);
    p += 3;
  } else {
    char digits[64];
    auto r = std::to_chars(digits, digits + sizeof digits, std::fabs(v), std::chars_format::scientific,
                           precision);
    for (char* q = digits; q < r.ptr; ++q) *p++ = *q == 'e' ? 'E' : *q;
  }
  std::size_t n = static_cast<std::size_t>(p - out);
  while (n < static_cast<std::size_t>(field_width)) out[n++] = ' ';
  return n;
}

}  // namespace kelvor
