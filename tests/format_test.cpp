// Number formatting: the cells of tables and data files and the plot labels are byte for
// byte what printf writes for "%- 17.9E" and "%- 10.2E".
#include "output/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace {

std::string ours(double v, int precision, int width) {
  char out[64];
  std::size_t n = kelvor::format_exp(out, v, precision, width);
  return std::string(out, n);
}

std::string printfs(double v, const char* fmt) {
  char out[64];
  int n = std::snprintf(out, sizeof out, fmt, v);
  std::string s(out, static_cast<std::size_t>(n));
  // mingw-w64's printf drops the sign of a NaN, where glibc's (and the program) show it.
  if (std::isnan(v) && std::signbit(v) && !s.empty() && s[0] == ' ') s[0] = '-';
  return s;
}

// Compares the cell format, and the label format unless told not to, on v; returns false
// (after one report) on the first difference.
bool same_as_printf(double v, bool labels = true) {
  std::string a = ours(v, 9, 17), b = printfs(v, "%- 17.9E");
  if (a != b) {
    ADD_FAILURE() << "%- 17.9E of " << std::hexfloat << v << ": \"" << a << "\", printf \"" << b << "\"";
    return false;
  }
  if (!labels) return true;
  a = ours(v, 2, 10);
  b = printfs(v, "%- 10.2E");
  if (a != b) {
    ADD_FAILURE() << "%- 10.2E of " << std::hexfloat << v << ": \"" << a << "\", printf \"" << b << "\"";
    return false;
  }
  return true;
}

TEST(FormatExp, ChosenValuesMatchPrintf) {
  const double values[] = {
      0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 10.0, 0.1, 1e-9, 0.5e-9, 1.5e-9, 2.5e-9,
      1.0000000005, 1.0000000015, 1.0000000025, 9.9999999995, 9.99999999949, 9.999999999500001,
      99.5, 9.995, 9.994999999999999, 0.0095, 999999999.5, 9999999999.5, 1234567890.5,
      12345678905.0, 10000000005.0, 10000000015.0, 1e100, -1e100, 1e-100, 1e-300, 9.9999999995e99,
      9.9999999995e-100, 1e308, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
      std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(), 2.2250738585072009e-308, 4.9406564584124654e-322,
      1e-310, 123456.789, -0.000123456789, 3.14159265358979, 299792458.0, 6.02214076e23,
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) same_as_printf(v);
}

// The run watches division by zero, overflow and invalid operation after every value it
// shows: showing one must raise none of them.
TEST(FormatExp, RaisesNoWatchedException) {
  const double values[] = {0.0, -0.0, 1.0000000005, 9.9999999995, 1e-300, 4.9e-324,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  std::feclearexcept(FE_ALL_EXCEPT);
  char out[64];
  for (double v : values) {
    kelvor::format_exp(out, v, 9, 17);
    kelvor::format_exp(out, v, 2, 10);
  }
  EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID), 0);
}

TEST(FormatExp, CellsAreNineteenCharactersWithThreeDigitExponents) {
  char out[32];
  EXPECT_EQ(std::string(out, kelvor::format_cell(out, 1e100)), " 1.000000000E+100  ");
  EXPECT_EQ(std::string(out, kelvor::format_cell(out, -2.0)), "-2.000000000E+00   ");
  EXPECT_EQ(std::string(out, kelvor::format_cell(out, 9.99999999951e-100)), " 1.000000000E-99   ");
  EXPECT_EQ(std::string(out, kelvor::format_cell(out, 9.99999999949e-100)), " 9.999999999E-100  ");
}

// Every step of 0.5e-9 from 1 on ends in a 5 at the eleventh digit every other step;
// the doubles nearest such decimal ties sit on either side of them.
TEST(FormatExp, StepsOfHalfTheLastDigitMatchPrintf) {
  for (int scale = -12; scale <= 12; scale += 3) {
    double unit = std::pow(10.0, scale);
    for (int n = 0; n < 4000; ++n) {
      double v = (1.0 + n * 0.5e-9) * unit;
      if (!same_as_printf(v) || !same_as_printf(-v)) return;
    }
  }
  // Exact ties: integers with eleven digits ending in 5, and their halves and quarters.
  std::mt19937_64 gen(7);
  for (int n = 0; n < 20000; ++n) {
    double v = static_cast<double>((gen() % 9000000000ull + 1000000000ull) * 10 + 5);
    if (!same_as_printf(v) || !same_as_printf(v / 4) || !same_as_printf(v * 1024)) return;
  }
}

// Decimal ties written out in full and read back: the nearest doubles lie within a few
// units of the last place of the tie, the hardest place for the rounding decision.
TEST(FormatExp, NearestDoublesOfDecimalTiesMatchPrintf) {
  std::mt19937_64 gen(11);
  for (int n = 0; n < 100000; ++n) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu.%09llu5e%d", static_cast<unsigned long long>(gen() % 9 + 1),
                  static_cast<unsigned long long>(gen() % 1000000000ull),
                  static_cast<int>(gen() % 617) - 308);
    double v = std::strtod(text, nullptr);
    if (!same_as_printf(v) || !same_as_printf(std::nextafter(v, 0.0)) ||
        !same_as_printf(std::nextafter(v, HUGE_VAL)))
      return;
  }
}

// The whole range, where printf's exact conversion is slow at the far exponents, and the
// values a model usually shows, where it is quick.
TEST(FormatExp, RandomValuesMatchPrintf) {
  std::mt19937_64 gen(2024);
  for (int n = 0; n < 1000000; ++n) {
    double v = std::bit_cast<double>(gen());
    if (!same_as_printf(v, n % 4 == 0)) return;
  }
  for (int n = 0; n < 1000000; ++n) {
    std::uint64_t bits = gen();
    double v = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(bits % 160) - 133);
    if (!same_as_printf(bits & 1024 ? -v : v, n % 4 == 0)) return;
  }
}

}  // namespace
