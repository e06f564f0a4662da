// Number formatting: the exponent form of printf without printf. The usual way is one
// scaling in extended precision; a value too close to a rounding tie for that to be
// certain goes through the exact conversion of the standard library, which rounds as
// printf does.
#include "output/format.h"

#include <bit>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kelvor {

namespace {

// Two-digit pairs "00".."99".
constexpr char PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr int FAST_DIGITS = 10;  // the scaled path serves up to this many significant digits

// Extended precision has 64 significand bits: a scaled value below 10^10 is then off by
// less than 2e-9 after its two roundings, far inside TIE_MARGIN.
// The x87 format keeps its 64-bit significand in the first eight bytes.
constexpr bool HAVE_EXTENDED = std::numeric_limits<long double>::digits == 64 &&
                               std::numeric_limits<long double>::radix == 2 &&
                               std::endian::native == std::endian::little;
constexpr long double TIE_MARGIN = 1e-6L;
constexpr long double TWO_63 = 9223372036854775808.0L;

// Powers of ten 10^POW_MIN .. 10^POW_MAX, each correctly rounded to long double.
constexpr int POW_MIN = -310;
constexpr int POW_MAX = 345;
struct powers_of_ten {
  long double p[POW_MAX - POW_MIN + 1];
  bool full_precision;  // the FPU really rounds to 64 bits (its control word may say 53)
  powers_of_ten() {
    // Built at the first number shown, within a run that watches the exception flags:
    // whatever the conversions raise is taken back.
    std::fenv_t env;
    std::feholdexcept(&env);
    volatile long double tiny = 0x1p-63L;
    full_precision = (1.0L + tiny) - 1.0L == tiny;
    for (int n = POW_MIN; n <= POW_MAX; ++n) {
      char text[8];
      auto r = std::to_chars(text, text + sizeof text - 1, n);
      *r.ptr = '\0';
      char number[12] = "1e";
      std::strcat(number, text);
      p[n - POW_MIN] = std::strtold(number, nullptr);
    }
    std::fesetenv(&env);
  }
  long double operator[](int n) const { return p[n - POW_MIN]; }
};

const powers_of_ten& pow10_table() {
  static const powers_of_ten table;
  return table;
}

constexpr std::uint64_t TEN_TO[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
                                    10000000ull, 100000000ull, 1000000000ull, 10000000000ull};

// Writes the n digits of r (leading zeros included) at p, in 32-bit steps.
void put_digits32(char* p, std::uint32_t r, int n) {
  while (n >= 2) {
    std::memcpy(p + n - 2, PAIRS + 2 * (r % 100), 2);
    r /= 100;
    n -= 2;
  }
  if (n == 1) *p = static_cast<char>('0' + r);
}

void put_digits(char* p, std::uint64_t r, int n) {
  if (n > 8) {
    put_digits32(p, static_cast<std::uint32_t>(r / 100000000), n - 8);
    // Four independent pairs rather than a chain of four divisions.
    auto low = static_cast<std::uint32_t>(r % 100000000);
    std::uint32_t a = low / 10000, b = low % 10000;
    char* q = p + n - 8;
    std::memcpy(q, PAIRS + 2 * (a / 100), 2);
    std::memcpy(q + 2, PAIRS + 2 * (a % 100), 2);
    std::memcpy(q + 4, PAIRS + 2 * (b / 100), 2);
    std::memcpy(q + 6, PAIRS + 2 * (b % 100), 2);
  } else {
    put_digits32(p, static_cast<std::uint32_t>(r), n);
  }
}

// The nd significant digits of a (finite, above 0) rounded to nearest, and the decimal
// exponent of the first; false when a lies too close to a tie to be sure.
bool scaled_digits(double a, int nd, std::uint64_t* digits, int* exp10) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
  int e = static_cast<int>(bits >> 52);
  if (e == 0) e = -1074 + 63 - std::countl_zero(bits);  // subnormal
  else e -= 1023;
  // floor(e * log10(2)): 10^k <= 2^e <= a, and a < 10^(k + 2).
  int k = (e * 78913) >> 18;
  const powers_of_ten& pow10 = pow10_table();
  if (!pow10.full_precision) return false;
  long double low = static_cast<long double>(TEN_TO[nd - 1]);
  long double high = static_cast<long double>(TEN_TO[nd]);
  long double s = static_cast<long double>(a) * pow10[nd - 1 - k];
  if (s >= high) {
    ++k;
    s = static_cast<long double>(a) * pow10[nd - 1 - k];
  }
  if (s < low - 0.5L || s >= high) return false;  // the estimate of k was off: let the exact way decide
  // Adding 2^63 rounds s to a whole number, which the low bits of the significand then
  // hold; it spares the costly switch of the rounding mode a conversion would make.
  long double shifted = s + TWO_63;
  long double nearest = shifted - TWO_63;
  long double off = s - nearest;  // within [-0.5, 0.5]
  if (off > 0.5L - TIE_MARGIN || off < TIE_MARGIN - 0.5L) return false;
  std::uint64_t significand;
  std::memcpy(&significand, &shifted, sizeof significand);
  std::uint64_t r = significand - (1ull << 63);
  if (r == TEN_TO[nd]) {  // rounded up to the next power of ten
    r = TEN_TO[nd - 1];
    ++k;
  } else if (r < TEN_TO[nd - 1]) {  // just below 10^k, rounded up to it
    r = TEN_TO[nd - 1];
  }
  *digits = r;
  *exp10 = k;
  return true;
}

}  // namespace

std::size_t format_exp(char* out, double v, int precision, int field_width) {
  char* p = out;
  *p++ = std::signbit(v) ? '-' : ' ';
  double a = std::fabs(v);
  int nd = precision + 1;
  std::uint64_t digits = 0;
  int exp10 = 0;
  if (!std::isfinite(a)) {
    std::memcpy(p, std::isinf(a) ? "INF" : "NAN", 3);
    p += 3;
  } else if (a == 0.0 || (HAVE_EXTENDED && nd <= FAST_DIGITS && scaled_digits(a, nd, &digits, &exp10))) {
    if (a == 0.0) {
      digits = 0;
      exp10 = 0;
    }
    // d.ddd: the first digit, the point, then the others.
    char all[FAST_DIGITS] = {};
    put_digits(all, digits, nd);
    *p++ = all[0];
    if (nd > 1) {
      *p++ = '.';
      for (int d = 1; d < nd && d < FAST_DIGITS; ++d) *p++ = all[d];
    }
    *p++ = 'E';
    *p++ = exp10 < 0 ? '-' : '+';
    unsigned x = static_cast<unsigned>(exp10 < 0 ? -exp10 : exp10);
    if (x >= 100) {
      *p++ = static_cast<char>('0' + x / 100);
      x %= 100;
    }
    std::memcpy(p, PAIRS + 2 * x, 2);
    p += 2;
  } else {
    char text[400];
    auto r = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, precision);
    for (char* q = text; q < r.ptr; ++q) *p++ = *q == 'e' ? 'E' : *q;
  }
  std::size_t n = static_cast<std::size_t>(p - out);
  while (n < static_cast<std::size_t>(field_width)) out[n++] = ' ';
  return n;
}

}  // namespace kelvor
