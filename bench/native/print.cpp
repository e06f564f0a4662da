// Hand-written twin of bench/print.kel: the same operations in the same order, every
// cell through the C library's printf.
#include "twin.h"

int main() {
  const double h = twin::num("0.0005"), end = twin::num("100");
  const double c3 = twin::num("3"), c2 = twin::num("2"), c1 = twin::num("1"), big = twin::num("1000000");
  double sx = 0;
  twin::announce(h, end);
  double t = 0, n = 1;
  while (t <= end) {
    double s = twin::sin(t * c3);
    double c = twin::cos(t * c2);
    double x = sx;
    sx = h * s + sx;
    double y = x * c + c1;
    double z = y * y * big - x / c3;
    if (n == 1) {
      std::fputs("\n", stdout);
      static const char* const names[] = {"_T_", "s", "c", "x", "y", "z"};
      twin::header(stdout, names, 6);
    }
    std::printf("%- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  \n", t, s, c, x, y, -z);
    t = h * n;
    n = n + 1;
  }
  twin::prompt();
}
