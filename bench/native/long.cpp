// Hand-written twin of bench/long.kel: the same operations in the same order.
#include "twin.h"

// The end time may be given as the first argument, as bench/run --scale does.
int main(int argc, char** argv) {
  const double h = twin::num("0.001"), end = twin::num(argc > 1 ? argv[1] : "2000");
  const double c05 = twin::num("0.5"), c4 = twin::num("4"), c025 = twin::num("0.25");
  const double lo = -twin::num("3"), hi = twin::num("3");
  const double poly[10] = {twin::num("1"), twin::num("0.5"), twin::num("0.25"), 0, 0, 0, 0, 0, 0, 0};
  double sv = 0, sx = twin::num("1"), sd = twin::num("1");
  double interval = twin::num("100000"), counter = 0;
  twin::announce(h, end);
  double t = 0, n = 1;
  while (t <= end) {
    double x = sx, v = sv, d = sd;
    double f = twin::sin(t * c05);
    double e = 2 * f - c4 * x - c025 * v;
    double a = lo > e ? lo : (hi < e ? hi : e);
    sx = h * v + sx;
    sv = h * a + sv;
    sd = x;
    double s = x - d;
    double m = x;
    if (!(m > s)) m = s;
    if (!(m > -1.0)) m = -1.0;
    // The coefficients not given are +0 and add nothing while m is finite, as it is here.
    double p = (poly[2] * m + poly[1]) * m + poly[0];
    if (n == 1) {
      counter = interval;
      std::fputs("\n", stdout);
      static const char* const names[] = {"_T_", "x", "v", "a", "p"};
      twin::header(stdout, names, 5);
    }
    counter = counter + 1;
    if (counter > interval) {
      counter = 1;
      std::printf("%- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  \n", t, x, v, a, p);
    }
    t = h * n;
    n = n + 1;
  }
  twin::prompt();
}
